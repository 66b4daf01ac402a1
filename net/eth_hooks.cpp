// The system's additions in the Ethernet drivers' paths: while the DHCP client has no lease,
// DHCP replies to the phone become broadcasts and ARP frames are dropped; in PPPoE mode the TCP
// MSS of connections across the PC port is lowered by 8; the PC port's DHCP clients are listed;
// zero-length sends are padded; the MAC ports keep the link word; another host's use of the
// phone's address raises an IP conflict, and an ARP request from that host for another address
// ends it.
#include "eth_hooks.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "app.h"
#include "app_mcb.h"
#include "appmain.h"
#include "arpLib.h"
#include "board.h"
#include "hwu_api.h"
#include "intLib.h"
#include "lcd_api.h"
#include "net_wire.h"
#include "netutil.h"
#include "shellFunc.h"
#include "taskLib.h"

using namespace nwire;

MacListNode* g_p_mac_list_base = nullptr;
int dookerDebug = 0;

namespace {

constexpr UINT8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int kDhcpBound = 4;  // the client's state index from bound on
constexpr UINT16 kBootpServer = 67, kBootpClient = 68;
constexpr int kMssOption = 54, kMssValue = 56, kTcpFlags = 47, kTcpChecksum = 50;
constexpr UINT8 kTcpSyn = 0x02;
constexpr int kPadLength = 64;
constexpr size_t kArpLength = ETH_HDR_LEN + 28;

bool macListFullSaid = false;
volatile int conflictEndPending = 0;

// The frame of a packet of exactly one buffer that holds at least `need` bytes, else null.
UINT8* frameOf(M_BLK_ID pkt, size_t need) {
  if (!pkt || pkt->mNext || !pkt->mData || pkt->mLen < 0 || static_cast<size_t>(pkt->mLen) < need) return nullptr;
  return pkt->mData;
}

// The phone's address in host order.
UINT32 ownAddress() {
  UINT32 a = 0;
  hwu_get_ip_address(&a);
  return nwx_ntohl(a);
}

bool ownMac(const UINT8* mac) {
  UINT8 own[6];
  hwu_get_mac_address(own);
  return memcmp(mac, own, 6) == 0;
}

bool isUdpIpv4(const UINT8* f, UINT16 from, UINT16 to) {
  return be16(f + ETH_TYPE) == ETHERTYPE_IP && f[IP_HDR] == 0x45 && f[IP_PROTO] == 17 && be16(f + UDP_SPORT) == from &&
         be16(f + UDP_DPORT) == to;
}

// An ARP request for IPv4 over Ethernet.
bool isArpRequest(const UINT8* f) {
  return be16(f + ETH_TYPE) == ETHERTYPE_ARP && be16(f + 14) == 1 && be16(f + 16) == ETHERTYPE_IP && f[18] == 6 &&
         f[19] == 4 && be16(f + 20) == 1;
}

bool noLeaseYet() { return app_get_network_mode() == NETWORK_MODE_DHCP && get_current_dhcp_status() < kDhcpBound; }

void macText(const UINT8* m, char* text, size_t size, const char* format) {
  snprintf(text, size, format, m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The conflict ends in a task of its own: clean_conflict_flag waits a second and deletes the
// probe task, neither of which belongs in the receive path.
long conflictEndTask() {
  clean_conflict_flag();
  conflictEndPending = 0;
  return 0;
}

int rewriteDhcpReply(M_BLK_ID pkt) {
  UINT8* f = frameOf(pkt, UDP_DATA);
  if (!f || !ownMac(f + ETH_DST) || !isUdpIpv4(f, kBootpServer, kBootpClient)) return 0;
  memcpy(f + ETH_DST, kBroadcast, 6);
  memset(f + IP_DST, 0xFF, 4);
  put_be16(f + IP_CSUM, 0);
  put_be16(f + IP_CSUM, inet_fold(inet_sum(f + IP_HDR, IP_HDR_LEN)));
  put_be16(f + UDP_CSUM, 0);
  return 1;
}

}  // namespace

// ---- Look-ups ----

END_OBJ* getEndObj(int i) { return i >= 0 && i < CPMAC_END_SLOTS ? pCpmacEnd[i] : nullptr; }
CL_POOL_ID getCL_POOL_ID(END_OBJ* end) { return end ? end->pNetPool : nullptr; }
CL_POOL_ID esw_getCL_POOL_ID(END_OBJ* end) { return end ? end->pNetPool : nullptr; }

// ---- The checks ----

int chk_and_change_destination_address(M_BLK_ID pkt) { return rewriteDhcpReply(pkt); }
int esw_chk_and_change_destination_address(M_BLK_ID pkt) { return rewriteDhcpReply(pkt); }

int is_arp(M_BLK_ID pkt) {
  const UINT8* f = frameOf(pkt, ETH_HDR_LEN);
  return f && be16(f + ETH_TYPE) == ETHERTYPE_ARP ? 1 : 0;
}

UINT16 chksum_fixup(UINT16 checksum, const UINT8* oldData, const UINT8* newData, int length) {
  long x = ~checksum & 0xFFFF;
  for (int i = 0; i < length; i += 2) {
    long word = i + 1 < length ? be16(oldData + i) : oldData[i] << 8;
    x -= word;
    if (x <= 0) {  // a borrow
      x--;
      x &= 0xFFFF;
    }
  }
  for (int i = 0; i < length; i += 2) {
    long word = i + 1 < length ? be16(newData + i) : newData[i] << 8;
    x += word;
    if (x & 0x10000) {  // a carry goes round
      x++;
      x &= 0xFFFF;
    }
  }
  return static_cast<UINT16>(~x & 0xFFFF);
}

int change_mss_in_pppoe(M_BLK_ID pkt) {
  UINT8* f = frameOf(pkt, kMssValue + 2);
  if (!f || be16(f + ETH_TYPE) != ETHERTYPE_IP || f[IP_HDR] != 0x45 || f[IP_PROTO] != 6) return 0;
  if (!(f[kTcpFlags] & kTcpSyn) || f[kMssOption] != 0x02 || f[kMssOption + 1] != 0x04) return 0;
  UINT16 mss = be16(f + kMssValue);
  if (mss <= 8) return 0;  // lowering it would wrap round to a huge MSS
  UINT8 before[2] = {f[kMssValue], f[kMssValue + 1]};
  put_be16(f + kMssValue, mss - 8u);
  put_be16(f + kTcpChecksum, chksum_fixup(be16(f + kTcpChecksum), before, f + kMssValue, 2));
  return 1;
}

int chk_arp(M_BLK_ID pkt) {
  const UINT8* f = frameOf(pkt, kArpLength);
  if (!f) return 0;
  if (dookerDebug) {
    const UINT8* m = f + ETH_SRC;
    printf("Destmac = %02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  }
  UINT8 other[6];
  get_conflict_macaddress(other);
  if (memcmp(f + ETH_SRC, other, 6) != 0 || !isArpRequest(f) || be32(f + 28) == ownAddress()) return 0;
  int key = intLock();
  bool first = conflictEndPending == 0;
  conflictEndPending = 1;
  intUnlock(key);
  if (first && taskSpawn("tCfltEnd", 100, 0, 4096, reinterpret_cast<FUNCPTR>(conflictEndTask)) == ERROR)
    conflictEndPending = 0;
  return 1;
}

int chk_and_save_cpmac1_broadcast(END_OBJ* end, M_BLK_ID pkt) {
  const UINT8* f = frameOf(pkt, UDP_DATA);
  if (!end || end != getEndObj(1) || !f || memcmp(f + ETH_DST, kBroadcast, 6) != 0 ||
      !isUdpIpv4(f, kBootpClient, kBootpServer))
    return 0;
  return mac_list_addone(f + ETH_SRC) == 1 ? 1 : 0;
}

// ---- Where the drivers call ----

int cpmac_receive_additions(END_OBJ* end, M_BLK_ID pkt) {
  chk_and_save_cpmac1_broadcast(end, pkt);
  if (noLeaseYet()) {
    if (end == getEndObj(0) && chk_and_change_destination_address(pkt)) pkt->mFlags |= M_DHCP_REWRITE;
    if (is_arp(pkt)) return 0;
  }
  if (app_get_network_mode() == NETWORK_MODE_PPPD && end == getEndObj(1)) change_mss_in_pppoe(pkt);
  if (get_conflict_flag() == 1) chk_arp(pkt);
  return 1;
}

int eswitch_receive_additions(END_OBJ*, M_BLK_ID pkt) {
  if (noLeaseYet()) {
    if (esw_chk_and_change_destination_address(pkt)) pkt->mFlags |= M_DHCP_REWRITE;
    if (is_arp(pkt)) return 0;
  }
  if (get_conflict_flag() == 1) chk_arp(pkt);
  return 1;
}

void cpmac_send_additions(END_OBJ* end, M_BLK_ID pkt) {
  if (!pkt || !pkt->mData) return;
  UINT8 mode = app_get_network_mode();
  if (mode > NETWORK_MODE_DHCP && pkt->mLen == 0 && pkt->mRoom >= kPadLength) {
    memset(pkt->mData, 0, kPadLength);  // padding carries nothing of an earlier frame
    pkt->mLen = kPadLength;
  }
  if (mode == NETWORK_MODE_PPPD && end == getEndObj(1)) change_mss_in_pppoe(pkt);
}

void link_change(int port, int up) {
  UINT32 bit = port == 0 ? 0x80u : 0x8000u;
  cpmac_link_stat = up ? (cpmac_link_stat | bit) : (cpmac_link_stat & ~bit);
}

void in_arpinput_conflict(const UINT8* senderHardware) {
  char text[18];
  llAddrConvert(senderHardware, 6, text, sizeof text);
  cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, text);
}

// ---- The PC-side client list ----

int mac_list_addone(const UINT8* mac) {
  if (!mac) return -1;
  if (mac_list_is_exist(mac)) return 0;
  if (mac_list_count() >= MAC_LIST_MAX) {
    if (!macListFullSaid) printf("PC-side client list full (%d addresses): no more are listed\n", MAC_LIST_MAX);
    macListFullSaid = true;
    return -1;
  }
  auto* node = new (std::nothrow) MacListNode;
  if (!node) {
    printf("Error, malloc, check broadcast packet,  inner cpmac1\n");
    return -1;
  }
  memcpy(node->mac, mac, 6);
  node->next = nullptr;
  // Appended from the receive path while the DHCP server reads: the link is one word.
  int key = intLock();
  MacListNode** at = &g_p_mac_list_base;
  while (*at) at = &(*at)->next;
  *at = node;
  intUnlock(key);
  return 1;
}

int mac_list_is_exist(const UINT8* mac) {
  if (!mac) return 0;
  for (const MacListNode* n = g_p_mac_list_base; n; n = n->next)
    if (memcmp(n->mac, mac, 6) == 0) return 1;
  return 0;
}

int mac_list_count() {
  int count = 0;
  for (const MacListNode* n = g_p_mac_list_base; n; n = n->next) count++;
  return count;
}

void mac_list_printall() {
  for (const MacListNode* n = g_p_mac_list_base; n; n = n->next)
    printf(" %3d: mac = %02x%02x%02x-%02x%02x%02x\n", 0, n->mac[0], n->mac[1], n->mac[2], n->mac[3], n->mac[4],
           n->mac[5]);
}
SHELL_FUNC(mac_list_printall);

int get_first_maclist(char* text) {
  const MacListNode* n = g_p_mac_list_base;
  if (!n || !text) return 0;
  macText(n->mac, text, 13, "%02x%02x%02x%02x%02x%02x");
  return 1;
}
SHELL_FUNC(get_first_maclist);

void mac_list_alldelete() {
  int key = intLock();
  MacListNode* n = g_p_mac_list_base;
  g_p_mac_list_base = nullptr;
  intUnlock(key);
  while (n) {
    MacListNode* next = n->next;
    delete n;
    n = next;
  }
  macListFullSaid = false;
}
SHELL_FUNC(mac_list_alldelete);

// ---- Console-only conflict checks ----

int chk_ip_mac_confict(END_OBJ*, int, M_BLK_ID pkt) {
  const UINT8* f = frameOf(pkt, ETH_HDR_LEN);
  if (!f) return 0;
  size_t len = static_cast<size_t>(pkt->mLen);
  UINT16 type = be16(f + ETH_TYPE);
  if (ownMac(f + ETH_SRC)) {
    // The address the frame carries: the IPv4 source, or the ARP sender; none for other types.
    UINT32 address = 0;
    if (type == ETHERTYPE_IP && len >= IP_SRC + 4) address = be32(f + IP_SRC);
    if (type == ETHERTYPE_ARP && len >= kArpLength) address = be32(f + 28);
    char ip[NWX_DOTTED_LEN];
    nwx_inet_ntoa_b(nwx_htonl(address), ip);
    const UINT8* m = f + ETH_SRC;
    printf("ERROR: MAC conflict(%s is using my MAC Address %02x:%02x:%02x:%02x:%02x:%02x)\n", ip, m[0], m[1], m[2], m[3],
           m[4], m[5]);
    cm_send_to_network_message(NETWORK_EVENT_MAC_CONFLICT, 0, 0, ip);
    return 1;
  }
  UINT32 own = ownAddress();
  bool claims = (len >= kArpLength && isArpRequest(f) && be32(f + 28) == own) ||
                (len >= IP_SRC + 4 && type == ETHERTYPE_IP && f[IP_HDR] == 0x45 && be32(f + IP_SRC) == own);
  if (!claims) return 0;
  char ip[NWX_DOTTED_LEN], mac[18];
  nwx_inet_ntoa_b(nwx_htonl(own), ip);
  const UINT8* m = f + ETH_SRC;
  printf("ERROR: IP conflict(%02x:%02x:%02x:%02x:%02x:%02x is using my IP Address %s)\n", m[0], m[1], m[2], m[3], m[4],
         m[5], ip);
  macText(m, mac, sizeof mac, "%02x%02x%02x-%02x%02x%02x");
  cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, mac);
  return 1;
}
SHELL_FUNC(chk_ip_mac_confict);

int chk_and_remove_packet(END_OBJ* end, int, M_BLK_ID pkt) {
  if (end && end == getEndObj(1)) return 1;
  const UINT8* f = frameOf(pkt, kArpLength);
  if (!f || !isArpRequest(f)) return 1;
  return be32(f + 38) == ownAddress() ? 1 : 0;
}
SHELL_FUNC(chk_and_remove_packet);

void eth_hooks_reset_ram() {
  mac_list_alldelete();
  conflictEndPending = 0;
  dookerDebug = 0;
}
