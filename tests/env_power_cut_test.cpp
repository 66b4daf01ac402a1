// Power cuts of the running phone (kill -9) while its console sets long values: the boot
// environment keeps every variable, and the one being set reads its old or its new value.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "phone_process.h"

namespace {

constexpr int kKeys = 100;   // long variables: enough live data that a compaction takes a while
constexpr int kCuts = 10;    // per run; the runs below make 50
constexpr int kValueLen = 200;

std::string keyName(int k) {
  char b[16];
  std::snprintf(b, sizeof b, "LONGVAR_%02d", k);
  return b;
}

std::string valueOf(int round, int set) {
  char b[32];
  std::snprintf(b, sizeof b, "r%02ds%05d-", round, set);
  std::string v = b;
  return v + std::string(kValueLen - v.size(), static_cast<char>('a' + (round + set) % 26));
}

std::string setLine(const std::string& key, const std::string& value) {
  return "sys_setenv \"" + key + "\", \"" + value + "\"";
}

// The variables `sh_printenv` listed in `out` (lines "NAME<blanks>\tVALUE"), in order; lines of
// other tasks that come between are passed over by their shape.
std::vector<std::pair<std::string, std::string>> listing(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> vars;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || line[0] == ' ') continue;
    std::string name = line.substr(0, tab);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.find(' ') != std::string::npos) continue;
    vars.emplace_back(name, line.substr(tab + 1));
  }
  return vars;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class EnvPowerCut : public Phone, public ::testing::WithParamInterface<int> {
 protected:
  // Starts the phone and lists its environment as the start left it.
  std::vector<std::pair<std::string, std::string>> startAndList(PhoneProcess& phone) {
    size_t from = phone.output().size();
    phone.send("sh_printenv");
    EXPECT_TRUE(phone.waitFor("value = 0 = 0x0")) << phone.output();
    std::string out = phone.output().substr(from);
    return listing(out.substr(0, out.find("value = ")));
  }
};

TEST_P(EnvPowerCut, EveryVariableSurvivesCutsWhileSetting) {
  signal(SIGPIPE, SIG_IGN);  // a cut phone's console pipe has no reader
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  std::map<std::string, std::string> current;  // what each long variable reads
  std::vector<std::pair<std::string, std::string>> others;
  {
    PhoneProcess phone({"--flash", flash_});
    ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
    for (int k = 0; k < kKeys; k++) {
      current[keyName(k)] = valueOf(99, k);
      phone.send(setLine(keyName(k), current[keyName(k)]));
      ASSERT_TRUE(phone.waitFor("value = 0 = 0x0")) << phone.output();
    }
    for (auto& [name, value] : startAndList(phone))
      if (!current.count(name)) others.emplace_back(name, value);
    ASSERT_GT(others.size(), 20u);
    phone.send("sysToMonitor 0");
    ASSERT_EQ(phone.exitCode(), 4) << phone.output();
  }

  int finished = 0;  // starts that completed an interrupted compaction
  std::map<std::string, std::string> pending;  // the value a cut set may have left, per key
  for (int round = 0; round < kCuts; round++) {
    SCOPED_TRACE("cut " + std::to_string(round));
    PhoneProcess phone({"--flash", flash_});
    // A set cut between writing its record and deleting the old one leaves both listed; reads
    // find the first, and the next set of the key deletes both.
    std::map<std::string, std::string> seen;
    std::vector<std::pair<std::string, std::string>> rest;
    for (auto& [name, value] : startAndList(phone)) {
      if (current.count(name))
        seen.emplace(name, value);
      else
        rest.emplace_back(name, value);
    }
    finished += phone.output().find("Env: completing an interrupted compaction") != std::string::npos;
    ASSERT_EQ(rest, others) << "every other variable, in order\n" << phone.output();
    ASSERT_EQ(seen.size(), current.size()) << phone.output();
    for (auto& [name, value] : seen) {
      bool old = value == current[name];
      bool fresh = pending.count(name) && value == pending[name];
      ASSERT_TRUE(old || fresh) << name << " reads neither its old nor its new value: " << value.substr(0, 12);
      current[name] = value;
    }
    pending.clear();

    // Sets of random keys until a cut at a random moment.
    std::vector<std::pair<std::string, std::string>> sets;
    for (int s = 0; s < 20000; s++) sets.emplace_back(keyName(static_cast<int>(random() % kKeys)), valueOf(round, s));
    size_t from = phone.output().size();
    std::atomic<bool> stop{false};
    std::thread console([&] {
      for (auto& [key, value] : sets)
        if (stop || !phone.trySend(setLine(key, value))) return;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
    phone.powerCut();
    stop = true;
    console.join();
    std::string out = phone.output().substr(from);
    size_t done = count(out, "value = ");
    ASSERT_EQ(count(out, "value = 0 = 0x0"), done) << "every set answered 0\n" << out;
    ASSERT_LT(done, sets.size()) << "the cut came after the last set";
    for (size_t i = 0; i < done; i++) current[sets[i].first] = sets[i].second;
    pending[sets[done].first] = sets[done].second;  // the set the cut may have come in
  }
  RecordProperty("starts_that_finished_a_compaction", finished);

  // The file system beside the staging blocks kept its record through it all.
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  EXPECT_EQ(phone.output().find("APPCONFIG"), std::string::npos) << phone.output();
  EXPECT_EQ(phone.output().find("Configuration Record not good"), std::string::npos) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}

INSTANTIATE_TEST_SUITE_P(Runs, EnvPowerCut, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace
