// The IP-conflict probe: while another host claims the phone's address, the task "IpCflt" asks
// for that address every 5 s; four probes without a new conflict report end the conflict.
#include <cstdio>
#include <cstring>

#include "appmain_internal.h"
#include "hwu_api.h"
#include "lcd_api.h"
#include "sysLib.h"
#include "byte_order.h"
#include "taskLib.h"

namespace {

constexpr const char* PROBE_TASK = "IpCflt";
constexpr int PROBE_PRIORITY = 220;
constexpr int PROBE_STACK = 8000;
constexpr int PROBE_PERIOD_S = 5;
constexpr int PROBES_WITHOUT_REPORT = 3;  // the conflict ends when more than this pass

UINT8 conflictMacAddress[6];
volatile int ip_check_continue = 0;
volatile int ip_check_try_count = 0;

bool probe_running() { return taskNameToId(PROBE_TASK) != ERROR; }

long probe_entry(long) {
  ip_conflict_task();
  return 0;
}

}  // namespace

void ip_conflict_reset_ram() {
  memset(conflictMacAddress, 0, sizeof(conflictMacAddress));
  ip_check_continue = 0;
  ip_check_try_count = 0;
}

UINT8 convert_nibblechar_to_nibbledecimal(char c) {
  if (c >= '0' && c <= '9') return static_cast<UINT8>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<UINT8>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<UINT8>(c - 'a' + 10);
  return 0;
}

UINT8 convert_bytechar_to_bytedecimal(char high, char low) {
  return static_cast<UINT8>(convert_nibblechar_to_nibbledecimal(high) << 4 | convert_nibblechar_to_nibbledecimal(low));
}

// The pairs stand at every third character; a short text gives 0 for what it lacks.
void save_conflict_macaddress(const char* text) {
  size_t length = text ? strnlen(text, 3 * sizeof(conflictMacAddress)) : 0;
  for (size_t i = 0; i < sizeof(conflictMacAddress); i++) {
    size_t at = 3 * i;
    char high = at < length ? text[at] : '\0';
    char low = at + 1 < length ? text[at + 1] : '\0';
    conflictMacAddress[i] = convert_bytechar_to_bytedecimal(high, low);
    printf("conflictMacAddress[%d] = 0x%02x\n", static_cast<int>(i), conflictMacAddress[i]);
  }
  ip_check_try_count = 0;
  conflict_flag = 1;  // the receive path looks for the conflict's end while it is set
  if (!probe_running()) ip_conflict_task_init();
}

void get_conflict_macaddress(UINT8* buffer) { memcpy(buffer, conflictMacAddress, sizeof(conflictMacAddress)); }

int ip_conflict_task_init() {
  static const char* const name = "ip_conflict_task_init";
  if (probe_running()) {
    printf("[%s]Already running IpCflt task\n", name);
    return -1;
  }
  if (taskSpawn(PROBE_TASK, PROBE_PRIORITY, 0, PROBE_STACK, reinterpret_cast<FUNCPTR>(probe_entry)) == ERROR) {
    printf("[%s]Can not create ip_conflict_task.\n", name);
    return -1;
  }
  return 0;
}

void close_ip_conflict_task() {
  ip_check_continue = 0;
  ip_check_try_count = 0;
  int tid = taskNameToId(PROBE_TASK);
  if (tid == ERROR) return;
  cm_send_to_network_message(NETWORK_EVENT_CONFLICT_CLEAR, 0, 0, nullptr);
  printf("### IP CONFLICT RELEASE\n");
  fflush(stdout);
  taskDelete(tid);  // may be the caller itself
}

void ip_conflict_task() {
  int period = PROBE_PERIOD_S * sysClkRateGet();
  ip_check_continue = 1;
  taskDelay(period);
  while (ip_check_continue) {
    ip_check_try_count = ip_check_try_count + 1;
    sendArpToConflictTerminal();
    taskDelay(period);
    if (ip_check_try_count > PROBES_WITHOUT_REPORT) {
      // Ends this task through close_ip_conflict_task; should the display side not do so, the
      // probe still stops here.
      clean_conflict_flag();
      break;
    }
  }
  ip_check_continue = 0;
}

// An ARP request for our own address, from our own address: the other host answers, and the
// driver hooks see whether it still uses the address.
void sendArpToConflictTerminal() {
  UINT8 mac[6] = {};
  UINT32 address = 0;  // network order: its bytes in memory are the address in wire order
  hwu_get_mac_address(mac);
  hwu_get_ip_address(&address);
  UINT8 ip[4];
  memcpy(ip, &address, sizeof(ip));

  UINT8 frame[IP_CONFLICT_FRAME_SIZE] = {};
  memset(frame, 0xFF, 6);           // destination: broadcast
  memcpy(frame + 6, mac, 6);        // source
  put_be16(frame + 12, 0x0806);     // ARP
  put_be16(frame + 14, 1);          // hardware type Ethernet
  put_be16(frame + 16, 0x0800);     // protocol IPv4
  frame[18] = 6;                    // hardware address length
  frame[19] = 4;                    // protocol address length
  put_be16(frame + 20, 1);          // request
  memcpy(frame + 22, mac, 6);       // sender MAC
  memcpy(frame + 28, ip, 4);        // sender IP
  // 32..37 target MAC: zero
  memcpy(frame + 38, ip, 4);        // target IP: our own
  // 42..59: padding to the minimum frame
  send_data(frame, sizeof(frame));
}
