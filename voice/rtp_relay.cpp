// The media relay: the DSP's voice FIFOs, the transmit task "tKQV_RTPT" that sends every packet
// the DSP builds to the far end of the slot that owns its channel, and the per-slot receive
// tasks that hand each datagram from the far end to the DSP, with SRTP when it is on.
//
// A protected call never goes out or comes in in the clear: a packet is sent only after
// srtp_protect succeeded and reaches the DSP only after srtp_unprotect succeeded. The relay never
// waits for a session lock: a lock that is taken means the media session is replacing the
// sessions, and the packet is dropped.
#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "byte_order.h"
#include "dsp_api.h"
#include "dsp_hpi.h"
#include "dsp_msg.h"
#include "dsp_loader.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "logLib.h"
#include "rtp_mgr.h"
#include "sysLib.h"
#include "taskLib.h"

RtpRelayStats rtp_relay_stats;

namespace {

constexpr int kIdleTicks = 50;       // the transmit task's pause while no session runs (100 ms)
constexpr int kLinkDownTicks = 50;
constexpr int kRxPauseTicks = 2;
constexpr int kBusyWait = 1000;

SEM_ID tx_wake = nullptr;

bool fifo_usable(UINT16 index) { return index < HPI_MAX_FIFOS && hpi_desc.fifo[index].size != 0; }

volatile int busy_sink = 0;
void busy_wait() {
  for (int i = 0; i < kBusyWait; ++i) busy_sink = i;
}

// The first slot that sends on the DSP channel word, or null.
RtpSlot* sending_slot(int channel) {
  for (RtpSlot& s : manager_info)
    if (s.active && s.lc == channel && (s.request.direction & RTP_DIR_SEND)) return &s;
  return nullptr;
}

bool protected_call() { return g_srtp_start != 0 || g_sec_servs != 0; }

}  // namespace

bool rtp_relay_protect(UINT8* packet, int* length) {
  if (semTake(g_semMutex_tx, NO_WAIT) != OK) {
    rtp_relay_stats.tx_no_session++;
    return false;
  }
  int status = -1;
  if (g_srtp_start != 0 && g_tx_session != nullptr) status = srtp_protect(g_tx_session, packet, length);
  semGive(g_semMutex_tx);
  if (status < 0) {
    rtp_relay_stats.tx_no_session++;
    return false;
  }
  if (status == srtp_err_status_replay_fail) {
    if (!g_srtp_tx_replay_logged) logMsg("##rtp_manager_tx_polling - srtp_protect err status:%d\n", status);
    g_srtp_tx_replay_logged = 1;
  } else if (status != 0) {
    logMsg("tx_polling->srtp_protect err status:%d\n", status);
  }
  if (status != 0) rtp_relay_stats.tx_protect_fail++;
  return status == 0;
}

namespace {

void relay_to_network(int channel, const UINT8* rtp, int length) {
  RtpSlot* s = sending_slot(channel);
  if (s == nullptr) {
    rtp_relay_stats.tx_no_slot++;
    return;
  }
  alignas(16) UINT8 work[RTP_SRTP_BUFFER];
  const UINT8* out = rtp;
  if (protected_call()) {
    if (length > RTP_TX_BUFFER) return;
    memcpy(work, rtp, static_cast<size_t>(length));
    if (!rtp_relay_protect(work, &length)) return;
    out = work;
  }
  int sent = 0;
  while (sent < length) {
    ssize_t n = sendto(s->rtp_fd, out + sent, static_cast<size_t>(length - sent), 0,
                       reinterpret_cast<const struct sockaddr*>(&s->request.remote_rtp), sizeof(struct sockaddr_in));
    if (n < 0) {
      printf("Error in sending rtp data\n");
      rtp_relay_stats.tx_send_error++;
      return;
    }
    sent += static_cast<int>(n);
    if (sent < length) taskDelay(1);
  }
  rtp_relay_stats.tx_sent++;
}

bool any_active() {
  for (const RtpSlot& s : manager_info)
    if (s.active) return true;
  return false;
}

}  // namespace

bool rtp_relay_unprotect(RtpSlot& s, UINT8* packet, int* length) {
  s.rx_in_lock = 1;
  if (semTake(g_semMutex_rx, NO_WAIT) != OK) {
    s.rx_in_lock = 0;
    rtp_relay_stats.rx_no_session++;
    return false;
  }
  int status = -1;
  if (g_srtp_start != 0 && g_rx_session != nullptr) status = srtp_unprotect(g_rx_session, packet, length);
  semGive(g_semMutex_rx);
  s.rx_in_lock = 0;
  if (status < 0) {
    rtp_relay_stats.rx_no_session++;
    return false;
  }
  if (status == 0) return true;
  logMsg("rtp_manager_rx_polling - srtp_unprotect err status:%d\n", status);
  if (status == srtp_err_status_auth_fail)
    rtp_relay_stats.rx_auth_fail++;
  else if (status == srtp_err_status_replay_fail || status == srtp_err_status_replay_old)
    rtp_relay_stats.rx_replay++;
  else
    rtp_relay_stats.rx_unprotect_fail++;
  return false;
}

void rtp_relay_stats_clear() { rtp_relay_stats = RtpRelayStats{}; }

void rtp_tx_wake_init() { tx_wake = semBCreate(SEM_Q_FIFO, SEM_EMPTY); }
void rtp_tx_wake_reset() { tx_wake = nullptr; }

void rtp_tx_wake() {
  if (tx_wake != nullptr) semGive(tx_wake);
}

int dsp_read_rtp_from_fifo(UINT8* buffer) {
  if (!dsp_is_in_service() || !fifo_usable(dsp2host_fifo_vfd)) return 0;
  HpiFifoRecord& f = hpi_desc.fifo[dsp2host_fifo_vfd];
  int available = 0;
  const int take = dsp_fifo_peek(f, buffer, &available);
  if (take <= 0) return 0;
  // Whole packets only; a packet cut by the buffer's end waits for the next read, and a length
  // that no packet can have ends the walk: the rest of the FIFO cannot be parsed and is dropped.
  int used = 0;
  bool garbage = false;
  while (take - used >= RTP_FIFO_HEADER) {
    const int length = be16(buffer + used);
    const int step = (length + 3) & ~3;
    if (length < RTP_FIFO_HEADER || step > RTP_TX_BUFFER || (step > take - used && take == available)) {
      garbage = true;
      break;
    }
    if (step > take - used) break;
    used += step;
  }
  if (garbage) rtp_relay_stats.tx_bad_length++;
  dsp_fifo_consume(f, garbage ? available : used);
  return used;
}

int dsp_write_rtp_to_fifo(const UINT8* data, int length) {
  if (!dsp_is_in_service() || !fifo_usable(host2dsp_fifo_vfd)) return 0;
  return dsp_fifo_write(hpi_desc.fifo[host2dsp_fifo_vfd], data, length);
}

void rtp_manager_tx_polling() {
  UINT8 buffer[RTP_TX_BUFFER];
  const int n = dsp_read_rtp_from_fifo(buffer);
  if (n < RTP_FIFO_HEADER + 1) return;
  for (int at = 0; n - at >= RTP_FIFO_HEADER + 1;) {
    const int length = be16(buffer + at);
    const int channel = be16(buffer + at + 2) & 0x7FF;
    if (length > RTP_FIFO_HEADER) relay_to_network(channel, buffer + at + RTP_FIFO_HEADER, length - RTP_FIFO_HEADER);
    at += (length + 3) & ~3;
  }
}

void rtp_tx_task() {
  for (;;) {
    rtp_manager_tx_polling();
    if (any_active()) {
      taskDelay(sysClkRateGet() / 500 > 0 ? sysClkRateGet() / 500 : 1);
    } else {
      // A wait that cannot be made (no wake-up semaphore) still pauses: the task must never
      // hold the CPU in a loop.
      if (semTake(tx_wake, kIdleTicks) == ERROR && errno != S_objLib_OBJ_TIMEOUT) taskDelay(kIdleTicks);
    }
  }
}

void rtp_manager_rx_polling(int slot) {
  RtpSlot& s = manager_info[slot];
  if (kp_mcb.wan_link == 0) {
    taskDelay(kLinkDownTicks);
    return;
  }
  if (s.rtp_fd < 0) return;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s.rtp_fd, &readable);
  struct timeval zero = {0, 0};
  if (select(s.rtp_fd + 1, &readable, nullptr, nullptr, &zero) <= 0) return;
  if (!s.active || !(s.request.direction & RTP_DIR_RECV)) return;
  // Header room in front, the SRTP work area and the rounding to 4 behind.
  // The packet on a 16-byte boundary for the cipher, the FIFO header just before it.
  alignas(16) UINT8 room[16 + RTP_SRTP_BUFFER];
  UINT8* packet = room + 16;
  UINT8* buffer = packet - RTP_FIFO_HEADER;
  struct sockaddr_in from {};
  socklen_t from_len = sizeof from;
  ssize_t got = recvfrom(s.rtp_fd, packet, RTP_RX_DATAGRAM, 0, reinterpret_cast<struct sockaddr*>(&from), &from_len);
  if (got <= 0) return;
  if (from.sin_addr.s_addr != s.request.remote_rtp.sin_addr.s_addr) {
    rtp_relay_stats.rx_foreign++;
    return;
  }
  int length = static_cast<int>(got);
  if (protected_call() && !rtp_relay_unprotect(s, packet, &length)) return;
  if (length <= 0) return;
  put_be16(buffer, static_cast<UINT16>(length + RTP_FIFO_HEADER));
  put_be16(buffer + 2, static_cast<UINT16>(RTP_TO_DSP_CHANNEL | (s.lc & 0x7FF)));
  const int total = (length + RTP_FIFO_HEADER + 3) & ~3;
  memset(buffer + RTP_FIFO_HEADER + length, 0, static_cast<size_t>(total - RTP_FIFO_HEADER - length));
  // A DSP being restarted takes no voice; its packets are dropped without asking for a restart.
  if (!dsp_is_in_service()) {
    rtp_relay_stats.rx_dsp_down++;
    return;
  }
  for (int attempt = 0; attempt < RTP_FIFO_WRITE_ATTEMPTS; ++attempt) {
    if (dsp_write_rtp_to_fifo(buffer, total)) {
      rtp_relay_stats.rx_delivered++;
      return;
    }
    busy_wait();
  }
  rtp_relay_stats.rx_fifo_fail++;
  printf("RTPTASK: Can't write rtp pkt to dsp\n");
  dsp_error_action_api();
}

void rtp_rx_task(int slot) {
  for (;;) {
    rtp_manager_rx_polling(slot);
    taskDelay(kRxPauseTicks);
  }
}
