// The switch's VLANs: the switch-mode start, the voice-VLAN set-ups that start-up chooses from
// the settings, the voice VLAN of the console, and the console command "vlan".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "endLib.h"
#include "kqs.h"
#include "shellFunc.h"
#include "text_copy.h"
#include "tnetv1050_eth.h"
#include "vlan_api.h"
#include "vlan_internal.h"

namespace {

constexpr int kLan = 1, kPc = 2, kInternal = 3;
constexpr int kLanBit = 1, kPcBit = 2, kInternalBit = 4;
constexpr int kAllPorts = kLanBit | kPcBit | kInternalBit;
constexpr int kPvid = 4;  // bridgeConfig's kind for the PVID

int bit(int port) { return 1 << (port - 1); }

}  // namespace

int hwu_vlan_init() {
  int rc = bridgeVlanConfig(1, 1, kAllPorts, kAllPorts);
  for (int port : {kLan, kPc, kInternal})
    if (rc == 0) rc = bridgeConfig(kPvid, port, 1);
  jz_add_cmd("vlan", hwu_vlan_dbg_cmd, "Eswitch VLAN Commands");
  return rc;
}

namespace {

// A voice VLAN on one port: VLAN vid with the LAN (tagged) and the port (untagged), the port's
// PVID, the port's priority for its untagged frames.
int voiceVlanOn(int port, int vid, int priority) {
  if (bridgeVlanConfig(1, vid, kLanBit | bit(port), bit(port)) != 0) return -1;
  if (bridgeConfig(kPvid, port, vid) != 0) return -1;
  return bridgePriorityMap(port, 0, priority);
}

// VLAN 1 untagged on the LAN and the other port, their PVIDs 1, and the voice VLAN on `port`.
int voiceVlanBeside(int other, int port, int vid, int priority) {
  int pair = kLanBit | bit(other);
  if (bridgeVlanConfig(1, 1, pair, pair) != 0) return -1;
  if (bridgeConfig(kPvid, kLan, 1) != 0 || bridgeConfig(kPvid, other, 1) != 0) return -1;
  return voiceVlanOn(port, vid, priority);
}

}  // namespace

int vlan_control_pc2lan(int which, int tagged, int vid, int priority) {
  int port = which == 1 ? kPc : kInternal;
  int members = kLanBit | bit(port);
  if (!tagged) return bridgeVlanConfig(1, vid, members, members);
  return voiceVlanOn(port, vid, priority);
}

int vlan_control_host_on_pc_off(int vid, int priority) { return voiceVlanBeside(kPc, kInternal, vid, priority); }

int vlan_control_host_off_pc_on(int vid, int priority) { return voiceVlanBeside(kInternal, kPc, vid, priority); }

int vlan_control_pc2lan_equal_id(int vid, int priority_pc_port, int priority_internal_port) {
  if (bridgeVlanConfig(1, vid, kAllPorts, kPcBit | kInternalBit) != 0) return -1;
  for (int port : {kLan, kPc, kInternal})
    if (bridgeConfig(kPvid, port, vid) != 0) return -1;
  if (bridgePriorityMap(kPc, 0, priority_pc_port) != 0) return -1;
  return bridgePriorityMap(kInternal, 0, priority_internal_port);
}

int vlan_control_host_on_pc_on_not_equal_id(int vid_a, int priority_a, int vid_b, int priority_b) {
  if (voiceVlanOn(kInternal, vid_a, priority_a) != 0) return -1;
  return voiceVlanOn(kPc, vid_b, priority_b);
}

int test_vlanon() {
  if (bridgeVlanConfig(1, 1, kLanBit | kInternalBit, kInternalBit) != 0) return -1;
  if (bridgeConfig(kPvid, kInternal, 1) != 0) return -1;
  return bridgePriorityMap(kInternal, 0, 2);
}

int test_vlanoff() { return bridgeVlanConfig(1, 1, kLanBit | kInternalBit, kLanBit | kInternalBit); }

SHELL_FUNC(hwu_vlan_init);
SHELL_FUNC(vlan_control_pc2lan);
SHELL_FUNC(vlan_control_host_on_pc_off);
SHELL_FUNC(vlan_control_host_off_pc_on);
SHELL_FUNC(vlan_control_pc2lan_equal_id);
SHELL_FUNC(vlan_control_host_on_pc_on_not_equal_id);
SHELL_FUNC(test_vlanon);
SHELL_FUNC(test_vlanoff);

// ---- The voice VLAN of the console: the switch driver's calls, its ports numbered from 0 ----

namespace {

// The PVID of a driver port (0-2).
bool pvid(END_OBJ* end, int port, int vid) {
  if (eswPortVlanSet(end, port, vid) == OK) return true;
  std::printf("Failed to assign port VLAN Id. %d to the port %d", vid, port);
  return false;
}

}  // namespace

int vlanAdd(int vid) {
  END_OBJ* end = vlan_switch_device("couldn't find the device%s\n");
  if (end == nullptr) return -1;
  if (!pvid(end, 2, vid) || !pvid(end, 0, 1) || !pvid(end, 1, 1)) return -1;
  const int vlans[][3] = {{vid, kLanBit | kInternalBit, kInternalBit}, {1, kLanBit | kPcBit, kLanBit | kPcBit}};
  for (const auto& v : vlans) {
    if (eswVlanAdd(end, v[0], static_cast<UINT32>(v[1]), static_cast<UINT32>(v[2])) != OK) {
      std::printf("Failed to Add VLAN %d\n to eSwitch ", v[0]);
      return -1;
    }
  }
  std::printf("Voice VLAN %d is successfully added\n", vid);
  return 0;
}
SHELL_FUNC(vlanAdd);

int vlanDel(int vid) {
  END_OBJ* end = vlan_switch_device("couldn't find the device%s\n");
  if (end == nullptr) return -1;
  if (!pvid(end, 0, 1) || !pvid(end, 1, 1) || !pvid(end, 2, 1)) return -1;
  if (eswVlanDelete(end, vid) != OK) {
    std::printf("Failed to Delete VLAN %d\n for eSwitch ", vid);
    return -1;
  }
  if (eswVlanAdd(end, 1, kAllPorts, kAllPorts) != OK) {
    std::printf("Error\n");
    return -1;
  }
  std::printf("VLAN %d is successfully deleted \n", vid);
  return 0;
}
SHELL_FUNC(vlanDel);

// ---- The console command "vlan" ----

namespace {

constexpr int kMaskText = 30;  // a mask text is taken at most 29 characters long

// A port mask text: "NONE" or port names joined by '|'; -1 when a name is not a port.
int maskOf(const char* text) {
  char copy[kMaskText];
  text_copy(copy, sizeof copy, text);
  if (stricmp(copy, "NONE") == 0) return 0;
  int mask = 0;
  char* rest = copy;
  for (;;) {
    char* bar = std::strchr(rest, '|');
    if (bar) *bar = '\0';
    int port = vlan_str_2_port(rest);
    if (port == 0) return -1;
    mask |= bit(port);
    if (!bar) return mask;
    rest = bar + 1;
  }
}

bool validVid(int vid) { return vid >= 1 && vid <= 4094; }

// What a command line did: done, failed ("ERROR"), failed with the usage, or the usage alone.
enum Result { kOk, kError, kErrorUsage, kUsage };

Result route(int argc, char* argv[]) {
  if (stricmp(argv[2], "add") == 0 && argc == 6) {
    int vid = std::atoi(argv[3]);
    int egress = maskOf(argv[4]), untagged = maskOf(argv[5]);
    if (!validVid(vid) || egress < 0 || untagged < 0) return kUsage;
    return bridgeVlanConfig(1, vid, egress, untagged) == 0 ? kOk : kError;
  }
  if (stricmp(argv[2], "del") == 0 && argc == 4) {
    int vid = std::atoi(argv[3]);
    if (!validVid(vid)) return kUsage;
    return bridgeVlanConfig(2, vid, 0, 0) == 0 ? kOk : kError;
  }
  return kUsage;
}

Result cfg(int argc, char* argv[]) {
  int port = vlan_str_2_port(argv[2]);
  if (port == 0) return kUsage;
  const char* what = argv[3];
  if (argc == 5 && stricmp(what, "pvid") == 0) {
    int vid = std::atoi(argv[4]);
    if (!validVid(vid)) return kErrorUsage;
    return bridgeConfig(kPvid, port, vid) == 0 ? kOk : kErrorUsage;
  }
  if (argc == 5 && (stricmp(what, "drop_untagged") == 0 || stricmp(what, "ingress") == 0)) {
    int kind = stricmp(what, "ingress") == 0 ? 2 : 3;
    return bridgeConfig(kind, port, stricmp(argv[4], "on") == 0 ? 0 : 1) == 0 ? kOk : kError;
  }
  if (argc == 6 && stricmp(what, "priority") == 0) {
    return bridgePriorityMap(port, std::atoi(argv[4]), std::atoi(argv[5])) == 0 ? kOk : kUsage;
  }
  return kUsage;
}

}  // namespace

int vlan_str_2_port(const char* name) {
  static const char* const kNames[] = {"LAN", "PC", "VIRT"};
  for (int i = 0; i < 3; i++)
    if (name && stricmp(name, kNames[i]) == 0) return i + 1;
  return 0;
}

void hwu_vlan_dbg_usage() {
  std::printf("Vlan debug commands:\n");
  std::printf("    vlan route add <pvid> <egress ports> <untag ports>\n");
  std::printf("    vlan route del <pvid>\n");
  std::printf("    vlan cfg <port> pvid <pvid>\n");
  std::printf("    vlan cfg <port> drop_untagged on|off\n");
  std::printf("    vlan cfg <port> ingress on|off\n");
  std::printf("    vlan cfg <port> priority <in_level> <out_level>\n");
  std::printf("\n<port> is one of the following: LAN, PC, or VIRT\n");
  std::printf("<ports> is either a combination of <port>'s or NONE, example: LAN|PC\n");
  std::printf("<pvid> is a value between %u and %u\n", 1u, 4094u);
  std::printf("<in/out_level> is a value between %u and %u\n", 0u, 7u);
}

int hwu_vlan_dbg_cmd(int argc, char* argv[]) {
  Result r = kUsage;
  if (argc >= 4 && stricmp(argv[1], "route") == 0) {
    r = route(argc, argv);
  } else if (argc >= 5 && stricmp(argv[1], "cfg") == 0) {
    r = cfg(argc, argv);
  }
  if (r == kOk) {
    std::printf("OK\n");
    return 0;
  }
  if (r == kError || r == kErrorUsage) std::printf("ERROR\n");
  if (r != kError) hwu_vlan_dbg_usage();
  return -1;
}
