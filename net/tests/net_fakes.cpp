// Stand-ins for the board's kept boot lines, MAC text conversion and network type, and for the
// start-up's PPP state, so the tests need neither library.
#include "net_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "app_mcb.h"
#include "appmain.h"
#include "board.h"
#include "bootLib.h"
#include "lcd_api.h"
#include "lcd_drv.h"
#include "sysLib.h"
#include "taskLib.h"

namespace netfake {

// Tests set its fields to steer the fakes and read them to see what was called.
State s;

// Takes the first free slot. A line over BOOT_LINE_SIZE characters is cut, and with no slot free
// the line is dropped silently.
void keepBootLine(const char* line) {
  for (char*& slot : p_bootline) {
    if (slot) continue;
    slot = static_cast<char*>(calloc(1, BOOT_LINE_SIZE + 1));
    snprintf(slot, BOOT_LINE_SIZE + 1, "%s", line);
    return;
  }
}

namespace {
// Parses each kept line and compares device plus unit, so "esw(3,0)host:file ..." answers to
// "esw3". The pointer returned is the slot itself, valid until reset(); params may be null.
char* findKept(const char* name, BOOT_PARAMS* params) {
  for (char* slot : p_bootline) {
    if (!slot) continue;
    BOOT_PARAMS p{};
    if (bootStringToStruct(static_cast<const char*>(slot), &p) == nullptr) continue;
    // 12 bytes hold the longest int, 11 characters with its sign, and the terminator.
    char dev[BOOT_DEV_LEN + 12];
    snprintf(dev, sizeof dev, "%s%d", p.bootDev, p.unitNum);
    if (strcmp(dev, name) == 0) {
      if (params) *params = p;
      return slot;
    }
  }
  return nullptr;
}
}  // namespace

std::string keptBootLine(const char* ifName) {
  char* slot = findKept(ifName, nullptr);
  return slot ? slot : "";
}

void reset() {
  for (char*& slot : p_bootline) {
    free(slot);
    // Nulled so that keepBootLine sees the slot as free and a second reset() does not free it
    // twice.
    slot = nullptr;
  }
  s = State{};
}

}  // namespace netfake

int WzobootStringToSturct(const char* name, BOOT_PARAMS* params) {
  return netfake::findKept(name, params) ? 1 : 0;
}

int WzobootSturctToString(const char* name, BOOT_PARAMS* params) {
  char* slot = netfake::findKept(name, nullptr);
  if (!slot || !params) return 0;
  // Rewrites the kept line in place, within the size keepBootLine allocated. It never adds a line:
  // an unknown name gives 0.
  return bootStructToStringN(slot, BOOT_LINE_SIZE + 1, params) == OK ? 1 : 0;
}

int sysEnetAddrCvt(UINT8* address, const char* text) {
  unsigned v[6];
  char sep[5];
  // 11 is six hex numbers and five separators, which may be any character. Shorter text gives -1
  // and leaves address untouched.
  if (!text || sscanf(text, "%x%c%x%c%x%c%x%c%x%c%x", &v[0], &sep[0], &v[1], &sep[1], &v[2], &sep[2], &v[3], &sep[3],
                      &v[4], &sep[4], &v[5]) != 11)
    return -1;
  for (int i = 0; i < 6; i++) address[i] = static_cast<UINT8>(v[i]);
  return 0;
}

int ZVH86XX_get_network_type() { return netfake::s.networkType; }

const char* ppp_get_localAddr() { return netfake::s.pppLocal.c_str(); }
const char* ppp_get_remoteAddr() { return netfake::s.pppRemote.c_str(); }
namespace {
// A null text is stored as an empty string, as std::string cannot be assigned from null.
int keep(std::string& field, const char* text) {
  field = text ? text : "";
  return 1;
}
}  // namespace
int ppp_set_localAddr(const char* text) { return keep(netfake::s.pppLocal, text); }
int ppp_set_remoteAddr(const char* text) { return keep(netfake::s.pppRemote, text); }
int ppp_set_dns1(const char* text) { return keep(netfake::s.pppDns1, text); }
int ppp_set_dns2(const char* text) { return keep(netfake::s.pppDns2, text); }
int ppp_get_reboot_flag() { return netfake::s.pppRebootFlag; }

STATUS sysEnetAddrGet(int, UINT8* address) {
  if (sysEnetAddrCvt(address, "00:e0:a6:66:46:a2") != 0) return ERROR;
  return OK;
}

UINT8 app_get_network_mode() { return main_mcb.network_mode; }

int get_conflict_flag() { return netfake::s.conflictFlag; }
void clean_conflict_flag() {
  netfake::s.conflictFlag = 0;
  netfake::s.conflictCleaned++;
  const char* name = taskName(taskIdSelf());
  // The counters are raised before the delay, so a test sees the call while the task still sleeps.
  if (name && strcmp(name, "tNetTask") != 0) netfake::s.cleanedByTask++;
  // Blocks the caller for one second, which is why the tests check which task makes this call.
  taskDelay(sysClkRateGet());  // as the display side does
}
void get_conflict_macaddress(UINT8* buffer) { memcpy(buffer, netfake::s.conflictMac, 6); }

int cm_send_to_network_message(int event, int a, int b, const char* text) {
  netfake::s.networkMessages.push_back({event, a, b, text ? text : ""});
  return 1;
}

void app_completed_network_config() { netfake::s.completions++; }
void app_hw_reset() { netfake::s.resets++; }
void KPLCD_Clear(int which) {
  // Only the visible text is emptied; displayCalls keeps the whole sequence, clears included.
  netfake::s.display.clear();
  netfake::s.displayCalls.push_back("clear " + std::to_string(which));
}
void KPLCD_XY_Set(int x, int line) { netfake::s.displayCalls.push_back("xy " + std::to_string(x) + " " + std::to_string(line)); }
void KPLCD_Display(const char* text) {
  // Appends, so successive calls build up one string until the next clear.
  netfake::s.display += text ? text : "";
  netfake::s.displayCalls.push_back(std::string("text ") + (text ? text : ""));
}
