// Stand-ins for the doors the loader and the sender use: the image retrieval serves a block the
// test sets, the DSP restart does what the test asks, the SRTP key file is the test's and the
// board reset returns.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app.h"
#include "dsp_restart.h"
#include "netutil.h"
#include "srtp_keys.h"
#include "voice_fakes.h"

namespace fake {
std::vector<unsigned char> retrieved;
bool retrievalFails = false;
int retrievalMethod = HWU_RETRIEVE_FLASH;
std::function<void(int)> onRestart;
int restarts = 0;
std::vector<unsigned char> srtpKeys;
int boardResets = 0;
}  // namespace fake

void app_hw_reset() { fake::boardResets++; }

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


int srtp_call_key(int index, UINT8 key[SRTP_CALL_KEY_BYTES]) {
  if (index < 0 || index >= SRTP_KEY_ENTRIES) return SRTP_KEY_BAD_INDEX;
  if (fake::srtpKeys.size() != static_cast<size_t>(SRTP_KEY_FILE_LEN)) return SRTP_KEY_NO_FILE;
  memcpy(key, &fake::srtpKeys[static_cast<size_t>(index) * SRTP_KEY_ROW], SRTP_KEY_ROW_KEY);
  memcpy(key + SRTP_KEY_ROW_KEY, &fake::srtpKeys[SRTP_KEY_TABLE_LEN + static_cast<size_t>(index) * SRTP_KEY_ROW],
         SRTP_KEY_ROW_SALT);
  return SRTP_KEY_OK;
}
