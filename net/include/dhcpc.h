// The phone's DHCP client: the task "DHCT" with its queue "DHCQ" and one timer, a state machine
// over the exchange of RFC 2131. Its broadcasts leave as complete Ethernet frames through the
// LAN-side driver (so they go out while the interface has no address); the server's replies come
// on a UDP socket bound to port 68. The first lease is applied to the interface and the boot
// environment and completes the network bring-up; renewals keep it; a new exchange that yields
// another address restarts the phone.
#pragma once
#include <cstddef>

#include "dhcpc_api.h"
#include "netutil.h"
#include "vxWorks.h"

// ---- The messages ----

constexpr int DHCP_MSG_MAX = 748;       // a DHCP message the client sends or takes
constexpr int DHCP_MSG_BUF = 752;       // a message buffer: the message and, for sends, its length
constexpr int DHCP_MSG_MIN = 300;       // every message the client sends is this long
constexpr int DHCP_OPTIONS_AT = 240;    // after the fixed part and the magic cookie
constexpr UINT32 DHCP_MAGIC = 0x63825363;
constexpr UINT16 DHCP_CLIENT_PORT = 68, DHCP_SERVER_PORT = 67;
constexpr const char* DHCP_HOST_NAME = "voipdev";

enum : int { DHCPDISCOVER = 1, DHCPOFFER = 2, DHCPREQUEST = 3, DHCPDECLINE = 4, DHCPACK = 5, DHCPNAK = 6,
             DHCPRELEASE = 7 };

// The parsed options: a slot per option the client knows, pointing at the option's length byte
// (its value follows) inside the message it was parsed from; null when the message has none.
constexpr int DHCP_OPT_SLOTS = 512;
enum : int {
  OPT_SLOT_MSG_TYPE = 0, OPT_SLOT_SERVER_ID = 1, OPT_SLOT_LEASE = 2, OPT_SLOT_T1 = 3, OPT_SLOT_T2 = 4,
  OPT_SLOT_SUBNET_MASK = 5, OPT_SLOT_BROADCAST = 6, OPT_SLOT_MESSAGE = 7, OPT_SLOT_VENDOR_CLASS = 8,
  OPT_SLOT_NTP = 9, OPT_SLOT_TIME_SERVERS = 10, OPT_SLOT_DNS = 15, OPT_SLOT_LPR = 16, OPT_SLOT_HOST_NAME = 17,
  OPT_SLOT_DOMAIN = 18, OPT_SLOT_NIS_DOMAIN = 19, OPT_SLOT_ROUTERS = 20, OPT_SLOT_TIME_OFFSET = 25,
  OPT_SLOT_LOG_SERVERS = 26, OPT_SLOT_TFTP_SERVER = 27, OPT_SLOT_BOOT_FILE = 28, OPT_SLOT_122 = 122,
};
struct DhcpOptions {
  const UINT8* slot[DHCP_OPT_SLOTS];
};
// An option's value and its length byte, from a slot.
inline int dhcp_opt_len(const UINT8* slot) { return slot ? slot[0] : 0; }
inline const UINT8* dhcp_opt_value(const UINT8* slot) { return slot ? slot + 1 : nullptr; }

// The fixed lengths of option codes 0..177 (0: the option's own length byte decides).
constexpr int DHCP_OPT_CODES = 178;
extern const UINT8 (&OptLen)[DHCP_OPT_CODES];

// Parses a received message of `length` bytes against the message the client sent (op, xid,
// chaddr): fills *options and answers the message type, or 0 when the message does not count
// (another transaction, too short, no type, an OFFER without a lease time, an ACK without a
// server identifier). Every read stays inside the `length` bytes; an option that would reach
// past them ends the walk.
int parseDhcpMsg(const UINT8* message, int length, const UINT8* sent, DhcpOptions* options);

// Builds a DISCOVER or a REQUEST into `message` (DHCP_MSG_MAX bytes) and answers its length
// (always DHCP_MSG_MIN). The REQUEST keeps the header the buffer holds and sets xid, ciaddr,
// flags and options; `offered` and `server` (network order) go in as options 50 and 54 when
// `selecting`.
int dhcpc_build_discover(UINT8* message, const UINT8* mac, UINT32 xid);
int dhcpc_build_request(UINT8* message, const UINT8* mac, UINT32 xid, UINT32 ciaddr, bool selecting,
                        UINT32 offered, UINT32 server);

// The broadcast frame of a message: Ethernet (to ff:ff:ff:ff:ff:ff from `mac`), IPv4 from
// 0.0.0.0 to 255.255.255.255 (TTL 32) and UDP 68 to 67, both checksums. Answers the frame's
// length, 0 when it would not fit `size`.
int dhcpc_build_frame(UINT8* frame, size_t size, const UINT8* mac, const UINT8* message, int length);
// The UDP checksum over the pseudo-header (addresses in network order) and the segment.
UINT16 gw_utCalculateUdpCksum(UINT32 source, UINT32 destination, const UINT8* segment, int length);

// ---- The client ----

// dhcpc_init (dhcpc_api.h), once from the network bring-up: sockets, lease record, callback,
// trace key, task, queue, timer, then dhcpc_start.
int dhcpc_start();  // posts "start"; 1, or 0 when the post failed
int dhcpc_reset();  // posts "reset" (console), which every wait passes over
// The completion callback: DNS1 and DNS2, then the first lease completes the bring-up; a later
// call reports a changed address.
void onDhcpcEvConfig(const NetworkData* data, int first);

// Console read-outs.
UINT32 gw_dhcpGetRebindTime(UINT32* rebind);
UINT32 get_NumOfDnsAddr();
// Builds a RELEASE into `message` (not sent) and answers 255.
int mkDhcpReleaseMsg(UINT32 server, UINT32 address, UINT8* message);
void DHCP_set_Ethernet_route();
void DHCP_reset_Ethernet_route();
void updateDhcpTime(INT32 delta);

// The state table's indexes, as get_current_dhcp_status answers them.
enum : int { DHCP_IDLE = 0, DHCP_INIT = 1, DHCP_SELECTING = 2, DHCP_REQUESTING = 3, DHCP_BOUND = 4,
             DHCP_RENEWING = 5, DHCP_REBINDING = 6 };

// The lease times in force (seconds) and the client's applied address (network order), for the
// console and tests.
struct DhcpcTimes {
  UINT32 lease, renew, rebind;
};
DhcpcTimes dhcpc_times();
// Back to the state before dhcpc_init (tests): no task, queue or timer, sockets closed.
void dhcpc_reset_ram();
