// PPPoE client set-up on the manual clock, with the scripted peer behind the framework's
// transport: the start-up clean-up frames, the profiles by network type, a connection that opens
// (display, default route, completion, the hooks' records), one refused for its password (the
// report and the back-off), one the peer ends (closed, deleted, tried again at once), and the
// console helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "ifLib.h"
#include "net_fixture.h"
#include "peer.h"
#include "pfwSim.h"
#include "pppoe_api.h"
#include "routeLib.h"
#include "simKernel.h"
#include "simNet.h"
#include "socEth.h"
#include "sysLib.h"
#include "taskLib.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr const char* kSecret = "pw-Qx7!zz";  // must never reach the console

class Pppoe : public NetBoard {
 protected:
  void SetUp() override {
    NetBoard::SetUp();
    {
      sim::CpuScope cpu;
      sys_setenv("HWA_0", "00:e0:a6:70:75:74");
      sys_setenv("ADSL_ID", "user");
      sys_setenv("ADSL_PASS", kSecret);
      main_mcb.network_mode = NETWORK_MODE_PPPD;
      pppoe_reset_ram();
      pppoe_success = 0;
      sim::windnet::frameworkReset();
    }
    peer_.cfg.password = kSecret;
    peer_.send = [](const std::vector<uint8_t>& f) { sim::windnet::deliverFrame(device_, unit_, f.data(), f.size()); };
    transport_.context = this;
    transport_.send = [](void* c, const char*, int, const uint8_t* f, size_t n) {
      auto* t = static_cast<Pppoe*>(c);
      if (t->peerOn_) t->peer_.input(f, n);
      return 0;
    };
    sim::windnet::setTransport(&transport_);
  }
  void TearDown() override {
    peerOn_ = false;
    NetBoard::TearDown();  // the framework's task ends with the kernel
    sim::windnet::setTransport(nullptr);
    sim::windnet::frameworkReset();
  }
  // The LAN device as start-up leaves it: loaded, started, attached, with its boot line's address
  // and default route.
  void attach(const char* dev, int unit) {
    device_ = dev;
    unit_ = unit;
    sim::CpuScope cpu;
    NetBoard::attach(dev, unit, "192.0.2.10", "ffffff00", "192.0.2.1");
  }
  void start() {
    sim::runInTask([] {
      close_old_pppoe_connection();
      windnetPPPDemoStartup();
    });
  }
  void run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 10); i++) sim::tickAdvance(50);
  }
  std::vector<sim::net::Route> defaultRoutes() {
    std::vector<sim::net::Route> out;
    for (const sim::net::Route& r : sim::net::routes())
      if (r.destination == 0 && r.mask == 0) out.push_back(r);
    return out;
  }
  int count(const char* event) { return static_cast<int>(std::count(peer_.events.begin(), peer_.events.end(), event)); }

  peer::Peer peer_;
  bool peerOn_ = true;
  sim::windnet::Transport transport_;
  static inline const char* device_ = "esw";
  static inline int unit_ = 3;
};

// ---- The start-up clean-up frames ----

struct CleanupCase {
  const char* name;
  const char* sessionText;  // PPPOE_SESSION, null: the boot values untouched
  const char* macText;
  std::vector<uint8_t> lcpt, padt;
};

const CleanupCase kCleanup[] = {
    {"bootValues", nullptr, nullptr,
     {0, 0, 0, 0, 0, 0, 0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74, 0x88, 0x64, 0x11, 0x00, 0x00, 0x00, 0x00, 0x06, 0xC0, 0x21,
      0x05, 0x02, 0x00, 0x04},
     {0, 0, 0, 0, 0, 0, 0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74, 0x88, 0x63, 0x11, 0xA7, 0x00, 0x00, 0x00, 0x00}},
    {"fastConnectionValues", "1a2b", "00:11:22:33:44:55",
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74, 0x88, 0x64, 0x11, 0x00, 0x1A, 0x2B, 0x00,
      0x06, 0xC0, 0x21, 0x05, 0x02, 0x00, 0x04},
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74, 0x88, 0x63, 0x11, 0xA7, 0x1A, 0x2B, 0x00,
      0x00}},
};

class Cleanup : public Pppoe, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(Cleanup, SendsLcpTerminateThenPadtWithTheValuesAsTheyAre) {
  const CleanupCase& c = GetParam();
  attach("esw", 3);
  sim::runInTask([&] {
    if (c.sessionText) {
      sys_setenv("PPPOE_SESSION", c.sessionText);
      sys_setenv("PPPOE_DESTMAC", c.macText);
      get_pppoe_info_for_fast_connection();
    }
    close_old_pppoe_connection();
  });
  std::vector<sim::soc::PortFrame> frames;
  for (const sim::soc::PortFrame& f : sim::soc::ethLastFrames())
    if (f.port == sim::soc::kLanPort) frames.push_back(f);
  // On the wire the switch pads each to the Ethernet minimum of 60 bytes.
  auto padded = [](std::vector<uint8_t> f) {
    f.resize(60, 0);
    return f;
  };
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, padded(c.lcpt));
  EXPECT_EQ(frames[1].bytes, padded(c.padt));
}

INSTANTIATE_TEST_SUITE_P(Values, Cleanup, ::testing::ValuesIn(kCleanup),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Profiles by network type ----

struct DeviceCase {
  const char* name;
  int networkType;
  const char* dev;
  int unit;
};

class Device : public Pppoe, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(Device, PppoeProfileNamesTheLanDeviceAndTheStackRunsOnIt) {
  const DeviceCase& c = GetParam();
  netfake::s.networkType = c.networkType;
  attach(c.dev, c.unit);
  start();
  run(1);
  std::vector<std::string> dump = sim::windnet::profileDump(pppOe1SysProfile);
  auto has = [&](const std::string& line) { return std::find(dump.begin(), dump.end(), line) != dump.end(); };
  EXPECT_TRUE(has(std::string("muxDevName=") + c.dev));
  EXPECT_TRUE(has("muxDevUnit=" + std::to_string(c.unit)));
  EXPECT_TRUE(has("muxSvcType=0x8864:0x8863"));
  EXPECT_TRUE(has("chap_localUserName=user"));
  EXPECT_TRUE(has("end_setDefaultRoute=FALSE"));
  EXPECT_TRUE(has("lcp_authProtocol=Local:;Remote:Negotiation Not Required,Not Negotiable:c223 alternate c023"));
  EXPECT_FALSE(has("component=SIO_ADAPTER"));
  std::vector<sim::windnet::StackInfo> stacks = sim::windnet::stacks();
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_EQ(stacks[0].device, c.dev);
  EXPECT_EQ(stacks[0].unit, c.unit);
  EXPECT_EQ(stacks[0].phase, "open");
}

INSTANTIATE_TEST_SUITE_P(Types, Device,
                         ::testing::Values(DeviceCase{"switch", ZVH_NETWORK_SWITCH, "esw", 3},
                                           DeviceCase{"nat", ZVH_NETWORK_NAT, "cpmac", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A connection that opens ----

TEST_F(Pppoe, OpeningShowsTheAddressAndTwoSecondsLaterReplacesTheDefaultRouteAndCompletes) {
  attach("esw", 3);
  CaptureStdout();
  start();
  run(1);
  EXPECT_EQ(netfake::s.pppLocal, "10.64.0.2");
  EXPECT_EQ(netfake::s.pppRemote, "10.64.0.1");
  EXPECT_EQ(netfake::s.pppDns1, "10.64.0.53");
  EXPECT_EQ(netfake::s.pppDns2, "10.64.0.54");
  EXPECT_EQ(netfake::s.displayCalls,
            (std::vector<std::string>{"clear 0", "xy 0 0", "text IP ESTABLISHED", "xy 0 1", "text 10.64.0.2"}));
  EXPECT_EQ(0, memcmp(DESTINATION_MAC, peer_.cfg.mac, 6));
  EXPECT_EQ(PPPoE_Session, peer_.cfg.session);
  EXPECT_EQ(pppoe_success, 0);  // the route task waits 2 s
  EXPECT_EQ(netfake::s.completions, 0);
  run(2);
  EXPECT_EQ(pppoe_success, 1);
  EXPECT_EQ(netfake::s.completions, 1);
  std::vector<sim::net::Route> d = defaultRoutes();
  ASSERT_EQ(d.size(), 1u);  // the boot line's route through the LAN is gone
  EXPECT_EQ(d[0].gateway, 0x0A400001u);
  EXPECT_EQ(d[0].ifName, "ppp0");
  EXPECT_EQ(taskNameToId("AddRoute"), ERROR);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("usrBasicPPPFrameworkInit () \nusrBasicPPPProfileInit () \nusrBasicPPPClientConfig () \n"
                     "usrBasicPPPoE1Init () \n#############################################\n"
                     "# usrBasicPPPoE1Init()\t\t\t\t\t\t \n"),
            std::string::npos);
  EXPECT_NE(out.find("Opened PPP connection on stack ID 1\n"), std::string::npos);
  EXPECT_NE(out.find("[BOOTMSG] PPPoE environment is created.\n"), std::string::npos);
  EXPECT_EQ(out.find(kSecret), std::string::npos);
  EXPECT_TRUE(std::find(peer_.events.begin(), peer_.events.end(), "CHAP") != peer_.events.end());
}

// ---- Refused, ended, re-opened ----

TEST_F(Pppoe, WrongPasswordIsReportedAndTheRetriesBackOff) {
  attach("esw", 3);
  peer_.cfg.password = "another";
  CaptureStdout();
  start();
  // Refusals seen by the peer at these times: each failure in a row doubles the wait before the
  // next attempt, 2 s, then 4 s, then 8 s (the first refusal comes at once).
  const std::pair<double, int> checks[] = {{0.5, 1}, {1.7, 1}, {2.3, 2}, {5.8, 2}, {6.4, 3}, {13.9, 3}, {14.5, 4}};
  std::vector<int> seenCounts;
  double at = 0;
  for (auto [time, expected] : checks) {
    run(time - at);
    at = time;
    seenCounts.push_back(count("AUTH-FAIL"));
  }
  std::string out = GetCapturedStdout();
  for (size_t i = 0; i < seenCounts.size(); i++) EXPECT_EQ(seenCounts[i], checks[i].second) << "at " << checks[i].first;
  EXPECT_EQ(pppoe_auth_fail, 1);
  ASSERT_FALSE(netfake::s.networkMessages.empty());
  EXPECT_EQ(netfake::s.networkMessages[0], (netfake::NetworkMessage{2, 1, 0, ""}));
  EXPECT_NE(out.find("Closed PPP connection on stack ID 1\n"), std::string::npos);
  EXPECT_NE(out.find("Stack 1 is Deleted.\n"), std::string::npos);
  EXPECT_EQ(out.find(kSecret), std::string::npos);
  EXPECT_EQ(pppoe_success, 0);
}

TEST(PppoeRetry, DelayDoublesUpToAMinuteAndNoneAfterAnOpening) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {5, 32}, {6, 64}, {40, 64}};
  for (auto [failures, seconds] : cases) EXPECT_EQ(pppoe_retry_delay(failures), seconds) << failures;
}

TEST_F(Pppoe, PeerThatEndsTheLinkIsTriedAgainAtOnceAndTheReopeningCompletesOnce) {
  attach("esw", 3);
  CaptureStdout();
  start();
  run(3);
  ASSERT_EQ(netfake::s.completions, 1);
  peer_.terminate();
  peer_.state = peer::Peer::State::Idle;
  run(1);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Closed PPP connection on stack ID 1\n"), std::string::npos);
  EXPECT_NE(out.find("Stack 1 is Deleted.\n"), std::string::npos);
  EXPECT_NE(out.find("Opened PPP connection on stack ID 2\n"), std::string::npos);
  EXPECT_EQ(count("PADI"), 2);
  run(3);
  EXPECT_EQ(netfake::s.completions, 2);
  std::vector<sim::net::Route> d = defaultRoutes();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].gateway, 0x0A400001u);
}

TEST_F(Pppoe, OpeningAgainWhileTheRouteTaskWaitsMakesNoSecondRouteTask) {
  attach("esw", 3);
  start();
  run(1);
  ASSERT_NE(taskNameToId("AddRoute"), ERROR);
  sim::runInTask([] { pppOe1PPPOpened(pppOe1Stack); });
  int tasks[64];
  int n = taskIdListGet(tasks, 64);
  int routeTasks = 0;
  for (int i = 0; i < n; i++)
    if (!strcmp(taskName(tasks[i]), "AddRoute")) routeTasks++;
  EXPECT_EQ(routeTasks, 1);
  run(3);
  EXPECT_EQ(netfake::s.completions, 1);
}

TEST_F(Pppoe, RebootFlagStopsTheReAdd) {
  attach("esw", 3);
  CaptureStdout();
  start();
  run(3);
  netfake::s.pppRebootFlag = 1;
  sim::runInTask([] { pppOe1StackDelete(); });
  run(5);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("# pppOe1StackDelete()\t\t\t\t\t\t \n"), std::string::npos);
  EXPECT_NE(out.find("Stack 1 is Deleted.\n"), std::string::npos);
  EXPECT_TRUE(sim::windnet::stacks().empty());
  EXPECT_EQ(count("PADI"), 1);
}

TEST_F(Pppoe, NoPeerLeavesPppoeDownAndTriesAgainLater) {
  attach("esw", 3);
  peerOn_ = false;
  start();
  run(70);
  EXPECT_EQ(pppoe_success, 0);
  EXPECT_EQ(pppoe_auth_fail, 0);  // no answer is no refusal
  EXPECT_EQ(sim::windnet::stacks().size(), 1u);
}

// ---- Console helpers ----

TEST_F(Pppoe, FastConnectionValuesRoundTripThroughTheBootEnvironment) {
  sim::runInTask([] {
    const UINT8 mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0x0C};
    memcpy(DESTINATION_MAC, mac, 6);
    PPPoE_Session = 0x1A2B;
    set_pppoe_info_for_fast_connection();
  });
  sim::CpuScope cpu;
  EXPECT_STREQ(sys_getenv("PPPOE_SESSION").c_str(), "1a2b");
  EXPECT_STREQ(sys_getenv("PPPOE_DESTMAC").c_str(), "00:11:22:aa:bb:0c");
  get_pppoe_info_for_fast_connection();
  EXPECT_EQ(gPPPoE_Session, 0x1A2B);
  EXPECT_EQ(gDESTINATION_MAC[3], 0xAA);
  sys_unsetenv("PPPOE_SESSION");
  get_pppoe_info_for_fast_connection();
  EXPECT_EQ(gPPPoE_Session, 0);
}

TEST_F(Pppoe, AddComponentNeedsANameAndMakesOnlyTheTwoItKnows) {
  attach("esw", 3);
  start();
  CaptureStdout();
  int missing = 0, known = 0, other = 0;
  sim::runInTask([&] {
    missing = pppAddComponent(nullptr);
    known = pppAddComponent("PPP_O_ETHERNET");
    other = pppAddComponent("NO_SUCH");
  });
  EXPECT_EQ(GetCapturedStdout(), "pppAddComponent: ERROR: NULL component name\n");
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(known, 0);
  EXPECT_EQ(other, -1);
}

}  // namespace
