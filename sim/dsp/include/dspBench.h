// The DSP's side of the board for tests of the host code: a kernel on the manual clock at the
// system's 500 Hz tick, the chip and the DSP memory mapped, and the stand-in stepping with the
// clock when asked for. One at a time.
#pragma once
#include <functional>

namespace sim::dsp {

class DspBench {
 public:
  explicit DspBench(bool withStandin);
  ~DspBench();
  DspBench(const DspBench&) = delete;
  DspBench& operator=(const DspBench&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool standin_ = false;
};

// Runs fn as a task while the clock ticks one tick at a time until it returns (at most maxTicks),
// then one tick more so the DSP's next step sees what the host left. Answers the ticks taken,
// or maxTicks + 1 when fn did not return.
unsigned runWhileTicking(const std::function<void()>& fn, unsigned maxTicks = 20000);

}  // namespace sim::dsp
