// The DHCP client's messages: the DISCOVER and REQUEST as the client sends them, their broadcast
// frame with its checksums, and the parser of the server's replies.
#include <cstdio>
#include <cstring>

#include "dhcpc.h"
#include "kqs.h"
#include "net_wire.h"

using namespace nwire;

// Builds the client's DISCOVER and REQUEST, wraps a message in a broadcast Ethernet frame and
// parses the replies. dhcpc_build_request continues in the buffer that dhcpc_build_discover
// filled, so the DISCOVER has to come first. Both append options by passing a write offset from
// call to call and end in finish. parseDhcpMsg compares a reply with the message sent and files
// its options as pointers into the received buffer, so the slots last as long as that buffer's
// contents.
UINT32 dhcpc_spy_key = 0;

namespace {

// Codes whose length is fixed; every other code up to 177 takes its length byte.
struct OptLenTable {
  // 0 means no fixed length; the parser then goes by the option's own length byte.
  UINT8 length[DHCP_OPT_CODES];
};
constexpr OptLenTable makeOptLen() {
  OptLenTable t{};
  constexpr UINT8 fixed[][2] = {{1, 4},  {2, 4},  {13, 2}, {19, 1}, {20, 1}, {22, 2}, {23, 1}, {24, 4},
                                {26, 2}, {27, 1}, {28, 4}, {29, 1}, {30, 1}, {31, 1}, {32, 4}, {34, 1},
                                {35, 4}, {36, 1}, {37, 1}, {38, 4}, {39, 1}, {46, 1}, {50, 4}, {51, 4},
                                {52, 1}, {53, 1}, {54, 4}, {57, 2}, {58, 4}, {59, 4}};
  for (const auto& f : fixed) t.length[f[0]] = f[1];
  return t;
}
constexpr OptLenTable kOptLen = makeOptLen();

}  // namespace

// A code must be compared with DHCP_OPT_CODES before it is used as an index, as parseDhcpMsg does.
const UINT8 (&OptLen)[DHCP_OPT_CODES] = kOptLen.length;

namespace {

// BOOTP fields.
constexpr int kOp = 0, kHtype = 1, kHlen = 2, kXid = 4, kSecs = 8, kFlags = 10, kCiaddr = 12, kChaddr = 28;
constexpr int kCookie = 236;

// Sent as the value of option 55: the options the server is asked for, such as mask (1), routers
// (3), DNS (6) and boot file (67).
const UINT8 kRequested[] = {1, 15, 3, 6, 66, 67, 2, 4, 33, 249, 43};

// Where the parser files each known code, and whether a length that is no multiple of 4 leaves
// the slot empty (lists of addresses).
struct Filing {
  UINT8 code;
  short slot;
  bool quads;
};
constexpr Filing kFiling[] = {
    {53, OPT_SLOT_MSG_TYPE, false},     {54, OPT_SLOT_SERVER_ID, false},   {51, OPT_SLOT_LEASE, false},
    {58, OPT_SLOT_T1, false},           {59, OPT_SLOT_T2, false},          {1, OPT_SLOT_SUBNET_MASK, false},
    {28, OPT_SLOT_BROADCAST, false},    {56, OPT_SLOT_MESSAGE, false},     {60, OPT_SLOT_VENDOR_CLASS, true},
    {42, OPT_SLOT_NTP, true},           {4, OPT_SLOT_TIME_SERVERS, true},  {6, OPT_SLOT_DNS, true},
    {9, OPT_SLOT_LPR, true},            {12, OPT_SLOT_HOST_NAME, false},   {15, OPT_SLOT_DOMAIN, false},
    {40, OPT_SLOT_NIS_DOMAIN, false},   {3, OPT_SLOT_ROUTERS, true},       {2, OPT_SLOT_TIME_OFFSET, false},
    {7, OPT_SLOT_LOG_SERVERS, true},    {66, OPT_SLOT_TFTP_SERVER, true},  {67, OPT_SLOT_BOOT_FILE, false},
    {122, OPT_SLOT_122, false},
};

// The slot gets the address of the length byte, not of the value. A DNS option of 6 bytes is
// passed over, one of 8 is filed as two addresses. If a code comes twice, the later one replaces
// the earlier.
void file(DhcpOptions* o, UINT8 code, const UINT8* at) {
  for (const Filing& f : kFiling) {
    if (f.code != code) continue;
    if (f.quads && at[0] % 4 != 0) return;
    o->slot[f.slot] = at;
    return;
  }
}

// Appends one option; the caller's buffer has room for every option the client writes.
int put(UINT8* m, int at, UINT8 code, const void* value, UINT8 length) {
  // Answers the offset behind the option: a one-byte value put at 240 fills 240 to 242 and gives
  // 243.
  m[at] = code;
  m[at + 1] = length;
  memcpy(m + at + 2, value, length);
  return at + 2 + length;
}

// The options every message names the client by: its identifier and host name.
int putIdentity(UINT8* m, int at, const UINT8* mac) {
  // Seven bytes: hardware type 1 for Ethernet, then the MAC address.
  UINT8 id[7] = {1};
  memcpy(id + 1, mac, 6);
  return put(m, at, 61, id, sizeof id);
}

// Closes the options and zeroes the rest of the buffer, which removes the tail of a longer message
// built there before. Short messages are reported as DHCP_MSG_MIN bytes, the padding being those
// zeros.
int finish(UINT8* m, int at) {
  at = put(m, at, 12, DHCP_HOST_NAME, 7);
  at = put(m, at, 55, kRequested, sizeof kRequested);
  m[at++] = 255;
  memset(m + at, 0, static_cast<size_t>(DHCP_MSG_MAX - at));
  return at < DHCP_MSG_MIN ? DHCP_MSG_MIN : at;
}

}  // namespace

int dhcpc_build_discover(UINT8* m, const UINT8* mac, UINT32 xid) {
  memset(m, 0, DHCP_MSG_MAX);
  m[kOp] = 1;
  m[kHtype] = 1;
  m[kHlen] = 6;
  put_be32(m + kXid, xid);
  memcpy(m + kChaddr, mac, 6);
  put_be32(m + kCookie, DHCP_MAGIC);
  int at = DHCP_OPTIONS_AT;
  const UINT8 discover = DHCPDISCOVER, rapid = 1;
  at = put(m, at, 53, &discover, 1);
  at = put(m, at, 116, &rapid, 1);
  at = putIdentity(m, at, mac);
  return finish(m, at);
}

// Sets xid, secs, flags and ciaddr and rewrites the options; the operation, hardware fields,
// chaddr and cookie must still be there from the DISCOVER. selecting adds the offered address and
// the server, while a renewal names its address in ciaddr.
int dhcpc_build_request(UINT8* m, const UINT8* mac, UINT32 xid, UINT32 ciaddr, bool selecting, UINT32 offered,
                        UINT32 server) {
  put_be32(m + kXid, xid);
  put_be16(m + kSecs, 0);
  put_be16(m + kFlags, 0);
  memcpy(m + kCiaddr, &ciaddr, 4);  // network order: its bytes are the wire bytes
  int at = DHCP_OPTIONS_AT;
  const UINT8 request = DHCPREQUEST;
  at = put(m, at, 53, &request, 1);
  at = putIdentity(m, at, mac);
  if (selecting) {
    at = put(m, at, 50, &offered, 4);
    at = put(m, at, 54, &server, 4);
  }
  return finish(m, at);
}

// Sums the 12-byte pseudo-header first and carries that sum into the segment's. length covers the
// UDP header and data, and the segment's checksum field must be zero during the call.
UINT16 gw_utCalculateUdpCksum(UINT32 source, UINT32 destination, const UINT8* segment, int length) {
  UINT8 pseudo[12];
  memcpy(pseudo, &source, 4);
  memcpy(pseudo + 4, &destination, 4);
  pseudo[8] = 0;
  pseudo[9] = 17;
  put_be16(pseudo + 10, static_cast<UINT32>(length));
  return inet_fold(inet_sum(segment, static_cast<size_t>(length), inet_sum(pseudo, sizeof pseudo)));
}

// Answers the frame's length, or 0 if the message is empty or does not fit. A message of 300 bytes
// gives a UDP length of 308, an IP length of 328 and a frame of 342.
int dhcpc_build_frame(UINT8* f, size_t size, const UINT8* mac, const UINT8* message, int length) {
  const size_t total = ETH_HDR_LEN + IP_HDR_LEN + UDP_HDR_LEN + static_cast<size_t>(length);
  if (length <= 0 || total > size) return 0;
  memset(f, 0xFF, 6);
  memcpy(f + ETH_SRC, mac, 6);
  put_be16(f + ETH_TYPE, ETHERTYPE_IP);
  UINT8* ip = f + IP_HDR;
  memset(ip, 0, IP_HDR_LEN);
  ip[0] = 0x45;
  put_be16(ip + 2, static_cast<UINT32>(length + IP_HDR_LEN + UDP_HDR_LEN));
  ip[8] = 32;  // time to live
  ip[9] = 17;
  memset(ip + 16, 0xFF, 4);  // from 0.0.0.0 to 255.255.255.255
  // Comes after the other header fields are filled in and while the checksum bytes are still zero,
  // since the sum covers them all.
  put_be16(ip + 10, inet_fold(inet_sum(ip, IP_HDR_LEN)));
  UINT8* udp = f + L4_HDR;
  put_be16(udp, DHCP_CLIENT_PORT);
  put_be16(udp + 2, DHCP_SERVER_PORT);
  put_be16(udp + 4, static_cast<UINT32>(length + UDP_HDR_LEN));
  put_be16(udp + 6, 0);
  memcpy(udp + UDP_HDR_LEN, message, static_cast<size_t>(length));
  put_be16(udp + 6, gw_utCalculateUdpCksum(0, 0xFFFFFFFFu, udp, length + UDP_HDR_LEN));
  return static_cast<int>(total);
}

// Answers the message type, or 0 for a datagram to be ignored: too short, no reply, another xid or
// hardware address, or lacking a required option. The slots are cleared first, so nothing of an
// earlier reply remains.
int parseDhcpMsg(const UINT8* m, int length, const UINT8* sent, DhcpOptions* o) {
  memset(o->slot, 0, sizeof o->slot);
  if (!m || length < DHCP_OPTIONS_AT || m[kOp] != 2) return 0;
  if (memcmp(m + kXid, sent + kXid, 4) != 0) return 0;
  // Capped at 16, the size of the chaddr field.
  int hlen = sent[kHlen] <= 16 ? sent[kHlen] : 16;
  if (memcmp(m + kChaddr, sent + kChaddr, static_cast<size_t>(hlen)) != 0) return 0;
  const int end = length < DHCP_MSG_MAX ? length : DHCP_MSG_MAX;
  for (int at = DHCP_OPTIONS_AT; at < end;) {
    UINT8 code = m[at];
    if (code == 0) {
      at++;
      continue;
    }
    if (code == 255 || at + 1 >= end) break;
    int own = m[at + 1];
    int fixed = code < DHCP_OPT_CODES ? OptLen[code] : 0;
    // Neither the option's own length nor a fixed one may reach past what was received.
    if (at + 2 + own > end || at + 2 + fixed > end) break;
    if (code < DHCP_OPT_CODES) file(o, code, m + at + 1);
    // A fixed length overrides the length byte: a lease time (51) moves on by 2 + 4 = 6 whatever
    // its byte says.
    at += 2 + (fixed ? fixed : own);
  }
  if (const UINT8* text = o->slot[OPT_SLOT_MESSAGE]) {
    char said[256];
    // The length byte is at most 255, so the text and its terminator fit into 256 bytes.
    memcpy(said, text + 1, text[0]);
    said[text[0]] = '\0';
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: msg from the DHCP server:  %s", said);
  }
  const UINT8* type = o->slot[OPT_SLOT_MSG_TYPE];
  if (!type) return 0;
  int t = type[1];
  if (t == DHCPOFFER && !o->slot[OPT_SLOT_LEASE]) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: No leasetime (msgType: %d) (parseDhcpMsg)", t);
    return 0;
  }
  if (t == DHCPACK && !o->slot[OPT_SLOT_SERVER_ID]) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: No server IP address (msgType: %d) (parseDhcpMsg)", t);
    return 0;
  }
  // A NAK is traced here too, yet its type is still answered; the caller's mask decides whether it
  // was awaited.
  if (t != DHCPOFFER && t != DHCPACK) {
    const UINT8* id = o->slot[OPT_SLOT_SERVER_ID];
    if (id && id[0] >= 4)
      Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Illegal DHCP msg(msgType: %d) from %u.%u.%u.%u", t, id[1], id[2],
           id[3], id[4]);
    else
      Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Illegal DHCP msg(msgType: %d) from unknown", t);
  }
  return t;
}
