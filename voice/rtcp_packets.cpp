// The RTCP packets: the 72-byte compound packet (a sender report with one report block, then a
// source description with the CNAME item) and the 8-byte BYE, the figures of the report from the
// DSP's statistics, and the reading of the far end's RTCP datagrams. The SSRC at offset 4 is the
// one of DSP channel 0's RTP encapsulation.
//
// Times are the phone's own: NTP seconds count from the start, the fraction carries the
// milliseconds. Tick differences are taken modulo the 32-bit tick counter and scaled in 64 bits,
// so neither a long call nor a wrapped counter overflows them.
#include <cstring>

#include "byte_order.h"
#include "dsp_msg.h"
#include "qos_api.h"
#include "sysLib.h"

UINT8 zvh_rtcp[RTCP_SR_LEN];
UINT8 zvh_rtcp_bye[RTCP_BYE_LEN];

namespace {
constexpr UINT8 kCname[] = "ZVH86xx";
constexpr int kSdes = 52;
constexpr int kSrHeader = 28;         // header, SSRC and sender info
constexpr int kSrWithBlock = 52;      // and one report block
constexpr uint64_t kWrapMs = 65536ull * 1000;  // LSR seconds are 16 bits

uint64_t rate() {
  const int r = sysClkRateGet();
  return r > 0 ? static_cast<uint64_t>(r) : 1;
}

}  // namespace

void initRTCPReportSR() {
  zvh_rtcp[0] = 0x81;
  zvh_rtcp[1] = 200;
  put_be16(zvh_rtcp + 2, 12);
  put_be32(zvh_rtcp + 4, dsp_rtcp_ssrc);
  memset(zvh_rtcp + 8, 0, kSdes - 8);
  zvh_rtcp[kSdes] = 0x81;
  zvh_rtcp[kSdes + 1] = 202;
  put_be16(zvh_rtcp + kSdes + 2, 4);
  memcpy(zvh_rtcp + kSdes + 4, zvh_rtcp + 4, 4);
  zvh_rtcp[kSdes + 8] = 1;
  zvh_rtcp[kSdes + 9] = 7;
  memcpy(zvh_rtcp + kSdes + 10, kCname, 7);
  memset(zvh_rtcp + kSdes + 17, 0, 3);
}

void makeRTCPReportBYE() {
  zvh_rtcp_bye[0] = 0x81;
  zvh_rtcp_bye[1] = 203;
  put_be16(zvh_rtcp_bye + 2, 1);
  memcpy(zvh_rtcp_bye + 4, zvh_rtcp + 4, 4);
}

DspRxTxStats rtcp_read_stats(const UINT16* w) {
  auto u32 = [w](int byte) { return static_cast<UINT32>(w[byte / 2]) << 16 | w[byte / 2 + 1]; };
  auto u16 = [w](int byte) { return w[byte / 2]; };
  DspRxTxStats s{};
  s.rx_playout_pkts = u32(0);
  s.tx_voice_pkts = u32(4);
  s.tx_silence_frames = u32(8);
  s.min_interarrival = u32(12);
  s.max_interarrival = u32(16);
  s.avg_interarrival = u32(20);
  s.sync_dropped_frames = u32(24);
  s.tx_octets = u32(28);
  s.rx_octets = u32(32);
  s.aal2_profiles = u32(36);
  s.tx_dtmf_pkts = u32(40);
  s.rx_dtmf_pkts = u32(44);
  s.rx_sid_pkts = u32(48);
  s.tx_sid_pkts = u32(52);
  s.tx_last_timestamp = u32(56);
  s.tx_ext_seq = u16(60);
  s.tx_last_seq = u16(62);
  s.tx_last_type = u16(64);
  s.rx_last_type = u16(66);
  s.rx_last_timestamp = u32(68);
  s.rx_last_ssrc = u32(72);
  s.rx_ext_seq = u16(76);
  s.rx_last_seq = u16(78);
  s.net_lost = u32(80);
  s.p2p_forwarded = u32(84);
  s.p2p_redundant = u32(88);
  s.p2p_squelched = u32(92);
  s.net_rx_pkts = u32(96);
  s.net_tx_pkts = u32(100);
  return s;
}

void rtcp_ntp_time(ULONG ticks, UINT32* seconds, UINT32* fraction) {
  const uint64_t t = ticks;
  *seconds = static_cast<UINT32>(t / rate());
  *fraction = static_cast<UINT32>(((t * 1000 / rate()) % 1000) * 4294967u);
}

UINT8 rtcp_fraction_lost(long lost, long received) {
  if (lost <= 0 || received <= 0) return 0;
  return static_cast<UINT8>(lost * 256 / (lost + received));
}

UINT32 rtcp_dlsr(ULONG ticks_now, ULONG ticks_arrival) {
  const uint64_t since = static_cast<UINT32>(ticks_now - ticks_arrival);
  const uint64_t units = since * 65536 / rate();
  return units > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<UINT32>(units);
}

UINT32 rtcp_rtt_ms(UINT32 lsr, UINT32 dlsr, ULONG ticks_now) {
  if (dlsr == 0) return 0;
  const uint64_t now = (static_cast<uint64_t>(ticks_now) * 1000 / rate()) % kWrapMs;
  const uint64_t sent = static_cast<uint64_t>(lsr >> 16) * 1000 + static_cast<uint64_t>(lsr & 0xFFFF) * 1000 / 65536;
  // Our report went out before now: the difference is taken across the 16-bit seconds' wrap.
  const uint64_t since = (now + kWrapMs - sent) % kWrapMs;
  const uint64_t held = static_cast<uint64_t>(dlsr) * 1000 / 65536;
  return since > held ? static_cast<UINT32>(since - held) : 0;
}

void rtcp_fill_sr(UINT8* sr, const DspRxTxStats& s, ULONG ticks, UINT8 fraction, UINT32 lsr, UINT32 dlsr) {
  UINT32 sec, frac;
  rtcp_ntp_time(ticks, &sec, &frac);
  put_be32(sr + 8, sec);
  put_be32(sr + 12, frac);
  put_be32(sr + 16, s.tx_last_timestamp);
  put_be32(sr + 20, s.tx_voice_pkts);
  put_be32(sr + 24, s.tx_octets);
  put_be32(sr + 28, s.rx_last_ssrc);
  sr[32] = fraction;
  sr[33] = static_cast<UINT8>(s.net_lost >> 16);
  sr[34] = static_cast<UINT8>(s.net_lost >> 8);
  sr[35] = static_cast<UINT8>(s.net_lost);
  // The DSP counts the cycles of the 16-bit sequence number in its extended word.
  put_be32(sr + 36, static_cast<UINT32>(s.rx_ext_seq) << 16 | s.rx_last_seq);
  put_be32(sr + 40, s.avg_interarrival);
  put_be32(sr + 44, lsr);
  put_be32(sr + 48, dlsr);
}

RtcpFarReport rtcp_parse(const UINT8* d, int length) {
  RtcpFarReport r{};
  r.type = -1;
  if (d == nullptr || length < 4) return r;
  r.type = d[1];
  // A BYE anywhere in the compound packet; each packet's length word bounds the walk.
  for (int at = 0; length - at >= 4;) {
    if (d[at + 1] == 203) r.has_bye = 1;
    at += (be16(d + at + 2) + 1) * 4;
  }
  if (r.type != 200 || length < kSrHeader) return r;
  // The SR's own length, in 32-bit words less one, bounds it inside the datagram.
  const int own = (be16(d + 2) + 1) * 4;
  const int size = own < length ? own : length;
  if (size < kSrHeader) return r;
  r.is_sr = 1;
  r.ntp_sec = be32(d + 8);
  r.ntp_frac = be32(d + 12);
  if ((d[0] & 0x1F) == 0 || size < kSrWithBlock) return r;
  r.has_block = 1;
  r.fraction = d[32];
  r.jitter = be32(d + 40);
  r.lsr = be32(d + 44);
  r.dlsr = be32(d + 48);
  return r;
}
