// Stand-ins for the doors the loader and the sender use: the image retrieval serves a block the
// test sets, and the DSP restart does what the test asks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp_restart.h"
#include "netutil.h"
#include "voice_fakes.h"

namespace fake {
std::vector<unsigned char> retrieved;
bool retrievalFails = false;
int retrievalMethod = HWU_RETRIEVE_FLASH;
std::function<void(int)> onRestart;
int restarts = 0;
}  // namespace fake

int hwu_get_retrieval_method(int, char* name) {
  strcpy(name, "flash");
  return fake::retrievalMethod;
}

int hwu_retrieve_image(UINT32 method, ImageRetrieval* record, const char*) {
  free(record->data);
  record->data = nullptr;
  record->size = 0;
  record->method = method;
  if (fake::retrievalFails) return 0;
  record->data = static_cast<UINT8*>(malloc(fake::retrieved.size() + 1));
  memcpy(record->data, fake::retrieved.data(), fake::retrieved.size());
  record->size = static_cast<UINT32>(fake::retrieved.size());
  return 1;
}

void dsp_restart(int rtp_running) {
  fake::restarts++;
  if (fake::onRestart) fake::onRestart(rtp_running);
}
