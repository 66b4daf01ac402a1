// The switch's ports, VLANs, priority maps and multicast entries through the switch driver, each
// operation saying its result on the console; and the Ethernet tests of the LAN MAC port.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board.h"
#include "endLib.h"
#include "netutil.h"
#include "shellFunc.h"
#include "taskLib.h"
#include "tnetv1050.h"
#include "tnetv1050_eth.h"
#include "vlan_api.h"
#include "vlan_internal.h"

namespace {

constexpr int kInternalPort = 3;
constexpr int kTestFrameLength = 1024;

bool validVid(int vid) { return vid >= 1 && vid <= 4094; }

// The PHY modes of kind 0: value, PHY parameter, line.
struct PhyMode {
  int value;
  UINT32 modes;
  const char* line;
};
constexpr PhyMode kPhyModes[] = {
    {1, 0x1E1, " port %d  configuration parameter auto negotiation"},
    {2, 0x080, " port %d configuration parameter 100 MBPS and Half Duplex Mode"},
    {3, 0x100, " port %d configuration parameter 100 MBPS and Full Duplex Mode"},
    {4, 0x020, "port %d configuration parameter 10 MBPS and Half Duplex Mode"},
    {5, 0x040, " port %d configuration parameter 10 MBPS and Full Duplex Mode"},
};

int phyMode(END_OBJ* end, int port, int value) {
  for (const PhyMode& m : kPhyModes) {
    if (m.value != value) continue;
    std::printf(m.line, port);
    if (port == kInternalPort) return -1;  // no PHY behind it
    bool ok = eswPhyParamSet(end, port == 1 ? "MdioPhyMode0" : "MdioPhyMode1", m.modes) == OK;
    std::printf(ok ? " configured successfully\n" : " can't be configured\n");
    return ok ? 0 : -1;
  }
  if (port == kInternalPort) {
    std::printf("Port 3 is an internal port and is not connected to PHY\n");
    return 0;
  }
  UINT32 status = (DrvPhyStatus >> (8 * (port - 1))) & 0xFF;
  if (!(status & 0x80)) {
    std::printf("Port %d Link DOWN ", port);
    return 0;
  }
  std::printf("Port %d Link UP ", port);
  std::printf((status & 0x40) ? "with 100 Mbps " : "with 10 Mbps ");
  std::printf((status & 0x20) ? "FULL DUPLEX\n" : "HALF DUPLEX\n");
  return 0;
}

// The on/off kinds: value 0 enables, 1 disables; each line takes the port number.
struct Switch {
  STATUS (*set)(END_OBJ*, int, BOOL);
  const char* enabled;
  const char* enableFailed;
  const char* disabled;
  const char* disableFailed;
  const char* badValue;
};
const Switch kPortOn = {eswPortStateSet,
                        "port %d successfully enabled\n",
                        "Failed to enable the port %d for switch operation \n",
                        "port %d successfully disabled\n",
                        "failed to disable the port %d for switch operation \n",
                        "Enter the correct Enable/Disable value for port operation\n"};
const Switch kIngress = {eswIngressCheckSet,
                         "port %d's INGRESS checking is successfully enabled\n",
                         "Failed to enable the VLAN ingress checking for the port %d\n",
                         "port %d's INGRESS checking is successfully disabled\n",
                         "Failed to disable the VLAN ingress checking for the port %d\n",
                         "Enter the correct Enable/Disable value for INGRESS operation\n"};
const Switch kDropUntagged = {eswDropUntaggedSet,
                              "port %d is successfully enabled for Tag/Untag checking\n",
                              "Failed to Enable the Tag/Untag checking for the port %d\n",
                              "port %d is successfully disabled for Tag/Untag checking\n",
                              "Failed to disable the Tag/Untag checking for the port %d\n",
                              "Enter the correct Enable/Disable value for Tag/Untag operation\n"};
// The switch-wide mode takes the port argument as its number.
const Switch kMode = {eswModeSet,
                      "Successfully Enabled the Mode for the switch\n",
                      "Failed to Enable the Mode %d\n",
                      "Successfully disabled the mode for the switch\n",
                      "Failed to disable the Mode %d\n",
                      "Enter the correct Enable/Disable value for setting the mode\n"};

// Driver ports are numbered from 0, the mode from 1.
int onOff(const Switch& s, END_OBJ* end, int port, int value, int driverArg) {
  if (value != 0 && value != 1) {
    std::printf("%s", s.badValue);
    return -1;
  }
  bool ok = s.set(end, driverArg, value == 0 ? TRUE : FALSE) == OK;
  std::printf(value == 0 ? (ok ? s.enabled : s.enableFailed) : (ok ? s.disabled : s.disableFailed), port);
  return ok ? 0 : -1;
}

}  // namespace

END_OBJ* vlan_switch_device(const char* missing) {
  const char* name = tnetv1050_type_get() == 13 ? "cpmac" : "esw";
  END_OBJ* end = endFindByName(name, 3);
  if (end == nullptr) std::printf(missing, name);
  return end;
}

int bridgeConfig(int kind, int port, int value) {
  END_OBJ* end = vlan_switch_device("Couldn't find the device%s\n");
  if (end == nullptr) return -1;
  if (port < 1 || port > 3) {
    std::printf("Please enter the port number correctly\n");
    return -1;
  }
  switch (kind) {
    case 0:
      return phyMode(end, port, value);
    case 1:
      return onOff(kPortOn, end, port, value, port - 1);
    case 2:
      return onOff(kIngress, end, port, value, port - 1);
    case 3:
      return onOff(kDropUntagged, end, port, value, port - 1);
    case 4:
      if (!validVid(value)) {
        std::printf("Please enter the appropriate port vlan Identifier\n");
        return -1;
      }
      if (eswPortVlanSet(end, port - 1, value) != OK) {
        std::printf("Failed to assign port VLAN Id. to the port %d\n", port);
        return -1;
      }
      std::printf("Port VLAN ID %d is successfully added to the port %d \n", value, port);
      return 0;
    case 5:
      if (value < 1 || value > 3) {
        std::printf("Enter the correct STP port state value\n");
        return -1;
      }
      if (eswStpStateSet(end, port - 1, value) != OK) {
        std::printf("Failed to set STP port state for port %d\n", port);
        return -1;
      }
      std::printf("Successfully STP port state is set for port %d\n", port);
      return 0;
    case 6:
      return onOff(kMode, end, port, value, port);
    default:
      return -1;
  }
}
SHELL_FUNC(bridgeConfig);

int bridgeVlanConfig(int kind, int vid, int egress, int untagged) {
  END_OBJ* end = vlan_switch_device("couldn't find the device%s\n");
  if (end == nullptr) return -1;
  if (!validVid(vid)) {
    std::printf("Vlan Identifier is out of range 1-4094\n");
    return -1;
  }
  if (kind == 2) {
    if (eswVlanDelete(end, vid) != OK) {
      std::printf("Failed to Delete VLAN %d\n from eSwitch ", vid);
      return -1;
    }
    std::printf("Successfully deleted VLAN %d from eSwitch\n", vid);
    return 0;
  }
  if (kind != 1) return -1;
  if (egress < 0 || egress >= 8 || untagged < 0 || untagged >= 8) {
    std::printf("Please enter the egress and untagged member ports appropriately\n");
    return -1;
  }
  std::printf("VLAN %d has .... \n ", vid);
  for (int port = 1; port <= 3; port++) {
    int bit = 1 << (port - 1);
    if (!(egress & bit)) continue;
    std::printf("port %d ", port);
    std::printf((untagged & bit) ? "UNTAGGED \n" : "TAGGED \n");
  }
  for (int port = 1; port <= 3; port++) {
    if ((untagged & (1 << (port - 1))) && !(egress & (1 << (port - 1)))) {
      std::printf("no such member port %d \n", port);
      return -1;
    }
  }
  if (eswVlanAdd(end, vid, static_cast<UINT32>(egress), static_cast<UINT32>(untagged)) != OK) {
    std::printf("Failed to Add VLAN %d to eSwitch\n ", vid);
    return -1;
  }
  return 0;
}
SHELL_FUNC(bridgeVlanConfig);

int bridgePriorityMap(int port, int in, int out) {
  END_OBJ* end = vlan_switch_device("couldn't find the device%s\n");
  if (end == nullptr) return -1;
  if (port < 1 || port > 3) {
    std::printf("Please enter the port number appropriately for Priority Mapping \n");
    return -1;
  }
  if (in < 0 || in > 7 || out < 0 || out > 7) return -1;
  if (eswPriorityMapSet(end, port - 1, in, out) != OK) {
    std::printf("Failed to map the input priority %d to out put priority %d for the port %d\n ", in, out, port);
    return -1;
  }
  std::printf("Successfully mapping of input priority %d to out put priority %d for the port %d\n is done.", in, out,
              port);
  return 0;
}
SHELL_FUNC(bridgePriorityMap);

int bridgeMcastConfig(int kind, int vid, const char* address, int value) {
  END_OBJ* end = vlan_switch_device("couldn't find the device%s\n");
  if (end == nullptr) return -1;
  if (kind == 1) {
    if (eswMcastAdd(end, address, vid, value) != OK) {
      std::printf("Failed to Add address %s to eSwitch\n ", address ? address : "");
      return -1;
    }
    std::printf("Successfully Multicast address is added\n");
    return 0;
  }
  if (kind == 2 && eswMcastDelete(end, address, vid, value) == OK) {
    std::printf("Success\n");
    return 0;
  }
  return -1;
}
SHELL_FUNC(bridgeMcastConfig);

int ti_endPoolShow(const char* name, int unit) {
  END_OBJ* end = name ? endFindByName(name, unit) : nullptr;
  if (end == nullptr) {
    std::printf("couldn't find the device%s\n", name ? name : "");
    return -1;
  }
  return netPoolShow(end->pNetPool) == OK ? 0 : -1;
}
SHELL_FUNC(ti_endPoolShow);

// ---- Ethernet tests of the LAN MAC port ----

namespace {

bool switchMode() {
  if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) return false;
  std::printf("now network mode is SWITCH.. Not need phy test\n");
  return true;
}

END_OBJ* lanMacPort() {
  END_OBJ* end = endFindByName("cpmac", 0);
  if (end == nullptr) std::printf("couldn't find the device%s\n", "cpmac");
  return end;
}

}  // namespace

int phy_test(int mode) {
  if (switchMode()) return 0;
  static const UINT32 kFlags[] = {CPMAC_FLAG_10_HALF, CPMAC_FLAG_10_FULL, CPMAC_FLAG_100_HALF, CPMAC_FLAG_100_FULL,
                                  CPMAC_FLAG_AUTONEG};
  if (mode < 1 || mode > 5) {
    std::printf("Setting Again\n");
    std::printf("1(10_Half), 2(10_Full), 3(100_Half), 4(100_Full)\n");
    return -1;
  }
  END_OBJ* end = lanMacPort();
  if (end == nullptr) return -1;
  std::printf(cpmacPrivFlagChange(end, kFlags[mode - 1], TRUE) == OK ? "Change Success.\n" : "Change Fail.\n");
  return 0;
}
SHELL_FUNC(phy_test);

int phy_send(int seconds) {
  if (switchMode()) return 0;
  END_OBJ* port = lanMacPort();
  if (port == nullptr) return -1;
  UINT8 frame[kTestFrameLength];
  for (int i = 0; i < kTestFrameLength; i++) frame[i] = static_cast<UINT8>(i % 256);
  // By the real-time clock, to the nanosecond.
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  };
  const long long end = now() + static_cast<long long>(seconds) * 1000000000LL;
  while (now() < end) {
    NetFrameBuf* copy = dhcps_MBlkGet(kTestFrameLength, port);
    if (copy != nullptr) {
      std::memcpy(copy->data, frame, sizeof frame);
      dhcps_MBlkSend(copy);  // given back to the pool whether the driver took it or not
    }
    taskDelay(2);
  }
  return 0;
}
SHELL_FUNC(phy_send);
