// Measures of sampled sound for the tests: the strongest frequency, by a Goertzel scan, and the
// level.
#pragma once
#include <cmath>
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

inline double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t x : s) sum += double(x) * x;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

}  // namespace tone
