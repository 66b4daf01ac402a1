// Measures of sampled sound for the tests: the strongest frequency, by a Goertzel scan, the
// amplitude of one frequency, the level, and the stretches of sound and silence.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tone {

// Power of one frequency in the samples.
inline double goertzel(const int16_t* s, size_t n, double hz, double rate) {
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double a = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = s[i] + c * a - b;
    b = a;
    a = x;
  }
  return a * a + b * b - c * a * b;
}

// The frequency from 50 Hz to below half the rate with the most power, to 5 Hz.
inline double dominantHz(const std::vector<int16_t>& s, double rate = 8000) {
  double best = 0, bestHz = 0;
  for (double hz = 50; hz < rate / 2; hz += 5) {
    const double p = goertzel(s.data(), s.size(), hz, rate);
    if (p > best) best = p, bestHz = hz;
  }
  return bestHz;
}

// The peak amplitude of the component at `hz` in n samples from `from`.
inline double amplitude(const std::vector<int16_t>& s, size_t from, size_t n, double hz, double rate = 8000) {
  if (from >= s.size()) return 0;
  n = std::min(n, s.size() - from);
  return n == 0 ? 0 : 2 * std::sqrt(goertzel(s.data() + from, n, hz, rate)) / static_cast<double>(n);
}

inline double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t x : s) sum += double(x) * x;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// A stretch of sound (on) or silence (off) of `ms` milliseconds from sample `from`.
struct Stretch {
  bool on;
  int ms;
  size_t from;
};

// The stretches of 1 ms blocks whose peak is above `threshold`.
inline std::vector<Stretch> stretches(const std::vector<int16_t>& s, int threshold = 100, int rate = 8000) {
  std::vector<Stretch> out;
  const size_t block = static_cast<size_t>(rate / 1000);
  for (size_t at = 0; at + block <= s.size(); at += block) {
    int peak = 0;
    for (size_t i = at; i < at + block; i++) peak = std::max(peak, std::abs(int{s[i]}));
    const bool on = peak > threshold;
    if (out.empty() || out.back().on != on)
      out.push_back({on, 1, at});
    else
      out.back().ms++;
  }
  return out;
}

}  // namespace tone
