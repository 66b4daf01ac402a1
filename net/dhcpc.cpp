// The DHCP client's task "DHCT": one state function per state, driven by the queue "DHCQ", its
// timer, and the replies on the port-68 socket.
//
// Waits on the socket poll it without blocking and sleep in kernel time between polls, so that
// every time-out is counted in ticks (the manual clock of the tests steps them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "appmain.h"
#include "arpLib.h"
#include "board.h"
#include "bootEnv.h"
#include "dhcpc.h"
#include "hwu_api.h"
#include "kqs.h"
#include "lcd_drv.h"
#include "net_wire.h"
#include "routeLib.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tickLib.h"

using namespace nwire;

// Obtains an IPv4 lease by DHCP, applies it and keeps it alive. dhcpc_init creates the task, queue
// and timer and posts the start word; DHCP_task then calls the function of the current state and
// takes its answer as the next state. The usual path is idle, init, selecting, requesting, bound,
// then renewing or rebinding and back to bound; failures and NAKs lead back to init. The states
// share one send buffer, one receive buffer with OptPtr pointing into it, and the MY_ values,
// which an OFFER fills and applyLease hands on after the ACK.
extern UINT32 dhcpc_spy_key;

namespace {

// ---- Task, queue, timer ----

constexpr UINT32 kQueueEvents = 0x15;
// The queue carries pointers to words with these values. The first two are posted by dhcpc_reset
// and dhcpc_start, the last two by the timer through DhcpTimerMsg.
constexpr UINT32 kMsgReset = 0, kMsgStart = 1, kMsgRetransmit = 2, kMsgRenew = 3;
// Their addresses are what gets posted, and WaitForQueMsg reads the value through the pointer it
// takes, so they need static storage rather than a caller's stack.
const UINT32 kResetWord = kMsgReset, kStartWord = kMsgStart;  // the start and reset messages
constexpr int kPollTicks = 5;                                // between looks at the socket
constexpr ULONG kTimerChunk = 0x7FFFFFFF;                    // the longest one timer run
constexpr UINT32 kInfiniteLease = 0xFFFFFFFF;

XTID dhcp_tid = nullptr;
XQID DhcpMsgQ = nullptr;
XTMRID GeneralTimer = nullptr;
// The word the timer posts. It is set before each XtmrStart, so that WaitForQueMsg can tell a
// retransmission time-out from a due renewal.
UINT32 DhcpTimerMsg = 0;

// Index into Fsm, so it must stay within that table; DHCP_task checks each answer before storing
// it here.
int CurrState = DHCP_IDLE;
int PrevState = DHCP_IDLE;

// ---- The lease as the client works on it (addresses in network order) ----

UINT32 MY_IP_Address = 0, MY_SubnetMask = 0, MY_ServerInaddr = 0, MY_TftpServer = 0;
UINT32 MY_Routers[5] = {};
int NumOfRouters = 0;
// Seconds in host order, counted from ReqSentTime. setDhcpInfo keeps RenewTime <= RebindTime <=
// LeaseTime, and the budgets for renewing and rebinding are the differences between them.
UINT32 LeaseTime = 0, RenewTime = 0, RebindTime = 0;
// The tick from which the lease's age counts: the DISCOVER of a new exchange, or the renewal
// request that was acknowledged.
ULONG ReqSentTime = 0;
INT32 MY_TimeOffset = 0;
UINT32 MY_TimeServers[NWX_KEPT_TIME_SERVERS] = {};
UINT32 MY_Dns[NWX_MAX_DNS] = {};
char MY_BootFilename[NWX_BOOT_FILE_LEN] = {};
UINT32 appliedAddress = 0;  // the address of the first lease; 0 before it
bool firstLeaseDone = false;
UINT32 timeCorrection = 0;
bool timeCorrected = false;

// ---- Messages and the socket ----

UINT8 DhcpMsgSend[DHCP_MSG_BUF];
UINT8 DhcpMsgRecv[DHCP_MSG_BUF];
int sendLength = 0;
// Its slots point into DhcpMsgRecv, each at an option's length byte with the value following. They
// hold until the next receive, which clears the buffer and parses anew, so a value needed longer
// has to be copied out first.
DhcpOptions OptPtr;
UINT8 frameBuffer[1024];
int Ssend = -1, Srecv = -1;  // one socket under both names
int timeoutStep = 0;

void (*configCallback)(const NetworkData*, int) = nullptr;

int rate() { return sysClkRateGet(); }
// Whole seconds, rounded down: at 100 ticks a second, 250 ticks answer 2. The unsigned subtraction
// stays right when the tick counter wraps once.
int64_t secondsSince(ULONG tick) { return static_cast<int64_t>((tickGet() - tick) / static_cast<ULONG>(rate())); }

// Leaves the bytes as they stand, which suits addresses; number() converts to host order for
// times. memcpy is needed because an option can start at any byte, where a direct 32-bit read
// could be misaligned.
UINT32 word(const UINT8* slot) {  // a fixed 4-byte value, network order
  UINT32 v;
  memcpy(&v, slot + 1, 4);
  return v;
}
UINT32 number(const UINT8* slot) { return be32(slot + 1); }

const char* text(UINT32 address) { return nwx_inet_ntoa(address); }

// The message's fixed fields.
UINT32 field(const UINT8* m, int at) {
  UINT32 v;
  memcpy(&v, m + at, 4);
  return v;
}
constexpr int kYiaddr = 16, kSiaddr = 20, kFile = 108;

void ownMac(UINT8* mac) { hwu_get_mac_address(mac); }

// The series of retransmission time-outs: 4, 8, 16, 32, 64 s, each the base or a second less.
int getNextTimeout(bool cont) {
  // A first attempt restarts the series, and so does the attempt after the 64 s one. The random
  // term below is 0 or 1, so step 2 gives 16 - 1 + 0 = 15 or 16 seconds.
  if (!cont || timeoutStep > 4) timeoutStep = 0;
  int base = 4 << timeoutStep++;
  return base - 1 + (rand() % 32768) / 16384;
}

// Ends the task when the socket cannot be had; the phone keeps whatever address it has.
bool dhcpMsgInit(UINT32 address) {
  // Each call replaces the socket: address 0 for a new exchange or a rebinding, the leased address
  // while bound and renewing.
  if (Ssend >= 0) close(Ssend);
  Ssend = Srecv = -1;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  bool ok = s >= 0;
  if (!ok) Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: socket (openSendSocket) FAILED");
  int on = 1;
  if (ok && setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: setsockopt (openSendSocket) FAILED");
    ok = false;
  }
  // Unlike the broadcast option, a failure here is only traced; if the port is really taken, the
  // bind below reports it.
  if (ok && setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: setsockopt (openSendSocket) FAILED");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(DHCP_CLIENT_PORT);
  at.sin_addr.s_addr = address;
  if (ok && bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCP bind (openSendSocket) Error: %d", errno);
    ok = false;
  }
  if (ok) {
    Ssend = Srecv = s;
    return true;
  }
  if (s >= 0) close(s);
  printf("[DHCPC] openSendSocket() (FATAL) error !!!\n");
  Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: SOCKET ERROR - REINIT TASK");
  // Ends the calling task. Should the call return, false makes the state functions answer
  // DHCP_INIT.
  XtDelete(nullptr);
  return false;
}

// The message in DhcpMsgSend as a broadcast frame through the LAN-side driver.
void send_ifgateway() {
  UINT8 mac[6];
  ownMac(mac);
  int length = dhcpc_build_frame(frameBuffer, sizeof frameBuffer, mac, DhcpMsgSend, sendLength);
  NetFrameBuf* b = length > 0 ? dhcps_MBlkGet(length, netutl_lan_end_obj()) : nullptr;
  if (!b) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Unable to find the interface");
    return;
  }
  memcpy(b->data, frameBuffer, static_cast<size_t>(length));
  dhcps_MBlkSend(b);
}

// Takes messages from "DHCQ": "reset" is passed over, the expected one answers `next`, any
// other 0.
int WaitForQueMsg(int next, UINT32 expected) {
  for (;;) {
    UINT32 waiting = 0;
    // Messages already queued need no new event: the event bits of several posts are one.
    if (XqInquiry(DhcpMsgQ, &waiting) != XS_OK || waiting == 0) {
      UINT32 bits = 0;
      XevWait(kQueueEvents, X_EV_ANY, X_WAIT_FOREVER, &bits);
    }
    void* m = nullptr;
    // An event may be left over from messages already taken; the queue is then empty and this call
    // itself blocks until the next message.
    if (XqWait(DhcpMsgQ, X_WAIT_FOREVER, &m) != XS_OK || !m) return 0;
    UINT32 v = *static_cast<const UINT32*>(m);
    if (v == kMsgReset) continue;
    // The 0 reaches DHCP_task, which turns it into DHCP_INIT. A start message that arrives while a
    // renewal is awaited therefore begins a new exchange.
    return v == expected ? next : 0;
  }
}

// Waits up to `seconds` for a reply of a wanted type (bit type-1 of `wanted`).
bool rcvAndCheckDhcpMsg(UINT32 wanted, int seconds) {
  const ULONG deadline = tickGet() + static_cast<ULONG>(seconds) * static_cast<ULONG>(rate());
  for (;;) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(Srecv, &r);
    timeval none{0, 0};
    int ready = select(Srecv + 1, &r, nullptr, nullptr, &none);
    if (ready < 0) return false;
    if (ready > 0) {
      // Wipes what a longer earlier datagram left, so that bytes past the end of a short reply
      // read as zero.
      memset(DhcpMsgRecv, 0, sizeof DhcpMsgRecv);
      ssize_t n = recvfrom(Srecv, DhcpMsgRecv, sizeof DhcpMsgRecv, MSG_DONTWAIT, nullptr, nullptr);
      // A datagram that select reported can be gone by the time it is read; those errors go round
      // the loop again, while others end the wait as if no reply had come.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (n > 0) {
        int type = parseDhcpMsg(DhcpMsgRecv, static_cast<int>(n), DhcpMsgSend, &OptPtr);
        // The range is checked before the shift: the type is a byte from the network, and shifting
        // a 32-bit value by 32 or more is undefined. A reply of another type is dropped and the
        // wait goes on with the same deadline.
        if (type > 0 && type <= 32 && (wanted & (1u << (type - 1)))) return true;
      }
      continue;  // more may wait
    }
    ULONG now = tickGet();
    if (now >= deadline) return false;
    // The sleep is cut to what is left: with 3 ticks to the deadline it sleeps 3, not 5.
    taskDelay(static_cast<int>(std::min<ULONG>(kPollTicks, deadline - now)));
  }
}

// DHCPACK (5) and DHCPNAK (6) set bits 4 and 5, which makes the mask 0x30. Types must lie between
// 1 and 32.
UINT32 setWaitMsgType(std::initializer_list<int> types) {
  UINT32 mask = 0;
  for (int t : types) mask |= 1u << (t - 1);
  return mask;
}

// Waits for a wanted reply, sending the message again as a broadcast after each silent attempt
// but the last.
bool waitChkReXmitMsg(UINT32 wanted, int attempts) {
  // Two attempts wait about 4 and 8 s with one resend between them. DhcpMsgSend must still hold
  // the message whose answer is awaited: parseDhcpMsg compares replies with it, and send_ifgateway
  // sends it again.
  for (int i = 0; i < attempts; i++) {
    if (rcvAndCheckDhcpMsg(wanted, getNextTimeout(i > 0))) return true;
    if (i + 1 < attempts) {
      Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Sending AGAIN");
      send_ifgateway();
    }
  }
  return false;
}

// Type of the reply parsed last, 0 if it carried none.
int msgType() { return OptPtr.slot[OPT_SLOT_MSG_TYPE] ? OptPtr.slot[OPT_SLOT_MSG_TYPE][1] : 0; }

// The boot file of a reply: its file field, else option 67; "" for none.
bool bootFileOf(char* out) {
  // out needs room for NWX_BOOT_FILE_LEN bytes. A first byte other than zero means the field is in
  // use; its last byte is overwritten with a terminator because a completely filled field has
  // none.
  if (DhcpMsgRecv[kFile] != 0) {
    memcpy(out, DhcpMsgRecv + kFile, NWX_BOOT_FILE_LEN);
    out[NWX_BOOT_FILE_LEN - 1] = '\0';
    return true;
  }
  if (const UINT8* o = OptPtr.slot[OPT_SLOT_BOOT_FILE]) {
    // An option has a length but no terminator, so the copy is cut to leave room for one.
    size_t n = std::min<size_t>(o[0], NWX_BOOT_FILE_LEN - 1);
    memcpy(out, o + 1, n);
    out[n] = '\0';
    return true;
  }
  out[0] = '\0';
  return false;
}

// T1 and T2 from the reply, checked against each other and the lease: T1 <= T2 <= lease.
int setDhcpInfo() {
  // Answers DHCP_BOUND for an ACK, 0 for a NAK and -1 for other types; in the last two cases the
  // old lease values stay untouched.
  int type = msgType();
  if (type == DHCPNAK) return 0;
  if (type != DHCPACK) return -1;
  // The slot cannot be null here, since parseDhcpMsg drops an ACK without a server identifier. A
  // missing lease time, on the other hand, keeps the earlier value, which in a new exchange is the
  // OFFER's.
  MY_ServerInaddr = word(OptPtr.slot[OPT_SLOT_SERVER_ID]);
  if (const UINT8* l = OptPtr.slot[OPT_SLOT_LEASE]) LeaseTime = number(l);
  // Without T1 and T2 the defaults are a half and seven eighths of the lease: 3600 s give 1800 and
  // 450 * 7 = 3150. Dividing before multiplying keeps long leases from overflowing 32 bits.
  RenewTime = OptPtr.slot[OPT_SLOT_T1] ? number(OptPtr.slot[OPT_SLOT_T1]) : LeaseTime >> 1;
  RebindTime = OptPtr.slot[OPT_SLOT_T2] ? number(OptPtr.slot[OPT_SLOT_T2]) : (LeaseTime / 8) * 7;
  // In a 3600 s lease a T2 of 4000 falls back to 3150, and a T1 of 3500 then exceeds it and
  // becomes 1800. The min matters for tiny leases: with 7 s the default T2 is 0, and T1 has to
  // follow it down from 3 to 0, or the renewing budget would be negative.
  if (RebindTime > LeaseTime) RebindTime = (LeaseTime / 8) * 7;
  if (RenewTime > RebindTime) RenewTime = std::min(LeaseTime >> 1, RebindTime);
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting info : RenewTime = %ld , RebindTime = %ld",
       static_cast<long>(RenewTime), static_cast<long>(RebindTime));
  return DHCP_BOUND;
}

UINT32 classMask(UINT32 address) {
  UINT32 h = nwx_ntohl(address);
  UINT32 m = (h >> 31) == 0 ? 0xFF000000u : (h >> 30) == 2 ? 0xFFFF0000u : (h >> 29) == 6 ? 0xFFFFFF00u : 0xFFFFFFFFu;
  return nwx_htonl(m);
}

// The mask of the leading bits in which two addresses agree.
UINT32 classCommon(UINT32 a, UINT32 b) {
  UINT32 diff = nwx_ntohl(a) ^ nwx_ntohl(b);
  UINT32 m = 0xFFFFFFFFu;
  while (diff) {
    m <<= 1;
    diff >>= 1;
  }
  return nwx_htonl(m);
}

// Gathers the working values in the form save_all_inform takes. The leased address is not among
// them, as applyLease stores it itself; a missing router is passed as 0.
DhcpLeaseValues leaseValues() {
  DhcpLeaseValues v{};
  v.subnet_mask = MY_SubnetMask;
  v.first_router = NumOfRouters > 0 ? MY_Routers[0] : 0;
  v.server_id = MY_ServerInaddr;
  memcpy(v.dns, MY_Dns, sizeof v.dns);
  v.time_offset = MY_TimeOffset;
  memcpy(v.time_servers, MY_TimeServers, sizeof v.time_servers);
  v.tftp_server = MY_TftpServer;
  memcpy(v.boot_file, MY_BootFilename, sizeof v.boot_file);
  return v;
}

// change_current_ip takes no arguments, so the address and the other values have to be stored
// before it is called.
void applyLease(UINT32 address) {
  gw_network_data->address = address;
  DhcpLeaseValues v = leaseValues();
  save_all_inform(&v);
  change_current_ip();
}

// A renewal's or rebinding's ACK: its times and time values replace ours; whatever else differs
// from the applied lease is only traced.
void takeRenewal(const char* how) {
  // The answer is ignored because retryLease has already dealt with a NAK and waits for no third
  // type.
  setDhcpInfo();
  const UINT8* offset = OptPtr.slot[OPT_SLOT_TIME_OFFSET];
  gw_network_data->time_offset = offset ? static_cast<INT32>(number(offset)) : 0;
  if (!offset) Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Missing UTC Time Offset", how);
  if (const UINT8* ts = OptPtr.slot[OPT_SLOT_TIME_SERVERS]) {
    // The first byte of a slot is the length in bytes: 8 means two servers.
    gw_network_data->time_server_count = static_cast<UINT8>(std::min(ts[0] / 4, NWX_MAX_TIME_SERVERS));
  } else {
    gw_network_data->time_server_count = 0;
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Missing TOD server address", how);
  }
  if (field(DhcpMsgRecv, kYiaddr) != MY_IP_Address)
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Another GW IP address", how);
  // The TFTP address is looked for in siaddr, then in option 66 if that has at least four bytes,
  // and last in the server identifier, which setDhcpInfo has just refreshed.
  UINT32 tftp = field(DhcpMsgRecv, kSiaddr);
  if (tftp == 0) tftp = OptPtr.slot[OPT_SLOT_TFTP_SERVER] && OptPtr.slot[OPT_SLOT_TFTP_SERVER][0] >= 4
                            ? word(OptPtr.slot[OPT_SLOT_TFTP_SERVER])
                            : MY_ServerInaddr;
  if (tftp != gw_network_data->tftp_server)
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Another TFTP server IP address", how);
  char file[NWX_BOOT_FILE_LEN];
  if (!bootFileOf(file))
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Missing TFTP Boot file name", how);
  else if (strcmp(file, gw_network_data->boot_file) != 0)
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Another TFTP configuration filename", how);
  if (const UINT8* mask = OptPtr.slot[OPT_SLOT_SUBNET_MASK]; mask && word(mask) != gw_network_data->subnet_mask)
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Another Subnet Mask", how);
  if (!OptPtr.slot[OPT_SLOT_ROUTERS]) Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: %s: Missing Gatway IP address", how);
}

// A REQUEST with a new xid for the leased address (renewing, rebinding).
void buildLeaseRequest() {
  UINT8 mac[6];
  ownMac(mac);
  // With selecting false there are no options 50 and 54; the address to be extended stands in
  // ciaddr instead. The new xid makes late replies to earlier exchanges fail the parser's
  // comparison.
  sendLength = dhcpc_build_request(DhcpMsgSend, mac, static_cast<UINT32>(rand()), MY_IP_Address, false, 0, 0);
}

// Attempts of a renewal or rebinding within a budget of seconds; answers the next state.
struct LeaseRetry {
  const char* sendText;
  const char* ackText;
  const char* how;
  const char* nakText;
  // True sends a raw frame to everyone through send_ifgateway, false a datagram to MY_ServerInaddr
  // through the socket.
  bool broadcast;
};

// Kept apart from the state numbers; DHCP_renewing and DHCP_rebinding test for it and answer a
// state of their own instead.
constexpr int kBudgetUsed = -2;

// Answers DHCP_BOUND (an ACK), DHCP_INIT (a NAK, or a failed send's wait cut short) or
// kBudgetUsed.
int retryLease(const LeaseRetry& r, int64_t budget) {
  const UINT32 wanted = setWaitMsgType({DHCPACK, DHCPNAK});
  // The budget is looked at between attempts. With 20 s and full time-outs, the waits of 4 and 8 s
  // leave 8, so a third attempt starts, with a time-out of 16 s. A budget of 0 sends nothing.
  for (int attempt = 0; budget > 0; attempt++) {
    ULONG sentAt = tickGet();
    int timeout = getNextTimeout(attempt > 0);
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "%s", r.sendText);
    bool sent = true;
    if (r.broadcast) {
      send_ifgateway();
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(DHCP_SERVER_PORT);
      to.sin_addr.s_addr = MY_ServerInaddr;
      sent = sendto(Ssend, DhcpMsgSend, static_cast<size_t>(sendLength), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) >= 0;
    }
    if (!sent) {
      Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Send (renewing) FAILED");
      // With nothing sent there is no reply to poll for, so the pause is slept on the queue until
      // the timer posts kMsgRetransmit. Another message, a reset excepted, cuts it short and ends
      // the renewal.
      DhcpTimerMsg = kMsgRetransmit;
      XtmrStart(GeneralTimer, static_cast<UINT32>(timeout * rate()), 0);
      if (WaitForQueMsg(DHCP_RENEWING, kMsgRetransmit) != DHCP_RENEWING) {
        Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Renewing sendto FAILED timeout interrupted - going to idle state");
        return DHCP_INIT;
      }
    } else if (rcvAndCheckDhcpMsg(wanted, timeout)) {
      if (msgType() == DHCPNAK) {
        Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "%s", r.nakText);
        return DHCP_INIT;
      }
      Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "%s", r.ackText);
      takeRenewal(r.how);
      // Taken before the send, so the time the exchange took counts against the new lease.
      ReqSentTime = sentAt;
      return DHCP_BOUND;
    }
    budget -= secondsSince(sentAt);
  }
  return kBudgetUsed;
}

// ---- The states ----

int DHCP_idle() {
  ReqSentTime = 0;
  XtmrAbort(GeneralTimer);
  // A start gives DHCP_INIT directly; any other message except a reset gives 0, which DHCP_task
  // also turns into DHCP_INIT.
  return WaitForQueMsg(DHCP_INIT, kMsgStart);
}

// Starts an exchange from nothing. The address in use is taken off only if NETWORK_MODE is DHCP or
// PPPD; with the variable unset it stays. The DISCOVER remains in DhcpMsgSend, where
// DHCP_selecting repeats it and matches the OFFERs against it.
int DHCP_init() {
  // Address translation towards the PC port (NAT mode) is not part of this build: nothing to
  // switch off on its port.
  if (!dhcpMsgInit(0)) return DHCP_INIT;
  EnvValue mode = sys_getenv("NETWORK_MODE");
  if (mode && (strcmp(mode.c_str(), "DHCP") == 0 || strcmp(mode.c_str(), "PPPD") == 0)) reset_current_ip();
  UINT8 mac[6];
  ownMac(mac);
  // Both factors are cast before the product, because unsigned arithmetic wraps where signed
  // overflow would be undefined.
  UINT32 xid = static_cast<UINT32>(rand()) * static_cast<UINT32>(rand());
  sendLength = dhcpc_build_discover(DhcpMsgSend, mac, xid);
  ReqSentTime = tickGet();
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Sending DHCP-DISCOVER");
  send_ifgateway();
  return DHCP_SELECTING;
}

// Takes the first OFFER the parser accepts and copies its values into the MY_ variables, since the
// option slots end with the next receive. Those values reach save_all_inform after the ACK,
// whereas the server counts are written to gw_network_data at once. An OFFER without an address or
// silence sends no REQUEST.
int DHCP_selecting() {
  if (!waitChkReXmitMsg(setWaitMsgType({DHCPOFFER}), 2)) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: (DISCOVER) waitChkReXmitMsg FAILED");
    return DHCP_INIT;
  }
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Received DHCP-OFFER");
  const DhcpOptions& o = OptPtr;
  NetworkData& d = *gw_network_data;
  MY_ServerInaddr = o.slot[OPT_SLOT_SERVER_ID] ? word(o.slot[OPT_SLOT_SERVER_ID]) : 0xFFFFFFFFu;
  LeaseTime = number(o.slot[OPT_SLOT_LEASE]);  // parseDhcpMsg takes no OFFER without it
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW Leased time : %ld", static_cast<long>(LeaseTime));
  UINT32 offered = field(DhcpMsgRecv, kYiaddr);
  if (offered == 0) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Missing GW IP address");
    // Waits for another OFFER. DhcpMsgSend still holds the DISCOVER, so a retransmission there
    // sends the right message.
    return DHCP_SELECTING;
  }
  MY_IP_Address = offered;
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Offered (*) GW IP address to: %s", text(offered));
  if (UINT32 siaddr = field(DhcpMsgRecv, kSiaddr)) {
    MY_TftpServer = siaddr;
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW TFTP Server address to: %s", text(siaddr));
  } else {
    MY_TftpServer = 0;
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Missing TFTP IP address");
  }
  if (bootFileOf(MY_BootFilename))
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW TFTP Boot file: %s", MY_BootFilename);
  else
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Missing TFTP Boot file name");
  if (const UINT8* t = o.slot[OPT_SLOT_TIME_OFFSET]) {
    MY_TimeOffset = static_cast<INT32>(number(t));
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW UTC Time Offset : %ld", static_cast<long>(MY_TimeOffset));
  } else {
    MY_TimeOffset = 0;
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Missing UTC Time Offset");
  }
  NumOfRouters = 0;
  if (const UINT8* r = o.slot[OPT_SLOT_ROUTERS]) {
    // Length in bytes divided by 4, cut to the size of MY_Routers: 12 bytes give 3 routers, 24
    // bytes give 5.
    NumOfRouters = std::min(r[0] / 4, 5);
    for (int i = 0; i < NumOfRouters; i++) {
      memcpy(&MY_Routers[i], r + 1 + 4 * i, 4);
      Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW Gateway address to: %s", text(MY_Routers[i]));
    }
  } else {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Missing Gatway IP address");
  }
  // Covers a missing option as well as one of length 0, which the parser files because 0 is a
  // multiple of 4.
  if (NumOfRouters == 0) d.router = 0;
  if (const UINT8* m = o.slot[OPT_SLOT_SUBNET_MASK]) {
    MY_SubnetMask = word(m);
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW Subnet mask to: %s", text(MY_SubnetMask));
  } else {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Missing Subnet Mask address");
    MY_SubnetMask = classMask(offered);
    // Where the class gives no mask, the prefix shared with the first router is used, so that this
    // router counts as being on the local network.
    if (MY_SubnetMask == 0xFFFFFFFFu && NumOfRouters > 0) MY_SubnetMask = classCommon(offered, MY_Routers[0]);
  }
  // Cleared first, so that a shorter list leaves no servers of an earlier OFFER behind it.
  memset(MY_TimeServers, 0, sizeof MY_TimeServers);
  if (const UINT8* t = o.slot[OPT_SLOT_TIME_SERVERS]) {
    int count = t[0] / 4;
    d.time_server_count = static_cast<UINT8>(std::min(count, NWX_MAX_TIME_SERVERS));
    for (int i = 0; i < std::min(count, NWX_KEPT_TIME_SERVERS); i++) {
      memcpy(&MY_TimeServers[i], t + 1 + 4 * i, 4);
      Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW Time Server address to: %s", text(MY_TimeServers[i]));
    }
  } else {
    d.time_server_count = 0;
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Missing TOD server address");
  }
  memset(MY_Dns, 0, sizeof MY_Dns);
  if (const UINT8* n = o.slot[OPT_SLOT_DNS]) {
    d.dns_count = static_cast<UINT32>(std::min(n[0] / 4, NWX_MAX_DNS));
    for (UINT32 i = 0; i < d.dns_count; i++) {
      memcpy(&MY_Dns[i], n + 1 + 4 * i, 4);
      Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting (*) GW DNS address to: %s", text(MY_Dns[i]));
    }
  } else {
    d.dns_count = 0;
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Missing DNS IP address");
  }
  UINT8 mac[6];
  ownMac(mac);
  // Keeps the OFFER's xid, which the parser has found equal to the DISCOVER's. The client does not
  // own the address yet, so ciaddr is 0 and the wanted address and the chosen server travel as
  // options 50 and 54.
  sendLength = dhcpc_build_request(DhcpMsgSend, mac, be32(DhcpMsgRecv + 4), 0, true, offered, MY_ServerInaddr);
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Sending DHCP-REQUEST");
  send_ifgateway();
  return DHCP_REQUESTING;
}

// Ten attempts run through the time-outs twice, at most about 2 * 124 = 248 s. After an ACK the
// first lease is applied and reported, an unchanged address is put back on if it had been taken
// off, and a changed one restarts the phone instead of being applied.
int DHCP_requesting() {
  if (!waitChkReXmitMsg(setWaitMsgType({DHCPACK, DHCPNAK}), 10)) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: No response to DHCP-REQUEST message. Move to IDLE state");
    return DHCP_INIT;
  }
  if (setDhcpInfo() == 0) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: DHCP-REQUEST-NAK received. Move to IDLE state");
    return DHCP_INIT;
  }
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Received DHCP-REQ-ACK");
  UINT32 address = field(DhcpMsgRecv, kYiaddr);
  MY_IP_Address = address;
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Setting GW IP address to: %s", text(address));
  if (!firstLeaseDone && address != 0) {
    applyLease(address);
    appliedAddress = address;
    firstLeaseDone = true;
    // Runs in the DHCP task, after the lease has been applied; the 1 marks the first
    // configuration.
    if (configCallback) configCallback(gw_network_data, 1);
  } else if (firstLeaseDone && address != appliedAddress) {
    KPLCD_Clear(0);
    KPLCD_XY_Set(0, 0);
    KPLCD_Display("IP Changed");
    printf("[DHCP] : Reboot because of change current ip\n");
    // Leaves the text on the display for three seconds before the reset.
    taskDelay(3 * rate());
    app_hw_reset();
    return DHCP_IDLE;
  } else if (firstLeaseDone && gw_network_data->address == 0) {
    // A new exchange (after a NAK or an expired lease) took the address off: the same lease
    // goes back on.
    applyLease(address);
  }
  // Has to follow applyLease, because bind refuses an address the host does not carry. Renewals
  // sent by unicast then leave with the leased address as their source.
  if (!dhcpMsgInit(address)) return DHCP_INIT;
  char file[NWX_BOOT_FILE_LEN];
  if (bootFileOf(file)) {
    memcpy(MY_BootFilename, file, sizeof MY_BootFilename);
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: ACK Setting (*) GW TFTP Boot file: %s", MY_BootFilename);
  } else {
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: ACK Missing TFTP Boot file name ");
  }
  return DHCP_BOUND;
}

// Sleeps until T1, less the time already gone since ReqSentTime: a T1 of 1800 with 5 s elapsed
// leaves 1795. A start message ends the sleep with 0 and so leads to a new exchange.
int DHCP_bound() {
  if (LeaseTime == kInfiniteLease) {
    // Nothing to renew: bound until a message sends the client back to init.
    Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Bound - infinite lease");
    return WaitForQueMsg(DHCP_INIT, kMsgStart);
  }
  int64_t elapsed = secondsSince(ReqSentTime);
  // Signed 64-bit values let the difference fall below zero without wrapping. The floor of 1 s
  // keeps a lease with a T1 of 0 from renewing without a pause.
  int64_t renewIn = std::max<int64_t>(1, static_cast<int64_t>(RenewTime) - elapsed);
  // Serves the trace alone; DHCP_renewing works out its own budget.
  int64_t rebindIn = std::min<int64_t>(static_cast<int64_t>(RebindTime) - elapsed, RenewTime);
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Bound - renew in %ld seconds, rebind in %ld seconds",
       static_cast<long>(renewIn), static_cast<long>(rebindIn));
  const ULONG due = tickGet() + static_cast<ULONG>(renewIn) * static_cast<ULONG>(rate());
  for (;;) {
    ULONG now = tickGet();
    if (now >= due) return DHCP_RENEWING;
    // A renewal beyond one timer run takes several.
    DhcpTimerMsg = kMsgRenew;
    XtmrStart(GeneralTimer, static_cast<UINT32>(std::min(due - now, kTimerChunk)), 0);
    // The renew message says that one timer run has ended; the clock at the top of the loop
    // decides whether T1 has come.
    if (WaitForQueMsg(DHCP_RENEWING, kMsgRenew) != DHCP_RENEWING) return 0;
  }
}

// Asks the leasing server alone, for T2 - T1 seconds: 3150 - 1800 = 1350 in a 3600 s lease with
// default times. The request is built once for all attempts, so a late reply to an earlier attempt
// still matches its xid.
int DHCP_renewing() {
  buildLeaseRequest();
  int64_t budget = static_cast<int64_t>(RebindTime) - static_cast<int64_t>(RenewTime);
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Renewing. Rebinding timeout is %ld", static_cast<long>(budget));
  int next = retryLease({"DHCPC: Send (renewing)", "DHCPC: Renewing received ACK response", "Renew",
                         "DHCPC: RENEWING: got DHCPNAK. Fall back to IDLE", false},
                        budget);
  if (next != kBudgetUsed) return next;
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: RENEWING: renew timer expired, Start REBINDING");
  return DHCP_REBINDING;
}

// Asks whichever server hears the broadcast, for the rest of the lease: 3600 - 3150 = 450 s with
// the same times. The socket moves to address 0 because one bound to a single address can miss
// replies sent to the broadcast address.
int DHCP_rebinding() {
  if (!dhcpMsgInit(0)) return DHCP_INIT;
  buildLeaseRequest();
  int64_t budget = static_cast<int64_t>(LeaseTime) - static_cast<int64_t>(RebindTime);
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: REBINDING timeout %ld", static_cast<long>(budget));
  int next = retryLease({"DHCPC: Send (rebinding)", "DHCPC: Rebinding received ACK response", "Rebind",
                         "DHCPC: REBINDING: got DHCPNAK. Fall back to IDLE", true},
                        budget);
  // Bound again: the socket goes back to the leased address.
  if (next == DHCP_BOUND) return dhcpMsgInit(MY_IP_Address) ? DHCP_BOUND : DHCP_INIT;
  if (next != kBudgetUsed) return next;
  Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: REBINDING, Was Reset or Lease time expired. Retry DISCOVER");
  ReqSentTime = 0;
  XtmrAbort(GeneralTimer);
  dhcpMsgInit(0);  // DHCP_restart
  return DHCP_INIT;
}

using StateFn = int (*)();
// Indexed by the state numbers, so the order here must follow their values.
constexpr StateFn Fsm[] = {DHCP_idle, DHCP_init, DHCP_selecting, DHCP_requesting, DHCP_bound, DHCP_renewing,
                           DHCP_rebinding};

// Runs a state function to its end and makes its answer the next state. Zero, negative numbers and
// numbers past the table become DHCP_INIT, so a state can answer 0 for "not what was awaited" and
// Fsm is not read out of bounds. dhcp_current_state gets a copy for use outside.
void DHCP_task(void*) {
  CurrState = DHCP_IDLE;
  for (;;) {
    int r = Fsm[CurrState]();
    int next = r;
    if (r == 0 || r == -1 || r < 0 || r >= static_cast<int>(std::size(Fsm))) {
      Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Going INIT_STATE");
      next = DHCP_INIT;
    }
    PrevState = CurrState;
    CurrState = next;
    dhcp_current_state = CurrState;
  }
}

}  // namespace

// ---- Interfaces ----

int dhcpc_init(int traceLevel) {
  // Answers 0 if the task or the timer cannot be created, else 1; a failure of the queue or of the
  // start message is only traced.
  Ssend = Srecv = -1;
  network_data_init();
  configCallback = onDhcpcEvConfig;
  dhcpc_spy_key = jz_spy_table_add_entry("DHCPC", static_cast<UINT32>(traceLevel), 0);
  UINT8 mac[6];
  hwu_get_mac_address(mac);
  srand(static_cast<unsigned>(tickGet()) ^ be32(mac + 2));  // two phones should not share transaction ids
  XtCreateParams tp{};
  kq_mcpy(tp.name, "DHCT");
  tp.priority = 10;
  tp.stackSize = 8192;
  if (XtCreate(&tp, DHCP_task, nullptr, &dhcp_tid) != XS_OK) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Error creating DHCP Client task");
    return 0;
  }
  // The order of creation is fixed by what each object needs: the queue takes the task's id to
  // signal its events to, and the timer takes the queue to post into.
  XqCreateParams qp{};
  kq_mcpy(qp.name, "DHCQ");
  qp.count = 80;
  qp.task = dhcp_tid;
  qp.events = kQueueEvents;
  qp.flags = 1;
  if (XqCreate(&qp, &DhcpMsgQ) != XS_OK) Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Error creating DHCP Client MSG Queue");
  if (XtmrCreate(0, DhcpMsgQ, &DhcpTimerMsg, &GeneralTimer) != XS_OK) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Error creating timer for DHCP Client");
    return 0;
  }
  printf("[BOOTMSG] DHCPC: DHCP Client Enabled and Initialized\n");
  if (!dhcpc_start()) Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Error to start dhcpc_start()");
  return 1;
}

// Answers 0 while there is no queue. States that poll the socket do not read the queue, so a start
// posted during an exchange lies there until the client next waits on it, usually in DHCP_bound.
int dhcpc_start() {
  if (!DhcpMsgQ || XqPost(DhcpMsgQ, const_cast<UINT32*>(&kStartWord)) != XS_OK) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: dhcpc_start(): XqPost Error!");
    return 0;
  }
  printf("[BOOTMSG] DHCPC: Activated\n");
  return 1;
}

// Answers 1 once the word is posted, 0 without a queue or when the post fails. WaitForQueMsg takes
// the word and goes on waiting.
int dhcpc_reset() {
  if (!DhcpMsgQ || XqPost(DhcpMsgQ, const_cast<UINT32*>(&kResetWord)) != XS_OK) {
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: gw_dhcpReset(): XqPost Error!");
    return 0;
  }
  return 1;
}
SHELL_FUNC(dhcpc_reset);

// DNS1 and DNS2 are set as far as addresses came; with none, the environment keeps its entries.
// dhcp_success is set before app_completed_network_config, so code called from there already sees
// it.
void onDhcpcEvConfig(const NetworkData* data, int first) {
  printf("[onDhcpcEvConfig]\n");
  if (data && data->dns_count >= 1) sys_setenv("DNS1", nwx_inet_ntoa(data->dns[0]));
  if (data && data->dns_count >= 2) sys_setenv("DNS2", nwx_inet_ntoa(data->dns[1]));
  if (first) {
    dhcp_success = 1;
    app_completed_network_config();
  } else {
    cm_send_to_network_message(NETWORK_EVENT_IP_CHANGED, 0, 0, nullptr);
  }
}

// Gives T2 in seconds both as the result and through rebind, which may be null.
UINT32 gw_dhcpGetRebindTime(UINT32* rebind) {
  if (rebind) *rebind = RebindTime;
  return RebindTime;
}
SHELL_FUNC(gw_dhcpGetRebindTime);

UINT32 get_NumOfDnsAddr() { return gw_network_data->dns_count; }
SHELL_FUNC(get_NumOfDnsAddr);

// Writes the xid, ciaddr and the options into a buffer the caller has prepared; the other fixed
// fields and the cookie keep their contents. Both addresses are copied byte by byte and so must be
// in network order. The answer is 255 with or without a buffer, not a length.
int mkDhcpReleaseMsg(UINT32 server, UINT32 address, UINT8* message) {
  if (!message) return 255;
  put_be32(message + 4, static_cast<UINT32>(rand()));
  memcpy(message + 12, &address, 4);
  int at = DHCP_OPTIONS_AT;
  message[at++] = 53;
  message[at++] = 1;
  message[at++] = DHCPRELEASE;
  message[at++] = 54;
  message[at++] = 4;
  memcpy(message + at, &server, 4);
  at += 4;
  message[at] = 255;
  return 255;
}

void DHCP_set_Ethernet_route() {
  auto tryRouter = [](UINT32 router) {
    char gw[NWX_DOTTED_LEN];
    nwx_inet_ntoa_b(router, gw);
    if (mRouteAdd("0.0.0.0", gw, 0, 0, 0) == OK) {
      Xspy(dhcpc_spy_key, SPY_LEVEL_EVENT, "DHCPC: Added router %s for destination %s.", gw, "0.0.0.0");
      mRouteDelete("0.0.0.0", 0xFF000000, 0, 0);
      return true;
    }
    Xspy(dhcpc_spy_key, SPY_LEVEL_MINOR, "DHCPC: Unable to Add router %s for destination %s.", gw, "0.0.0.0");
    return false;
  };
  for (int i = 0; i < NumOfRouters; i++)
    if (tryRouter(MY_Routers[i])) return;
  // Worked out in host order, so that the 1 lands in the last byte of the address.
  UINT32 first = nwx_htonl((nwx_ntohl(MY_Routers[0]) & nwx_ntohl(MY_SubnetMask)) | 1);
  tryRouter(first);
}
SHELL_FUNC(DHCP_set_Ethernet_route);

// Takes away the default route, then the route of the phone's own network, and empties the ARP
// cache so that old neighbour entries are not used again. It has to run while gw_network_data
// still holds the address, as the network is derived from it.
void DHCP_reset_Ethernet_route() {
  if (gw_network_data->address == 0) return;
  mRouteDelete("0.0.0.0", 0, 0, 0);
  char net[NWX_DOTTED_LEN];
  nwx_inet_ntoa_b(gw_network_data->address & gw_network_data->subnet_mask, net);
  mRouteDelete(net, static_cast<long>(nwx_ntohl(gw_network_data->subnet_mask)), 0, 0);
  arpFlush();
}
SHELL_FUNC(DHCP_reset_Ethernet_route);

void updateDhcpTime(INT32 delta) {
  timeCorrection = static_cast<UINT32>(delta);
  timeCorrected = true;
}

// Lease, T1 and T2 in seconds; zeros until a reply has set them.
DhcpcTimes dhcpc_times() { return {LeaseTime, RenewTime, RebindTime}; }

// Returns to the state before dhcpc_init. The socket is closed, but the task, queue and timer are
// merely forgotten, not deleted.
void dhcpc_reset_ram() {
  if (Ssend >= 0) close(Ssend);
  Ssend = Srecv = -1;
  dhcp_tid = nullptr;
  DhcpMsgQ = nullptr;
  GeneralTimer = nullptr;
  CurrState = PrevState = DHCP_IDLE;
  dhcp_current_state = DHCP_IDLE;
  MY_IP_Address = MY_SubnetMask = MY_ServerInaddr = MY_TftpServer = 0;
  NumOfRouters = 0;
  LeaseTime = RenewTime = RebindTime = 0;
  ReqSentTime = 0;
  appliedAddress = 0;
  firstLeaseDone = false;
  timeoutStep = 0;
  configCallback = nullptr;
  dhcp_success = 0;
}
