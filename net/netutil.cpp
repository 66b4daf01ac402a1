// The lease record and its flags, the phone's own addresses and the conversions.
#include "netutil.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "app.h"
#include "app_mcb.h"
#include "board.h"
#include "bootEnv.h"
#include "bootLib.h"
#include "ifLib.h"
#include "shellFunc.h"
#include "byte_order.h"
#include "sysLib.h"

NetworkDataBlock network_data;
// Set from start-up and not changed by network_data_init, so callers such as change_current_ip
// dereference it without a null check.
NetworkData* gw_network_data = &network_data.lease;

int dhcp_success = 0;
int pppoe_success = 0;
volatile int dhcp_current_state = 0;

void network_data_init() {
  // The clear runs in two parts, the record and then the head of spare. The length in the second
  // part is counted from the start of the block, which holds only if spare begins exactly where
  // the record ends.
  static_assert(offsetof(NetworkDataBlock, spare) == sizeof(NetworkData));
  *gw_network_data = NetworkData{};
  memset(network_data.spare, 0, NWX_DATA_CLEARED - sizeof(NetworkData));
}

void save_all_inform(const DhcpLeaseValues* v) {
  if (v == nullptr) return;
  NetworkData& d = *gw_network_data;
  d.subnet_mask = v->subnet_mask;
  d.router = v->first_router;
  d.dhcp_server = v->server_id;
  // All four slots are copied, used or not. dns_count is not touched here, so it has to be written
  // separately to tell how many are valid.
  memcpy(d.dns, v->dns, sizeof d.dns);
  d.time_offset = v->time_offset;
  // The length is the source's, 4 entries or 16 bytes. The destination has 16 entries, so taking
  // its size would read on into the fields after the source array; slots 4 to 15 keep their old
  // content.
  memcpy(d.time_servers, v->time_servers, sizeof v->time_servers);
  d.tftp_server = v->tftp_server;
  memcpy(d.boot_file, v->boot_file, sizeof d.boot_file);
  d.boot_file[NWX_BOOT_FILE_LEN - 1] = '\0';
}

int get_current_dhcp_status() { return dhcp_current_state; }
SHELL_FUNC(get_current_dhcp_status);

// ---- Conversions ----

namespace {

// The network-order word whose bytes are the host value's bytes, most significant first.
UINT32 toWire(UINT32 host) {
  UINT8 b[4];
  put_be32(b, host);
  UINT32 wire;
  memcpy(&wire, b, sizeof wire);
  return wire;
}

UINT32 fromWire(UINT32 wire) {
  UINT8 b[4];
  memcpy(b, &wire, sizeof b);
  return be32(b);
}

UINT16 toWire16(UINT16 host) {
  UINT8 b[2];
  put_be16(b, host);
  UINT16 wire;
  memcpy(&wire, b, sizeof wire);
  return wire;
}

UINT16 fromWire16(UINT16 wire) {
  UINT8 b[2];
  memcpy(b, &wire, sizeof b);
  return be16(b);
}

}  // namespace

UINT16 nwx_htons(UINT32 value) { return toWire16(static_cast<UINT16>(value)); }
UINT32 nwx_htonl(UINT32 value) { return toWire(value); }
UINT16 nwx_ntohs(UINT32 value) { return fromWire16(static_cast<UINT16>(value)); }
UINT32 nwx_ntohl(UINT32 value) { return fromWire(value); }

char* nwx_inet_ntoa_b(UINT32 address, char* buffer) {
  if (buffer == nullptr) return nullptr;
  UINT32 h = fromWire(address);
  snprintf(buffer, NWX_DOTTED_LEN, "%u.%u.%u.%u", h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF);
  return buffer;
}

char* nwx_inet_ntoa(UINT32 address) {
  // Each task is a thread: a buffer per task keeps one task's text from changing under another.
  thread_local char text[NWX_DOTTED_LEN];
  // Two calls in one argument list share the buffer, so both would show the same text; use
  // nwx_inet_ntoa_b there.
  return nwx_inet_ntoa_b(address, text);
}

UINT32 nwx_inet_addr(const char* text) {
  if (text == nullptr) return static_cast<UINT32>(ERROR);
  return static_cast<UINT32>(inet_addr(text));
}

UINT32 nwx_get_ntp_timestamp() { return static_cast<UINT32>(time(nullptr)); }

int sec_2_ticks(int seconds) { return seconds * sysClkRateGet(); }

// ---- Address getters ----

namespace {

// Both conditions count: with the flag set but another network mode, the getters still read the
// interface.
bool pppMode() { return main_mcb.pppoe_up != 0 && main_mcb.network_mode == NETWORK_MODE_PPPD; }

// A dotted PPP address text; 0 for an empty or malformed one.
UINT32 pppAddress(const char* text) {
  in_addr a{};
  if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return 0;
  return a.s_addr;
}

}  // namespace

const char* netutl_lan_ifname() { return ZVH86XX_get_network_type() == ZVH_NETWORK_NAT ? "cpmac0" : "esw3"; }

int netutl_get_ip_address(UINT32* address) {
  if (address == nullptr) return ERROR;
  if (pppMode()) {
    printf("PPP: get_ip()\n");
    *address = pppAddress(ppp_get_localAddr());
    // The answer is OK even when the peer's text was empty or malformed; only the 0 in the out
    // value tells.
    return OK;
  }
  char text[INET_ADDR_LEN] = {};
  in_addr a{};
  if (ifAddrGet(netutl_lan_ifname(), text) != OK || inet_pton(AF_INET, text, &a) != 1) {
    *address = 0;
    return ERROR;
  }
  *address = a.s_addr;
  return OK;
}

int netutl_get_netmask(UINT32* mask) {
  if (mask == nullptr) return ERROR;
  // A point-to-point link has no subnet to share, so the answer is the all-ones host mask.
  if (pppMode()) {
    printf("PPP: get_netmask()\n");
    *mask = nwx_inet_addr("255.255.255.255");
    return OK;
  }
  // The stack gives the mask as a host-order integer, unlike the address, which comes as text, so
  // it needs the conversion below.
  int m = 0;
  if (ifMaskGet(netutl_lan_ifname(), &m) != OK) {
    *mask = 0;
    return ERROR;
  }
  *mask = nwx_htonl(static_cast<UINT32>(m));
  return OK;
}

UINT32 netutl_get_gateway(UINT32* gateway) {
  UINT32 result = 0;
  if (pppMode()) {
    printf("PPP: get_gateway()\n");
    result = pppAddress(ppp_get_remoteAddr());
  } else {
    const char* wanted = netutl_lan_ifname();
    for (const char* line : p_bootline) {
      if (line == nullptr) continue;
      BOOT_PARAMS p{};
      // A line that cannot be parsed is passed over, so that a later slot can still name the
      // interface.
      if (usrBootLineCrack(line, &p) != OK) continue;
      // The 12 extra bytes hold the longest int, 11 characters with its sign, and the NUL.
      char name[BOOT_DEV_LEN + 12];
      snprintf(name, sizeof name, "%s%d", p.bootDev, p.unitNum);
      if (strcmp(name, wanted) != 0) continue;
      in_addr a{};
      if (inet_pton(AF_INET, p.gad, &a) == 1) result = a.s_addr;
      // The first line that names the interface decides, even when its gateway is no address and
      // the result stays 0.
      break;
    }
  }
  if (gateway != nullptr) *gateway = result;
  return result;
}

int hwu_get_ip_address(UINT32* address) { return netutl_get_ip_address(address); }
int hwu_get_netmask(UINT32* mask) { return netutl_get_netmask(mask); }
UINT32 hwu_get_gateway_ip_address(UINT32* gateway) { return netutl_get_gateway(gateway); }
UINT32 hwu_get_gateway_address(UINT32* gateway) { return netutl_get_gateway(gateway); }

void hwu_get_mac_address(UINT8* address) {
  if (address == nullptr) return;
  // No MAC clone in this system: the address is always the one of "HWA_0".
  EnvValue v = sys_getenv("HWA_0");
  if (!v || sysEnetAddrCvt(address, v.c_str()) != 0) memset(address, 0, 6);
}

int hwu_set_mac_address(const char* text) {
  // The parsed bytes are thrown away: the conversion only proves that hwu_get_mac_address can read
  // the text back later. The key keeps the text as given.
  UINT8 probe[6];
  if (text == nullptr || sysEnetAddrCvt(probe, text) != 0) return 0;
  return sys_setenv("HWA_0", text) == 0 ? 1 : 0;
}
SHELL_FUNC(hwu_set_mac_address);

int hwu_set_ip_address() { return 0; }
int hwu_set_netmask() { return 0; }
int hwu_set_gateway_ip_address() { return 0; }
