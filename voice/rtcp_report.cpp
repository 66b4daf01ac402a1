// The RTCP reports of a session: the report timer, the DSP's statistics answer that fills and
// sends the sender report, the far end's report state, and the receive pass of a slot's RTCP task
// (round-trip time, loss and jitter into the quality monitor's results).
//
// Each call has its own report state: a session's open clears the far end's last SR and the DSP
// counts of the previous reports, so a new call's first report neither echoes the last call's SR
// nor counts from its figures.
#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdio>
#include <iterator>

#include "app_mcb.h"
#include "dsp_msg.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "qos_api.h"
#include "rtp_mgr.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tickLib.h"

// Turns DSP statistics into sender reports and the far end's reports into quality results.
// rtcp_rx_task drives it by polling the report timer and then the slot's socket; an expiry only
// asks for statistics, and the report is built when the answer reaches d2m_get_rxtx_stat. The two
// directions meet in the far-end state: an arriving SR leaves its time there and the next outgoing
// report echoes it. That state and the timer exist once for the whole system, so a session's open
// resets the state before it arms the timer.
long before_n_pkts_lost = 0;
long before_n_pkts_from_net = 0;

namespace {

constexpr int kRtcpPauseTicks = 2;

// Stored in network order, as the setters are given to keep them.
struct FarState {
  // sr_ticks is our own tick count at the SR's arrival and rtcp_count the results taken since the
  // last quality report; the rest are copied from the far end's packet.
  UINT32 sr_ntp_sec, sr_ntp_frac, sr_ticks, lsr, dlsr, fraction, jitter, rtcp_count;
  // Needed because zero is a valid arrival tick: without the flag the first report would give a
  // delay counted from tick 0.
  bool sr_seen;  // an SR of this call has arrived
};
FarState far{};

// The one report timer of the system, run from the sessions' RTCP tasks.
struct ReportTimer {
  bool armed;
  ULONG period;
  ULONG due;
};
ReportTimer report_timer{};
constexpr long kReportTimerId = 1;

UINT32 key() { return main_mcb.dspapi_spy_key; }

struct CounterLine {
  UINT32 DspRxTxStats::*field;
  const char* label;
};
struct WordLine {
  UINT16 DspRxTxStats::*field;
  const char* label;
};
// The counters of the answer, in its order.
const CounterLine kCounters[] = {
    {&DspRxTxStats::rx_playout_pkts, "No of received voice pkts that are sent for playout=%d"},
    {&DspRxTxStats::tx_voice_pkts, "No of transmitted voice pkts               = %d"},
    {&DspRxTxStats::tx_silence_frames, "No of tx frames classified as silence      = %d"},
    {&DspRxTxStats::min_interarrival, "Minimum packet interarrival time           = %d"},
    {&DspRxTxStats::max_interarrival, "Maximum packet interarrival time           = %d"},
    {&DspRxTxStats::avg_interarrival, "Average packet interarrival time           = %d"},
    {&DspRxTxStats::sync_dropped_frames, "Frames dropped to align with packet sync   = %d"},
    {&DspRxTxStats::tx_octets, "No of transmitted octets                   = %d"},
    {&DspRxTxStats::rx_octets, "No of received octets                      = %d"},
    {&DspRxTxStats::aal2_profiles, "AAL2 codec profile definitions             = %d"},
    {&DspRxTxStats::tx_dtmf_pkts, "No of transmitted DTMF relay pkts          = %d"},
    {&DspRxTxStats::rx_dtmf_pkts, "No of received DTMF relay pkts             = %d"},
    {&DspRxTxStats::rx_sid_pkts, "No of received SID pkts                    = %d"},
    {&DspRxTxStats::tx_sid_pkts, "No of transmitted SID pkts                 = %d"},
    {&DspRxTxStats::tx_last_timestamp, "Transmit last timestamp                    = %d"},
};
const WordLine kTxWords[] = {
    {&DspRxTxStats::tx_ext_seq, "Transmit extended sequence number          = %d"},
    {&DspRxTxStats::tx_last_seq, "Transmit last sequence number              = %d"},
    {&DspRxTxStats::tx_last_type, "Transmit last packet type                  = %d"},
    {&DspRxTxStats::rx_last_type, "Receive last packet type                   = %d"},
};
const CounterLine kRxCounters[] = {
    {&DspRxTxStats::rx_last_timestamp, "Receive last timestamp                     = %d"},
    {&DspRxTxStats::rx_last_ssrc, "Receive last SSRC                          = %d"},
};
const WordLine kRxWords[] = {
    {&DspRxTxStats::rx_ext_seq, "Receive extended sequence number           = %d"},
    {&DspRxTxStats::rx_last_seq, "Receive last sequence number               = %d"},
};
const CounterLine kNetCounters[] = {
    {&DspRxTxStats::net_lost, "Packets lost on the network                = %d"},
    {&DspRxTxStats::p2p_forwarded, "Pkts forwarded to host by peer to peer     = %d"},
    {&DspRxTxStats::p2p_redundant, "Redundant peer to peer pkts filtered       = %d"},
    {&DspRxTxStats::p2p_squelched, "Voice pkts squelched by peer to peer       = %d"},
    {&DspRxTxStats::net_rx_pkts, "Network pkts received                      = %d"},
    {&DspRxTxStats::net_tx_pkts, "Network pkts transmitted                   = %d"},
};

template <typename Line>
void trace(const Line* lines, size_t n, const DspRxTxStats& s) {
  for (size_t i = 0; i < n; ++i) Xspy(key(), 0, lines[i].label, static_cast<int>(s.*(lines[i].field)));
}

}  // namespace

// Each setter converts to network order and its getter converts back, so these fields must not be
// read directly.
void set_last_recv_sr_ntp_sec(UINT32 v) { far.sr_ntp_sec = htonl(v); }
void set_last_recv_sr_ntp_frac(UINT32 v) { far.sr_ntp_frac = htonl(v); }
void set_last_recv_sr_ticks(UINT32 v) { far.sr_ticks = htonl(v); }
void set_last_recv_lsr_time(UINT32 v) { far.lsr = htonl(v); }
void set_last_recv_dlsr_time(UINT32 v) { far.dlsr = htonl(v); }
void set_last_recv_fraction(UINT32 v) { far.fraction = htonl(v); }
void set_last_recv_jitter(UINT32 v) { far.jitter = htonl(v); }
void set_rtcp_count(UINT32 v) { far.rtcp_count = htonl(v); }
UINT32 get_last_recv_sr_ntp_sec() { return ntohl(far.sr_ntp_sec); }
UINT32 get_last_recv_sr_ntp_frac() { return ntohl(far.sr_ntp_frac); }
UINT32 get_last_recv_sr_ticks() { return ntohl(far.sr_ticks); }
UINT32 get_last_recv_lsr_time() { return ntohl(far.lsr); }
UINT32 get_last_recv_dlsr_time() { return ntohl(far.dlsr); }
UINT32 get_last_recv_fraction() { return ntohl(far.fraction); }
UINT32 get_last_recv_jitter() { return ntohl(far.jitter); }
UINT32 get_rtcp_count() { return ntohl(far.rtcp_count); }

// Also puts the result count back to 0, on which a newly opened monitor relies to fill its list
// from entry 0.
void rtcp_session_reset() {
  far = FarState{};
  before_n_pkts_lost = 0;
  before_n_pkts_from_net = 0;
}

// ---- Timer --------------------------------------------------------------------------------------

long open_generateRTCPpacket_timer(int ms) {
  if (ms <= 0) {
    perror("timer: Error in setting the timer");
    return 0;
  }
  // Multiplied in 64 bits before the division: 5000 ms at 100 ticks a second is 500 ticks. A
  // period under one tick becomes 1, because a period of 0 would be due at every poll.
  ULONG period = static_cast<ULONG>(static_cast<uint64_t>(ms) * static_cast<uint64_t>(sysClkRateGet()) / 1000);
  if (period == 0) period = 1;
  report_timer.period = period;
  report_timer.due = tickGet() + period;
  report_timer.armed = true;
  return kReportTimerId;
}

int close_generateRTCPpacket_timer(long timer) {
  // The id must be the one the open gave and the timer still armed, so a second close answers 0.
  if (timer != kReportTimerId || !report_timer.armed) {
    perror("timedemo: Error in deleting the timer");
    return 0;
  }
  report_timer.armed = false;
  return 1;
}

int rtcp_timer_poll() {
  if (!report_timer.armed) return 0;
  const ULONG now = tickGet();
  if (static_cast<long>(now - report_timer.due) < 0) return 0;
  // The next expiry is due a period after this one; one that fell behind is not caught up.
  report_timer.due += report_timer.period;
  // With period 500 and due 500, a poll at 510 sets due to 1000 and the rhythm holds; a poll at
  // 1700 finds 1000 already past, sets 2200 and asks for one report instead of three.
  if (static_cast<long>(now - report_timer.due) >= 0) report_timer.due = now + report_timer.period;
  generateRTCPpacket();
  return 1;
}

void generateRTCPpacket() { dsp_stats_req(0, 2, 0, 0); }

// ---- The statistics answer ----------------------------------------------------------------------

void d2m_get_rxtx_stat(UINT16 tcid, const UINT16* statistics) {
  Xspy(key(), 0, "DSPAPI:TCID(%d) Rx='get_rxtx_stat'", tcid);
  const DspRxTxStats s = rtcp_read_stats(statistics);
  trace(kCounters, std::size(kCounters), s);
  trace(kTxWords, std::size(kTxWords), s);
  trace(kRxCounters, std::size(kRxCounters), s);
  trace(kRxWords, std::size(kRxWords), s);
  trace(kNetCounters, std::size(kNetCounters), s);

  // The DSP's counters are running totals, so the share lost is taken from their growth since the
  // last answer: 4 more lost and 96 more received give 4 * 256 / 100 = 10. A total that went
  // backwards counts as no loss.
  long lost = static_cast<long>(s.net_lost) - before_n_pkts_lost;
  if (lost < 0) {
    printf("XXXXXXXXXX diff_pkts_lost = %ld XXXXXXXXXXXXX\n", lost);
    lost = 0;
  }
  const long received = static_cast<long>(s.net_rx_pkts) - before_n_pkts_from_net;
  const UINT8 fraction = rtcp_fraction_lost(lost, received);
  before_n_pkts_lost = static_cast<long>(s.net_lost);
  before_n_pkts_from_net = static_cast<long>(s.net_rx_pkts);

  const ULONG now = tickGet();
  UINT32 lsr = 0, dlsr = 0;
  if (far.sr_seen) {
    // The middle 32 bits of the SR's NTP time: seconds 0x00012345 and fraction 0x6789ABCD give
    // 0x23456789. The far end gets this back and can work out the round trip from it.
    lsr = (get_last_recv_sr_ntp_sec() & 0xFFFF) << 16 | get_last_recv_sr_ntp_frac() >> 16;
    // In units of 1/65536 second: 250 ticks at 100 a second become 163840.
    dlsr = rtcp_dlsr(now, get_last_recv_sr_ticks());
  }
  rtcp_fill_sr(zvh_rtcp, s, now, fraction, lsr, dlsr);
  send_RTCP_sr();
}

void send_RTCP_sr() {
  const RtpSlot& s = manager_info[g_RTCP_index];
  // The request made at close is answered after active went to 0, so that answer is traced but
  // sends no report, unless a new session has opened in the slot by then.
  if (!s.active) return;
  if (!rtp_send_whole(s.rtcp_fd, zvh_rtcp, RTCP_SR_LEN, s.request.remote_rtcp)) printf("Error in sending rtcp(sr)\n");
}

// ---- Receive ------------------------------------------------------------------------------------

namespace {

void far_sender_report(const RtcpFarReport& r, ULONG now) {
  set_last_recv_sr_ntp_sec(r.ntp_sec);
  set_last_recv_sr_ntp_frac(r.ntp_frac);
  set_last_recv_sr_ticks(static_cast<UINT32>(now));
  far.sr_seen = true;
  // Without a report block the far end has nothing to say of our stream: no result.
  if (!r.has_block) return;
  set_last_recv_lsr_time(r.lsr);
  set_last_recv_dlsr_time(r.dlsr);
  set_last_recv_fraction(r.fraction);
  set_last_recv_jitter(r.jitter);
  // The fraction is in 256ths and the result wants a percentage, rounded down: 64 gives 25, and 2
  // gives 0.
  const UINT32 loss = static_cast<UINT32>(r.fraction) * 100 / 256;
  const UINT32 rtt = rtcp_rtt_ms(r.lsr, r.dlsr, now);
  set_last_recv_dlsr_time(0);
  if (!g_bQosMonitoring) return;
  // The list holds the report's own count of entries, never more.
  const UINT16 n = qos_get_monitorcount();
  UINT32 count = get_rtcp_count();
  // With n of 3, three SRs fill entries 0 to 2 and the third sends the report, which puts the
  // count back to 0. With n of 0 nothing is stored and only a BYE sends. If the send gives up
  // before it resets the count, the next SR stores nothing and tries again.
  if (count < n) qos_set_resultlist(static_cast<int>(count), QOS_ENTRY_TYPE, r.jitter, loss, rtt);
  set_rtcp_count(++count);
  if (n > 0 && count >= n) qos_send_result_to_monitoring_server();
}

}  // namespace

void rtcp_manager_rx_polling(int slot) {
  if (slot < 0 || slot >= RTP_MAX_SESSIONS) return;
  RtpSlot& s = manager_info[slot];
  if (kp_mcb.wan_link == 0 || s.rtcp_fd < 0) return;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s.rtcp_fd, &readable);
  struct timeval zero = {0, 0};
  // A zero timeout only looks, so a quiet socket never holds up the timer poll in the same task.
  if (select(s.rtcp_fd + 1, &readable, nullptr, nullptr, &zero) <= 0) return;
  if (!s.active || !(s.request.direction & RTP_DIR_RECV)) return;
  UINT8 buffer[RTCP_RX_DATAGRAM];
  struct sockaddr_in from {};
  socklen_t from_len = sizeof from;
  const ssize_t got = recvfrom(s.rtcp_fd, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr*>(&from), &from_len);
  if (got <= 0) return;
  if (from.sin_addr.s_addr != s.request.remote_rtcp.sin_addr.s_addr) return;
  rtcp_far_datagram(buffer, static_cast<int>(got), tickGet());
}

void rtcp_far_datagram(const UINT8* datagram, int length, ULONG now) {
  const RtcpFarReport r = rtcp_parse(datagram, length);
  // The SR comes first so that its result is already in the list when a BYE in the same datagram
  // sends the report.
  if (r.is_sr) far_sender_report(r, now);
  if (r.has_bye) qos_send_result_to_monitoring_server();
}

// Never returns; rtp_close deletes the task. The pause sets how often the timer is checked, here
// every two ticks.
void rtcp_rx_task(int slot) {
  for (;;) {
    rtcp_timer_poll();
    rtcp_manager_rx_polling(slot);
    taskDelay(kRtcpPauseTicks);
  }
}
