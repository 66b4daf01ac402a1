// Fuzz target of the DSP image container parser: any bytes as the container, then the checks the
// download makes of each core section and the display of the list at its most detailed level.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dsp_loader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) return 1;  // the display prints a lot
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input, so any read past it is caught.
  std::vector<uint8_t> container(data, data + size);
  DspImageList list = {0, nullptr};
  if (dspld_convert_images(&list, container.empty() ? nullptr : container.data(),
                           static_cast<UINT32>(container.size())) == 1) {
    dsp_check_cores(&list);
    dspi_display_images(&list, 4);
  }
  dspld_free_list(&list);
  return 0;
}
