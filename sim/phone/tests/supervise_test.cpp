// The supervisor: it starts the phone again after a board reset, and only then.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "socReset.h"
#include "supervise.h"
#include "temp_dir.h"
#include "tnetv1050.h"

namespace {

using namespace sim::soc;

// Supervised children: each appends its boot number and arguments to a file and ends as the
// scenario says for that boot.
std::string gTrail;
std::vector<int> gScenario;  // per boot: 3 reset, 4 monitor, >= 100 that signal - 100, else exit code

int child(int argc, char** argv) {
  int boot = atoi(getenv("SIM_BOOT_COUNT"));
  {
    std::ofstream f(gTrail, std::ios::app);
    f << boot;
    for (int i = 1; i < argc; i++) f << " " << argv[i];
    f << "\n";
  }
  int what = gScenario[std::min<size_t>(boot - 1, gScenario.size() - 1)];
  setResetHandler(nullptr);  // the real end of the process
  if (what == kExitBoardReset) tnetv1050_sys_reset(1);
  if (what == kExitToMonitor) sysToMonitor(0);
  if (what >= 100) kill(getpid(), what - 100);
  return what;
}

struct SuperviseCase {
  const char* what;
  std::vector<int> scenario;
  int maxBoots;
  int answer;
  int boots;
};

const SuperviseCase kSupervise[] = {
    {"resets then the boot loader", {3, 3, 4}, 0, kExitToMonitor, 3},
    {"an ordinary exit passes through", {0}, 0, 0, 1},
    {"an error exit passes through after a reset", {3, 7}, 0, 7, 2},
    {"a signal stops it", {3, 100 + SIGTERM}, 0, 128 + SIGTERM, 2},
    {"a reset loop is bounded for tests", {3}, 4, kExitBoardReset, 4},
};

TEST(Supervise, RestartsAfterResetsOnly) {
  TempDir dir("supervise_test");
  gTrail = dir.file("trail");
  for (const SuperviseCase& c : kSupervise) {
    SCOPED_TRACE(c.what);
    remove(gTrail.c_str());
    gScenario = c.scenario;
    char a0[] = "phone", a1[] = "--flash", a2[] = "x.flash", a3[] = "--supervise", a4[] = "--net";
    char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    testing::internal::CaptureStdout();
    int rc = sim::superviseMain(5, argv, child, c.maxBoots);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.answer);
    std::ifstream f(gTrail);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.boots));
    for (int i = 0; i < c.boots; i++) EXPECT_EQ(lines[i], std::to_string(i + 1) + " --flash x.flash --net");
  }
}

}  // namespace
