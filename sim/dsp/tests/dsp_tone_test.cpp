// The stand-in's tone generator: the host's programs rendered at 8 kHz, measured by their on and
// off stretches and the amplitude of each frequency in them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dspTone.h"
#include "tone_measure.h"

namespace {

using sim::dsp::TonePlayer;
using tone::Stretch;
using tone::stretches;
using Words = std::vector<uint16_t>;

// Eight samples make one millisecond at 8 kHz. Each next() moves the player on, so a second call
// continues where the first one ended.
std::vector<int16_t> render(TonePlayer& p, int ms) {
  std::vector<int16_t> s(static_cast<size_t>(ms) * 8);
  for (int16_t& v : s) v = p.next();
  return s;
}

// Puts the whole cadence into one string, so a failed comparison shows it complete. The last entry
// ends in a blank too, and so must the expected strings.
std::string text(const std::vector<Stretch>& v) {
  std::string s;
  for (const Stretch& x : v) s += (x.on ? "on " : "off ") + std::to_string(x.ms) + " ";
  return s;
}

// A frequency expected at an amplitude in the first `window` ms of the stretch `index`.
struct Heard {
  // Off stretches count too: 0 is the first tone, 1 the silence after it and 4 the third tone.
  size_t stretch;
  double hz;
  double amplitude;  // 0: absent
};

struct ProgramCase {
  const char* what;
  std::vector<Words> programs;
  int ms;
  std::string stretches;
  std::vector<Heard> heard;
  int window = 40;
};

TEST(TonePlayer, ProgramsSoundTheirFrequenciesForTheirTimes) {
  // In these cases a program is four frequencies, their four amplitudes, a mode word, then
  // segments up to a 0. The low byte of 0x1314 is 20 steps of 5 ms, so 100 ms; the digit before it
  // picks the frequencies, 3 both and 0 silence. 0x300A in the warble plays its 90 ms pair ten
  // times more: 11 x 90 is 990 ms.
  const ProgramCase cases[] = {
      {"a tone of two frequencies, 100 ms on and off, for ever",
       {{350, 440, 0, 0, 2920, 2920, 0, 0, 0x1001, 0x1314, 0x1014, 0x1314, 0x1014, 0x3000, 0x5000, 0}},
       1000,
       "on 100 off 100 on 100 off 100 on 100 off 100 on 100 off 100 on 100 off 100 ",
       {{0, 350, 2920}, {0, 440, 2920}, {0, 620, 0}, {4, 350, 2920}, {4, 440, 2920}}},
      {"a beep three times", {{1000, 0, 0, 0, 6000, 6000, 0, 0, 0x1001, 0x1114, 0x1014, 0x3002, 0x5000, 0}}, 1000,
       "on 100 off 100 on 100 off 100 on 100 off 500 ", {{2, 1000, 6000}}},
      {"one beep", {{1000, 0, 0, 0, 6000, 6000, 0, 0, 0x1001, 0x1114, 0x1014, 0x5000, 0}}, 500, "on 100 off 400 ", {}},
      {"a steady test tone", {{1000, 0, 0, 0, 23197, 0, 0, 0, 0x1001, 0x1100, 0}}, 3000, "on 3000 ",
       {{0, 1000, 23197}}},
      {"a test tone toward the network is not heard", {{1000, 0, 0, 0, 23197, 0, 0, 0, 0x1002, 0x1100, 0}}, 500,
       "off 500 ", {}},
      {"seconds and the rest: 500 ms, then 2500 ms off", {{440, 0, 0, 0, 5000, 5000, 0, 0, 0x1001, 0x1164, 0x10C9, 0x1064,
                                                           0x3000, 0x5000, 0}},
       6500, "on 500 off 2500 on 500 off 2500 on 500 ", {{0, 440, 5000}}},
      {"a warble: 45 ms of each frequency, eleven times, then 2 s off",
       {{300, 400, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x1109, 0x1209, 0x300A, 0x10C9, 0}}, 3500, "on 990 off 2510 ",
       {{0, 300, 16422}, {0, 400, 0}}},
      {"a ring cadence of two programs, the second after the first",
       {{300, 600, 0, 0, 8000, 8000, 0, 0, 0x1001, 0x110D, 0x120D, 0x1028, 0},
        {300, 600, 0, 0, 8000, 8000, 0, 0, 0x0001, 0x110D, 0x120D, 0x10CB, 0}},
       5000, "on 130 off 200 on 130 off 4540 ", {{2, 300, 8000}}},
      {"a new program replaces the one playing",
       {{440, 0, 0, 0, 5000, 0, 0, 0, 0x1001, 0x1100, 0}, {620, 0, 0, 0, 5000, 0, 0, 0, 0x1001, 0x11C8, 0x5000, 0}}, 1500,
       "on 1000 off 500 ", {{0, 620, 5000}, {0, 440, 0}}},
      {"a program of no segments plays nothing", {{440, 0, 0, 0, 5000, 0, 0, 0, 0x1001, 0x5000, 0}}, 200, "off 200 ", {}},
      // The warble's second frequency is 0 Hz for 0 ms: that segment takes no time.
      {"a segment of 0 ms in a warble", {{400, 0, 0, 0, 9000, 9000, 0, 0, 0x1001, 0x1164, 0x1200, 0x1050, 0}}, 1000,
       "on 500 off 500 ", {{0, 400, 9000}}},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    TonePlayer p;
    // Every program is handed over before the first sample is taken, so in the replacing case the
    // 440 Hz tone must not be heard at all.
    for (const Words& w : c.programs) p.program(w);
    const std::vector<int16_t> s = render(p, c.ms);
    const std::vector<Stretch> st = stretches(s);
    EXPECT_EQ(text(st), c.stretches);
    for (const Heard& h : c.heard) {
      // A failure here ends the whole test, later cases included, because the next line would
      // index past the end of st.
      ASSERT_LT(h.stretch, st.size());
      // 40 ms is 320 samples, short enough to lie within the first 45 ms segment of the warble,
      // where 400 Hz has to be absent.
      const double a = tone::amplitude(s, st[h.stretch].from, static_cast<size_t>(c.window) * 8, h.hz);
      if (h.amplitude == 0)
        EXPECT_LT(a, 300) << h.hz << " Hz";
      else
        EXPECT_NEAR(a, h.amplitude, h.amplitude * 0.1) << h.hz << " Hz";
    }
  }
}

TEST(TonePlayer, AWarbleAlternatesItsFrequencies) {
  TonePlayer p;
  p.program({885, 625, 0, 0, 10000, 10000, 0, 0, 0x1001, 0x1110, 0x120E, 0x3000, 0});  // 80 and 70 ms
  const std::vector<int16_t> s = render(p, 300);
  struct Part {
    int fromMs, ms;
    double on, off;
  };
  // The third part starts at 80 + 70 = 150 ms and has to sound like the first, which shows that
  // the pair repeats.
  for (const Part& part : {Part{0, 80, 885, 625}, Part{80, 70, 625, 885}, Part{150, 80, 885, 625}}) {
    const size_t from = static_cast<size_t>(part.fromMs) * 8, n = static_cast<size_t>(part.ms) * 8;
    EXPECT_NEAR(tone::amplitude(s, from, n, part.on), 10000, 1000) << part.fromMs;
    EXPECT_LT(tone::amplitude(s, from, n, part.off), 1000) << part.fromMs;
  }
}

TEST(TonePlayer, StopEndsEveryProgram) {
  TonePlayer p;
  // This program sounds without end and the next one waits behind it. If stop() dropped only the
  // first, the second would be heard in the 300 ms rendered afterwards.
  p.program({1000, 0, 0, 0, 6000, 0, 0, 0, 0x1001, 0x1100, 0});
  p.program({500, 0, 0, 0, 6000, 0, 0, 0, 0x0001, 0x1164, 0});
  EXPECT_TRUE(p.sounding());
  render(p, 100);
  p.stop();
  EXPECT_FALSE(p.sounding());
  EXPECT_EQ(text(stretches(render(p, 300))), "off 300 ");
}

}  // namespace
