// The test bench of dspBench.h.
#include "dspBench.h"

#include <atomic>

#include "simDsp.h"
#include "simKernel.h"
#include "socHpi.h"
#include "taskLib.h"
#include "tnetv1050.h"
#include "tnetv1050_timer.h"

namespace sim::dsp {

DspBench::DspBench(bool withStandin) : standin_(withStandin) {
  kernelStart({.manualClock = true, .clockRate = 500});
  soc::chipReset();
  ok_ = soc::chipMap() && soc::hpiMap() && (!withStandin || dspStart(DspRun::Clock));
}

DspBench::~DspBench() {
  if (standin_) dspStop();
  soc::hwClockStop();
  kernelStop();
  soc::hpiUnmap();
  soc::chipUnmap();
}

unsigned runWhileTicking(const std::function<void()>& fn, unsigned maxTicks) {
  static std::function<void()> body;
  static std::atomic<bool> done;
  body = fn;
  done = false;
  taskSpawn("tHost", 100, 0, 0x10000, reinterpret_cast<FUNCPTR>(+[]() -> long {
              body();
              done = true;
              return 0;
            }));
  unsigned ticks = 0;
  while (!done && ticks < maxTicks) {
    tickAdvance(1);
    ++ticks;
  }
  if (!done) return maxTicks + 1;
  tickAdvance(1);
  return ticks;
}

}  // namespace sim::dsp
