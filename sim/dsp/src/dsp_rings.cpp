// The stand-in's rings in service: host messages taken from the host-to-DSP signalling ring and
// checked against the message table, packets taken from the host-to-DSP voice ring, and its own
// messages framed into the DSP-to-host signalling ring.
#include <algorithm>
#include <cstdio>
#include <string>

#include "byte_order.h"
#include "dsp_internal.h"
#include "socHpi.h"

namespace sim::dsp {

using soc::dspRead16;
using soc::dspWrite16;

namespace {

constexpr uint16_t kVar = 0xFFFF;  // the payload length follows from the payload itself
constexpr uint16_t kIdHwConfig = 0x0050;
constexpr uint16_t kIdErrorIndication = 0x0069;
constexpr size_t kMessagesKept = 4000;

// Error numbers of the error indication.
enum : uint16_t {
  kErrBadMessage = 1,   // "Invalid Signaling Message"
  kErrClosed = 2,       // invalid in CLOSED, IDLE, VOICE, DTMF state: 2, 3, 4, 5
  kErrChannel = 10,     // "Invalid Channel ID"
  kErrPacketSize = 70,  // "Invalid packet size"
  kErrDataIndex = 71,   // "Invalid data index"
};

struct MessageRow {
  uint16_t id;
  const char* name;
  uint16_t payloadBytes;  // kVar: see variableLengthOk
};

// The host-to-DSP messages, 54 ids.
constexpr MessageRow kMessages[] = {
    {0x0005, "idle_mode", 0},           {0x0007, "pcm_loopback_mode", 2},     {0x0008, "status_request", 0},
    {0x0009, "tone_off", 2},            {0x000A, "tone_on2", kVar},           {0x0013, "aer_mute_indication", 2},
    {0x0024, "snd_loopback_on", 0},     {0x0025, "snd_loopback_off", 0},      {0x0026, "rcv_loopback_on", 0},
    {0x0027, "rcv_loopback_off", 0},    {0x002E, "pcm_pattern_det_ctrl", 8},  {0x002F, "caller_id_ctrl", kVar},
    {0x0030, "conf_connect", 8},        {0x0031, "conf_disconnect", 8},       {0x0038, "profile_define", kVar},
    {0x003A, "pattern_generation_control", 4}, {0x003E, "gain_control", 16},  {0x0047, "pcm_pkttrace", 2},
    {0x0050, "hw_config", 56},          {0x0054, "analog_codec_reg_ctrl", 8}, {0x0057, "get_gains", 4},
    {0x0058, "p2p_rx_stm_config", 34},  {0x0059, "req_voice_notification", 0}, {0x005F, "slim_config", 2},
    {0x0417, "agc_control", 8},         {0x0418, "analog_codec_config", 6},   {0x0419, "ipp_mode_control", 4},
    {0x041C, "get_agc_dbgstat", 2},     {0x0800, "dtmf_mode", 0},             {0x0802, "voice_mode", 0},
    {0x0803, "open_channel", 0},        {0x0804, "close_channel", 0},         {0x0805, "commit_state", 0},
    {0x0806, "vp_config", 24},          {0x0807, "vad_config", 16},           {0x0808, "ec_config", 58},
    {0x0809, "tdm_config", 12},         {0x080A, "channel_state", 8},         {0x080B, "encap_control", 24},
    {0x080C, "encode_config", 12},      {0x080E, "p2p_to_pkt_config", 50},    {0x080F, "digit_actions_config", 2},
    {0x0811, "mfdet_config", 16},       {0x0813, "stats_req", 6},             {0x0814, "trans_commit", 0},
    {0x0815, "sid_options", 4},         {0x081E, "vqm_control", 6},           {0x081F, "tx_nmu_config", 6},
    {0x0820, "rx_nmu_config", 8},       {0x0821, "plc_config", 2},            {0x0825, "conn_req", kVar},
    {0x0828, "security_ctrl", 2},       {0x082A, "security_prof", 0},         {0x0831, "equalizer_config", 94},
};
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == 54);

const MessageRow* rowOf(uint16_t id) {
  for (const MessageRow& r : kMessages)
    if (r.id == id) return &r;
  return nullptr;
}

uint16_t word(const std::vector<uint8_t>& b, size_t at) { return be16(&b[at]); }

// The messages whose length follows from their payload: a tone program of 9 header words and n
// segment words (or the 50-byte form), a profile of n entries (count in the low bits of word 0),
// caller-id data of m bytes (word 4) and a connection request of n entries (word 0).
bool variableLengthOk(uint16_t id, const std::vector<uint16_t>& p, size_t bytes) {
  switch (id) {
    case 0x000A: return bytes == 50 || (bytes >= 18 && (bytes - 18) % 2 == 0);
    case 0x0038: return bytes >= 26 && !p.empty() && bytes == 26 + 4u * (p[0] & 0x1F);
    case 0x002F: return bytes >= 10 && p.size() >= 5 && bytes == 10u + p[4];
    case 0x0825: return bytes >= 1 && !p.empty() && bytes == 3u * p[0] + 1;
    default: return false;
  }
}

void record(const DspHostMessage& m) {
  auto& log = fw().report.messages;
  if (log.size() < kMessagesKept) log.push_back(m);
}

void answerError(uint16_t channelWord, uint16_t cause, uint16_t error) {
  queueMessage(kIdErrorIndication, channelWord & 0x07FF, {cause, error});
}

enum : uint16_t {
  kIdIdle = 0x0005, kIdGainControl = 0x003E, kIdProfile = 0x0038, kIdGetGains = 0x0057, kIdAgcControl = 0x0417,
  kIdGetAgc = 0x041C, kIdDtmf = 0x0800, kIdVoice = 0x0802, kIdOpen = 0x0803, kIdClose = 0x0804,
  kIdEcConfig = 0x0808, kIdTdm = 0x0809, kIdEncap = 0x080B, kIdStatsReq = 0x0813,
};
enum : uint16_t { kErrConfigMissing = 194 };  // "Configuration structure(s) missing on STATE transition"
constexpr uint16_t kIdRxTxStat = 0x0043;
constexpr uint16_t kStatRxTx = 0x0002;   // statistics bit of the receive and transmit counters
constexpr size_t kRxTxStatWords = 52;

// The channel-state rules as the firmware keeps them: an open needs a closed channel and every
// other message an open one; each mode change comes from the states that lead to it, and voice
// needs the encapsulation and the profile given since the open.
uint16_t stateError(int channel, uint16_t id) {
  Channel& c = fw().ch[channel];
  static const uint16_t errorOfState[] = {2, 3, 5, 4};  // CLOSED, IDLE, DTMF, VOICE
  const uint16_t here = errorOfState[c.state];
  switch (id) {
    case kIdOpen:
      if (c.state != kChClosed) return here;
      c = Channel{};
      c.state = kChIdle;
      return 0;
    case kIdClose:
      if (c.state == kChClosed) return here;
      c.state = kChClosed;
      return 0;
    case kIdIdle:
      if (c.state != kChDtmf && c.state != kChVoice) return here;
      c.state = kChIdle;
      return 0;
    case kIdDtmf:
      if (c.state != kChIdle && c.state != kChVoice) return here;
      c.state = kChDtmf;
      return 0;
    case kIdVoice:
      if (c.state != kChIdle && c.state != kChDtmf) return here;
      if (!c.encap || !c.profile || !c.tdm) return kErrConfigMissing;
      c.state = kChVoice;
      return 0;
    default: return c.state == kChClosed ? here : 0;
  }
}

void putBe32(std::vector<uint16_t>& w, size_t byteOffset, uint32_t v) {
  w[byteOffset / 2] = static_cast<uint16_t>(v >> 16);
  w[byteOffset / 2 + 1] = static_cast<uint16_t>(v);
}

// What an accepted message changes in its channel, and the answers it asks for.
void apply(const DspHostMessage& m) {
  if (m.channel >= kChannels) return;
  Channel& c = fw().ch[m.channel];
  const std::vector<uint16_t>& p = m.payload;
  const uint16_t channelWord = m.channelWord & 0x07FF;
  switch (m.id) {
    case kIdEncap: c.encap = true; break;
    case kIdTdm: c.tdm = true; break;
    case kIdProfile: c.profile = true; break;
    case kIdGainControl:
      if (p[0] & 1) c.txDigital = static_cast<int16_t>(p[1]);
      if (p[0] & 2) c.rxDigital = static_cast<int16_t>(p[2]);
      if (p[0] & 4) c.txAnalog = static_cast<int16_t>(p[3]);
      if (p[0] & 8) c.rxAnalog = static_cast<int16_t>(p[4]);
      break;
    case kIdEcConfig:
      c.aerTxDigital = static_cast<int16_t>(p[5]);
      c.aerRxDigital = static_cast<int16_t>(p[8]);
      break;
    case kIdAgcControl:
      c.agc[0] = p[1] != 0;
      c.agc[1] = p[1] == 2;
      c.agc[2] = p[2];
      c.agc[3] = p[3];
      break;
    case kIdGetGains:
      queueMessage(kIdGetGains, channelWord,
                   {p[0], static_cast<uint16_t>(c.txDigital), static_cast<uint16_t>(c.rxDigital),
                    static_cast<uint16_t>(c.txAnalog), static_cast<uint16_t>(c.rxAnalog), 0, 0, 0,
                    static_cast<uint16_t>(c.aerTxDigital), static_cast<uint16_t>(c.aerRxDigital)});
      break;
    case kIdGetAgc: queueMessage(kIdGetAgc, channelWord, {c.agc[0], c.agc[1], c.agc[2], c.agc[3]}); break;
    case kIdStatsReq: {
      // Words: extended statistics bits, statistics bits, reset.
      if (p[1] & kStatRxTx) {
        std::vector<uint16_t> w(kRxTxStatWords, 0);
        voiceStats(m.channel, w);
        putBe32(w, 0, c.packetsFromHost);    // received voice packets sent for playout
        putBe32(w, 32, c.octetsFromHost);    // received octets
        putBe32(w, 96, c.packetsFromHost);   // network packets received
        queueMessage(kIdRxTxStat, channelWord, w);
      }
      if (p[2]) {
        c.packetsFromHost = c.octetsFromHost = 0;
        voiceStatsReset(m.channel);
      }
      break;
    }
    default: break;
  }
}

// One message at `at` of the bytes taken; answers the bytes it used, 0 when the rest is unusable.
size_t takeMessage(const std::vector<uint8_t>& b, size_t at) {
  const size_t left = b.size() - at;
  DspHostMessage m{};
  m.length = word(b, at);
  m.channelWord = word(b, at + 2);
  m.id = word(b, at + 4);
  const MessageRow* row = rowOf(m.id);
  m.name = row ? row->name : "(unknown)";
  const size_t used = (m.length + 3u) & ~3u;
  if (m.length < 8 || used > left) {
    m.error = kErrDataIndex;
    record(m);
    noteError("host message length " + std::to_string(m.length) + " runs past the " + std::to_string(left) +
              " bytes written");
    answerError(m.channelWord, m.id, kErrDataIndex);
    return 0;
  }
  const size_t bytes = m.length - 8u;
  for (size_t i = 0; i < bytes; i += 2)
    m.payload.push_back(i + 1 < bytes ? word(b, at + 8 + i) : static_cast<uint16_t>(b[at + 8 + i] << 8));
  const uint16_t field = m.channelWord & 0x07FF;
  m.channel = field == 0 ? 255 : field - 1;
  if (!(m.channelWord & 0x0800) || (m.channelWord & 0xF000) || word(b, at + 6) != 0 || !row) {
    m.error = kErrBadMessage;
  } else if (row->payloadBytes == kVar ? !variableLengthOk(m.id, m.payload, bytes) : bytes != row->payloadBytes) {
    m.error = kErrPacketSize;
  } else if ((m.id == kIdHwConfig) != (field == 0) || (field != 0 && m.channel >= kChannels)) {
    m.error = kErrChannel;
  } else if (m.channel < kChannels) {
    m.error = stateError(m.channel, m.id);
  }
  record(m);
  if (m.error) {
    answerError(m.channelWord, m.id, m.error);
  } else {
    apply(m);
    if (m.channel < kChannels) {
      voiceMessage(m.channel, m.id, m.payload);
      toneMessage(m.channel, m.id, m.payload);
    }
  }
  return used;
}

// Takes everything between the out and in index of a host-to-DSP ring; answers the bytes.
bool takeRing(const DspFifo& q, std::vector<uint8_t>* out) {
  uint16_t in = dspRead16(q.inAddress), o = dspRead16(q.outAddress);
  if (in == o) return false;
  if (in >= q.size || o >= q.size) {
    noteError("host-to-DSP ring at 0x" + std::to_string(q.base) + ": in index " + std::to_string(in) +
              " or out index " + std::to_string(o) + " outside its " + std::to_string(q.size) + " words");
    if (in < q.size) dspWrite16(q.outAddress, in);
    return false;
  }
  size_t words = (in + q.size - o) % q.size;
  out->resize(2 * words);
  size_t first = std::min<size_t>(words, q.size - o);
  soc::dspReadBytes(q.base + 2u * o, out->data(), 2 * first);
  if (words > first) soc::dspReadBytes(q.base, out->data() + 2 * first, 2 * (words - first));
  dspWrite16(q.outAddress, in);
  return true;
}

void takeSignals(const DspFifo& q) {
  std::vector<uint8_t> b;
  if (!takeRing(q, &b)) return;
  size_t at = 0;
  while (b.size() - at >= 8) {
    size_t used = takeMessage(b, at);
    if (used == 0) return;
    at += used;
  }
  if (at != b.size()) noteError("host wrote " + std::to_string(b.size() - at) + " bytes that hold no message");
}

void takeVoice(const DspFifo& q) {
  std::vector<uint8_t> b;
  if (!takeRing(q, &b)) return;
  for (size_t at = 0; b.size() - at >= 4;) {
    uint16_t length = word(b, at), channelWord = word(b, at + 2);
    size_t used = (length + 3u) & ~3u;
    if (length < 4 || used > b.size() - at || (channelWord & 0xF800) != 0x7800) {
      noteError("host voice packet with length " + std::to_string(length) + " and channel word " +
                std::to_string(channelWord) + " is not one");
      return;
    }
    fw().report.voicePackets++;
    const uint16_t field = channelWord & 0x07FF;
    const int channel = field == 0 ? 0 : field - 1;
    if (channel < kChannels) {
      constexpr uint16_t kHeader = 4, kRtpHeader = 12;
      fw().ch[channel].packetsFromHost++;
      fw().ch[channel].octetsFromHost += length > kHeader + kRtpHeader ? length - kHeader - kRtpHeader : 0;
      voicePacketIn(channel, b.data() + at + 4, length - 4u);
    }
    at += used;
  }
}

// Writes waiting messages while the DSP-to-host ring has room.
void flushOutbox(const DspFifo& q) {
  Firmware& f = fw();
  while (!f.outbox.empty() && ringWrite(q, f.outbox.front()) == RingWrite::Written) f.outbox.pop_front();
}

}  // namespace

// Keeps a gap of one word so a full ring is not an empty one.
RingWrite ringWrite(const DspFifo& q, const std::vector<uint8_t>& m) {
  uint16_t in = dspRead16(q.inAddress), out = dspRead16(q.outAddress);
  if (in >= q.size || out >= q.size) {
    noteError("DSP-to-host ring's out index " + std::to_string(out) + " outside its " + std::to_string(q.size) +
              " words");
    return RingWrite::Broken;
  }
  size_t used = (in + q.size - out) % q.size;
  size_t words = m.size() / 2;
  if (words + used >= q.size) return RingWrite::Full;
  size_t first = std::min<size_t>(words, q.size - in);
  soc::dspWriteBytes(q.base + 2u * in, m.data(), 2 * first);
  if (words > first) soc::dspWriteBytes(q.base, m.data() + 2 * first, 2 * (words - first));
  dspWrite16(q.inAddress, static_cast<uint16_t>((in + words) % q.size));
  return RingWrite::Written;
}

const char* dspMessageName(uint16_t id) {
  const MessageRow* r = rowOf(id);
  return r ? r->name : nullptr;
}

void queueMessage(uint16_t id, uint16_t channelWord, const std::vector<uint16_t>& payload) {
  Firmware& f = fw();
  const uint16_t length = static_cast<uint16_t>(8 + 2 * payload.size());
  std::vector<uint8_t> m((length + 3u) & ~3u, 0);
  const uint16_t head[4] = {length, channelWord, id, 0};
  for (int i = 0; i < 4; ++i) put_be16(&m[2 * i], head[i]);
  for (size_t i = 0; i < payload.size(); ++i) put_be16(&m[8 + 2 * i], payload[i]);
  f.outbox.push_back(std::move(m));
  if (f.report.sent.size() < kMessagesKept) f.report.sent.push_back({id, channelWord, payload});
}

void takeOnHostWrite(uint32_t address) {
  Firmware& f = fw();
  if (f.stalled || f.toDspNormal < 0) return;
  const DspFifo& q = f.report.fifos[f.toDspNormal];
  if (address != (q.inAddress & ~3u)) return;
  takeSignals(q);
  if (f.toHostNormal >= 0) flushOutbox(f.report.fifos[f.toHostNormal]);
}

void serveRings() {
  Firmware& f = fw();
  const auto& fifos = f.report.fifos;
  if (!f.stalled) {
    if (f.toDspNormal >= 0) takeSignals(fifos[f.toDspNormal]);
    if (f.toDspVoice >= 0) takeVoice(fifos[f.toDspVoice]);
  }
  if (f.toHostNormal >= 0) flushOutbox(fifos[f.toHostNormal]);
  voiceServe(f.toHostVoice >= 0 ? &fifos[f.toHostVoice] : nullptr);
}

}  // namespace sim::dsp
