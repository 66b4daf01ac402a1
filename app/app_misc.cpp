// Accessors of the application state, the PPP state shared with the PPP stack's hooks, the
// priority functions, the resets and the console-only helpers.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "app_mcb.h"
#include "app_util.h"
#include "appConfig.h"
#include "appmain.h"
#include "board.h"
#include "bootEnv.h"
#include "eth_link.h"
#include "ifLib.h"
#include "intLib.h"
#include "kqs.h"
#include "nat_api.h"
#include "shellFunc.h"
#include "taskLib.h"
#include "text_copy.h"
#include "tnetv1050.h"
#include "vlan_api.h"

namespace {

// Sets the flag and answers 1 even when the task does not exist. While the flag is set,
// app_completed_network_config leaves the shell priority alone.
int setPlatformPriority(const char* task, int priority) {
  int tid = taskNameToId(task);
  if (tid != ERROR) taskPrioritySet(tid, priority);
  sys_pri_funcs_called = 1;
  return 1;
}

template <size_t N>
int copyField(char (&field)[N], const char* text) {
  text_copy(field, N, text);
  return 1;
}

}  // namespace

UINT8 app_get_network_mode() { return main_mcb.network_mode; }

// ---- PPP ----

int ppp_set_ifName(const char* name) { return copyField(main_mcb.ppp_ifname, name); }
const char* ppp_get_ifName() { return main_mcb.ppp_ifname; }
int ppp_set_localAddr(const char* text) { return copyField(main_mcb.ppp_local_addr, text); }
const char* ppp_get_localAddr() {
  std::printf("PPP: Local Address : %s\n", main_mcb.ppp_local_addr);
  return main_mcb.ppp_local_addr;
}
int ppp_set_remoteAddr(const char* text) { return copyField(main_mcb.ppp_remote_addr, text); }
const char* ppp_get_remoteAddr() {
  std::printf("PPP: Remote Address : %s\n", main_mcb.ppp_remote_addr);
  return main_mcb.ppp_remote_addr;
}
int ppp_set_dns1(const char* text) { return copyField(main_mcb.ppp_dns1, text); }
int ppp_set_dns2(const char* text) { return copyField(main_mcb.ppp_dns2, text); }
// The flag is stored before message 5 is sent, so a receiver that reads it on that message finds
// the new value.
int ppp_set_reboot_flag(int flag) {
  main_mcb.ppp_reboot_flag = static_cast<UINT32>(flag);
  cm_send_to_network_message(5, 0, 0, nullptr);
  return 1;
}
int ppp_get_reboot_flag() { return static_cast<int>(main_mcb.ppp_reboot_flag); }
SHELL_FUNC(ppp_set_ifName);
SHELL_FUNC(ppp_set_reboot_flag);

// ---- Priorities of the platform tasks ----

int sys_set_log_low() { return setPlatformPriority("tLogTask", 70); }
int sys_set_log_high() { return setPlatformPriority("tLogTask", 0); }
int sys_set_shell_low() { return setPlatformPriority("tShell", 22); }
int sys_set_shell_high() { return setPlatformPriority("tShell", 1); }
int sys_set_pri_called() { return sys_pri_funcs_called; }
int sys_set_pri_not_called() {
  sys_pri_funcs_called = 0;
  return 1;
}
SHELL_FUNC(sys_set_log_high);

// ---- Resets ----

void app_hw_reset() { tnetv1050_sys_reset(1); }

void reset_reason(const char* reason) {
  (void)reason;  // the reason is not kept across the reset
  // Interrupts stay locked because the reset follows at once; this keeps interrupt handlers from
  // running between the pin write and the reset.
  intLock();
  tnetv1050_gpio_out(51, 1);
  tnetv1050_sys_reset(1);
}

// ---- Console only ----

const char* app_get_system_ip() { return main_mcb.current_system_ip; }
const char* app_get_phone_id() { return main_mcb.current_phone_id; }

const char* app_get_phone_ver() {
  static char version[64];
  EnvValue v = sys_getenv(sys_getenv("IMAGE_INDEX").equals("1") ? "IMAGE1_VER" : "IMAGE2_VER");
  text_copy(version, sizeof version, v.c_str());
  return version;
}

int app_get_link_status() {
  return (eimLinkConfigShow(0) & 0x80) ? 1 : 0;
}

int app_start_music() { return 0; }

int vlan_cmd(int add, int vlanId, int priority) {
  if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) return 0;
  if (add) {
    vlanAdd(vlanId);
    bridgePriorityMap(3, 0, priority);
  } else {
    vlanDel(vlanId);
  }
  return 0;
}

int app_initialize_cpmac1() {
  char addr[32] = {};
  if (ifAddrGet("cpmac1", addr) == OK && addr[0] && std::strcmp(addr, "0.0.0.0") != 0) return 0;
  if (addifInit("cpmac1", "192.168.100.1", "255.255.255.0") == OK) {
    std::printf("[BOOTMSG] Initalized NAT Module\n");
    char line[128];
    std::snprintf(line, sizeof line, "cpmac(1,0)host:file e=%s:%lx", "192.168.100.1", 0xffffff00UL);
    sys_setenv("BLINE_MAC1", line);
  } else {
    std::printf("[BOOTMSG] Fail Initalize NAT Module\n");
  }
  return 0;
}

SHELL_FUNC(app_hw_reset);
SHELL_FUNC(app_get_system_ip);
SHELL_FUNC(app_get_phone_id);
SHELL_FUNC(app_get_phone_ver);
SHELL_FUNC(app_get_link_status);
SHELL_FUNC(app_start_music);
SHELL_FUNC(vlan_cmd);
SHELL_FUNC(app_initialize_cpmac1);
