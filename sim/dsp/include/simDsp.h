// The stand-in voice DSP firmware. It runs on the DSP memory of sim/soc (socHpi.h) and meets the
// host only there, through the window lock: parked at the boot address until the host's boot words
// branch it to its entry, it checks the image it was loaded with (dspFirmware.h), publishes its
// HPI descriptor and the handshake words, sets the ready word and, once the host has cleared it,
// serves its rings: it takes every host message, checks its header and length against the
// message table, tracks each channel's state, configuration and gains, answers a wrong id, a
// wrong channel or a message out of its channel's state with an error indication, answers the
// statistics, gain and AGC requests, and keeps a decoded log. A bad image leaves it silent.
//
// Three ways to run: free (its own host thread, the running phone), stepped by the board's
// hardware clock (one step per kernel tick, for tests on the manual clock), or only when a test
// calls dspStep().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim::dsp {

enum class DspState {
  Reset,      // held in reset
  AtBoot,     // at the boot address: parked while the parking loop is there
  Lost,       // ran into something that is neither the parking loop nor the boot branch
  Silent,     // refused its image (or was built to stay silent)
  Ready,      // ready word written, waiting for the host to clear it
  InService,  // serving its rings
};
const char* dspStateName(DspState state);

enum class DspRun { Thread, Clock, Steps };
// Starts the stand-in on the mapped DSP memory (sim::soc::hpiMap first); Clock needs a running
// kernel. False when it runs already.
bool dspStart(DspRun run);
void dspStop();
void dspStep();

// The stall switch: while on, the host-to-DSP rings are not consumed (a reset clears it).
void dspSetStall(bool stalled);
// A fault for every later boot, until cleared: the DSP never writes its ready word (Silent), or
// boots with a handshake word that the host must refuse (BadHandshake).
enum class DspFault { None, Silent, BadHandshake };
void dspSetFault(DspFault fault);
// The capability words of the restart indication (26 words: byte offsets 0x00 to 0x32); replaces
// those of the image for the next restart indication.
void dspSetRestartCapabilities(const std::vector<uint16_t>& words);

// A FIFO as the stand-in published it.
struct DspFifo {
  bool toHost;
  uint16_t type, cls;
  uint32_t start;  // DSP words from the descriptor
  uint16_t size, options;
  uint32_t base, inAddress, outAddress;  // DSP byte addresses
};

// One host message as taken from the signalling ring. error: 0, or the error number sent back.
struct DspHostMessage {
  uint16_t id;
  std::string name;  // "(unknown)" for an id outside the table
  uint16_t length;   // header word 0
  uint16_t channelWord;
  int channel;       // 255 for the DSP as a whole
  std::vector<uint16_t> payload;
  uint16_t error;
};

// One message the stand-in wrote into its DSP-to-host ring.
struct DspSentMessage {
  uint16_t id;
  uint16_t channelWord;
  std::vector<uint16_t> payload;
};

struct DspReport {
  DspState state = DspState::Reset;
  unsigned boots = 0;          // branches taken to the entry
  unsigned long parkedSteps = 0;
  std::string refusal;         // why the last image was refused, or empty
  int blocksVerified = 0;      // core blocks found byte-exact at the last boot
  uint32_t bytesVerified = 0;
  std::vector<std::string> handshake;  // the last boot's handshake, in order
  bool handshakeInOrder = false;       // the last boot's handshake came as the host must give it
  uint32_t descriptorAddress = 0;      // DSP byte address
  uint32_t indexArea = 0;
  std::vector<DspFifo> fifos;
  std::vector<std::string> errors;     // host faults seen (writes into DSP-owned memory, bad rings)
  std::vector<DspHostMessage> messages;
  std::vector<DspSentMessage> sent;
  unsigned long voicePackets = 0;      // packets taken from the host-to-DSP voice ring
};
DspReport dspReport();
// A message of the stand-in's own framing, or raw bytes (filled to a multiple of 4), put into its
// DSP-to-host signalling ring at its next step: what a test makes the DSP say.
void dspSendToHost(uint16_t id, uint16_t channelWord, const std::vector<uint16_t>& payload);
void dspSendRawToHost(const std::vector<uint8_t>& bytes);
void dspClearLog();  // messages, sent messages, errors
// The host messages taken since the last call (or clear), removed from the log in the same step.
std::vector<DspHostMessage> dspTakeMessages();

// The name of a host-to-DSP message id, or null for one outside the table.
const char* dspMessageName(uint16_t id);

}  // namespace sim::dsp
