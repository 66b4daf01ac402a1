// The keyphone tasks and "MAIN" against the call-server simulator on loopback, on the manual
// clock: registration in both variants, link tests, refusals, failover over the server slots,
// and key and hook reports. Every bench has loopback addresses of its own (TestNet).
// The simulator's header first: the kernel's OK and ERROR macros would break its enums.
#include "server.h"

namespace {
bool exec_ok(callserver::Server& s, const char* line) { return s.execute(line).status == callserver::ExecStatus::OK; }
}  // namespace

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_mcb.h"
#include "appmain.h"
#include "kp_fakes.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "server_slots.h"
#include "simKernel.h"
#include "simNet.h"
#include "sysLib.h"
#include "taskLib.h"
#include "test_net.h"
#include "tickLib.h"

namespace {

using callserver::Config;
using callserver::Server;
using callserver::Variant;

constexpr int TICKS_PER_S = 500;
const UINT8 MAC[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

long root_entry() {
  kp_Task_create(SPY_LEVEL_OFF);
  return 0;
}

struct Line {
  size_t server;
  long tick;  // since the bench started, when the test first saw it
  std::string text;
};

// One phone with its "MAIN" and keyphone tasks on a fresh kernel and board, and up to four call
// servers, one per slot address (hosts 11-14 of the bench's loopback block); the phone is host 2.
class Bench {
 public:
  Bench() {
    kpfake::reset();
    {
      std::lock_guard lk(kpfake::mu);
      kpfake::s.ip = inet_addr(phone().c_str());
    }
    sim::kernelStart({.manualClock = true});
    sim::runInTask([] { kqvCreate(); });
    board_ = std::make_unique<TestBoard>();
    TestBoard::setenv("IPA", phone().c_str());
    TestBoard::setenv("SYSTEM_IP", slot(1).c_str());
    TestBoard::setenv("PHONE_ID", "2001");
    TestBoard::setenv("PHONE_PASS", "secret1");
    TestBoard::setenv("IMAGE_INDEX", "1");
    TestBoard::setenv("IMAGE1_VER", "0123");
  }

  ~Bench() {
    sim::runInTask([] { kp_Task_delete(); });
    sim::runInTask([] { appmain_task_delete(); });
    for (auto& s : servers_) s->stop();
    sim::runInTask([] { kqvDeleteEnv(); });
    board_.reset();
    sim::kernelStop();
    memset(&main_mcb, 0, sizeof main_mcb);
    current_server_index = 1;
  }

  std::string phone() const { return net_.host(2); }
  std::string slot(int i) const { return net_.host(10 + i); }

  // A server for slot i (1-4) on its own address.
  Server& server(int i, Config cfg) {
    cfg.slots = {slot(i)};
    // KP_TEST_LOG=1 prints the servers' own log (what they send, too).
    Server::Sink sink;
    if (getenv("KP_TEST_LOG")) sink = [i](const std::string& l) { printf("[server %d] %s\n", i, l.c_str()); };
    servers_.push_back(std::make_unique<Server>(cfg, sink));
    std::string err;
    EXPECT_TRUE(servers_.back()->start(err)) << err;
    return *servers_.back();
  }

  void boot() {
    memset(&main_mcb, 0, sizeof main_mcb);
    appmain_reset_ram();
    kp_reset_ram();
    current_server_index = 1;
    sim::runInTask([] { appmain_task_create(); });
    sim::runInTask([] { taskSpawn("tROOT", 1, 0, 0x8000, reinterpret_cast<FUNCPTR>(root_entry)); });
    sim::runUntilIdle();
    t0_ = tickGet();
  }

  long now() const { return static_cast<long>(tickGet() - t0_); }

  // Steps the clock two ticks at a time until pred holds or max_s simulated seconds have passed
  // since the call. The servers answer in real time: after a step in which the phone sent
  // something, the clock waits (up to 50 ms of real time) for a server's answer to be sent, so
  // that the phone's next poll finds it.
  bool run_until(const std::function<bool()>& pred, double max_s) {
    long end = now() + static_cast<long>(max_s * TICKS_PER_S);
    for (;;) {
      collect();
      if (pred()) return true;
      if (now() >= end) return false;
      unsigned long sent = sim::net::guardedCalls();
      sim::tickAdvance(2);
      unsigned long after = sim::net::guardedCalls();
      if (after == sent) continue;
      for (int i = 0; i < 50 && sim::net::guardedCalls() == after; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void run_for(double s) {
    run_until([] { return false; }, s);
  }

  // Lines received by server k (0-based in the order made), containing every part.
  std::vector<Line> rx(size_t k, std::initializer_list<const char*> parts) {
    collect();
    std::vector<Line> out;
    for (const Line& l : lines_) {
      if (l.server != k || l.text.rfind("rx ", 0) != 0) continue;
      bool all = true;
      for (const char* p : parts) all = all && l.text.find(p) != std::string::npos;
      if (all) out.push_back(l);
    }
    return out;
  }
  size_t count(size_t k, std::initializer_list<const char*> parts) { return rx(k, parts).size(); }

  bool registered_on(size_t k) {
    for (const auto& p : servers_[k]->phones())
      if (p.registered) return true;
    return false;
  }

  // Feeds "MAIN" one key or hook event, as the keypad driver does.
  void uiu(int event, int key) {
    sim::runInTask([&] { cm_send_to_uiu_message(event, key, 0); });
  }
  void press(int key, double hold_s = 0.05) {
    uiu(UIU_EVENT_KEY_DOWN, key);
    run_for(hold_s);
    uiu(UIU_EVENT_KEY_UP, key);
    run_for(0.2);
  }

  std::vector<std::string> all_lines() {
    collect();
    std::vector<std::string> out;
    for (const Line& l : lines_) out.push_back(std::to_string(l.server) + " @" + std::to_string(l.tick) + " " + l.text);
    return out;
  }

 private:
  void collect() {
    seen_.resize(servers_.size(), 0);
    for (size_t k = 0; k < servers_.size(); k++) {
      auto got = servers_[k]->received_lines();
      for (size_t i = seen_[k]; i < got.size(); i++) lines_.push_back({k, now(), got[i]});
      seen_[k] = got.size();
    }
  }

  TestNet net_;
  std::unique_ptr<TestBoard> board_;
  std::vector<std::unique_ptr<Server>> servers_;
  std::vector<size_t> seen_;
  std::vector<Line> lines_;
  ULONG t0_ = 0;
};

std::string dump(Bench& b) {
  std::string out;
  for (const auto& l : b.all_lines()) out += l + "\n";
  return out;
}

bool screen_shows(const std::string& want) {
  for (const auto& s : kpfake::screens())
    if (s == want) return true;
  return false;
}

Config kp_server() {
  Config c;
  c.variant = Variant::KP;
  return c;
}

Config hbs_server() {
  Config c;
  c.variant = Variant::HBS;
  c.place_mode = 3;
  c.lpm_base = 2001;
  return c;
}

// ---- Start and registration --------------------------------------------------------------------

// The server stamps a datagram with the tick it reads it at; on a loaded host its thread can
// read a few steps of the manual clock late.
constexpr int kTickSlack = 50;

TEST(KpSystem, HbsFormFirstAfterTheStartDelayThenKpFormAndRotatingLinkTests) {
  Bench b;
  b.server(1, kp_server());
  int delay = kp_start_delay_ticks(MAC);
  ASSERT_GE(delay, 1 * TICKS_PER_S);
  ASSERT_LE(delay, 10 * TICKS_PER_S);
  b.boot();

  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_PHONE_START"}) > 0; }, 11)) << dump(b);
  auto first = b.rx(0, {"WIDE_PHONE_START"});
  EXPECT_NE(first[0].text.find("HBS WIDE_PHONE_START class=0x29 id=1 lpm=0xffff form=HBS version=123"),
            std::string::npos)
      << first[0].text;
  EXPECT_NE(first[0].text.find("phone_id=\"2001\" pass=set"), std::string::npos) << first[0].text;
  EXPECT_GE(first[0].tick, delay);
  EXPECT_LE(first[0].tick, delay + kTickSlack);

  // The KP reply turns the search to KP; the KP form follows the 2 s notice on the display.
  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"KP WIDE_PHONE_START", "form=KP"}) > 0; }, 5)) << dump(b);
  auto kp_form = b.rx(0, {"KP WIDE_PHONE_START", "form=KP"});
  EXPECT_GE(kp_form[0].tick - first[0].tick, 2 * TICKS_PER_S);
  EXPECT_LE(kp_form[0].tick - first[0].tick, 2 * TICKS_PER_S + kTickSlack);
  EXPECT_NE(kp_form[0].text.find("version=0123"), std::string::npos) << kp_form[0].text;
  EXPECT_TRUE(screen_shows("SYSTEM : KP|"));

  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1; }, 3)) << dump(b);
  EXPECT_EQ(kp_get_current_protocol(), KP_PROTOCOL_KP);
  EXPECT_EQ(TestBoard::getenv("CURRENT_SVR"), "1");

  // Link tests every 5 s, from the signal socket to 6000 and the media socket to 9000 in turn,
  // each with the assigned lpm_port (1001) in its header.
  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_LINK_TEST"}) >= 5; }, 25)) << dump(b);
  auto tests = b.rx(0, {"WIDE_LINK_TEST"});
  for (size_t i = 0; i < tests.size(); i++) {
    bool media = i % 2 == 1;
    std::string from = media ? " < " + b.phone() + ":9000 " : " < " + b.phone() + ":6000 ";
    std::string to = "rx " + b.slot(1) + (media ? ":9000" : ":6000");
    EXPECT_EQ(tests[i].text.rfind(to, 0), 0u) << tests[i].text;
    EXPECT_NE(tests[i].text.find(from), std::string::npos) << tests[i].text;
    EXPECT_NE(tests[i].text.find("KP WIDE_LINK_TEST class=0x29 id=54 lpm=0x03e9 form=KP mac=00:11:22:33:44:55"),
              std::string::npos)
        << tests[i].text;
    if (i > 0) {
      EXPECT_NEAR(tests[i].tick - tests[i - 1].tick, 5 * TICKS_PER_S, kTickSlack) << i;
    }
  }
  EXPECT_EQ(b.count(0, {"warn="}), 0u) << dump(b);
  EXPECT_EQ(b.count(0, {"MALFORMED"}), 0u) << dump(b);
  EXPECT_EQ(b.count(0, {"WIDE_PHONE_START"}), 2u);
}

TEST(KpSystem, HbsServerGetsHbsLinkTestsEchoingItsFields) {
  Bench b;
  Config c = hbs_server();
  c.srtp = true;
  b.server(1, c);
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1; }, 15)) << dump(b);
  EXPECT_EQ(kp_get_current_protocol(), KP_PROTOCOL_HBS);
  EXPECT_TRUE(screen_shows("SYSTEM : HBS|"));
  EXPECT_EQ(b.count(0, {"WIDE_PHONE_START"}), 1u);  // no second form
  EXPECT_EQ(kp_mcb.srtp_enable, 1u);
  EXPECT_STREQ(kp_mcb.hbs_alt_server_ip, b.slot(1).c_str());

  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_LINK_TEST"}) >= 3; }, 15)) << dump(b);
  auto tests = b.rx(0, {"WIDE_LINK_TEST"});
  std::string fields =
      "HBS WIDE_LINK_TEST class=0x29 id=54 lpm=0x07d1 form=HBS echo=90 lpm_port=2001 phone=" + b.phone() +
      " place_mode=3 socket=";
  for (size_t i = 0; i < tests.size(); i++) {
    bool media = i % 2 == 0;  // the media socket first
    EXPECT_EQ(tests[i].text.rfind("rx " + b.slot(1) + ":6000 < " + b.phone() + (media ? ":9000" : ":6000"), 0), 0u)
        << tests[i].text;
    EXPECT_NE(tests[i].text.find(fields + (media ? "media" : "signal")), std::string::npos) << tests[i].text;
  }
  EXPECT_EQ(b.count(0, {"warn="}), 0u) << dump(b);
}

struct RefusalCase {
  const char* what;
  Variant variant;
  int refuse;
  const char* screen;
};

class KpRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KpRefusal, IsShownAndRetried) {
  const RefusalCase& c = GetParam();
  Bench b;
  Config cfg = c.variant == Variant::KP ? kp_server() : hbs_server();
  cfg.refuse = c.refuse;
  b.server(1, cfg);
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return screen_shows(c.screen); }, 16)) << dump(b);
  EXPECT_NE(kpfake::reg_state(), 1);
  EXPECT_EQ(kp_mcb.auth_success, 0u);
  // The retry timer keeps running: another attempt 10 s later.
  size_t attempts = b.count(0, {"WIDE_PHONE_START"});
  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_PHONE_START"}) > attempts; }, 11)) << dump(b);
}

INSTANTIATE_TEST_SUITE_P(Texts, KpRefusal,
                         ::testing::Values(RefusalCase{"KP phone id", Variant::KP, 2, "INVALID| PHONEID"},
                                           RefusalCase{"KP message size", Variant::KP, 11, "INVALID| MSGSIZE"},
                                           RefusalCase{"HBS database", Variant::HBS, 1, "INVALID| DB NOT COMPLETE"},
                                           RefusalCase{"HBS password", Variant::HBS, 6, "INVALID| PASS MISMATCH  "},
                                           RefusalCase{"HBS duplicate mark", Variant::HBS,
                                                       callserver::REFUSE_HBS_DUP_MARK, "DUPLICATE| SYSTEM DATA"}),
                         [](const auto& info) { return std::to_string(info.index); });

// A server reset re-registers a KP phone in the KP form: its reply is read with KP offsets, so
// the assigned lpm_port (1001) stays in the headers.
TEST(KpSystem, ServerResetKeepsTheVariantFound) {
  Bench b;
  Server& srv = b.server(1, kp_server());
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1 && b.count(0, {"WIDE_LINK_TEST"}) >= 1; }, 15))
      << dump(b);
  size_t starts = b.count(0, {"WIDE_PHONE_START"});
  ASSERT_TRUE(exec_ok(srv, "reset 3"));
  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_PHONE_START"}) > starts; }, 2)) << dump(b);
  EXPECT_NE(b.rx(0, {"WIDE_PHONE_START"})[starts].text.find("KP WIDE_PHONE_START class=0x29 id=1 lpm=0xffff form=KP"),
            std::string::npos)
      << dump(b);
  size_t tests = b.count(0, {"WIDE_LINK_TEST"});
  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_LINK_TEST"}) >= tests + 2; }, 12)) << dump(b);
  auto after = b.rx(0, {"WIDE_LINK_TEST"});
  for (size_t i = tests; i < after.size(); i++)
    EXPECT_NE(after[i].text.find("lpm=0x03e9"), std::string::npos) << after[i].text;
  EXPECT_EQ(kp_get_current_protocol(), KP_PROTOCOL_KP);
  EXPECT_EQ(b.count(0, {"WIDE_PHONE_START"}), starts + 1);
}

// The gatekeeper change renames the server on the phone's screen and in its registration, but the
// datagrams still go to the address they went to; the HBS restart re-registers after the start
// delay, in the HBS form.
TEST(KpSystem, HbsGatekeeperChangeAndRestart) {
  Bench b;
  Server& srv = b.server(1, hbs_server());
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1; }, 15)) << dump(b);
  std::string gatekeeper = b.slot(5);
  ASSERT_TRUE(exec_ok(srv, ("gatekeeper " + gatekeeper).c_str()));
  ASSERT_TRUE(b.run_until([&] { return std::string(kp_mcb.system_ip) == gatekeeper; }, 1)) << dump(b);

  size_t starts = b.count(0, {"WIDE_PHONE_START"});
  ASSERT_TRUE(exec_ok(srv, "restart"));
  ASSERT_TRUE(b.run_until([&] { return screen_shows("IPT Manager Restart|"); }, 1)) << dump(b);
  long ordered = b.now();
  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_PHONE_START"}) > starts; }, 11)) << dump(b);
  Line again = b.rx(0, {"WIDE_PHONE_START"})[starts];
  EXPECT_NEAR(again.tick - ordered, kp_start_delay_ticks(MAC), kTickSlack);
  EXPECT_NE(again.text.find("HBS WIDE_PHONE_START class=0x29 id=1 lpm=0xffff form=HBS"), std::string::npos) << again.text;
  EXPECT_NE(again.text.find("server=" + gatekeeper), std::string::npos) << again.text;
  EXPECT_TRUE(screen_shows("V01.23-Connect|" + gatekeeper));
  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1 && kp_mcb.auth_success == 1; }, 5)) << dump(b);
}

// A reconnect order with an address moves the phone there, searching the variant again, and
// keeps the address as slot 1's server.
TEST(KpSystem, ServerReconnectMovesToTheAnnouncedServer) {
  Bench b;
  Server& first = b.server(1, kp_server());
  b.server(2, kp_server());
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1; }, 15)) << dump(b);
  ASSERT_TRUE(exec_ok(first, ("reconnect " + b.slot(2)).c_str()));
  ASSERT_TRUE(b.run_until([&] { return b.registered_on(1) && b.count(1, {"WIDE_LINK_TEST"}) > 0; }, 5)) << dump(b);
  EXPECT_NE(b.rx(1, {"WIDE_PHONE_START"})[0].text.find("form=HBS"), std::string::npos);
  EXPECT_TRUE(screen_shows("Server Reconnect|"));
  EXPECT_EQ(TestBoard::getenv("SYSTEM_IP"), b.slot(2));
  EXPECT_STREQ(kp_mcb.system_ip, b.slot(2).c_str());
}

// ---- Failover ---------------------------------------------------------------------------------

// Ten unanswered registrations move the phone to slot 2; the load-balancing order of the HBS
// server there brings it back to slot 1, after a wait that a long keepalive period cannot stretch
// past 60 s (plus the start delay).
TEST(KpSystem, SilentFirstSlotMovesThePhoneToSlotTwoAndLoadBalancingBack) {
  Bench b;
  TestBoard::setenv("SYSTEM_IP_2", b.slot(2).c_str());
  TestBoard::setenv("PHONE_ID_2", "2002");
  Config first_cfg = hbs_server();
  first_cfg.silent = true;
  Server& first = b.server(1, first_cfg);
  Config second_cfg = hbs_server();
  second_cfg.ttl = 600;  // three periods would be half an hour
  Server& second = b.server(2, second_cfg);
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return b.registered_on(1) && kpfake::reg_state() == 1; }, 125)) << dump(b);
  auto to_first = b.rx(0, {"WIDE_PHONE_START"});
  auto to_second = b.rx(1, {"WIDE_PHONE_START"});
  ASSERT_EQ(to_first.size(), 10u) << dump(b);
  ASSERT_FALSE(to_second.empty());
  for (const Line& l : to_first) EXPECT_NE(l.text.find("form=HBS"), std::string::npos) << l.text;
  EXPECT_NEAR(to_second[0].tick - to_first[0].tick, 100 * TICKS_PER_S, kTickSlack);
  EXPECT_NE(to_second[0].text.find("phone_id=\"2002\""), std::string::npos) << to_second[0].text;
  EXPECT_EQ(current_server_index, 2);
  EXPECT_EQ(TestBoard::getenv("CURRENT_SVR"), "2");
  EXPECT_EQ(kp_mcb.link_test_ttl, 600);

  ASSERT_TRUE(exec_ok(first, "silent off"));
  ASSERT_TRUE(exec_ok(second, "balance"));
  long ordered = b.now();
  int delay = kp_start_delay_ticks(MAC);
  ASSERT_TRUE(b.run_until([&] { return b.count(0, {"WIDE_PHONE_START"}) > 10; }, 75)) << dump(b);
  long back = b.rx(0, {"WIDE_PHONE_START"})[10].tick;
  EXPECT_GE(back - ordered, 60 * TICKS_PER_S + delay);
  EXPECT_LE(back - ordered, 60 * TICKS_PER_S + delay + kTickSlack);
  EXPECT_TRUE(screen_shows("Load Balancing|"));
  ASSERT_TRUE(b.run_until([&] { return b.registered_on(0) && kpfake::reg_state() == 1; }, 5)) << dump(b);
  EXPECT_EQ(current_server_index, 1);
  EXPECT_EQ(TestBoard::getenv("CURRENT_SVR"), "1");
}

TEST(KpSystem, LostKeepaliveFailsOverToTheNextSlot) {
  Bench b;
  TestBoard::setenv("SYSTEM_IP_2", b.slot(2).c_str());
  Server& first = b.server(1, kp_server());
  b.server(2, kp_server());
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return b.registered_on(0) && b.count(0, {"WIDE_LINK_TEST"}) >= 2; }, 20)) << dump(b);
  b.run_for(0.1);  // the reply to the last link test is in
  ASSERT_TRUE(exec_ok(first, "silent on"));
  long silent_at = b.now();
  size_t answered = b.count(0, {"WIDE_LINK_TEST"});

  ASSERT_TRUE(b.run_until([&] { return b.count(1, {"WIDE_PHONE_START"}) > 0; }, 30)) << dump(b);
  long dropped_at = b.rx(1, {"WIDE_PHONE_START"})[0].tick;
  // Limit 4 from the server's reply: four more tests go unanswered, the fifth period drops.
  EXPECT_EQ(b.count(0, {"WIDE_LINK_TEST"}) - answered, 4u) << dump(b);
  EXPECT_GT(dropped_at - silent_at, 20 * TICKS_PER_S);
  EXPECT_LE(dropped_at - silent_at, 25 * TICKS_PER_S + kTickSlack);
  auto calls = kpfake::calls();
  for (const char* c : {"lcd_control(13)", "lamps(0)", "rtp_stop", "tone_off(0)", "ring_off(0)"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), c), calls.end()) << c;

  ASSERT_TRUE(b.run_until([&] { return b.registered_on(1) && kpfake::reg_state() == 1; }, 8)) << dump(b);
  EXPECT_EQ(TestBoard::getenv("CURRENT_SVR"), "2");
}

TEST(KpSystem, HbsPhoneInAConversationKeepsItsRegistration) {
  Bench b;
  TestBoard::setenv("SYSTEM_IP_2", b.slot(2).c_str());
  Server& first = b.server(1, hbs_server());
  b.server(2, hbs_server());
  b.boot();
  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1; }, 15)) << dump(b);
  {
    sim::CpuScope cpu;
    main_mcb.hook_status = 1;
    main_mcb.rtp_running = 1;
  }
  ASSERT_TRUE(exec_ok(first, "silent on"));
  size_t before = b.count(0, {"WIDE_LINK_TEST"});
  b.run_for(40);
  EXPECT_EQ(b.count(0, {"WIDE_PHONE_START"}), 1u) << dump(b);
  EXPECT_EQ(b.count(1, {"WIDE_PHONE_START"}), 0u) << dump(b);
  EXPECT_GE(b.count(0, {"WIDE_LINK_TEST"}) - before, 7u) << dump(b);
  EXPECT_EQ(kp_mcb.auth_success, 1u);

  // The call ends: the next missed period drops the registration.
  {
    sim::CpuScope cpu;
    main_mcb.hook_status = 0;
    main_mcb.rtp_running = 0;
  }
  ASSERT_TRUE(b.run_until([&] { return b.count(1, {"WIDE_PHONE_START"}) > 0; }, 6)) << dump(b);
}

// ---- Keys and hook through "MAIN" ---------------------------------------------------------------

TEST(KpSystem, KeysAndHookReachTheServerOnlyWhenRegistered) {
  Bench b;
  b.server(1, kp_server());
  b.boot();
  b.press(5);
  b.uiu(UIU_EVENT_HOOK_OFF, 0);
  b.run_for(0.2);
  b.uiu(UIU_EVENT_HOOK_ON, 0);
  b.run_for(0.5);
  ASSERT_TRUE(b.run_until([&] { return kpfake::reg_state() == 1; }, 15)) << dump(b);
  EXPECT_EQ(b.count(0, {"WIDE_EVENT_DATA"}), 0u) << dump(b);

  b.press(5);       // digit 5
  b.press(25);      // function key 1
  b.press(14);      // star: digit 10
  b.press(64);      // 64 - 48
  b.press(50);      // 40
  b.press(16);      // 45
  b.press(7, 0.5);  // held: a long press, and no digit after it
  b.uiu(UIU_EVENT_HOOK_OFF, 0);
  b.run_for(0.2);
  b.uiu(UIU_EVENT_HOOK_ON, 0);
  b.run_for(0.5);
  b.press(33);  // not reported

  auto events = b.rx(0, {"WIDE_EVENT_DATA"});
  std::vector<std::string> got;
  for (const Line& l : events) got.push_back(l.text.substr(l.text.find(" event=") + 1));
  const std::vector<std::string> want = {
      "event=digit(4) value=5",
      "event=key(0) value=1",
      "event=digit(4) value=10",
      "event=key(0) value=16",
      "event=key(0) value=40",
      "event=key(0) value=45",
      "event=long-press(41) value=55 key=7",
      "event=hook-off(1) value=0",
      "event=hook-on(2) value=0",
  };
  EXPECT_EQ(got, want) << dump(b);
  for (const Line& l : events)
    EXPECT_NE(l.text.find("KP WIDE_EVENT_DATA class=0x29 id=0 lpm=0x03e9"), std::string::npos) << l.text;
}

}  // namespace
