// The stand-in DSP's voice: for a channel in voice mode it builds RTP packets from the channel's
// profile (payload type and packet time of the profile's first entry, the SSRC of its RTP
// encapsulation, a random first sequence number and timestamp) with G.711 mu-law or A-law
// encoding of its microphone, and decodes the packets the host writes for the channel into its
// speaker output.
//
// The microphone is a tone ("tone:HZ", the default 1000 Hz at a moderate level) or a WAV file
// of 16-bit mono 8 kHz samples, looped. The speaker output, when a file is named, is one
// continuous timeline of 16-bit mono 8 kHz samples from the DSP's start: decoded voice of every
// channel in voice mode and the tones of both channels (dspTone.h), silence while nothing plays. The data is flushed and the WAV header
// rewritten every 100 ms, so a reader always finds a valid file. Received voice is played within
// 60 ms of its arrival (older samples are dropped when the host delivers faster than real time).
#pragma once
#include <cstdint>
#include <string>

namespace sim::dsp {

// Chooses the microphone and the speaker file; call before dspStart. False, with the reason,
// when the microphone is neither a tone of 1 to 3999 Hz nor a readable WAV file of 16-bit mono
// 8 kHz, or when the speaker file cannot be made.
bool voiceConfigure(const std::string& mic, const std::string& speaker, std::string* error);
// Closes the speaker file (its header final).
void voiceFinish();

struct VoiceChannelReport {
  bool voice = false;          // in voice mode
  int payloadType = -1;        // of the profile's first entry, -1 before a profile
  int packetTimeMs = 0;
  uint32_t ssrc = 0;           // of the RTP encapsulation
  uint16_t firstSeq = 0;       // of the current voice run
  uint32_t firstTimestamp = 0;
  unsigned long packetsSent = 0;     // packets built into the DSP-to-host voice ring
  unsigned long packetsDropped = 0;  // built while that ring was full
  unsigned long packetsIn = 0;       // packets the host wrote for the channel
  unsigned long packetsDecoded = 0;  // of those, G.711 of the channel's law, decoded for playout
  unsigned long packetsRefused = 0;  // not an RTP packet the channel can play
  uint32_t lastSsrcIn = 0;
  uint16_t lastSeqIn = 0;
  unsigned long repeatedSeqIn = 0;   // packets whose sequence number the channel had just played
};
VoiceChannelReport voiceReport(int channel);

}  // namespace sim::dsp
