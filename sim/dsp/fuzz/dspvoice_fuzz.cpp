// Fuzz target of what the stand-in DSP reads from outside: an RTP packet of the far end (the relay
// hands a plain call's datagrams to the DSP as they came) and the microphone's WAV file. Any bytes
// are read as both; a packet's payload must lie inside it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtp_view.h"
#include "wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::dsp::RtpView v;
  if (sim::dsp::rtpView(data, size, &v)) {
    if (!(v.payload < v.end && v.end <= size)) std::abort();
    unsigned sum = 0;
    for (size_t i = v.payload; i < v.end; ++i) sum += data[i];
    (void)sum;
  }
  std::vector<int16_t> samples;
  std::string error;
  sim::dsp::wavParse(std::vector<uint8_t>(data, data + size), "input", &samples, &error);
  return 0;
}
