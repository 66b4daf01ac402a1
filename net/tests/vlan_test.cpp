// The switch's ports and VLANs as the console and start-up set them: each operation's console
// lines and what it leaves in the switch's registers; the voice-VLAN set-ups; the console command
// "vlan"; the Ethernet tests of the LAN MAC port, through the board's drivers on the loop ports.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "kqs.h"
#include "net_fixture.h"
#include "socEth.h"
#include "taskLib.h"
#include "tnetv1050_eth.h"
#include "vlan_api.h"

namespace {

using sim::soc::SwitchConfig;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string usage() {
  return "Vlan debug commands:\n"
         "    vlan route add <pvid> <egress ports> <untag ports>\n"
         "    vlan route del <pvid>\n"
         "    vlan cfg <port> pvid <pvid>\n"
         "    vlan cfg <port> drop_untagged on|off\n"
         "    vlan cfg <port> ingress on|off\n"
         "    vlan cfg <port> priority <in_level> <out_level>\n"
         "\n<port> is one of the following: LAN, PC, or VIRT\n"
         "<ports> is either a combination of <port>'s or NONE, example: LAN|PC\n"
         "<pvid> is a value between 1 and 4094\n"
         "<in/out_level> is a value between 0 and 7\n";
}

// The VLAN table as vid -> (members, untagged).
std::map<int, std::pair<int, int>> vlans(const SwitchConfig& c) {
  std::map<int, std::pair<int, int>> out;
  for (const auto& v : c.vlan)
    if (v.vid) out[v.vid] = {v.members, v.untagged};
  return out;
}

std::vector<int> pvids(const SwitchConfig& c) { return {c.port[0].pvid, c.port[1].pvid, c.port[2].pvid}; }

// What incoming priority 0 leaves as on ports 1-3.
std::vector<int> priorityOfZero(const SwitchConfig& c) {
  return {c.port[0].priority[0], c.port[1].priority[0], c.port[2].priority[0]};
}

class Vlan : public NetBoard {
 protected:
  void SetUp() override {
    NetBoard::SetUp();
    attach("esw", 3);
  }
  // Runs a call, lets "tNetTask" take what it raised, and answers what it printed.
  static std::string console(const std::function<void()>& call) {
    CaptureStdout();
    call();
    EXPECT_TRUE(sim::runUntilIdle());
    return GetCapturedStdout();
  }
  static SwitchConfig config() { return sim::soc::ethSwitchConfig(); }
};

TEST_F(Vlan, BridgeConfigKinds) {
  struct Case {
    int kind, port, value;
    std::string out;
    int rc;
    std::function<bool(const SwitchConfig&)> left;  // what the switch holds after it
  };
  auto any = [](const SwitchConfig&) { return true; };
  auto lanPhy = [](uint16_t modes) { return [=](const SwitchConfig&) { return sim::soc::ethPhyAdvertise(0) == modes; }; };
  const Case cases[] = {
      {0, 1, 4, "port 1 configuration parameter 10 MBPS and Half Duplex Mode configured successfully\n", 0, lanPhy(0x020)},
      {0, 1, 0, "Port 1 Link UP with 10 Mbps HALF DUPLEX\n", 0, any},
      {0, 1, 5, " port 1 configuration parameter 10 MBPS and Full Duplex Mode configured successfully\n", 0, lanPhy(0x040)},
      {0, 1, 2, " port 1 configuration parameter 100 MBPS and Half Duplex Mode configured successfully\n", 0, lanPhy(0x080)},
      {0, 1, 7, "Port 1 Link UP with 100 Mbps HALF DUPLEX\n", 0, any},
      {0, 1, 3, " port 1 configuration parameter 100 MBPS and Full Duplex Mode configured successfully\n", 0, lanPhy(0x100)},
      {0, 1, 1, " port 1  configuration parameter auto negotiation configured successfully\n", 0, lanPhy(0x1E1)},
      {0, 2, 4, "port 2 configuration parameter 10 MBPS and Half Duplex Mode configured successfully\n", 0,
       [](const SwitchConfig&) { return sim::soc::ethPhyAdvertise(1) == 0x020; }},
      {0, 2, 0, "Port 2 Link UP with 10 Mbps HALF DUPLEX\n", 0, any},
      {0, 3, 1, " port 3  configuration parameter auto negotiation", -1, any},
      {0, 3, 0, "Port 3 is an internal port and is not connected to PHY\n", 0, any},
      {1, 2, 1, "port 2 successfully disabled\n", 0, [](const SwitchConfig& c) { return !c.port[1].enabled; }},
      {1, 2, 0, "port 2 successfully enabled\n", 0, [](const SwitchConfig& c) { return c.port[1].enabled; }},
      {1, 2, 2, "Enter the correct Enable/Disable value for port operation\n", -1, any},
      {2, 1, 0, "port 1's INGRESS checking is successfully enabled\n", 0, [](const SwitchConfig& c) { return c.port[0].ingressCheck; }},
      {2, 1, 1, "port 1's INGRESS checking is successfully disabled\n", 0,
       [](const SwitchConfig& c) { return !c.port[0].ingressCheck; }},
      {2, 1, 5, "Enter the correct Enable/Disable value for INGRESS operation\n", -1, any},
      {3, 3, 0, "port 3 is successfully enabled for Tag/Untag checking\n", 0,
       [](const SwitchConfig& c) { return c.port[2].dropUntagged; }},
      {3, 3, 1, "port 3 is successfully disabled for Tag/Untag checking\n", 0,
       [](const SwitchConfig& c) { return !c.port[2].dropUntagged; }},
      {3, 3, -1, "Enter the correct Enable/Disable value for Tag/Untag operation\n", -1, any},
      {4, 3, 100, "Port VLAN ID 100 is successfully added to the port 3 \n", 0,
       [](const SwitchConfig& c) { return c.port[2].pvid == 100; }},
      {4, 2, 4094, "Port VLAN ID 4094 is successfully added to the port 2 \n", 0,
       [](const SwitchConfig& c) { return c.port[1].pvid == 4094; }},
      {4, 3, 0, "Please enter the appropriate port vlan Identifier\n", -1, [](const SwitchConfig& c) { return c.port[2].pvid == 100; }},
      {4, 3, 4095, "Please enter the appropriate port vlan Identifier\n", -1, any},
      {5, 2, 1, "Successfully STP port state is set for port 2\n", 0, [](const SwitchConfig& c) { return c.port[1].stp == 1; }},
      {5, 2, 3, "Successfully STP port state is set for port 2\n", 0, [](const SwitchConfig& c) { return c.port[1].stp == 3; }},
      {5, 2, 4, "Enter the correct STP port state value\n", -1, any},
      {6, 2, 0, "Successfully Enabled the Mode for the switch\n", 0, [](const SwitchConfig& c) { return c.modes == 4; }},
      {6, 2, 1, "Successfully disabled the mode for the switch\n", 0, [](const SwitchConfig& c) { return c.modes == 0; }},
      {6, 2, 3, "Enter the correct Enable/Disable value for setting the mode\n", -1, any},
      {7, 1, 0, "", -1, any},
      {1, 0, 0, "Please enter the port number correctly\n", -1, any},
      {4, 4, 1, "Please enter the port number correctly\n", -1, any},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bridgeConfig(" << c.kind << ", " << c.port << ", " << c.value << ")");
    int rc = 0;
    EXPECT_EQ(console([&] { rc = bridgeConfig(c.kind, c.port, c.value); }), c.out);
    EXPECT_EQ(rc, c.rc);
    EXPECT_TRUE(c.left(config()));
  }
  // A port without link.
  sim::soc::ethSetLink(sim::soc::kPcPort, false);
  ASSERT_TRUE(sim::runUntilIdle());  // the driver's link-status processing reads it
  EXPECT_EQ(console([] { bridgeConfig(0, 2, 0); }), "Port 2 Link DOWN ");
}

TEST_F(Vlan, VlansPriorityMapsAndMulticastEntries) {
  struct Case {
    const char* what;
    std::function<int()> call;
    std::string out;
    int rc;
  };
  const Case cases[] = {
      {"a VLAN with the LAN tagged and the internal port untagged", [] { return bridgeVlanConfig(1, 5, 5, 4); },
       "VLAN 5 has .... \n port 1 TAGGED \nport 3 UNTAGGED \n", 0},
      {"an untagged port that is no member", [] { return bridgeVlanConfig(1, 5, 1, 2); },
       "VLAN 5 has .... \n port 1 TAGGED \nno such member port 2 \n", -1},
      {"VLAN 0", [] { return bridgeVlanConfig(1, 0, 1, 1); }, "Vlan Identifier is out of range 1-4094\n", -1},
      {"VLAN 4095 deleted", [] { return bridgeVlanConfig(2, 4095, 0, 0); }, "Vlan Identifier is out of range 1-4094\n", -1},
      {"a mask of 8", [] { return bridgeVlanConfig(1, 6, 8, 0); },
       "Please enter the egress and untagged member ports appropriately\n", -1},
      {"a negative mask", [] { return bridgeVlanConfig(1, 6, 1, -1); },
       "Please enter the egress and untagged member ports appropriately\n", -1},
      {"another kind", [] { return bridgeVlanConfig(3, 5, 1, 1); }, "", -1},
      {"deleted", [] { return bridgeVlanConfig(2, 5, 0, 0); }, "Successfully deleted VLAN 5 from eSwitch\n", 0},
      {"deleted again", [] { return bridgeVlanConfig(2, 5, 0, 0); }, "Failed to Delete VLAN 5\n from eSwitch ", -1},
      {"priority 0 to 5 on the internal port", [] { return bridgePriorityMap(3, 0, 5); },
       "Successfully mapping of input priority 0 to out put priority 5 for the port 3\n is done.", 0},
      {"priority map on port 4", [] { return bridgePriorityMap(4, 0, 5); },
       "Please enter the port number appropriately for Priority Mapping \n", -1},
      {"priority 8", [] { return bridgePriorityMap(3, 8, 0); }, "", -1},
      {"priority -1", [] { return bridgePriorityMap(3, 0, -1); }, "", -1},
      {"a multicast entry", [] { return bridgeMcastConfig(1, 1, "01:00:5e:00:00:01", 1); },
       "Successfully Multicast address is added\n", 0},
      {"a unicast address", [] { return bridgeMcastConfig(1, 1, "00:01:02:03:04:05", 1); },
       "Failed to Add address 00:01:02:03:04:05 to eSwitch\n ", -1},
      {"the entry deleted", [] { return bridgeMcastConfig(2, 1, "01:00:5e:00:00:01", 1); }, "Success\n", 0},
      {"deleted again", [] { return bridgeMcastConfig(2, 1, "01:00:5e:00:00:01", 1); }, "", -1},
      {"another multicast kind", [] { return bridgeMcastConfig(3, 1, "01:00:5e:00:00:01", 1); }, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int rc = 0;
    EXPECT_EQ(console([&] { rc = c.call(); }), c.out);
    EXPECT_EQ(rc, c.rc);
  }
  EXPECT_EQ(vlans(config()), (std::map<int, std::pair<int, int>>{{1, {7, 7}}}));
  EXPECT_EQ(priorityOfZero(config()), (std::vector<int>{0, 0, 5}));
  // A full table refuses the next VLAN.
  for (int vid = 2; vid <= sim::soc::kSwitchVlans; vid++) ASSERT_EQ(eswVlanAdd(dhcpc_end_obj, vid, 1, 1), OK);
  EXPECT_EQ(console([] { bridgeVlanConfig(1, 40, 1, 0); }), "VLAN 40 has .... \n port 1 TAGGED \nFailed to Add VLAN 40 to eSwitch\n ");
}

TEST_F(Vlan, WithoutTheSwitchEveryOperationSaysSo) {
  sim::net::netReset();  // no driver loaded
  struct Case {
    std::function<int()> call;
    const char* out;
  };
  const Case cases[] = {
      {[] { return bridgeConfig(4, 1, 1); }, "Couldn't find the deviceesw\n"},
      {[] { return bridgeVlanConfig(1, 1, 7, 7); }, "couldn't find the deviceesw\n"},
      {[] { return bridgePriorityMap(3, 0, 5); }, "couldn't find the deviceesw\n"},
      {[] { return bridgeMcastConfig(1, 1, "01:00:5e:00:00:01", 1); }, "couldn't find the deviceesw\n"},
      {[] { return vlanAdd(100); }, "couldn't find the deviceesw\n"},
      {[] { return vlanDel(100); }, "couldn't find the deviceesw\n"},
      {[] { return ti_endPoolShow("cpmac", 1); }, "couldn't find the devicecpmac\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    int rc = 0;
    EXPECT_EQ(console([&] { rc = c.call(); }), c.out);
    EXPECT_EQ(rc, -1);
  }
}

TEST_F(Vlan, PoolOfADriver) {
  std::string out = console([] { EXPECT_EQ(ti_endPoolShow("esw", 3), 0); });
  EXPECT_EQ(out.rfind("esw3 cluster pool: 128 clusters of 1536 bytes, 0 in use", 0), 0u) << out;
}

// Each set-up from the switch's power-on state: the VLANs, PVIDs and priority maps it leaves.
TEST_F(Vlan, TheVoiceVlanSetUps) {
  using Vlans = std::map<int, std::pair<int, int>>;
  struct Case {
    const char* what;
    std::function<int()> setUp;
    Vlans vlans;
    std::vector<int> pvid;
    std::vector<int> priority;  // of incoming priority 0 on ports 1-3
    int rc = 0;
  };
  const Case cases[] = {
      {"the switch-mode start", [] { return hwu_vlan_init(); }, {{1, {7, 7}}}, {1, 1, 1}, {0, 0, 0}},
      {"the phone's VLAN 100 at priority 5", [] { return vlan_control_host_on_pc_off(100, 5); },
       {{1, {3, 3}}, {100, {5, 4}}}, {1, 1, 100}, {0, 0, 5}},
      {"the PC's VLAN 200 at priority 4", [] { return vlan_control_host_off_pc_on(200, 4); },
       {{1, {5, 5}}, {200, {3, 2}}}, {1, 200, 1}, {0, 4, 0}},
      {"one VLAN 100 for both: the PC port priority 3, the internal port 5",
       [] { return vlan_control_pc2lan_equal_id(100, 3, 5); }, {{1, {7, 7}}, {100, {7, 6}}}, {100, 100, 100},
       {0, 3, 5}},
      {"different ids: the phone's 10 at 6, the PC's 20 at 2",
       [] { return vlan_control_pc2lan(2, 1, 10, 6) | vlan_control_pc2lan(1, 1, 20, 2); },
       {{1, {7, 7}}, {10, {5, 4}}, {20, {3, 2}}}, {1, 20, 10}, {0, 2, 6}},
      {"the same from the console", [] { return vlan_control_host_on_pc_on_not_equal_id(10, 6, 20, 2); },
       {{1, {7, 7}}, {10, {5, 4}}, {20, {3, 2}}}, {1, 20, 10}, {0, 2, 6}},
      {"an untagged PC VLAN", [] { return vlan_control_pc2lan(1, 0, 30, 1); }, {{1, {7, 7}}, {30, {3, 3}}}, {1, 1, 1},
       {0, 0, 0}},
      {"test_vlanon", [] { return test_vlanon(); }, {{1, {5, 4}}}, {1, 1, 1}, {0, 0, 2}},
      {"test_vlanoff", [] { return test_vlanoff(); }, {{1, {5, 5}}}, {1, 1, 1}, {0, 0, 0}},
      {"the console's voice VLAN", [] { return vlanAdd(100); }, {{1, {3, 3}}, {100, {5, 4}}}, {1, 1, 100}, {0, 0, 0}},
      {"and taken away", [] { return vlanAdd(100) | vlanDel(100); }, {{1, {7, 7}}}, {1, 1, 1}, {0, 0, 0}},
      {"a voice VLAN never added", [] { return vlanDel(300); }, {{1, {7, 7}}}, {1, 1, 1}, {0, 0, 0}, -1},
      {"a refused step stops the set-up", [] { return vlan_control_host_on_pc_off(4095, 5); }, {{1, {3, 3}}}, {1, 1, 1},
       {0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::soc::ethSwitchSetConfig(sim::soc::SwitchConfig{});
    ASSERT_EQ(eswVlanAdd(dhcpc_end_obj, 1, 7, 7), OK);
    int rc = 0;
    console([&] { rc = c.setUp(); });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(vlans(config()), c.vlans);
    EXPECT_EQ(pvids(config()), c.pvid);
    EXPECT_EQ(priorityOfZero(config()), c.priority);
  }
  EXPECT_EQ(console([] { vlanAdd(100); }), "Voice VLAN 100 is successfully added\n");
  EXPECT_EQ(console([] { vlanDel(100); }), "VLAN 100 is successfully deleted \n");
  EXPECT_EQ(console([] { vlanDel(100); }), "Failed to Delete VLAN 100\n for eSwitch ");
  EXPECT_EQ(console([] { vlanAdd(0); }), "Failed to assign port VLAN Id. 0 to the port 2");
  // The switch-mode start gave the debug shell its command.
  char word[] = "VLAN";
  char* argv[] = {word, nullptr};
  EXPECT_EQ(console([&] { XdbgCmdExecute(1, argv); }), usage());
}

// The console command, line by line, each on what the lines before it left.
TEST_F(Vlan, TheVlanCommand) {
  struct Case {
    const char* line;
    std::string out;
    std::function<bool(const SwitchConfig&)> left;
  };
  auto any = [](const SwitchConfig&) { return true; };
  const Case cases[] = {
      {"vlan route add 5 LAN|VIRT VIRT", "VLAN 5 has .... \n port 1 TAGGED \nport 3 UNTAGGED \nOK\n",
       [](const SwitchConfig& c) { return vlans(c).at(5) == std::make_pair(5, 4); }},
      {"vlan route add 5 LAN PC", "VLAN 5 has .... \n port 1 TAGGED \nno such member port 2 \nERROR\n",
       [](const SwitchConfig& c) { return vlans(c).at(5) == std::make_pair(5, 4); }},
      {"VLAN ROUTE ADD 6 lan|pc none", "VLAN 6 has .... \n port 1 TAGGED \nport 2 TAGGED \nOK\n",
       [](const SwitchConfig& c) { return vlans(c).at(6) == std::make_pair(3, 0); }},
      {"vlan route add 7 NONE NONE", "VLAN 7 has .... \n OK\n", any},
      {"vlan route add 0 LAN LAN", usage(), any},
      {"vlan route add 8 LAN|WAN NONE", usage(), [](const SwitchConfig& c) { return !vlans(c).count(8); }},
      {"vlan route add 8 LAN|PC|VIRT|LAN|PC|VIRT|LAN|PC|VIRT NONE", usage(), any},  // cut to 29: "...|P"
      {"vlan route add 8 LAN|PC|VIRT|LAN|PC|VIRT|PC|PCXYZ NONE",  // cut to 29: "...|PC|PC"
       "VLAN 8 has .... \n port 1 TAGGED \nport 2 TAGGED \nport 3 TAGGED \nOK\n", any},
      {"vlan route add 9 LAN", usage(), any},
      {"vlan route del 5", "Successfully deleted VLAN 5 from eSwitch\nOK\n",
       [](const SwitchConfig& c) { return !vlans(c).count(5); }},
      {"vlan route del 5", "Failed to Delete VLAN 5\n from eSwitch ERROR\n", any},
      {"vlan route del 4095", usage(), any},
      {"vlan cfg PC pvid 0", "ERROR\n" + usage(), [](const SwitchConfig& c) { return c.port[1].pvid == 1; }},
      {"vlan cfg PC pvid 300", "Port VLAN ID 300 is successfully added to the port 2 \nOK\n",
       [](const SwitchConfig& c) { return c.port[1].pvid == 300; }},
      {"vlan cfg LAN drop_untagged on", "port 1 is successfully enabled for Tag/Untag checking\nOK\n",
       [](const SwitchConfig& c) { return c.port[0].dropUntagged; }},
      {"vlan cfg LAN drop_untagged maybe", "port 1 is successfully disabled for Tag/Untag checking\nOK\n",
       [](const SwitchConfig& c) { return !c.port[0].dropUntagged; }},
      {"vlan cfg virt ingress ON", "port 3's INGRESS checking is successfully enabled\nOK\n",
       [](const SwitchConfig& c) { return c.port[2].ingressCheck; }},
      {"vlan cfg VIRT ingress off", "port 3's INGRESS checking is successfully disabled\nOK\n",
       [](const SwitchConfig& c) { return !c.port[2].ingressCheck; }},
      {"vlan cfg VIRT priority 0 6",
       "Successfully mapping of input priority 0 to out put priority 6 for the port 3\n is done.OK\n",
       [](const SwitchConfig& c) { return c.port[2].priority[0] == 6; }},
      {"vlan cfg VIRT priority 0 8", usage(), [](const SwitchConfig& c) { return c.port[2].priority[0] == 6; }},
      {"vlan cfg WAN pvid 3", usage(), any},
      {"vlan cfg PC pvid", usage(), any},
      {"vlan cfg PC speed 10", usage(), any},
      {"vlan show", usage(), any},
      {"vlan", usage(), any},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char line[KQS_CMD_LINE_LEN];
    snprintf(line, sizeof line, "%s", c.line);
    int argc = 0;
    char* argv[KQS_CMD_MAX_WORDS + 1] = {};
    XdbgParseLine(line, KQS_CMD_MAX_WORDS, &argc, argv);
    EXPECT_EQ(console([&] { hwu_vlan_dbg_cmd(argc, argv); }), c.out);
    EXPECT_TRUE(c.left(config()));
  }
}

// The Ethernet tests in the separate-port network type, on the LAN MAC port.
class PhyTest : public NetBoard {
 protected:
  void SetUp() override {
    NetBoard::SetUp();
    netfake::s.networkType = ZVH_NETWORK_NAT;
    attach("cpmac", 0);
    lan_ = endFindByName("cpmac", 0);
  }
  END_OBJ* lan_ = nullptr;
};

TEST_F(PhyTest, ModesForceTheLanPort) {
  struct Case {
    int mode;
    const char* out;
    int rc;
    UINT32 flags;
    uint16_t advertised;
  };
  const Case cases[] = {
      {1, "Change Success.\n", 0, CPMAC_FLAG_10_HALF, 0x021},
      {2, "Change Success.\n", 0, CPMAC_FLAG_10_FULL, 0x041},
      {3, "Change Success.\n", 0, CPMAC_FLAG_100_HALF, 0x081},
      {4, "Change Success.\n", 0, CPMAC_FLAG_100_FULL, 0x101},
      {5, "Change Success.\n", 0, CPMAC_FLAG_AUTONEG, 0x1E1},
      {6, "Setting Again\n1(10_Half), 2(10_Full), 3(100_Half), 4(100_Full)\n", -1, CPMAC_FLAG_AUTONEG, 0x1E1},
      {0, "Setting Again\n1(10_Half), 2(10_Full), 3(100_Half), 4(100_Full)\n", -1, CPMAC_FLAG_AUTONEG, 0x1E1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CaptureStdout();
    EXPECT_EQ(phy_test(c.mode), c.rc);
    EXPECT_EQ(GetCapturedStdout(), c.out);
    EXPECT_EQ(cpmacPrivFlags(lan_), c.flags);
    EXPECT_EQ(sim::soc::ethPhyAdvertise(sim::soc::kLanPort), c.advertised);
  }
}

int sendSeconds = 0;
std::atomic<bool> sendDone{false};
long sendTask(...) {
  phy_send(sendSeconds);
  sendDone = true;
  return 0;
}

TEST_F(PhyTest, TestFramesEveryTwoTicksForTheSeconds) {
  struct Case {
    int seconds;
    unsigned long frames;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 250}}) {
    SCOPED_TRACE(c.seconds);
    sim::soc::ethClearFrames();
    unsigned long before = sim::soc::ethFramesOut(sim::soc::kLanPort);
    sendSeconds = c.seconds;
    sendDone = false;
    sim::runInTask([] { taskSpawn("tSend", 100, 0, 8192, reinterpret_cast<FUNCPTR>(sendTask)); });
    for (int t = 0; t < 3 * 500 && !sendDone; t++) sim::tickAdvance(1);
    ASSERT_TRUE(sendDone);
    EXPECT_EQ(sim::soc::ethFramesOut(sim::soc::kLanPort) - before, c.frames);
    EXPECT_EQ(dhcps_MBlkFreeCount(), NWX_FRAME_BUFFERS) << "every copy given back";
    std::vector<sim::soc::PortFrame> out = sim::soc::ethLastFrames();
    if (c.frames == 0) continue;
    ASSERT_FALSE(out.empty());
    std::vector<uint8_t> pattern(1024);
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(out.back().bytes, pattern);
    EXPECT_EQ(out.back().port, sim::soc::kLanPort);
    EXPECT_EQ(out[1].atNs - out[0].atNs, 4000000) << "every 2 ticks at 500 Hz";
  }
}

TEST_F(PhyTest, InSwitchModeNeitherTestDoesAnything) {
  netfake::s.networkType = ZVH_NETWORK_SWITCH;
  CaptureStdout();
  EXPECT_EQ(phy_test(1), 0);
  EXPECT_EQ(phy_send(5), 0);
  EXPECT_EQ(GetCapturedStdout(), "now network mode is SWITCH.. Not need phy test\nnow network mode is SWITCH.. Not need phy test\n");
  EXPECT_EQ(cpmacPrivFlags(lan_), 0u);
  EXPECT_EQ(sim::soc::ethFramesOut(sim::soc::kLanPort), 0u);
}

}  // namespace
