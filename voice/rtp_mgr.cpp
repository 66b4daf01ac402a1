// The RTP session manager: the ring of session requests, the three session slots with their
// sockets and receive tasks, start, stop in its four modes and the change of direction, the BYE
// and the statistics request at close, and the start-up of the transmit relay.
#include "rtp_mgr.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "dsp_msg.h"
#include "kp_api.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "logLib.h"
#include "qos_api.h"
#include "sysLib.h"
#include "shellFunc.h"
#include "taskLib.h"

// Opens, changes and closes the relay's sessions on request. rtp_manager_control takes the session
// lock, files the request in the ring and hands it to the start, stop or change step. A start
// binds the sockets, spawns the receive and RTCP tasks and arms the report timer; rtp_close ends
// the tasks and the timer before it closes the sockets. The RTCP code shares manager_info and goes
// by a slot's active flag. initRTPTask has to run first, since it creates the locks and marks the
// slots' sockets as closed.
RtpCtrlMsg rtp_ctrl_msg[RTP_CTRL_RING];
RtpSlot manager_info[RTP_MAX_SESSIONS];
int g_RTP_index = 0;
int g_RTCP_index = 0;
int media_rtp_status = 0;
long g_generateRTCPpacket_timer_id = 0;

int g_sec_servs = 0;
int g_srtp_start = 0;
srtp_t g_tx_session = nullptr;
srtp_t g_rx_session = nullptr;
SEM_ID g_semMutex_tx = nullptr;
SEM_ID g_semMutex_rx = nullptr;
int g_srtp_locks_held = 0;
int g_srtp_tx_replay_logged = 0;

// Sends all of a datagram, the rest again after a partial send, a tick apart; false on an error.
bool rtp_send_whole(int fd, const UINT8* data, int length, const struct sockaddr_in& to) {
  int sent = 0;
  while (sent < length) {
    ssize_t n = sendto(fd, data + sent, static_cast<size_t>(length - sent), 0,
                       reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
    if (n < 0) return false;
    sent += static_cast<int>(n);
    if (sent < length) taskDelay(1);
  }
  return true;
}

namespace {

constexpr int kTxPriority = 4;
// In VxWorks a lower number is the higher priority, so receiving goes ahead of the transmit relay
// and RTCP.
constexpr int kRxPriority = 3;
constexpr int kRtcpPriority = 4;
constexpr int kTxStack = 16384;
constexpr int kRxStack = 16384;
constexpr int kRtcpStack = 4096;
constexpr int kLockWaitTicks = 50;  // the longest a close waits for a receive task to leave its lock

int rtp_ctrl_index = 0;
int tx_task_id = 0;

// Session requests come from several tasks (the keyphone tasks, the console); one at a time, and
// the media session's start, which stops first, takes it again inside.
SEM_ID session_lock = nullptr;
// The semaphore is a plain binary one, so the holder's task id and a depth let the holder take it
// twice: without them the media session's start would block on itself.
int session_owner = 0;
int session_depth = 0;

UINT32 rtp_key() { return main_mcb.rtp_spy_key; }

// Task entries take their argument as the first of the spawn's words.
long rx_entry(long slot) {
  rtp_rx_task(static_cast<int>(slot));
  return 0;
}
long rtcp_entry(long slot) {
  rtcp_rx_task(static_cast<int>(slot));
  return 0;
}
FUNCPTR entry(long (*fn)(long)) { return reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(fn)); }

struct sockaddr_in port_plus_one(struct sockaddr_in a) {
  // Added in host order, so 5004 becomes 5005; 65535 wraps to 0.
  a.sin_port = htons(static_cast<UINT16>(ntohs(a.sin_port) + 1));
  return a;
}

bool same_destination(const struct sockaddr_in& a, const struct sockaddr_in& b) {
  // Both sides are in network order and compared as stored. Only address and port count; tcid and
  // mode do not.
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A UDP socket bound to `at` (with the TOS byte when `tos` is not negative); the failures are
// traced with the function's name.
int make_socket(const char* name, int slot, INT32* fd, const struct sockaddr_in& at, int tos) {
  *fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (*fd < 0) {
    Xspy(rtp_key(), 3, "%s : socket error for manager_info_index(%d)", name, slot);
    return 0;
  }
  if (tos >= 0) setsockopt(*fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  if (bind(*fd, reinterpret_cast<const struct sockaddr*>(&at), sizeof at) < 0) {
    // The descriptor becomes -1 after the close, so that close_sockets does not close the same
    // number again when it may belong to another socket.
    close(*fd);
    *fd = -1;
    Xspy(rtp_key(), 3, "%s : binding error for manager_info_index(%d)", name, slot);
    return 0;
  }
  return 1;
}

int make_socket_for_rtp(int slot) {
  RtpSlot& s = manager_info[slot];
  int tos = kp_get_tos();
  // The phone's own TOS wins; the value in main_mcb is used only when that is 0 and the protocol
  // is 1.
  if (tos == 0 && kp_get_current_protocol() == 1) tos = main_mcb.tos_value;
  printf("make_socket_for_rtp, kp_mcb.tos = %d, tos value = %d\n", kp_get_tos(), tos);
  if (!make_socket("make_socket_for_rtp", slot, &s.rtp_fd, s.request.local_rtp, tos)) return 0;
  g_RTP_index = slot;
  media_rtp_status = 1;
  return 1;
}

int make_socket_for_rtcp(int slot) {
  RtpSlot& s = manager_info[slot];
  if (!make_socket("make_socket_for_rtcp", slot, &s.rtcp_fd, s.request.local_rtcp, -1)) return 0;
  g_RTCP_index = slot;
  return 1;
}

void close_sockets(RtpSlot& s) {
  if (s.rtp_fd >= 0) close(s.rtp_fd);
  if (s.rtcp_fd >= 0) close(s.rtcp_fd);
  s.rtp_fd = s.rtcp_fd = -1;
}

// Ends a slot's receive task, never while it may hold the receive lock.
void end_rx_task(RtpSlot& s) {
  if (s.rx_task == 0) return;
  if (taskIdVerify(s.rx_task) == OK) {
    // Deleting the task inside the lock would leave the binary semaphore taken for good, and the
    // next session's receive relay and the media session would wait on it.
    for (int waited = 0; s.rx_in_lock && waited < kLockWaitTicks; ++waited) taskDelay(1);
    taskDelete(s.rx_task);
  }
  s.rx_task = 0;
  s.rx_in_lock = 0;
}

bool rtp_open(int slot) {
  RtpSlot& s = manager_info[slot];
  dsp_tone_off(0);
  char name[16];
  snprintf(name, sizeof name, "tRTPRX%d", slot);
  // Cleared before the spawn, since the new task may run at once and set it itself.
  s.rx_in_lock = 0;
  s.rx_task = taskSpawn(name, kRxPriority, 0, kRxStack, entry(rx_entry), slot);
  if (s.rx_task == ERROR || s.rx_task == 0) {
    // A slot without its receive task is given up whole: no socket or flag of it stays behind.
    s.rx_task = 0;
    Xspy(rtp_key(), 3, "RTP:rtp_open()-error in create rx task");
    close_sockets(s);
    s.active = 0;
    media_rtp_status = 0;
    return false;
  }
  s.active = 1;
  snprintf(name, sizeof name, "rtcp%d", slot);
  s.rtcp_task = taskSpawn(name, kRtcpPriority, 0, kRtcpStack, entry(rtcp_entry), slot);
  // A session without its RTCP task still carries media; it sends no timed reports and reads none
  // from the far end.
  if (s.rtcp_task == ERROR) {
    s.rtcp_task = 0;
    Xspy(rtp_key(), 3, "RTP:rtcp_open()-error in create rx task");
  }
  // The template and the report state are renewed before the timer is armed, so the call's first
  // report does not use the last call's figures. The relay is woken last, when the slot is active.
  initRTCPReportSR();
  rtcp_session_reset();
  g_generateRTCPpacket_timer_id = open_generateRTCPpacket_timer(RTP_RTCP_PERIOD_MS);
  rtp_tx_wake();
  return true;
}

void rtp_close(int slot) {
  RtpSlot& s = manager_info[slot];
  s.active = 0;  // the relays test it before they use the slot
  // Both tasks end before the sockets close, or they could go on using a descriptor number already
  // given to something else.
  end_rx_task(s);
  if (s.rtcp_task != 0) {
    if (taskIdVerify(s.rtcp_task) == OK) taskDelete(s.rtcp_task);
    s.rtcp_task = 0;
  }
  if (g_generateRTCPpacket_timer_id != 0) {
    close_generateRTCPpacket_timer(g_generateRTCPpacket_timer_id);
    g_generateRTCPpacket_timer_id = 0;
  }
  // The BYE needs the RTCP socket still open and takes its SSRC from the sender report's template.
  // Without an RTCP socket the send fails and only the message comes.
  makeRTCPReportBYE();
  if (!rtp_send_whole(s.rtcp_fd, zvh_rtcp_bye, RTCP_BYE_LEN, s.request.remote_rtcp)) printf("Error in sending rtcp(bye)\n");
  dsp_stats_req(0, 2, 0, 1);
  close_sockets(s);
  media_rtp_status = 0;
}

void fill_request(RtpCtrlMsg* m, int command, int tcid, struct sockaddr_in local_rtp, struct sockaddr_in remote_rtp,
                  int packet_time, int direction, int rtp_mode) {
  memset(m, 0, sizeof *m);
  m->command = static_cast<UINT32>(command);
  // Cut to 8 bits here for every command, so a stop or change is compared with the same form a
  // start stored: 0x102 is kept as 2.
  m->tcid = static_cast<UINT8>(tcid);
  m->local_rtp = local_rtp;
  m->remote_rtp = remote_rtp;
  m->local_rtcp = port_plus_one(local_rtp);
  m->remote_rtcp = port_plus_one(remote_rtp);
  m->packet_time = static_cast<UINT32>(packet_time);
  m->direction = static_cast<UINT32>(direction);
  m->rtp_mode = static_cast<UINT32>(rtp_mode);
}

// A start to a new far end replaces whatever runs: all active sessions are closed before the new
// one opens. A start to the same far end leaves the session as it is, and a new direction or
// packet time in it is not taken over.
int start_session(const RtpCtrlMsg& m) {
  int running = -1;
  for (int i = 0; i < RTP_MAX_SESSIONS && running < 0; ++i)
    if (manager_info[i].active) running = i;
  if (running >= 0) {
    printf("Now RTP Running... ");
    if (same_destination(manager_info[running].request.remote_rtp, m.remote_rtp)) {
      printf("### Same Network Information\n");
      return 0;
    }
    printf("### Other Network Information....\n");
    printf("### Close All RTP\n");
    for (int i = 0; i < RTP_MAX_SESSIONS; ++i)
      if (manager_info[i].active) rtp_close(i);
  }
  int slot = 0;
  while (slot < RTP_MAX_SESSIONS && manager_info[slot].active) ++slot;
  if (slot == RTP_MAX_SESSIONS) return 1;
  RtpSlot& s = manager_info[slot];
  s.request = m;  // the sockets bind to its addresses
  s.rtp_fd = s.rtcp_fd = -1;
  // A session that cannot run is a failure the caller sees, not a start.
  if (!make_socket_for_rtp(slot)) return -1;
  make_socket_for_rtcp(slot);
  // In mode 1 tcid 0 gives 2 and any other tcid gives 1; in the other modes it is tcid plus 1, so
  // 0 gives 1.
  s.lc = m.rtp_mode == 1 ? (m.tcid != 0 ? 1 : 2) : static_cast<int>(m.tcid) + 1;
  return rtp_open(slot) ? 1 : -1;
}

void stop_sessions(const RtpCtrlMsg& m) {
  for (int i = 0; i < RTP_MAX_SESSIONS; ++i) {
    RtpSlot& s = manager_info[i];
    if (!s.active || s.request.tcid != m.tcid) continue;
    switch (m.rtp_mode) {
      case 0:
        // A zero address stands for any far end. Only the first match is closed.
        if (m.remote_rtp.sin_addr.s_addr == 0 || same_destination(s.request.remote_rtp, m.remote_rtp)) {
          rtp_close(i);
          return;
        }
        break;
      case 1:
        if (s.lc == 2) {
          rtp_close(i);
          return;
        }
        break;
      case 2:
        // The slot on channel word 2 is not closed but moved to 1 and goes on running; the tcid's
        // other slots are closed.
        if (s.lc == 2)
          s.lc = 1;
        else
          rtp_close(i);
        break;
      case 3:
        rtp_close(i);
        break;
      default:
        return;
    }
  }
}

}  // namespace

void rtp_session_lock() {
  if (session_lock == nullptr) session_lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
  const int me = taskIdSelf();
  // Only the holder can find its own id here, so the test works without the semaphore.
  if (session_depth > 0 && session_owner == me) {
    ++session_depth;
    return;
  }
  semTake(session_lock, WAIT_FOREVER);
  session_owner = me;
  session_depth = 1;
}

void rtp_session_unlock() {
  if (--session_depth > 0) return;
  // The owner is cleared before the give, because a waiting task may run at once and write its own
  // id.
  session_owner = 0;
  semGive(session_lock);
}

void rtp_reset_ram() {
  // Forgotten, not deleted. A null g_semMutex_tx is what makes initRTPTask run its first-call part
  // again.
  g_semMutex_tx = g_semMutex_rx = nullptr;
  session_lock = nullptr;
  session_depth = 0;
  tx_task_id = 0;
  rtp_tx_wake_reset();
}

int initRTPTask() {
  // The first call: the locks do not exist yet.
  if (g_semMutex_tx == nullptr) {
    for (RtpSlot& s : manager_info) {
      s.active = 0;
      // Zero is a valid descriptor, so unused slots must hold -1 or a close would hit descriptor
      // 0.
      s.rtp_fd = s.rtcp_fd = -1;
    }
    int status = srtp_init();
    if (status != 0)
      logMsg("srtp_init(): Error!-> err code: %d\n", status);
    else
      logMsg("srtp_init(): Success\n");
    logMsg("Tx/RX semaphore initialization\n");
    g_semMutex_tx = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    g_semMutex_rx = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    g_srtp_locks_held = 0;
    session_lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    session_depth = 0;
    rtp_tx_wake_init();
  } else {
    logMsg("srtp_init() is already called \n");
  }
  tx_task_id = taskSpawn("tKQV_RTPT", kTxPriority, 0, kTxStack, reinterpret_cast<FUNCPTR>(rtp_tx_task));
  // The SR template comes first, because the BYE copies its SSRC from it.
  initRTCPReportSR();
  makeRTCPReportBYE();
  return tx_task_id != ERROR && tx_task_id != 0 ? 1 : 0;
}

int rtp_manager_control(int command, int tcid, struct sockaddr_in local_rtp, struct sockaddr_in remote_rtp,
                        int packet_time, int direction, int rtp_mode) {
  rtp_session_lock();
  // The entry is filled under the lock and used again ten requests later, so a start copies it
  // into its slot.
  RtpCtrlMsg& m = rtp_ctrl_msg[rtp_ctrl_index];
  rtp_ctrl_index = (rtp_ctrl_index + 1) % RTP_CTRL_RING;
  fill_request(&m, command, tcid, local_rtp, remote_rtp, packet_time, direction, rtp_mode);
  int result = 1;
  switch (command) {
    case RTP_CMD_START:
      result = start_session(m);
      break;
    case RTP_CMD_STOP:
      stop_sessions(m);
      break;
    case RTP_CMD_CHANGE:
      for (RtpSlot& s : manager_info)
        if (s.active && s.request.tcid == m.tcid) s.request.direction = m.direction;
      break;
    default:
      break;
  }
  rtp_session_unlock();
  return result;
}

int get_rtp_status() { return media_rtp_status; }
void set_rtp_status(int status) { media_rtp_status = status; }
int get_rtp_fd() { return manager_info[g_RTP_index].rtp_fd; }

void rtpc() {
  for (int i = 0; i < RTP_MAX_SESSIONS; ++i) {
    // A stopped slot still shows its last request, as a close leaves the request in place.
    const RtpSlot& s = manager_info[i];
    Xspy(rtp_key(), 2, "RTP index = %d(TCID:%d, LC:%d, TX/RX:%02x) Status = %s", i, static_cast<int>(s.request.tcid),
         s.lc, static_cast<unsigned>(s.request.direction), s.active ? "Run" : "Stop");
  }
  const RtpRelayStats& r = rtp_relay_stats;
  printf("RTP relay tx: sent=%lu no_slot=%lu protect_fail=%lu no_session=%lu send_error=%lu bad_length=%lu\n", r.tx_sent,
         r.tx_no_slot, r.tx_protect_fail, r.tx_no_session, r.tx_send_error, r.tx_bad_length);
  printf("RTP relay rx: delivered=%lu foreign=%lu auth_fail=%lu replay=%lu unprotect_fail=%lu no_session=%lu "
         "fifo_fail=%lu dsp_down=%lu\n",
         r.rx_delivered, r.rx_foreign, r.rx_auth_fail, r.rx_replay, r.rx_unprotect_fail, r.rx_no_session, r.rx_fifo_fail,
         r.rx_dsp_down);
}

void show_current_info(const RtpCtrlMsg* request, int command) {
  UINT32 key = rtp_key();
  Xspy(key, 2, "--------------------------------------");
  // A command other than start and stop is titled as a change.
  Xspy(key, 2, "%s", command == RTP_CMD_START  ? " [START RTP]"
                     : command == RTP_CMD_STOP ? " [STOP RTP]"
                                               : " [CHANGE RTP]");
  char local[INET_ADDRSTRLEN], remote[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &request->local_rtp.sin_addr, local, sizeof local);
  inet_ntop(AF_INET, &request->remote_rtp.sin_addr, remote, sizeof remote);
  Xspy(key, 1, " Local  Addr = %s, Port = %d", local, ntohs(request->local_rtp.sin_port));
  Xspy(key, 1, " Remote Addr = %s, Port = %d", remote, ntohs(request->remote_rtp.sin_port));
  Xspy(key, 1, " TCID = %d, RTP MODE    = %d", static_cast<int>(request->tcid), static_cast<int>(request->rtp_mode));
  static const char* const names[] = {"inactive", "sendrecv", "sendonly", "recvonly"};
  UINT32 d = request->direction;
  Xspy(key, 1, " Direction = %s             ", d >= 1 && d <= 4 ? names[d - 1] : "default-sendrecv");
  Xspy(key, 1, " --------------------------------------\n");
}

SHELL_FUNC(rtpc);
