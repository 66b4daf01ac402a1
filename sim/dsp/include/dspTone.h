// The stand-in DSP's tone generator: it plays the tone programs the host sends (tone_on2) at
// 8 kHz until the host stops them (tone_off). A program is
//
//   words 0-3   frequencies of generators 1-4 in Hz
//   words 4-7   their peak amplitudes (16-bit linear)
//   word 8      0x1000 + direction for a new program, which replaces what plays; the direction
//               alone for one more program after those playing (a ring cadence's next pair).
//               Direction bit 1 is the telephone side; a program without it is heard only
//               toward the network, so it plays silence here
//   words 9...  segments 0x1000 + generator bits (0x100 generator 1 ... 0x800 generator 4) +
//               duration code (below 200: code x 5 ms; from 200: code - 199 seconds); a
//               repeat word 0x3000 plays the segments before it for ever, 0x3000 + k plays
//               them k + 1 times in all, and the segments after it follow once; 0x5000 or 0
//               ends the program.
//
// Segments of 0 ms take no time, except in a program all of whose segments are 0 ms: its first
// segment sounds until the host stops it (a steady test tone). Each generator keeps its phase
// from segment to segment, so a warble has no clicks.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace sim::dsp {

constexpr int kToneRate = 8000;

class TonePlayer {
 public:
  // A tone_on2 payload; an unusable one (no segment, no telephone side) plays nothing.
  void program(const std::vector<uint16_t>& payload);
  void stop();
  // The next sample.
  int16_t next();
  bool sounding() const { return !programs_.empty(); }

 private:
  struct Segment {
    uint16_t generators;
    uint32_t samples;  // kUntilStopped: until the host stops it
  };
  struct Program {
    double step[4] = {};  // phase step per sample
    double amplitude[4] = {};
    bool heard = true;
    std::vector<Segment> segments;
    size_t repeated = 0;  // the first `repeated` segments are played `plays` times
    uint32_t plays = 1;   // 0: for ever
  };
  static constexpr uint32_t kUntilStopped = 0xFFFFFFFF;
  std::deque<Program> programs_;
  size_t segment_ = 0;
  uint32_t position_ = 0;
  uint32_t played_ = 0;
  double phase_[4] = {};
};

// The tones of both channels, mixed, at `ns` on the speaker output's timeline (one call per
// sample, times rising): the host's tone messages take effect at the time the DSP took them.
int toneSampleAt(int64_t ns);

}  // namespace sim::dsp
