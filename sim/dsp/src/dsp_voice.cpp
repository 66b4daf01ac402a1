// The stand-in's voice (dspVoice.h): RTP built from each voice channel's profile and its
// microphone, packets from the host decoded into the speaker timeline. Every field is used under
// the window lock, except the configuration, which is set before the firmware starts.
#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>

#include "byte_order.h"
#include "dspTone.h"
#include "dspVoice.h"
#include "dsp_internal.h"
#include "socHpi.h"
#include "tnetv1050_timer.h"
#include "rtp_view.h"
#include "wav_file.h"

namespace sim::dsp {

namespace {

constexpr uint16_t kIdProfile = 0x0038;
constexpr uint16_t kIdEncap = 0x080B;
constexpr uint16_t kIdVoiceMode = 0x0802;
constexpr int kToneAmplitude = 8000;  // about -12 dBFS
constexpr int kRtpHeader = 12;
constexpr size_t kPlayoutMax = 480;     // 60 ms
constexpr size_t kPlayoutStart = 160;   // 20 ms gathered before playing after a gap
constexpr int64_t kFlushNs = 100000000;
constexpr int kCatchUpPackets = 5;
constexpr int kSeenSeqs = 64;

// The position runs on across packets, so the tone has no phase jump between them and a file
// starts over at its end. At 1000 Hz a period is 8 samples, and sample 2 gives the full 8000.
struct Microphone {
  double toneHz = 1000;
  std::vector<int16_t> file;  // empty: the tone
  uint64_t position = 0;
  int16_t next() {
    const uint64_t n = position++;
    if (!file.empty()) return file[n % file.size()];
    return static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(2 * M_PI * toneHz * static_cast<double>(n) / kWavRate)));
  }
};

// The channel's receive and transmit counters since the host's last statistics reset: what the
// statistics answer reports (RTP sequence cycles, loss from the sequence numbers, the RFC 3550
// interarrival jitter in timestamp units as its average-interarrival figure, the smallest and
// largest gap between arrivals in ms).
struct VoiceStats {
  uint32_t txPackets = 0, txOctets = 0, txLastTimestamp = 0;
  uint16_t txLastSeq = 0, txCycles = 0;
  bool rxStarted = false;
  uint32_t rxReceived = 0, rxLastTimestamp = 0, rxLastSsrc = 0;
  uint16_t rxBaseSeq = 0, rxMaxSeq = 0, rxCycles = 0;
  int64_t lastArrivalNs = 0;
  int64_t lastTransit = 0;
  double jitter = 0;
  uint32_t minGapMs = 0, maxGapMs = 0;
};

struct VoiceChannel {
  VoiceChannelReport r;
  VoiceStats stats;
  bool running = false;  // a voice run: sequence and timestamp continue
  bool first = true;     // the run's first packet carries the marker bit
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  int64_t dueNs = 0;
  std::deque<int16_t> playout;
  bool playing = false;
  uint16_t seen[kSeenSeqs] = {};
  int seenCount = 0;
};

struct Voice {
  Microphone mic;
  std::string speakerPath;
  WavWriter speaker;
  bool timeline = false;
  int64_t t0 = 0;
  uint64_t written = 0;
  int64_t lastFlushNs = 0;
  VoiceChannel ch[kChannels];
};

// Never destroyed, so WavWriter's destructor does not run at exit: samples appended since the last
// flush reach the file through voiceFinish.
Voice& voice() {
  static Voice* v = new Voice;
  return *v;
}

bool g711(int payloadType) { return payloadType == 0 || payloadType == 8; }

uint8_t encode(int payloadType, int16_t s) {
  return payloadType == 8 ? linear_to_alaw(s) : linear_to_ulaw(s);
}

int16_t decode(int payloadType, uint8_t b) { return payloadType == 8 ? alaw_to_linear(b) : ulaw_to_linear(b); }

// The report keeps the random starting numbers. The first packet is due a full packet time from
// now, not at once.
void startRun(VoiceChannel& c, int64_t now) {
  std::random_device rd;
  c.running = true;
  c.first = true;
  c.seq = static_cast<uint16_t>(rd());
  c.timestamp = rd();
  c.r.firstSeq = c.seq;
  c.r.firstTimestamp = c.timestamp;
  c.dueNs = now + int64_t{c.r.packetTimeMs} * 1000000;
}

// One packet of the channel's microphone, framed for the DSP-to-host voice ring.
std::vector<uint8_t> buildPacket(int channel, VoiceChannel& c) {
  const int samples = c.r.packetTimeMs * kWavRate / 1000;
  // Framing of 4 bytes, the RTP header, then one byte per sample: 20 ms is 160 samples and 176
  // bytes. The length word leaves out the padding to a multiple of 4.
  const size_t length = 4 + kRtpHeader + samples;
  std::vector<uint8_t> m((length + 3) & ~size_t{3}, 0);
  put_be16(&m[0], static_cast<uint16_t>(length));
  put_be16(&m[2], static_cast<uint16_t>(channel + 1));
  uint8_t* rtp = &m[4];
  rtp[0] = 0x80;
  rtp[1] = static_cast<uint8_t>(c.r.payloadType | (c.first ? 0x80 : 0));
  put_be16(rtp + 2, c.seq);
  put_be32(rtp + 4, c.timestamp);
  put_be32(rtp + 8, c.r.ssrc);
  Microphone& mic = voice().mic;
  for (int i = 0; i < samples; ++i) rtp[kRtpHeader + i] = encode(c.r.payloadType, mic.next());
  // These advance before it is known whether the ring takes the packet, so a dropped one shows to
  // the host as a sequence gap.
  c.first = false;
  c.seq++;
  c.timestamp += static_cast<uint32_t>(samples);
  return m;
}

// Leaving voice state, or a profile without G.711 or a packet time, ends the run; the next voice
// starts with fresh numbers.
void sendVoice(int channel, VoiceChannel& c, const DspFifo* ring, int64_t now) {
  const bool voiceMode = fw().ch[channel].state == kChVoice && g711(c.r.payloadType) && c.r.packetTimeMs > 0;
  c.r.voice = fw().ch[channel].state == kChVoice;
  if (!voiceMode) {
    c.running = false;
    return;
  }
  if (!c.running) startRun(c, now);
  for (int n = 0; now >= c.dueNs && n < kCatchUpPackets; ++n) {
    std::vector<uint8_t> m = buildPacket(channel, c);
    if (ring != nullptr && ringWrite(*ring, m) == RingWrite::Written) {
      c.r.packetsSent++;
      VoiceStats& st = c.stats;
      const uint16_t seq = be16(&m[4 + 2]);
      if (st.txPackets > 0 && seq < st.txLastSeq) st.txCycles++;
      st.txPackets++;
      st.txOctets += static_cast<uint32_t>(be16(&m[0]) - 4 - kRtpHeader);
      st.txLastSeq = seq;
      st.txLastTimestamp = be32(&m[4 + 4]);
    } else
      c.r.packetsDropped++;
    c.dueNs += int64_t{c.r.packetTimeMs} * 1000000;
  }
  // With 20 ms packets and a call 200 ms after the due time, the loop builds 5 and moves dueNs on
  // by 100 ms; the next is then due 20 ms from now.
  if (now >= c.dueNs) c.dueNs = now + int64_t{c.r.packetTimeMs} * 1000000;  // fell behind: no burst
}

// The receive counters of one RTP packet from the host.
void received(VoiceStats& st, const uint8_t* rtp) {
  const int64_t now = soc::hwNowNs();
  const uint16_t seq = be16(rtp + 2);
  const uint32_t ts = be32(rtp + 4);
  if (!st.rxStarted) {
    st.rxStarted = true;
    st.rxBaseSeq = st.rxMaxSeq = seq;
  } else {
    // Modulo 65536, so after 65535 sequence 2 is 3 ahead and, being smaller, adds a cycle. A
    // repeated or late packet gives 0 or at least 0x8000 and leaves the maximum alone.
    const uint16_t ahead = static_cast<uint16_t>(seq - st.rxMaxSeq);
    if (ahead != 0 && ahead < 0x8000) {
      if (seq < st.rxMaxSeq) st.rxCycles++;
      st.rxMaxSeq = seq;
    }
    const uint32_t gapMs = static_cast<uint32_t>((now - st.lastArrivalNs) / 1000000);
    // The second packet makes the first gap and sets the minimum outright, as no gap is below the
    // initial 0.
    if (st.rxReceived == 1 || gapMs < st.minGapMs) st.minGapMs = gapMs;
    if (gapMs > st.maxGapMs) st.maxGapMs = gapMs;
  }
  // Transit in 8 kHz timestamp units; J += (|D| - J) / 16.
  const int64_t transit = now / 125000 - static_cast<int64_t>(ts);
  // The first packet has no earlier transit to compare with. A change of 160 units from jitter 0
  // gives 10; an even packet next lowers it to 9.375.
  if (st.rxReceived > 0) {
    const double d = static_cast<double>(transit > st.lastTransit ? transit - st.lastTransit : st.lastTransit - transit);
    st.jitter += (d - st.jitter) / 16;
  }
  st.lastTransit = transit;
  st.lastArrivalNs = now;
  st.rxReceived++;
  st.rxLastTimestamp = ts;
  st.rxLastSsrc = be32(rtp + 8);
}

// Play starts only with 160 samples gathered, and running dry goes back to gathering, so after a
// gap a lone 10 ms packet waits for another.
int16_t playSample(VoiceChannel& c) {
  if (!c.playing) {
    if (c.playout.size() < kPlayoutStart) return 0;
    c.playing = true;
  }
  if (c.playout.empty()) {
    c.playing = false;
    return 0;
  }
  int16_t s = c.playout.front();
  c.playout.pop_front();
  return s;
}

// The timeline up to now: every channel's decoded voice and tones mixed, silence where none plays.
void playUntil(int64_t now) {
  Voice& v = voice();
  if (!v.timeline) {
    v.timeline = true;
    v.t0 = now;
    v.lastFlushNs = now;
  }
  // Counted from t0, not from the previous call, so fractions of a sample are not lost: 1.3 ms
  // makes 10 samples of 125000 ns and the rest counts in the next call.
  const uint64_t due = static_cast<uint64_t>((now - v.t0) / (1000000000 / kWavRate));
  for (; v.written < due; ++v.written) {
    int mix = 0;
    for (VoiceChannel& c : v.ch) mix += playSample(c);
    mix += toneSampleAt(v.t0 + static_cast<int64_t>(v.written) * (1000000000 / kWavRate));
    if (v.speaker.isOpen()) v.speaker.append(static_cast<int16_t>(std::clamp(mix, -32768, 32767)));
  }
  if (now - v.lastFlushNs >= kFlushNs) {
    v.speaker.flush();
    v.lastFlushNs = now;
  }
}

}  // namespace

// The microphone is read and checked before the lock is taken, and replaces the old one only once
// the speaker file has opened.
bool voiceConfigure(const std::string& mic, const std::string& speaker, std::string* error) {
  Voice& v = voice();
  Microphone m;
  if (mic.rfind("tone:", 0) == 0) {
    char* end = nullptr;
    const double hz = std::strtod(mic.c_str() + 5, &end);
    // The negated test also refuses NaN, which strtod can return.
    if (end == mic.c_str() + 5 || *end != '\0' || !(hz >= 1 && hz < kWavRate / 2)) {
      *error = "--mic tone:HZ takes 1 to 3999 Hz";
      return false;
    }
    m.toneHz = hz;
  } else if (!wavRead(mic, &m.file, error)) {
    return false;
  }
  soc::DspLockScope lock;
  if (!speaker.empty() && !v.speaker.open(speaker, error)) return false;
  v.mic = m;
  v.speakerPath = speaker;
  return true;
}

void voiceFinish() {
  soc::DspLockScope lock;
  voice().speaker.close();
}

// The microphone and the open speaker file carry on. written must return to 0 with the timeline:
// due starts small again from the new t0, and an older, larger count would stop the mixing until
// due passed it.
void voiceRestart() {
  Voice& v = voice();
  for (VoiceChannel& c : v.ch) c = VoiceChannel{};
  v.timeline = false;
  v.written = 0;
}

VoiceChannelReport voiceReport(int channel) {
  soc::DspLockScope lock;
  if (channel < 0 || channel >= kChannels) return {};
  return voice().ch[channel].r;
}

// Sets only the voice counters; the caller's other words stay as they are. put32 takes byte
// offsets, w plain word indexes. Offset 100 fills words 50 and 51, hence the minimum size.
void voiceStats(int channel, std::vector<uint16_t>& w) {
  if (channel < 0 || channel >= kChannels || w.size() < 52) return;
  const VoiceStats& st = voice().ch[channel].stats;
  auto put32 = [&w](size_t byte, uint32_t v) {
    w[byte / 2] = static_cast<uint16_t>(v >> 16);
    w[byte / 2 + 1] = static_cast<uint16_t>(v);
  };
  const uint32_t extMax = uint32_t{st.rxCycles} << 16 | st.rxMaxSeq;
  // Base 65535 and maximum 2 after one cycle make 65538 - 65535 + 1 = 4 expected; with 3 received,
  // 1 is lost. Repeats can lift the received count above the expected, and the loss is then 0.
  const uint32_t expected = st.rxStarted ? extMax - st.rxBaseSeq + 1 : 0;
  put32(4, st.txPackets);
  put32(12, st.minGapMs);
  put32(16, st.maxGapMs);
  put32(20, static_cast<uint32_t>(st.jitter));
  put32(28, st.txOctets);
  put32(56, st.txLastTimestamp);
  w[30] = st.txCycles;
  w[31] = st.txLastSeq;
  put32(68, st.rxLastTimestamp);
  put32(72, st.rxLastSsrc);
  w[38] = st.rxCycles;
  w[39] = st.rxMaxSeq;
  put32(80, expected > st.rxReceived ? expected - st.rxReceived : 0);
  put32(100, st.txPackets);
}

void voiceStatsReset(int channel) {
  if (channel >= 0 && channel < kChannels) voice().ch[channel].stats = VoiceStats{};
}

void voiceMessage(int channel, uint16_t id, const std::vector<uint16_t>& p) {
  VoiceChannel& c = voice().ch[channel];
  switch (id) {
    case kIdProfile:
      // The first entry: (codec type << 8) | payload type, then the packet-size word, which for
      // G.711 is 4/5 of the packet time in ms.
      if (p.size() >= 7) {
        c.r.payloadType = p[5] & 0x7F;
        // A word of 16 gives 20 ms. Other codecs get 0, which keeps sendVoice from sending.
        c.r.packetTimeMs = g711(c.r.payloadType) ? p[6] * 5 / 4 : 0;
        c.running = false;
      }
      break;
    case kIdEncap:
      if (p.size() >= 4 && p[0] == 0x7F) c.r.ssrc = uint32_t{p[2]} << 16 | p[3];
      break;
    case kIdVoiceMode:
      c.running = false;  // a new run: new sequence and timestamp
      break;
    default:
      break;
  }
}

void voicePacketIn(int channel, const uint8_t* rtp, size_t length) {
  if (channel < 0 || channel >= kChannels) return;
  VoiceChannel& c = voice().ch[channel];
  c.r.packetsIn++;
  // Counted before the codec and the channel's state are checked, so the statistics include
  // packets refused below.
  if (length >= kRtpHeader && (rtp[0] & 0xC0) == 0x80) received(c.stats, rtp);
  RtpView v;
  if (!rtpView(rtp, length, &v) || !g711(v.payloadType) || fw().ch[channel].state != kChVoice) {
    c.r.packetsRefused++;
    return;
  }
  for (int i = 0; i < std::min(c.seenCount, kSeenSeqs); ++i)
    if (c.seen[i] == v.seq) c.r.repeatedSeqIn++;
  c.seen[c.seenCount++ % kSeenSeqs] = v.seq;
  c.r.lastSeqIn = v.seq;
  c.r.lastSsrcIn = v.ssrc;
  c.r.packetsDecoded++;
  // The packet's own payload type picks the decoder. Past 480 samples the oldest are dropped,
  // which bounds the delay.
  for (size_t i = v.payload; i < v.end; ++i) c.playout.push_back(decode(v.payloadType, rtp[i]));
  while (c.playout.size() > kPlayoutMax) c.playout.pop_front();
}

// Takes no lock, so the caller must hold the window lock.
void voiceServe(const DspFifo* toHostVoice) {
  const int64_t now = soc::hwNowNs();
  Voice& v = voice();
  for (int k = 0; k < kChannels; ++k) sendVoice(k, v.ch[k], toHostVoice, now);
  playUntil(now);
}

// How long the caller may sleep: up to idleMs, 100 ms with a speaker open, and 1 to 10 ms while a
// channel runs or holds samples. A packet already due counts as 1 ms.
int voiceWaitMs(int idleMs) {
  soc::DspLockScope lock;
  Voice& v = voice();
  const int64_t now = soc::hwNowNs();
  int wait = idleMs;
  if (v.speaker.isOpen()) wait = std::min<int>(wait, kFlushNs / 1000000);
  for (const VoiceChannel& c : v.ch) {
    if (!c.running && c.playout.empty()) continue;
    const int64_t until = c.running ? (c.dueNs - now) / 1000000 : 10;
    wait = std::min<int>(wait, static_cast<int>(std::clamp<int64_t>(until, 1, 10)));
  }
  return wait;
}

}  // namespace sim::dsp
