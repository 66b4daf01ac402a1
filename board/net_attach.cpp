// Attach of the Ethernet interfaces to the network stack from the boot lines kept in the boot
// environment, the copies of the attached boot lines, and the MAC address of each unit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appConfig.h"
#include "board.h"
#include "ipProto.h"
#include "bootEnv.h"
#include "factorySettings.h"
#include "ifLib.h"
#include "muxLib.h"
#include "routeLib.h"
#include "tnetv1050.h"

// Brings the Ethernet interfaces up in two stages: usrNetInit2 loads and starts the drivers of a
// device table, then hands a boot line for each configured interface to sysNetInit. That function
// parses the line, attaches the IP stack, sets address and route as NETWORK_MODE asks, and on
// success keeps a copy in p_bootline. The slots own their memory and fill from the front, so the
// first null one ends a search; kept lines are found by the device name parsed from them. The MAC
// address functions do not touch the kept lines.
char* p_bootline[P_BOOTLINE_SLOTS] = {};

// A row without a load function ends the table. The last field records a successful load, so the
// rows must stay writable.
END_TBL_ENTRY usrSwitchEndDevTbl[] = {
    {3, eSwitch_END_load, "", TRUE, nullptr, FALSE},
    {0, nullptr, nullptr, FALSE, nullptr, FALSE},
};
END_TBL_ENTRY usrNatEndDevTbl[] = {
    {0, cpmac_END_load, "", TRUE, nullptr, FALSE},
    {1, cpmac_END_load, "", TRUE, nullptr, FALSE},
    {0, nullptr, nullptr, FALSE, nullptr, FALSE},
};

namespace {

const char* unitName(int unit) {
  switch (unit) {
    case 0: return "CPMAC0\n";
    case 1: return "CPMAC1\n";
    case 2: return "USB_SLAVE\n";
    case 3: return "ESWITCH\n";
    default: return "NONE\n";
  }
}

// Built-in boot lines for an interface whose key is missing: development values whose user and
// password are factory settings.
void devBootLine(char* out, size_t size, const char* dev, int unit) {
  // With "cpmac" and unit 0 the line begins cpmac(0,0)host:file. The hex digits after the colon in
  // e= are the netmask, which sysNetInit splits off again.
  std::snprintf(out, size, "%s(%d,0)host:file h=%s e=%s:ffffff00 g=%s u=%s pw=%s tn=%s", dev, unit,
                factory_setting("BOOT_HOST"), factory_setting("BOOT_TARGET_IP"), factory_setting("BOOT_GATEWAY"),
                factory_setting("BOOT_USER"), factory_setting("BOOT_PASSWORD"), factory_setting("BOOT_TARGET"));
}

// The boot line kept under a key, or the given default. Answers in `line`.
void bootLineFrom(const char* key, const char* found, const char* missing, char* line, size_t size,
                  void (*fallback)(char*, size_t)) {
  // The default is built in the same buffer, so the caller carries on alike in both cases.
  if (sys_getenv_copy(key, line, size)) {
    std::printf("%s", found);
  } else {
    std::printf("%s", missing);
    fallback(line, size);
  }
}

bool staticMode() { return sys_getenv("NETWORK_MODE").equals("STATIC"); }

}  // namespace

// Loading comes first because sysNetInit can attach only a device that endFindByName finds. A
// driver failure is printed and the next row is tried, so 0 does not mean that every driver came
// up. A row whose load failed stays unprocessed and is tried again by another call.
int usrNetInit2(END_TBL_ENTRY* table) {
  for (int i = 0; table[i].endLoadFunc; i++) {
    END_TBL_ENTRY& row = table[i];
    if (row.processed) continue;
    std::printf("%s", unitName(row.unit));
    void* cookie = muxDevLoad(row.unit, row.endLoadFunc, const_cast<char*>(row.endLoadString), row.endLoan, row.pBSP);
    if (!cookie) {
      std::printf("muxDevLoad failed for device entry %d!\n", i);
      continue;
    }
    // Set before the start, so a driver that loaded but did not start is not loaded a second time.
    row.processed = TRUE;
    if (muxDevStart(cookie) != OK) std::printf("muxDevStart failed for device entry %d!\n", i);
  }

  char line[BOOT_LINE_SIZE + 1];
  if (ZVH_TNETV1050_CPMAC0) {
    bootLineFrom("BLINE_MAC0", "[BOOTMSG] CPMAC0 Bootline found\n", "CPMAC0 Bootline is NULL\n", line, sizeof line,
                 [](char* o, size_t n) { devBootLine(o, n, "cpmac", 0); });
    sysNetInit(line);  // a LAN port that cannot be attached leaves the phone without network
  }
  if (ZVH_TNETV1050_CPMAC1) {
    bootLineFrom("BLINE_MAC1", "[BOOTMSG] CPMAC1 Bootline found\n", "CPMAC1 Bootline is NULL\n", line, sizeof line,
                 [](char* o, size_t n) { std::snprintf(o, n, "cpmac(1,0)host:file e=192.168.100.1:FFFFFF00"); });
    sysNetInit(line);
  }
  if (ZVH_TNETV1050_ESWITCH) {
    // Type 13 reads its own key and defaults to cpmac unit 3; the other types use esw unit 3.
    bool chip13 = tnetv1050_type_get() == 13;
    if (chip13) {
      bootLineFrom("BLINE_MAC3", "[BOOTMSG] CPMAC3 Bootline found\n", "CPMAC3 Bootline is NULL\n", line, sizeof line,
                   [](char* o, size_t n) { devBootLine(o, n, "cpmac", 3); });
    } else {
      bootLineFrom("BLINE_ESWITCH", "[BOOTMSG] ESWITCH Bootline found\n", "ESWITCH Bootline NULL\n", line, sizeof line,
                   [](char* o, size_t n) {
                     std::snprintf(o, n, "esw(3,0)host:file h=192.168.1.2 e=192.168.1.3:FFFFFE00 g=192.168.1.1");
                   });
    }
    // Unlike the two ports above, a failure here is not passed over. BOOTCFG has to go first,
    // because sysToMonitor hands control to the boot ROM.
    if (sysNetInit(line) != 0) {
      if (!chip13) std::printf("[BOOTMSG] sysNetInit() Error !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n\n\n\n\n\n");
      sys_unsetenv("BOOTCFG");
      sysToMonitor(0);
    }
  }
  return 0;
}

// Answers 0 once the interface is attached and -1 at the first step that fails. The line is saved
// last, so a failed interface leaves no kept copy.
int sysNetInit(const char* bootLine) {
  if (!bootLine || !*bootLine) return -1;
  BOOT_PARAMS params;
  char text[BOOT_LINE_SIZE + 1];
  std::snprintf(text, sizeof text, "%s", bootLine);
  if (usrBootLineCrack(text, &params) != OK) return -1;
  END_OBJ* end = endFindByName(params.bootDev, params.unitNum);
  if (!end) {
    std::printf("Interface %s%d Not Found. Could not attach to IP stack.\n", params.bootDev, params.unitNum);
    return -1;
  }
  std::printf("[BOOTMSG] Found %s%d interface. Attaching IP stack to it.\n", params.bootDev, params.unitNum);
  if (ipAttach(params.unitNum, params.bootDev) != OK) {
    std::printf("Failed to attach to device %s", params.bootDev);
    return -1;
  }
  char address[BOOT_ADDR_LEN] = {};
  std::snprintf(address, sizeof address, "%s", params.ead);
  int netmask = 0;
  bootNetmaskExtract(address, &netmask);
  std::printf("[BOOTMSG] Setting IP address %s for %s%d interface.\n", address, params.bootDev, params.unitNum);
  if (staticMode()) {
    char ifname[32];
    std::snprintf(ifname, sizeof ifname, "%s%d", params.bootDev, params.unitNum);
    char cmd[128];
    std::snprintf(cmd, sizeof cmd, "%s inet add %s netmask 0x%x", ifname, address, static_cast<unsigned>(netmask));
    std::printf("bring %s up.\n", ifname);
    if (ifconfig(cmd) != OK) {
      std::printf("Failed to bring %s up.\n", ifname);
      return -1;
    }
  }
  std::printf("[BOOTMSG] Attached TCP/IP interface to %s unit %d\n", params.bootDev, params.unitNum);
  // The default route is added in the PPP modes too, but not under DHCP or when the boot line has
  // no g= field, as in the built-in CPMAC1 line.
  if (!sys_getenv("NETWORK_MODE").equals("DHCP") && params.gad[0]) routeAdd("0.0.0.0", params.gad);
  sys_save_params(&params);
  return 0;
}

// Takes the first empty slot. When all slots are taken or memory runs out, the line is not kept
// and the caller is not told.
void sys_save_params(BOOT_PARAMS* params) {
  for (char*& slot : p_bootline) {
    if (slot) continue;
    slot = static_cast<char*>(std::calloc(1, BOOT_LINE_SIZE));
    if (!slot) return;
    bootStructToString(slot, params);
    slot[BOOT_LINE_SIZE - 1] = '\0';
    return;
  }
}

namespace {
// The kept boot line whose device and unit read as name ("esw3"), or null.
char* findKept(const char* name, BOOT_PARAMS* params) {
  if (!name) return nullptr;
  for (char* slot : p_bootline) {
    if (!slot) break;
    char copy[BOOT_LINE_SIZE + 1];
    // Parsing works on a copy, so the kept line stays as it was. The name is rebuilt from device
    // and unit, and the earliest saved match wins.
    std::snprintf(copy, sizeof copy, "%s", slot);
    BOOT_PARAMS p;
    if (bootStringToStruct(copy, &p) == nullptr) continue;
    char devName[BOOT_DEV_LEN + 16];
    std::snprintf(devName, sizeof devName, "%s%d", p.bootDev, p.unitNum);
    if (std::strcmp(devName, name) == 0) {
      if (params) *params = p;
      return slot;
    }
  }
  return nullptr;
}
}  // namespace

int WzobootStringToSturct(const char* name, BOOT_PARAMS* params) { return findKept(name, params) ? 1 : 0; }

// Rewrites only the kept copy, not the live interface or the boot environment. The name is read
// from the line itself, so if params holds another device or unit, the slot answers to that new
// name afterwards.
int WzobootSturctToString(const char* name, BOOT_PARAMS* params) {
  char* slot = findKept(name, nullptr);
  if (!slot || !params) return 0;
  char text[BOOT_LINE_SIZE + 1] = {};
  bootStructToString(text, params);
  std::snprintf(slot, BOOT_LINE_SIZE, "%s", text);
  return 1;
}

// ---- MAC addresses ----

int sysEnetAddrCvt(UINT8* address, const char* text) {
  if (!text) return -1;
  unsigned v[6];
  char sep[5];
  // Six hex numbers and five one-character separators make the 11 items required. The separators
  // may be any character, and address is written only after a full match.
  if (std::sscanf(text, "%x%c%x%c%x%c%x%c%x%c%x", &v[0], &sep[0], &v[1], &sep[1], &v[2], &sep[2], &v[3], &sep[3],
                  &v[4], &sep[4], &v[5]) != 11)
    return -1;
  for (int i = 0; i < 6; i++) address[i] = static_cast<UINT8>(v[i]);
  return 0;
}

namespace {
int asc2int(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
}  // namespace

// Reads hex digits without separators: "E0" gives 14 * 16 + 0 = 224. Missing or non-hex digits
// count as 0, so a null text gives an all-zero address and the result is still 0.
int sysEnetAddr2Cvt(UINT8* address, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  for (int i = 0; i < 6; i++) {
    int hi = static_cast<size_t>(2 * i) < n ? asc2int(text[2 * i]) : 0;
    int lo = static_cast<size_t>(2 * i + 1) < n ? asc2int(text[2 * i + 1]) : 0;
    address[i] = static_cast<UINT8>(hi * 16 + lo);
  }
  return 0;
}

// The unit number indexes the rows, so the range check must come before the lookup. Unit 1 has no
// key of its own: it takes HWA_0 with 1 added to the last byte, while its fallback is used
// unchanged.
STATUS sysEnetAddrGet(int unit, UINT8* address) {
  struct Row {
    const char* key;
    UINT8 fallback[6];
  };
  static const Row rows[] = {
      {"HWA_0", {0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74}},
      {"HWA_0", {0x00, 0xE0, 0xA6, 0x75, 0x75, 0x72}},
      {"HWA_2", {0x00, 0xE0, 0xA6, 0x75, 0x75, 0x70}},
      {"HWA_0", {0x00, 0xE0, 0xA6, 0x66, 0x46, 0xA2}},
  };
  static const UINT8 other[6] = {0x00, 0xE0, 0xA6, 0x02, 0x75, 0x70};
  if (unit < 0 || unit > 3) {
    std::memcpy(address, other, 6);
    return OK;
  }
  const Row& r = rows[unit];
  EnvValue v = sys_getenv(r.key);
  if (!v || sysEnetAddrCvt(address, v.c_str()) != 0) {
    std::memcpy(address, r.fallback, 6);
  } else if (unit == 1) {
    address[5] = static_cast<UINT8>(address[5] + 1);
  }
  // Runs last so that a cloned address replaces both the stored and the fallback one. Unit 1 still
  // derives from HWA_0, not from the clone.
  if (unit == 0) {
    UINT8 clone[13] = {};
    if (appCheck_MacClone(clone)) {
      std::printf("[BOOTMSG] MAC Clone operation.\n");
      sysEnetAddr2Cvt(address, reinterpret_cast<const char*>(clone));
    }
  }
  return OK;
}

// Clearing the processed flags makes usrNetInit2 load every row again. Loaded drivers and attached
// interfaces are not undone here.
void board_net_reset_ram() {
  for (char*& slot : p_bootline) {
    std::free(slot);
    slot = nullptr;
  }
  for (END_TBL_ENTRY* t : {usrSwitchEndDevTbl, usrNatEndDevTbl})
    for (int i = 0; t[i].endLoadFunc; i++) t[i].processed = FALSE;
}
