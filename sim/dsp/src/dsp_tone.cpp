// The stand-in's tone generator (dspTone.h): the programs of each channel and the times the host's
// tone messages were taken, so the output follows them to the sample whenever it is rendered.
#include <algorithm>
#include <cmath>

#include "dspTone.h"
#include "dsp_internal.h"
#include "socHpi.h"
#include "tnetv1050_timer.h"

namespace sim::dsp {

namespace {

constexpr uint16_t kIdToneOff = 0x0009;
constexpr uint16_t kIdToneOn = 0x000A;
constexpr size_t kHeaderWords = 9;
constexpr size_t kEventsKept = 512;

// Codes below 200 count steps of 5 ms, the rest whole seconds from 1 s: 199 gives 995 ms, 200
// gives 1000 ms and 255 gives 56 s.
uint32_t samplesOf(uint16_t code) {
  const uint32_t ms = code < 200 ? code * 5u : (code - 199u) * 1000u;
  return ms * (kToneRate / 1000);
}

struct ToneEvent {
  int64_t ns;
  int channel;
  bool stop;
  std::vector<uint16_t> payload;
};

struct Tones {
  TonePlayer player[kChannels];
  std::deque<ToneEvent> events;
};

// Allocated once and never destroyed, so no destructor runs on it at exit.
Tones& tones() {
  static Tones* t = new Tones;
  return *t;
}

void apply(const ToneEvent& e) {
  TonePlayer& p = tones().player[e.channel];
  if (e.stop)
    p.stop();
  else
    p.program(e.payload);
}

}  // namespace

void TonePlayer::program(const std::vector<uint16_t>& w) {
  if (w.size() <= kHeaderWords) return;
  Program p;
  for (int k = 0; k < 4; k++) {
    // Words 0 to 3 are frequencies in Hz, turned into radians per sample; words 4 to 7 are peak
    // amplitudes in output sample units.
    p.step[k] = 2 * M_PI * w[k] / kToneRate;
    p.amplitude[k] = w[4 + k];
  }
  p.heard = (w[8] & 0x1) != 0;
  uint32_t total = 0;
  bool repeatWord = false;
  for (size_t i = kHeaderWords; i < w.size(); i++) {
    const uint16_t word = w[i];
    if ((word & 0xF000) == 0x1000) {
      const uint32_t n = samplesOf(word & 0xFF);
      total += n;
      if (n == 0 && !p.segments.empty()) continue;  // takes no time (a first one may sound for good)
      p.segments.push_back({static_cast<uint16_t>(word & 0x0F00), n});
    } else if ((word & 0xF000) == 0x3000 && !repeatWord) {
      repeatWord = true;
      // 0x3000 repeats without end, stored as 0; 0x3002 gives 3 plays. Segments after this word
      // sound once the repeats are done.
      p.plays = word == 0x3000 ? 0 : (word & 0x0FFFu) + 1;
      p.repeated = p.segments.size();
    } else {
      break;  // 0x5000, 0 or a word of no meaning here: the program's end
    }
  }
  if (!repeatWord) p.repeated = p.segments.size();
  // With no time in the whole program, its first segment sounds until a stop or a replacing
  // program.
  if (total == 0 && !p.segments.empty()) {
    p.segments.resize(1);
    p.segments[0].samples = kUntilStopped;
    p.repeated = 1;
  } else if (!p.segments.empty() && p.segments[0].samples == 0) {
    p.segments.erase(p.segments.begin());
    if (p.repeated > 0) p.repeated--;
  }
  // An empty repeated part with endless plays would keep next() looping without giving a sample.
  if (p.segments.empty() || (p.repeated == 0 && p.plays == 0)) return;
  // This bit replaces what is playing; without it the program waits its turn. A program rejected
  // above leaves the current one untouched.
  if (w[8] & 0x1000) stop();
  programs_.push_back(std::move(p));
}

void TonePlayer::stop() {
  programs_.clear();
  segment_ = 0;
  position_ = 0;
  played_ = 0;
}

int16_t TonePlayer::next() {
  while (!programs_.empty()) {
    Program& p = programs_.front();
    // Counts a play each time the repeated part ends: with 3 plays, counts 1 and 2 go back to the
    // start and 3 falls through to the segments behind it.
    if (segment_ == p.repeated && (p.plays == 0 || ++played_ < p.plays)) {
      segment_ = 0;  // the repeated part again
      continue;
    }
    if (segment_ >= p.segments.size()) {
      programs_.pop_front();
      segment_ = 0;
      played_ = 0;
      continue;
    }
    const Segment& s = p.segments[segment_];
    if (s.samples != kUntilStopped && position_ >= s.samples) {
      segment_++;
      position_ = 0;
      continue;
    }
    position_++;
    double v = 0;
    for (int k = 0; k < 4; k++) {
      if (p.heard && (s.generators & (0x100 << k))) v += p.amplitude[k] * std::sin(phase_[k]);
      // The phase advances for silent generators too, and stop() leaves it alone, so a tone
      // resumes without a phase jump.
      phase_[k] = std::fmod(phase_[k] + p.step[k], 2 * M_PI);
    }
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
  return 0;
}

void toneMessage(int channel, uint16_t id, const std::vector<uint16_t>& payload) {
  if ((id != kIdToneOn && id != kIdToneOff) || channel < 0 || channel >= kChannels) return;
  Tones& t = tones();
  // Nothing renders the timeline: the oldest changes take effect unheard.
  while (t.events.size() >= kEventsKept) {
    apply(t.events.front());
    t.events.pop_front();
  }
  t.events.push_back({soc::hwNowNs(), channel, id == kIdToneOff, payload});
}

// Each call moves every player on by one sample, so call it once per sample with rising times. The
// sum is not clamped and can exceed 16 bits.
int toneSampleAt(int64_t ns) {
  soc::DspLockScope lock;
  Tones& t = tones();
  while (!t.events.empty() && t.events.front().ns <= ns) {
    apply(t.events.front());
    t.events.pop_front();
  }
  int mix = 0;
  for (TonePlayer& p : t.player) mix += p.next();
  return mix;
}

void toneRestart() {
  Tones& t = tones();
  t.events.clear();
  for (TonePlayer& p : t.player) p.stop();
}

}  // namespace sim::dsp
