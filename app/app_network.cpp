// Network bring-up and its completion, the one-shot task ROOT, the link watcher "tCheckeim" and
// the link monitor LINK.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "app.h"
#include "app_mcb.h"
#include "app_steps.h"
#include "app_util.h"
#include "appmain.h"
#include "board.h"
#include "bootEnv.h"
#include "dhcpc_api.h"
#include "eth_link.h"
#include "hwu_api.h"
#include "kqs.h"
#include "netutil.h"
#include "not_built.h"
#include "pppoe_api.h"
#include "sysLib.h"
#include "taskLib.h"

namespace {

// Not cleared when bring-up fails, so the network is configured once per start.
bool networkConfigStarted = false;
// Kept apart from displayStarted: a completion inside a boot menu starts the display but leaves
// this false, so a later completion outside the menu can still create ROOT.
bool firstCompletionDone = false;
bool displayStarted = false;  // the display task and the task monitor exist
int eimTid = 0;

constexpr UINT32 kLanLinkBit = 0x80;
constexpr UINT32 kPcLinkBit = 0x8000;
constexpr int kBringUpWaitSeconds = 60;

bool outsideBootMenu() { return main_mcb.boot_menu_mode == 0; }

UINT32 linkWord() { return eimLinkConfigShow(0); }

void writeDotted(const char* key, UINT32 networkOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = networkOrder;
  inet_ntop(AF_INET, &a, text, sizeof text);
  sys_setenv(key, text);
}

// Waits once a second, at most a minute, until the client's flag says it is up (or, for
// PPPoE, that authentication failed). Answers whether it came up.
bool waitForFlag(const int* success, const int* failed) {
  for (int i = 0; i < kBringUpWaitSeconds; i++) {
    if (success && *success == 1) return true;
    if (failed && *failed == 1) return false;
    delayMs(1000);
  }
  // Catches a flag raised during the last one-second delay, after the loop's final look.
  return success && *success == 1;
}

// A client that brings the address: shown, started, waited for; its own completion comes later.
struct ClientBringUp {
  const char* banner;
  const char* name;
  int (*start)();  // NOT_BUILT: the client is not part of this build
  const int* success;
  const int* failed;
  const char* error1;
  const char* error2;
  const char* console;
};

int startDhcp() { return dhcpc_init(main_mcb.spy_level); }
int startPppoe() {
  if (close_old_pppoe_connection() == NOT_BUILT) return NOT_BUILT;
  return windnetPPPDemoStartup();
}

void bringUpClient(const ClientBringUp& c) {
  if (outsideBootMenu()) {
    showTwoLines("BINDING NETWORK", c.banner);
    delayMs(1000);
  }
  if (c.start() == NOT_BUILT) return;
  if (!waitForFlag(c.success, c.failed)) {
    showTwoLines(c.error1, c.error2);
    std::printf("%s", c.console);
    delayMs(3000);
  }
}

}  // namespace

// Records the link state in the fields of the board type and answers the LAN bit. On a NAT type,
// 0x8080 sets both links and answers 1, while 0x8000 sets only pc_link and answers 0.
int app_check_and_verity_network_link(void*) {
  UINT32 word = linkWord();
  if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) {
    main_mcb.nat_wan_link = (word & kLanLinkBit) ? 1 : 0;
    main_mcb.pc_link = (word & kPcLinkBit) ? 1 : 0;
  } else {
    main_mcb.lan_link = (word & kLanLinkBit) ? 1 : 0;
  }
  return (word & kLanLinkBit) ? 1 : 0;
}

int app_start_network_config(void*) {
  if (networkConfigStarted) {
    std::printf("[BOOTMSG] Network configuration already created.\n");
    return 0;
  }
  networkConfigStarted = true;
  main_mcb.network_up = 0;
  switch (main_mcb.network_mode) {
    case 1:
      std::printf("[BOOTMSG] Operation mode is Static \n");
      app_completed_network_config();
      break;
    case 2:
      std::printf("[BOOTMSG] Operation mode is DHCP \n");
      bringUpClient({"DHCP MODE", "DHCP client", startDhcp, &dhcp_success,
                     nullptr, "DHCP Error", "check network", "Network(DHCP) Error...\n"});
      break;
    case 3:
    case 4:
      std::printf("[BOOTMSG] Operation mode is PPPoE \n");
      bringUpClient({"PPPOE MODE", "PPPoE client", startPppoe,
                     &pppoe_success, &pppoe_auth_fail, "PPPoE failure", "Check Network", "Network(PPPoE) failure...\n"});
      break;
    default:
      std::printf("[BOOTMSG] Operation mode is Unknown. and Static\n");
      app_completed_network_config();
      break;
  }
  return 1;
}

void app_completed_network_config() {
  // A second completion (a PPPoE connection opened again) leaves the display and the tasks that
  // the first one made as they are.
  const bool first = !displayStarted;
  if (first && outsideBootMenu()) showTwoLines("NETWORK CONNECT", nullptr);
  main_mcb.network_up = 1;
  if (main_mcb.network_mode == 3) main_mcb.pppoe_up = 1;
  if (first) {
    displayStarted = true;
    app_run_start_steps(APP_PHASE_COMPLETION);
  }
  if (!sys_pri_funcs_called) {
    int tid = taskNameToId("tShell");
    if (tid != ERROR) taskPrioritySet(tid, 22);
    std::printf("[BOOTMSG] Shell priority set to low !!!\n");
  }
  if (!firstCompletionDone && outsideBootMenu()) {
    UINT32 address = 0, mask = 0, gateway = 0;
    hwu_get_ip_address(&address);
    hwu_get_netmask(&mask);
    hwu_get_gateway_ip_address(&gateway);
    writeDotted("IPA", address);
    writeDotted("SUBNET_MASK", mask);
    writeDotted("IPA_GATEWAY", gateway);
    appCreateJZ();
    firstCompletionDone = true;
    int lcd = taskNameToId("tKQV_LCD");
    if (lcd != ERROR) taskPrioritySet(lcd, 20);
  }
}

namespace {
// Parameters not set here stay 0, and a name too long for its field is cut. The task handle is
// dropped, so callers learn only the status.
XStatus createLayerTask(const char* name, UINT8 priority, UINT32 stack, XtEntry entry) {
  XtCreateParams p{};
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.priority = priority;
  p.stackSize = stack;
  XTID task = nullptr;
  return XtCreate(&p, entry, nullptr, &task);
}
}  // namespace

int appCreateJZ() {
  XStatus rc = createLayerTask("ROOT", 1, 0x8000, app_create_task);
  if (rc != XS_OK) {
    std::printf("[BOOTMSG] Jadeite Zephyr application already created.\n");
    std::printf("[BOOTMSG] Failed to create application creation KQS task. rc = %d\n", static_cast<int>(rc));
    return 0;
  }
  return 1;
}

int appTask_create() {
  app_run_start_steps(APP_PHASE_ROOT);
  return 1;
}

void app_create_task(void*) {
  // No task made here runs its entry before ROOT blocks in its waits.
  XtLock(nullptr);
  appTask_create();
  delayMs(10000);
  XtDelete(nullptr);
}

int EimMonitorTask_create() {
  eimTid = taskSpawn("tCheckeim", 1, 0, 2048, reinterpret_cast<FUNCPTR>(EimStart));
  return eimTid == ERROR ? 0 : 1;
}

// Bring-up runs in this task, so waiting for a client does not block start-up. Returning from the
// entry function ends the task.
void EimStart() {
  for (;;) {
    if (linkWord() & kLanLinkBit) {
      delayMs(1000);
      app_start_network_config(&main_mcb);
      return;
    }
    delayMs(1000);
  }
}

int link_monitor_task_create() {
  XStatus rc = createLayerTask("LINK", 50, 5000, link_monitor_task);
  if (rc != XS_OK) {
    std::printf("LINK Task: Failed. rc = %d\n", static_cast<int>(rc));
    return 0;
  }
  return 1;
}

// The state at task start is the baseline, so only later changes are sent, with 0 for link up and
// 1 for link down. A drop that begins and ends between two samples, half a second apart, goes
// unnoticed.
void link_monitor_task(void*) {
  UINT32 last = linkWord() & kLanLinkBit;
  for (;;) {
    delayMs(500);
    UINT32 now = linkWord() & kLanLinkBit;
    if (now != last) {
      cm_send_to_network_message(0, 0, now ? 0 : 1, nullptr);
      last = now;
    }
  }
}

// Forgets the flags and the task id but stops no task that is still running.
void app_network_reset_ram() {
  networkConfigStarted = false;
  firstCompletionDone = false;
  displayStarted = false;
  eimTid = 0;
}
