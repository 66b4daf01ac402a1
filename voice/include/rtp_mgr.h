// RTP session manager and media relay: up to three sessions relaying the DSP's RTP packets
// between the DSP's voice FIFOs and UDP, with SRTP when the media session switches it on.
#pragma once
#include <netinet/in.h>

#include "semLib.h"
#include "srtp_lib.h"
#include "vxWorks.h"

// Commands of a session request.
enum : int { RTP_CMD_START = 0x20, RTP_CMD_STOP = 0x21, RTP_CMD_CHANGE = 0x22 };
// Direction bits.
enum : int { RTP_DIR_RECV = 0x01, RTP_DIR_SEND = 0x10 };

constexpr int RTP_MAX_SESSIONS = 3;
constexpr int RTP_CTRL_RING = 10;
constexpr int RTP_TX_BUFFER = 1024;       // one read of the DSP-to-host voice FIFO
constexpr int RTP_SRTP_BUFFER = 1036;     // a packet and its SRTP trailer
constexpr int RTP_RX_DATAGRAM = 512;      // one received datagram
constexpr int RTP_FIFO_HEADER = 4;        // length word, channel word
constexpr UINT16 RTP_TO_DSP_CHANNEL = 0x7800;
constexpr int RTP_FIFO_WRITE_ATTEMPTS = 102;
constexpr int RTP_RTCP_PERIOD_MS = 5000;

// One session request.
struct RtpCtrlMsg {
  UINT32 command;
  UINT32 tcid;
  struct sockaddr_in local_rtp;
  struct sockaddr_in remote_rtp;
  struct sockaddr_in local_rtcp;   // local_rtp, port plus 1
  struct sockaddr_in remote_rtcp;  // remote_rtp, port plus 1
  UINT32 packet_time;
  UINT32 direction;
  UINT32 rtp_mode;
};

// One session slot.
struct RtpSlot {
  RtpCtrlMsg request;   // the start request that opened it (its direction can change later)
  INT32 rtp_fd;
  INT32 lc;             // the channel word of the slot's media in the FIFO headers
  INT32 rx_task;
  INT32 active;
  INT32 rtcp_fd;
  INT32 rtcp_task;
  // The receive task sets this from before it takes the receive lock until it has given it, so
  // the close never deletes it while it may hold the lock.
  volatile INT32 rx_in_lock;
};

extern RtpCtrlMsg rtp_ctrl_msg[RTP_CTRL_RING];
extern RtpSlot manager_info[RTP_MAX_SESSIONS];
extern int g_RTP_index;
extern int g_RTCP_index;
extern int media_rtp_status;
extern long g_generateRTCPpacket_timer_id;

// SRTP state shared with the media session. The relay takes g_semMutex_tx around each protect
// and g_semMutex_rx around each unprotect; the media session holds both while it replaces the
// sessions. A null session with g_srtp_start set is a protected call without a session: the
// relay then neither sends nor takes in anything.
extern int g_sec_servs;
extern int g_srtp_start;
extern srtp_t g_tx_session;
extern srtp_t g_rx_session;
extern SEM_ID g_semMutex_tx;
extern SEM_ID g_semMutex_rx;
// 1 while the media session holds both locks (from a stop until new sessions exist).
extern int g_srtp_locks_held;
// Once-flag of the transmit relay's status-9 message, cleared by the media stop.
extern int g_srtp_tx_replay_logged;

// What the relay did with the packets it saw, since start-up (rtp_relay_stats_clear resets).
struct RtpRelayStats {
  unsigned long tx_sent;          // packets sent to a session's far end
  unsigned long tx_no_slot;       // packets from the DSP on a channel without a sending slot
  unsigned long tx_protect_fail;  // not sent: srtp_protect failed
  unsigned long tx_no_session;    // not sent: a protected call without a session
  unsigned long tx_send_error;
  unsigned long tx_bad_length;    // FIFO reads whose walk ended on a packet length that cannot be
  unsigned long rx_delivered;     // datagrams written into the DSP
  unsigned long rx_foreign;       // dropped: not from the session's far end
  unsigned long rx_auth_fail;     // dropped: srtp_unprotect found a forged or damaged packet
  unsigned long rx_replay;        // dropped: srtp_unprotect found a replay
  unsigned long rx_unprotect_fail;  // dropped: any other srtp_unprotect failure
  unsigned long rx_no_session;    // dropped: a protected call without a session
  unsigned long rx_fifo_fail;     // dropped: the DSP's voice FIFO stayed full
  unsigned long rx_dsp_down;      // dropped: the DSP was out of service (restarting)
};
extern RtpRelayStats rtp_relay_stats;
void rtp_relay_stats_clear();

// Start-up (ROOT): the slots, srtp_init and the two locks once, the transmit task "tKQV_RTPT",
// the RTCP templates. 1 when the task runs.
int initRTPTask();
// A session request (addresses by value); 1, or 0 when a start finds the same destination
// running, or -1 when a start could not open its session (no RTP socket, no receive task).
// Calls from different tasks are serialised.
int rtp_manager_control(int command, int tcid, struct sockaddr_in local_rtp, struct sockaddr_in remote_rtp,
                        int packet_time, int direction, int rtp_mode);
// Serialises session requests and the media session's start and stop across tasks; the holder
// may take it again.
void rtp_session_lock();
void rtp_session_unlock();
// Wakes the transmit relay at once (a session opened); it polls every tick while a session runs.
void rtp_tx_wake_init();
void rtp_tx_wake();
void rtp_tx_wake_reset();
// Forgets the locks and the wake-up of an earlier boot, so the next initRTPTask makes them anew
// (tests that boot the system again in one process).
void rtp_reset_ram();
// 1 from a successful RTP socket until any session slot closes.
int get_rtp_status();
void set_rtp_status(int status);
// The RTP socket of the current session slot.
int get_rtp_fd();
// Sends all of a datagram, the rest again after a partial send, a tick apart; false on an error.
bool rtp_send_whole(int fd, const UINT8* data, int length, const struct sockaddr_in& to);

// The voice FIFOs, used only while the DSP is in service. The read takes whole packets only, at most RTP_TX_BUFFER bytes, and answers
// their bytes (0 when empty); a FIFO whose next packet has a length that cannot be is emptied.
// The write answers 1 when the data was written, 0 when the FIFO was not empty.
int dsp_read_rtp_from_fifo(UINT8* buffer);
int dsp_write_rtp_to_fifo(const UINT8* data, int length);

// The relay's SRTP steps, per packet: srtp_protect under g_semMutex_tx and srtp_unprotect under
// g_semMutex_rx, in place, the length updated. False when the packet must not go on: the library
// refused it (counted and logged), or there is no session or its lock is taken (counted).
bool rtp_relay_protect(UINT8* packet, int* length);
bool rtp_relay_unprotect(RtpSlot& slot, UINT8* packet, int* length);
// One pass of the transmit relay, and of slot's receive relay (the tasks repeat them).
void rtp_manager_tx_polling();
void rtp_manager_rx_polling(int slot);
// Task entries.
void rtp_tx_task();
void rtp_rx_task(int slot);

// Console: the slots (trace) and the relay's counters (console).
void rtpc();
void show_current_info(const RtpCtrlMsg* request, int command);
