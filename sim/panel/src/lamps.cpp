// Lamp states as the board shows them: read from the GPIO lines and their change log through the
// board's wiring, never from what the firmware believes it set.
#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "simKernel.h"
#include "simPanel.h"
#include "tnetv1050.h"

namespace sim::panel {
namespace {

// The board's lamps: first and second line (-1 none); a line driven low lights its half.
struct Wire {
  int lamp;
  int first;
  int second;
};
constexpr Wire kWiring[] = {
    {0, 3, 2},   {1, 5, 4},   {2, 7, 6},     {3, 41, 40},   {4, 43, 42},   {5, 45, 44},
    {6, 47, 46}, {38, 48, -1}, {39, 49, -1}, {40, 50, -1},  {94, 32, 33},
};

constexpr int64_t kWindowNs = 12'000'000'000LL;  // longest ring cycle seen: 5 s, twice over
constexpr int64_t kSameMomentNs = 1'000'000;     // both lines of a lamp change within one tick
constexpr size_t kIntervalsLooked = 8;
constexpr int64_t kStepMatchNs = 10'000'000;  // two steps of one rhythm, as the host times them

int levelOf(int gpio) { return gpio < 0 ? 1 : soc::gpioIsOutput(gpio) ? soc::gpioOutput(gpio) : 1; }

int colourOf(int first, int second) { return (first ? 0 : 1) | (second ? 0 : 2); }

struct Step {
  int64_t at;
  int colour;
};

// A rhythm repeats its steps: the newest step is as long as an earlier one, and that one repeats
// another too, or the steps before the two match as well (the second long pause of a ring).
// So a lamp switched on or off out of step reads steady at once, and a new rhythm shows once its
// steps have repeated.
bool keepsRhythm(const std::vector<Step>& steps) {
  if (steps.size() < 4) return false;
  auto step = [&](size_t j) { return steps[j + 1].at - steps[j].at; };
  auto same = [](int64_t a, int64_t b) { return std::llabs(a - b) <= std::max(kStepMatchNs, b / 8); };
  const size_t last = steps.size() - 2;
  const size_t from = last > 2 * kIntervalsLooked ? last - 2 * kIntervalsLooked : 0;
  for (size_t e = from; e < last; e++) {
    if (!same(step(last), step(e))) continue;
    if (e > 0 && same(step(last - 1), step(e - 1))) return true;
    for (size_t f = from; f < last; f++)
      if (f != e && same(step(e), step(f))) return true;
  }
  return false;
}

LampState stateOf(const Wire& w, const std::vector<soc::GpioChange>& log, int64_t now) {
  LampState s;
  s.lamp = w.lamp;
  const bool firstOut = w.first >= 0 && soc::gpioIsOutput(w.first);
  const bool secondOut = w.second >= 0 && soc::gpioIsOutput(w.second);
  int first = levelOf(w.first), second = levelOf(w.second);
  const int current = colourOf(first, second);

  // Levels before the oldest logged change, by undoing the log from the newest end.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->gpio == w.first && firstOut) first = 1 - it->value;
    if (it->gpio == w.second && secondOut) second = 1 - it->value;
  }
  const int initial = colourOf(first, second);
  std::vector<Step> steps;
  for (const soc::GpioChange& c : log) {
    if (c.gpio == w.first && firstOut)
      first = c.value;
    else if (c.gpio == w.second && secondOut)
      second = c.value;
    else
      continue;
    const int colour = colourOf(first, second);
    if (!steps.empty() && c.atNs - steps.back().at < kSameMomentNs) {
      // The other line of the same change: amend the step, or drop it when it undid itself.
      steps.back().colour = colour;
      const int before = steps.size() >= 2 ? steps[steps.size() - 2].colour : initial;
      if (before == colour) steps.pop_back();
    } else {
      steps.push_back({c.atNs, colour});
    }
  }
  steps.erase(std::remove_if(steps.begin(), steps.end(), [now](const Step& st) { return now - st.at > kWindowNs; }),
              steps.end());

  s.colour = current;
  s.mode = current ? LampMode::On : LampMode::Off;
  if (!keepsRhythm(steps)) return s;

  const size_t firstStep = steps.size() > kIntervalsLooked + 1 ? steps.size() - kIntervalsLooked - 1 : 0;
  int64_t shortest = INT64_MAX, longest = 0;
  int lit = 0;
  for (size_t i = firstStep; i < steps.size(); i++) {
    if (steps[i].colour) lit = steps[i].colour;
    if (i == firstStep) continue;
    const int64_t d = steps[i].at - steps[i - 1].at;
    shortest = std::min(shortest, d);
    longest = std::max(longest, d);
  }
  const int64_t tolerance = std::max<int64_t>(3'000'000, shortest / 10);
  // A pattern that has stopped: the lamp has kept its state longer than any step of it.
  if (now - steps.back().at > longest + tolerance) return s;
  s.colour = lit;
  if (longest - shortest <= tolerance) {
    s.mode = LampMode::Flicker;
    s.periodMs = static_cast<int>((shortest + longest + 1'000'000) / 2 / 1'000'000);
  } else {
    s.mode = LampMode::Ring;
  }
  return s;
}

}  // namespace

std::vector<LampState> lampStates() {
  const std::vector<soc::GpioChange> log = soc::gpioChanges();
  const int64_t now = sim::monotonicNs();
  std::vector<LampState> out;
  for (const Wire& w : kWiring) out.push_back(stateOf(w, log, now));
  return out;
}

std::string lampText(const LampState& s) {
  char buf[64];
  switch (s.mode) {
    case LampMode::Off:
      std::snprintf(buf, sizeof buf, "%d off %d", s.lamp, s.colour);
      break;
    case LampMode::On:
      std::snprintf(buf, sizeof buf, "%d on %d", s.lamp, s.colour);
      break;
    case LampMode::Flicker:
      std::snprintf(buf, sizeof buf, "%d flicker %d %d", s.lamp, s.periodMs, s.colour);
      break;
    case LampMode::Ring:
      std::snprintf(buf, sizeof buf, "%d ring %d", s.lamp, s.colour);
      break;
  }
  return buf;
}

}  // namespace sim::panel
