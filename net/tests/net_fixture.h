// A phone's board for the network services' tests: the kernel on the manual clock, a flash with a
// fresh boot environment, the loop network with the board's drivers, and every module's state
// back at start-up.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app_mcb.h"
#include "bootEnv.h"
#include "bootLib.h"
#include "dhcpc.h"
#include "eth_hooks.h"
#include "flashMgr.h"
#include "ifLib.h"
#include "ipProto.h"
#include "muxLib.h"
#include "net_fakes.h"
#include "netutil.h"
#include "routeLib.h"
#include "simKernel.h"
#include "simNet.h"
#include "socBoard.h"
#include "socEth.h"
#include "storageSeams.h"
#include "temp_dir.h"

namespace nettest {
// A boot-environment value, "<missing>" for none.
inline std::string env(const char* key) {
  EnvValue v = sys_getenv(key);
  return v ? v.c_str() : "<missing>";
}
}  // namespace nettest

class NetBoard : public ::testing::Test {
 protected:
  // The tick rate: start-up's 500 Hz unless a test needs the boot rate.
  explicit NetBoard(int rate = 500) : rate_(rate) {}

  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    sim::kernelStart({.manualClock = true, .clockRate = rate_});
    std::string error;
    ASSERT_TRUE(sim::soc::boardPowerOn({dir_ + "/flash.img", false}, &error)) << error;
    {
      sim::CpuScope cpu;
      storage_reset_ram();
      sys_initenv();
      ASSERT_EQ(FormatEnv(), 1);
    }
    ASSERT_TRUE(sim::net::selectBackend("loop", nullptr));
    sim::net::netReset();
    sim::soc::ethPortsReset();
    netfake::reset();
    main_mcb = AppMainMcb{};
    dhcpc_end_obj = nullptr;
    network_data_init();
    eth_hooks_reset_ram();
    dhcpc_reset_ram();
  }
  void TearDown() override {
    cpu_.reset();
    dhcpc_reset_ram();
    sim::net::netReset();
    sim::soc::ethPortsReset();
    netfake::reset();
    dhcpc_end_obj = nullptr;
    sim::soc::boardPowerOff();
    sim::kernelStop();
  }
  // The test thread holds the CPU until the test ends (no task runs meanwhile).
  void holdCpu() { cpu_.emplace(); }
  // It gives the CPU up again (calls that block then run in tasks).
  void releaseCpu() { cpu_.reset(); }

  // An END unit loaded, started and attached; with an address, that address, the default route
  // through the gateway and the kept line, as start-up leaves a static interface.
  static void attach(const char* dev, int unit, const char* address = nullptr, const char* hexMask = nullptr,
                     const char* gateway = nullptr) {
    END_LOAD_FUNC load = strcmp(dev, "esw") == 0 ? eSwitch_END_load : cpmac_END_load;
    void* cookie = muxDevLoad(unit, load, const_cast<char*>(""), TRUE, nullptr);
    ASSERT_NE(cookie, nullptr);
    ASSERT_EQ(muxDevStart(cookie), OK);
    ASSERT_EQ(ipAttach(unit, dev), OK);
    if (address) {
      char cmd[128], line[BOOT_LINE_SIZE + 1];
      snprintf(cmd, sizeof cmd, "%s%d inet add %s netmask 0x%s", dev, unit, address, hexMask);
      ASSERT_EQ(ifconfig(cmd), OK);
      ASSERT_EQ(routeAdd("0.0.0.0", gateway), OK);
      snprintf(line, sizeof line, "%s(%d,0)host:file e=%s:%s g=%s", dev, unit, address, hexMask, gateway);
      netfake::keepBootLine(line);
    }
    sim::net::clearRecords();
  }
  static sim::net::InterfaceInfo info(const char* name) {
    sim::net::InterfaceInfo i;
    EXPECT_TRUE(sim::net::interfaceInfo(name, &i));
    return i;
  }
  TempDir tmp_{"net_test"};
  std::string dir_;

 private:
  int rate_;
  std::optional<sim::CpuScope> cpu_;
};
