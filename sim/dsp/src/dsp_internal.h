// The stand-in's state, shared by its core (boot, handshake, ownership checks) and its rings.
// Every field is used under the window lock (sim::soc::DspLockScope).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dspFirmware.h"
#include "simDsp.h"

namespace sim::dsp {

enum : uint16_t { kChClosed = 0, kChIdle = 1, kChDtmf = 2, kChVoice = 3 };
constexpr int kChannels = 2;

// What the stand-in keeps of one channel: its state, the configuration given since it was opened,
// its gains and AGC settings as the host set them, and its voice counters since the last reset.
struct Channel {
  uint16_t state = kChClosed;
  bool encap = false, tdm = false, profile = false;
  int16_t txDigital = 0, rxDigital = 0, txAnalog = 0, rxAnalog = 0, aerTxDigital = 0, aerRxDigital = 0;
  uint16_t agc[4] = {};  // enable, adaptive, saturation threshold, saturation hangover
  uint32_t packetsFromHost = 0, octetsFromHost = 0;
};

struct Firmware {
  DspState state = DspState::Reset;
  uint32_t epoch = 0;
  bool started = false;
  bool stalled = false;
  DspFault fault = DspFault::None;
  uint16_t flags = 0;
  std::vector<uint16_t> caps;          // restart indication words
  bool capsOverridden = false;
  uint32_t workStart = 0, workEnd = 0;
  uint32_t descEnd = 0;
  std::deque<std::vector<uint8_t>> outbox;  // framed messages waiting for room in the ring
  Channel ch[kChannels];
  int toHostNormal = -1, toDspNormal = -1, toHostVoice = -1, toDspVoice = -1;
  DspReport report;
};

Firmware& fw();

// Rings (dsp_rings.cpp), in service only.
void serveRings();
void queueMessage(uint16_t id, uint16_t channelWord, const std::vector<uint16_t>& payload);
// Takes the host's message at once when the host's write moved the signalling ring's in index.
void takeOnHostWrite(uint32_t address);
void noteError(const std::string& text);

// A DSP-to-host ring write of whole 16-bit words.
enum class RingWrite { Written, Full, Broken };
RingWrite ringWrite(const DspFifo& q, const std::vector<uint8_t>& bytes);

// The voice of the channels (dsp_voice.cpp): the host messages that set a channel up, the
// packets the host wrote for a channel, and one service step (the DSP-to-host voice ring,
// or null when the descriptor has none).
void voiceMessage(int channel, uint16_t id, const std::vector<uint16_t>& payload);
void voicePacketIn(int channel, const uint8_t* rtp, size_t length);
void voiceServe(const DspFifo* toHostVoice);
// The voice counters of the statistics answer (52 words, filled in place) and their reset.
void voiceStats(int channel, std::vector<uint16_t>& words);
void voiceStatsReset(int channel);
// A new start of the firmware: no channel in voice, the timeline begins again (in the same file).
void voiceRestart();
// How long the free-running firmware may sleep before its voice needs it again.
int voiceWaitMs(int idleMs);

// The tones of the channels (dsp_tone.cpp): a tone message the host sent to a channel, taken
// now; a new start of the firmware stops every tone.
void toneMessage(int channel, uint16_t id, const std::vector<uint16_t>& payload);
void toneRestart();

}  // namespace sim::dsp
