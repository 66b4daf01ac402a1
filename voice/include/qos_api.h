// RTCP reports and the call-quality monitor: the sender report with its source description every
// report period and the BYE at a session's close, filled from the DSP's statistics answer; the
// far end's sender reports read by the slot's RTCP task (round-trip time, loss, jitter); and the
// quality report to the monitoring server that the call server names.
#pragma once
#include <ctime>

#include "vxWorks.h"

// ---- Packets ------------------------------------------------------------------------------------

// The RTCP packets, in network byte order: the compound sender report with its source
// description, and the BYE with the SSRC copied from it.
constexpr int RTCP_SR_LEN = 72;
constexpr int RTCP_BYE_LEN = 8;
constexpr int RTCP_RX_DATAGRAM = 1024;
extern UINT8 zvh_rtcp[RTCP_SR_LEN];
extern UINT8 zvh_rtcp_bye[RTCP_BYE_LEN];
// The sender report's fixed fields, its figures cleared (start-up and every session open).
void initRTCPReportSR();
void makeRTCPReportBYE();

// The DSP's statistics answer: 104 bytes, 52 16-bit words, 32-bit values high word first.
constexpr int RTCP_STATS_WORDS = 52;
struct DspRxTxStats {
  UINT32 rx_playout_pkts, tx_voice_pkts, tx_silence_frames, min_interarrival, max_interarrival, avg_interarrival;
  UINT32 sync_dropped_frames, tx_octets, rx_octets, aal2_profiles, tx_dtmf_pkts, rx_dtmf_pkts, rx_sid_pkts;
  UINT32 tx_sid_pkts, tx_last_timestamp;
  UINT16 tx_ext_seq, tx_last_seq, tx_last_type, rx_last_type;
  UINT32 rx_last_timestamp, rx_last_ssrc;
  UINT16 rx_ext_seq, rx_last_seq;
  UINT32 net_lost, p2p_forwarded, p2p_redundant, p2p_squelched, net_rx_pkts, net_tx_pkts;
};
DspRxTxStats rtcp_read_stats(const UINT16* words);

// The phone's NTP time: whole seconds since start and the milliseconds as a 32-bit fraction.
void rtcp_ntp_time(ULONG ticks, UINT32* seconds, UINT32* fraction);
// The fraction lost since the previous report: lost x 256 / (lost + received), 0 when either is
// 0; a negative lost count is taken as 0.
UINT8 rtcp_fraction_lost(long lost, long received);
// DLSR in 1/65536 s for the ticks between an SR's arrival and now.
UINT32 rtcp_dlsr(ULONG ticks_now, ULONG ticks_arrival);
// The round-trip time in ms from a report block's LSR and DLSR and the tick count at its arrival:
// 0 when the DLSR is 0 or the result is negative.
UINT32 rtcp_rtt_ms(UINT32 lsr, UINT32 dlsr, ULONG ticks_now);
// The sender report's figures from the DSP's statistics and the tick count.
void rtcp_fill_sr(UINT8* sr, const DspRxTxStats& s, ULONG ticks, UINT8 fraction, UINT32 lsr, UINT32 dlsr);

// What a received RTCP datagram holds: its first packet's type, whether a BYE is among its packets,
// and for an SR the sender's NTP time and,
// when it carries one, its first report block.
struct RtcpFarReport {
  int type;                // second byte; -1 for a datagram shorter than an RTCP header
  int is_sr;               // a sender report of at least its 28 bytes
  int has_block;           // the SR holds a whole first report block
  int has_bye;             // a BYE among the packets of the compound
  UINT32 ntp_sec, ntp_frac;
  UINT8 fraction;
  UINT32 jitter, lsr, dlsr;
};
// Never reads beyond `length` bytes.
RtcpFarReport rtcp_parse(const UINT8* datagram, int length);

// ---- Far-end report state -------------------------------------------------------------------------

// Set from each received SR and cleared when a session opens (each call has its own): the setters
// store their value in network order, the getters answer it in host order.
void set_last_recv_sr_ntp_sec(UINT32 v);
void set_last_recv_sr_ntp_frac(UINT32 v);
void set_last_recv_sr_ticks(UINT32 v);
void set_last_recv_lsr_time(UINT32 v);
void set_last_recv_dlsr_time(UINT32 v);
void set_last_recv_fraction(UINT32 v);
void set_last_recv_jitter(UINT32 v);
void set_rtcp_count(UINT32 v);
UINT32 get_last_recv_sr_ntp_sec();
UINT32 get_last_recv_sr_ntp_frac();
UINT32 get_last_recv_sr_ticks();
UINT32 get_last_recv_lsr_time();
UINT32 get_last_recv_dlsr_time();
UINT32 get_last_recv_fraction();
UINT32 get_last_recv_jitter();
UINT32 get_rtcp_count();
// The DSP's lost and received counts at the previous SR sent.
extern long before_n_pkts_lost;
extern long before_n_pkts_from_net;
// A new call: the far end's report state and the counters of the previous reports cleared.
void rtcp_session_reset();

// ---- Reports ------------------------------------------------------------------------------------

// Asks the DSP for channel 0's statistics; the answer fills and sends the report.
void generateRTCPpacket();
// The DSP's statistics answer for a channel (104 bytes of 16-bit words), run in the DSP read task.
void d2m_get_rxtx_stat(UINT16 tcid, const UINT16* statistics);
// Sends the report on the RTCP socket of the slot made last, while that slot is active.
void send_RTCP_sr();

// The periodic report of the session opened last: a timer id, or 0 when none could be made. The
// timer is run by the sessions' RTCP tasks, so its routine's request to the DSP is sent from a
// task (never from an interrupt) and stops while the DSP restarts.
long open_generateRTCPpacket_timer(int ms);
int close_generateRTCPpacket_timer(long timer);
// Runs the timer's routine when it is due; 1 when it ran.
int rtcp_timer_poll();

// A datagram from the session's far end, arrived at tick `now`: an SR is recorded (with its result
// for the quality monitor), a BYE sends the quality report.
void rtcp_far_datagram(const UINT8* datagram, int length, ULONG now);
// One receive pass of slot's RTCP socket, and the slot's RTCP task entry.
void rtcp_manager_rx_polling(int slot);
void rtcp_rx_task(int slot);

// ---- Quality monitor ----------------------------------------------------------------------------

constexpr int QOS_MAX_RESULTS = 50;
constexpr int QOS_HEADER_LEN = 40;
constexpr int QOS_ENTRY_LEN = 14;
constexpr UINT16 QOS_ENTRY_TYPE = 5;
struct QosResult {
  UINT16 type;
  UINT32 rtt, loss, jitter;
};
struct QosMonitor {
  UINT8 header[QOS_HEADER_LEN];
  QosResult result[QOS_MAX_RESULTS];
};
extern QosMonitor g_qos_monitor;
extern int g_bQosMonitoring;
extern UINT32 g_qos_server_ip;    // network order
extern UINT16 g_qos_server_port;  // network order

// Starts quality reports to server_ip:server_port for the call; 1 when monitoring starts, 0 when
// the address or port is 0, when it is already open or when the local time cannot be read.
int qos_monitor_open(UINT32 server_ip, UINT16 server_port, UINT16 count, UINT32 id);
// Stops monitoring; 1.
int qos_monitor_close();
// 1 when the report was sent, else 0.
int qos_send_result_to_monitoring_server();
void qos_init_msg(UINT32 id, UINT16 count);
int qos_set_callbegintime();
void qos_set_monitorcount(UINT16 n);
UINT16 qos_get_monitorcount();
void qos_set_phoneinfo_port(UINT32 port);
void qos_set_resultlist(int index, UINT16 type, UINT32 jitter, UINT32 loss, UINT32 rtt);
// The report's bytes as they are sent: 40 + 14n.
int qos_build_report(UINT8* out, int room);

// Console.
int time_get2(struct tm* tm, struct timespec* ts);
void main_time();
int qos_test_print();
void sendtest(const char* text, const char* address_text, int port);
