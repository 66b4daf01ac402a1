// Start-up from the board hooks to the running tasks, on the manual clock, over a flash made by
// the factory tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "app_mcb.h"
#include "appmain.h"
#include "board.h"
#include "bootEnv.h"
#include "ffs.h"
#include "rtp_mgr.h"
#include "dsp_loader.h"
#include "simDsp.h"
#include "simKernel.h"
#include "simNet.h"
#include "simPhone.h"
#include "socBoard.h"
#include "socEth.h"
#include "socHpi.h"
#include "storageSeams.h"
#include "sysLib.h"
#include "taskLib.h"
#include "lcdBlock.h"
#include "lcd_task.h"
#include "ti_kpad_hal.h"
#include "tnetv1050.h"
#include "tnetv1050_timer.h"
#include "temp_dir.h"
#include "test_net.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// How often a line stands in the console.
int countOf(const std::string& out, const std::string& line) {
  int n = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + line.size())) n++;
  return n;
}

constexpr const char* kDisplayTaskLine = "[BOOTMSG] LCD Task Configured.\n";
constexpr const char* kNoTaskMonitorLine = "[BOOTMSG] Task monitor: not built yet, left out of start-up\n";

}  // namespace

namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    flash_ = dir_ + "/phone.flash";
  }
  void TearDown() override {
    powerOff();
  }

  // A new phone from the factory tool, with keys overridden ("KEY=" leaves a key out). Its own
  // address is host 2 of the test's loopback block and its servers are host 1, so the phone's
  // sockets and registrations meet nothing of another test run.
  void makeFlash(const std::vector<std::string>& overrides, const std::string& dspImage = "") {
    std::string cmd = std::string(MKFLASH_PATH) + " --force " + (dspImage.empty() ? "" : "--dsp " + dspImage + " ") + flash_;
    const std::string phone = net_.host(2), server = net_.host(1);
    std::vector<std::string> keys = {"IPA=" + phone, "IPA_GATEWAY=" + server, "IPA_SVR=" + server, "SYSTEM_IP=" + server};
    for (const char* line : {"BLINE_ESWITCH=esw(3,0)", "BLINE_MAC0=cpmac(0,0)"})
      keys.push_back(line + ("host:file h=" + server + " e=" + phone + ":FF000000 g=" + server));
    keys.insert(keys.end(), overrides.begin(), overrides.end());
    for (const std::string& o : keys) cmd += " '" + o + "'";
    cmd += " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Powers the board on, starts the kernel on the manual clock and plays start-up until the
  // network bring-up has completed (or `ticks` have passed). Answers the console.
  // Powers the board on and starts the kernel on the manual clock, as the phone process does.
  void powerOn(bool linkUp = true) {
    std::string error;
    ASSERT_TRUE(sim::soc::boardPowerOn({flash_, false}, &error)) << error;
    ASSERT_TRUE(sim::soc::chipMap());
    ASSERT_TRUE(sim::soc::timersMap());
    ASSERT_TRUE(sim::soc::keypadMap());
    ASSERT_TRUE(sim::soc::lcdBlockStart(0));
    ASSERT_TRUE(sim::soc::hpiMap());
    sim::net::netReset();
    sim::net::clearRecords();
    sim::soc::ethPortsReset();
    if (!linkUp) sim::soc::ethSetLink(sim::soc::kLanPort, false);
    startKernel();
  }
  void startKernel() {
    sim::kernelStart({.manualClock = true});
    // The DSP steps with the manual clock (a phone made by preparePhone runs it on its thread).
    sim::dsp::dspStart(sim::dsp::DspRun::Clock);
    powered_ = true;
    storage_reset_ram();
    board_reset_ram();
    app_reset_ram();
    appmain_reset_ram();
    lcd_reset_ram();
    rtp_reset_ram();
  }
  // Plays start-up for `ticks` (real seconds pass on the manual clock, a tenth at a time) and
  // answers the console.
  std::string run(int ticks) {
    CaptureStdout();
    sim::startSystem(false);
    for (int t = 0; t < ticks; t += 50) sim::tickAdvance(50);
    std::fflush(stdout);
    return GetCapturedStdout();
  }
  // Start-up until the network bring-up has completed (or `ticks` have passed).
  std::string boot(int ticks = 500 * 30) {
    powerOn();
    return run(ticks);
  }

  void powerOff() {
    if (!powered_) return;
    sim::dsp::dspStop();
    sim::soc::hwClockStop();
    sim::kernelStop();
    board_reset_ram();  // what the drivers hold from this boot
    for (int row : {8, 9, 10}) sim::soc::bootKeySet(row, false);
    sim::soc::keypadUnmap();
    sim::soc::lcdBlockStop();
    sim::soc::hpiUnmap();
    sim::soc::timersUnmap();
    sim::soc::chipUnmap();
    sim::soc::boardPowerOff();
    powered_ = false;
  }

  std::string env(const char* key) {
    sim::CpuScope cpu;
    EnvValue v = sys_getenv(key);
    return v ? v.c_str() : "(none)";
  }

  static int priorityOf(const char* task) {
    int p = -1;
    taskPriorityGet(taskNameToId(task), &p);
    return p;
  }

  TestNet net_;
  TempDir tmp_{"startup_test"};
  std::string dir_, flash_;
  bool powered_ = false;
};

// The lines that matter, in the order start-up prints them.
void expectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    size_t found = out.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l << "\n--- console ---\n" << out;
    at = found + l.size();
  }
}

TEST_F(Startup, FactoryPhoneBootsToItsTasksInStaticMode) {
  makeFlash({});
  std::string out = boot();
  expectInOrder(out, {
                         "Formating Flash Disk",
                         "Flash Disk Mounted",
                         "APPCONFIG: gw config file does not exist.",
                         "APPCONFIG: default setting.",
                         "ESWITCH\n",
                         "[BOOTMSG] ESWITCH Bootline found\n",
                         "[BOOTMSG] Found esw3 interface. Attaching IP stack to it.\n",
                         "[BOOTMSG] Setting IP address " + net_.host(2) + " for esw3 interface.\n",
                         "[BOOTMSG] Attached TCP/IP interface to esw unit 3\n",
                         " \t\t\tUSER_APPLICATION... run \n",
                         "[BOOTMSG] KQS environment is created.\n",
                         "[BOOTMSG] Source: Fixed Flash Area, file: flash\n",
                         "[BOOTMSG] DSP: Success to convert dsp Image.\n",
                         "[BOOTMSG] DSP: Success to download dsp Image.\n",
                         "[BOOTMSG] IPV6: Success initalized(SWTICH Mode).\n",
                         "[BOOTMSG] Operation mode is Static \n",
                         "[BOOTMSG] Shell priority set to low !!!\n",
                     });
  // The tasks of the start-up table, with their priorities, and the platform tasks set by name.
  struct Row {
    const char* task;
    int priority;
  };
  for (Row r : {Row{"tKQV_XSPY", 21}, Row{"tKQV_MAIN", 3}, Row{"tKQV_DSPR", 10}, Row{"tKQV_LINK", 50},
                Row{"tLogTask", 70}, Row{"tNetTask", 1}}) {
    EXPECT_EQ(priorityOf(r.task), r.priority) << r.task;
  }
  EXPECT_EQ(taskNameToId("tKQV_ROOT"), ERROR) << "ROOT deletes itself after its ten seconds";
  EXPECT_EQ(countOf(out, kDisplayTaskLine), 1);
  EXPECT_EQ(countOf(out, kNoTaskMonitorLine), 1);
  sim::CpuScope cpu;
  EXPECT_EQ(main_mcb.network_up, 1u);
  EXPECT_EQ(main_mcb.network_mode, 1);
  EXPECT_EQ(main_mcb.tos_value, 30);
  EXPECT_EQ(std::string(main_mcb.current_system_ip), net_.host(1));
  EXPECT_EQ(main_mcb.dsp_booted, 1u);
  // The DSP took its core byte for byte and the handshake in order; the host's FIFO table is the
  // descriptor the DSP published.
  sim::dsp::DspReport r = sim::dsp::dspReport();
  EXPECT_EQ(r.state, sim::dsp::DspState::InService) << r.refusal;
  EXPECT_EQ(r.blocksVerified, 3);
  EXPECT_TRUE(r.handshakeInOrder);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  ASSERT_EQ(hpi_desc.num_dsp2host + hpi_desc.num_host2dsp, static_cast<int>(r.fifos.size()));
  EXPECT_EQ(hpi_sa_byte, r.descriptorAddress);
  for (size_t k = 0; k < r.fifos.size(); ++k) {
    EXPECT_EQ(hpi_desc.fifo[k].base, r.fifos[k].base) << k;
    EXPECT_EQ(hpi_desc.fifo[k].size, r.fifos[k].size) << k;
    EXPECT_EQ(hpi_desc.fifo[k].fifo_class, r.fifos[k].cls) << k;
    EXPECT_EQ(hpi_desc.fifo[k].in_address, r.fifos[k].inAddress) << k;
    EXPECT_EQ(hpi_desc.fifo[k].out_address, r.fifos[k].outAddress) << k;
  }
}

// A DSP image that cannot be converted or downloaded ends start-up at the DSP step: no management
// services and no network bring-up follow.
struct BrokenImage {
  const char* variant;
  bool converts;
  const char* text;  // what the loader says on the console, or empty
};

void PrintTo(const BrokenImage& b, std::ostream* os) { *os << b.variant; }

class StartupWithImage : public Startup, public ::testing::WithParamInterface<BrokenImage> {};

TEST_P(StartupWithImage, ABrokenImageEndsStartUpAtTheDsp) {
  const BrokenImage& b = GetParam();
  const std::string image = dir_ + "/dsp.img";
  const std::string cmd = std::string(MKDSPIMAGE_PATH) + " --variant " + b.variant + " " + image;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  makeFlash({}, image);
  std::string out = boot(500 * 12);
  expectInOrder(out, {"[BOOTMSG] KQS environment is created.\n",
                      b.converts ? "[BOOTMSG] DSP: Success to convert dsp Image.\n"
                                 : "[BOOTMSG] DSP: Failed to convert dsp Image !!!\n",
                      "[BOOTMSG] DSP: Fail to download dsp Image !!!\n",
                      "[BOOTMSG] DSP Module failed to initialize.\n",
                      "[BOOTMSG] Application failed to create.\n"});
  if (*b.text) {
    EXPECT_NE(out.find(b.text), std::string::npos) << out;
  }
  for (const char* after : {"[BOOTMSG] SNMP", "[BOOTMSG] IPV6", "[BOOTMSG] Operation mode"})
    EXPECT_EQ(out.find(after), std::string::npos) << after;
  EXPECT_EQ(taskNameToId("tKQV_DSPR"), ERROR);
  sim::CpuScope cpu;
  EXPECT_EQ(main_mcb.dsp_booted, 0u);
  EXPECT_EQ(main_mcb.network_up, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, StartupWithImage,
    ::testing::Values(BrokenImage{"compressed", false, "Error: DSP Image is compressed\n"},
                      BrokenImage{"bad-magic", false, "Error: DSP Image header does not appear correct addr="},
                      BrokenImage{"bad-third-magic", false, "Error: DSP Image header #3 does not appear correct addr="},
                      BrokenImage{"truncated", false, "section data outside the image"},
                      BrokenImage{"first-header-outside", false, "Error: DSP Image header #1 outside the image"},
                      BrokenImage{"next-outside", false, "Error: DSP Image header #2 outside the image"},
                      BrokenImage{"section-table-outside", false, "section table outside the image"},
                      BrokenImage{"section-outside", false, "section data outside the image"},
                      BrokenImage{"caps-outside", false, "capability header outside the image"},
                      BrokenImage{"name-outside", false, "name text outside the image"},
                      BrokenImage{"name-unterminated", false, "name text outside the image"},
                      BrokenImage{"core-checksum", true, "core section checksum: Calc Chksum="},
                      BrokenImage{"core-no-end", true, "core section has no ending record"},
                      BrokenImage{"core-overrun", true, "runs past its section"},
                      BrokenImage{"core-not-loaded", true, ""}, BrokenImage{"no-core", true, ""},
                      BrokenImage{"corrupt-core", true, ""}, BrokenImage{"silent", true, ""},
                      BrokenImage{"desc-first-word", true, ""}, BrokenImage{"desc-version", true, ""},
                      BrokenImage{"desc-kind", true, ""}, BrokenImage{"desc-v1-kind4", true, ""},
                      BrokenImage{"desc-too-many-fifos", true, ""}, BrokenImage{"desc-seven-to-host", true, ""},
                      BrokenImage{"desc-misaligned-index", true, ""}, BrokenImage{"handshake-third", true, ""},
                      BrokenImage{"handshake-fourth", true, ""}),
    [](const ::testing::TestParamInfo<BrokenImage>& i) {
      std::string n = i.param.variant;
      for (char& c : n)
        if (c == '-') c = '_';
      return n;
    });

// No image at all: the section is empty and DSP_SIZE missing.
TEST_F(Startup, APhoneWithoutADspImageEndsStartUpAtTheDsp) {
  makeFlash({}, "none");
  std::string out = boot(500 * 12);
  expectInOrder(out, {"[BOOTMSG] DSP: Failed to convert dsp Image !!!\n", "[BOOTMSG] DSP: Fail to download dsp Image !!!\n",
                      "[BOOTMSG] DSP Module failed to initialize.\n"});
}

TEST_F(Startup, InvalidNetworkSettingsAreRepaired) {
  struct Case {
    std::vector<std::string> overrides;
    const char* message;
    const char* key;
    const char* repaired;
  };
  const Case cases[] = {
      {{"NETWORK_MODE=static"}, "[BOOTMSG] Invalid Parameter : NETWORK_MODE\n", "NETWORK_MODE", "STATIC"},
      {{"NETWORK_MODE="}, "[BOOTMSG] No Parameter : NETWORK_MODE\n", "NETWORK_MODE", "STATIC"},
      {{"NET_NAT_MODE=true"}, "[BOOTMSG] Invalid Parameter : NET_NAT_MODE\n", "NET_NAT_MODE", "FALSE"},
      {{"NET_NAT_MODE="}, "[BOOTMSG] No Parameter : NET_NAT_MODE\n", "NET_NAT_MODE", "FALSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    makeFlash(c.overrides);
    std::string out = boot(500);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(env(c.key), c.repaired);
    EXPECT_EQ(ZVH86XX_get_network_type(), ZVH_NETWORK_SWITCH);
    powerOff();
  }
}

// The voice-VLAN set-up that start-up chooses from the two settings, and what it leaves in the
// switch. With one id for both, each port takes its own side's priority.
TEST_F(Startup, TheVlanSettingsChooseTheSwitchSetUp) {
  using Vlans = std::map<int, std::pair<int, int>>;  // vid: members, untagged
  struct Case {
    const char* lan;
    const char* pc;
    const char* line;  // null: none
    Vlans vlans;
    std::vector<int> pvid, priority;  // per port; what incoming priority 0 leaves as
  };
  const Case cases[] = {
      {"1 100 5", "1 100 3", "VLAN LAN[100], PC[100] port enabled...equal id\n", {{1, {7, 7}}, {100, {7, 6}}},
       {100, 100, 100}, {0, 3, 5}},
      {"1 10 6", "1 20 2", "VLAN LAN[10], PC[20] port enabled...different id\n",
       {{1, {7, 7}}, {10, {5, 4}}, {20, {3, 2}}}, {1, 20, 10}, {0, 2, 6}},
      {"1 100 5", "0", "VLAN LAN[100] enabled, PC[0] port disabled...\n", {{1, {3, 3}}, {100, {5, 4}}}, {1, 1, 100},
       {0, 0, 5}},
      {"0", "1 200 4", "VLAN LAN[0] disabled, PC[200] port enabled...\n", {{1, {5, 5}}, {200, {3, 2}}}, {1, 200, 1},
       {0, 4, 0}},
      {"0", "0", nullptr, {{1, {7, 7}}}, {1, 1, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lan) + " / " + c.pc);
    makeFlash({std::string("VLAN_LAN_PORT=") + c.lan, std::string("VLAN_PC_PORT=") + c.pc});
    std::string out = boot(500 * 2);
    EXPECT_EQ(countOf(out, "port enabled...") + countOf(out, "port disabled...\n"), c.line ? 1 : 0) << out;
    if (c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    sim::soc::SwitchConfig sw = sim::soc::ethSwitchConfig();
    Vlans vlans;
    for (const auto& v : sw.vlan)
      if (v.vid) vlans[v.vid] = {v.members, v.untagged};
    EXPECT_EQ(vlans, c.vlans);
    EXPECT_EQ((std::vector<int>{sw.port[0].pvid, sw.port[1].pvid, sw.port[2].pvid}), c.pvid);
    EXPECT_EQ((std::vector<int>{sw.port[0].priority[0], sw.port[1].priority[0], sw.port[2].priority[0]}), c.priority);
    powerOff();
  }
}

TEST_F(Startup, BootLineIsAttachedWithItsAddressMaskAndRoute) {
  const std::string address = net_.host(9), gateway = net_.host(1);
  makeFlash({"BLINE_ESWITCH=esw(3,0)host:file h=" + gateway + " e=" + address + ":ffff0000 g=" + gateway});
  std::string out = boot(500);
  EXPECT_NE(out.find("[BOOTMSG] Setting IP address " + address + " for esw3 interface.\n"), std::string::npos) << out;
  sim::net::InterfaceInfo info;
  ASSERT_TRUE(sim::net::interfaceInfo("esw3", &info));
  EXPECT_EQ(info.address, ntohl(inet_addr(address.c_str())));
  EXPECT_EQ(info.mask, 0xffff0000u);
  EXPECT_EQ(info.gateway, ntohl(inet_addr(gateway.c_str())));
}

TEST_F(Startup, DhcpModeConfiguresNoAddressFromTheBootLine) {
  makeFlash({"NETWORK_MODE=DHCP"});
  std::string out = boot(500);
  EXPECT_EQ(out.find("bring esw3 up."), std::string::npos) << out;
  for (const auto& r : sim::net::routes()) EXPECT_NE(r.destination, 0u) << "no default route in DHCP mode";
}

TEST_F(Startup, WithoutALinkTheBringUpWaitsForIt) {
  makeFlash({});
  // The cable is out at power-on: the bring-up starts only once the link comes.
  powerOn(false);
  CaptureStdout();
  sim::startSystem(false);
  for (int t = 0; t < 500 * 8; t += 50) sim::tickAdvance(50);
  {
    sim::CpuScope cpu;
    EXPECT_EQ(main_mcb.network_up, 0u);
    EXPECT_NE(taskNameToId("tCheckeim"), ERROR);
  }
  sim::soc::ethSetLink(sim::soc::kLanPort, true);
  for (int t = 0; t < 500 * 4; t += 50) sim::tickAdvance(50);
  std::fflush(stdout);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("[BOOTMSG] Operation mode is Static \n"), std::string::npos) << out;
  sim::CpuScope cpu;
  EXPECT_EQ(main_mcb.network_up, 1u);
  EXPECT_EQ(taskNameToId("tCheckeim"), ERROR);
}

TEST_F(Startup, ASecondCompletionMakesNoSecondDisplayTask) {
  makeFlash({});
  std::string first = boot();
  EXPECT_EQ(countOf(first, kDisplayTaskLine), 1);
  CaptureStdout();
  sim::runInTask([] { app_completed_network_config(); });
  std::fflush(stdout);
  std::string second = GetCapturedStdout();
  EXPECT_EQ(countOf(second, kDisplayTaskLine), 0) << second;
  EXPECT_EQ(countOf(second, kNoTaskMonitorLine), 0) << second;
}

TEST_F(Startup, BootKeyOpensTheMenuAndNoRootRuns) {
  makeFlash({});
  // The setup key is held: the boot-key scan sees row 8 joined to the column line.
  std::string error;
  sim::PhoneOptions held;
  held.bootKey = 2;
  held.flash = flash_;
  ASSERT_TRUE(sim::preparePhone(held, &error)) << error;
  startKernel();
  std::string out = run(500 * 15);
  EXPECT_NE(out.find("[BOOTMSG] BOOT MENU RUNNING !!!!!\n"), std::string::npos) << out;
  EXPECT_EQ(BOOT_KEY, BOOT_KEY_SETUP);
  EXPECT_EQ(countOf(out, kDisplayTaskLine), 1);
  EXPECT_EQ(countOf(out, kNoTaskMonitorLine), 0) << "no task monitor in a boot menu";
  EXPECT_EQ(out.find("Lamp task"), std::string::npos) << "ROOT never runs in a boot menu";
}

}  // namespace
