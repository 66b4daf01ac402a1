// The console's view of what reached the stand-in DSP: `simDspLog` prints each host message the
// DSP took since the last call, with its channel, the error it answered and its payload words.
#include <cstdio>

#include "shellFunc.h"
#include "simDsp.h"

int simDspLog() {
  const std::vector<sim::dsp::DspHostMessage> taken = sim::dsp::dspTakeMessages();
  for (const sim::dsp::DspHostMessage& m : taken) {
    std::printf("[DSP] %s ch=%d err=%u", m.name.c_str(), m.channel, m.error);
    for (uint16_t w : m.payload) std::printf(" %04x", w);
    std::printf("\n");
  }
  std::printf("[DSP] end of log\n");
  return static_cast<int>(taken.size());
}

SHELL_FUNC(simDspLog);
