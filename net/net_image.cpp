// Image retrieval for the DSP loader: a block of the flash section "DSP" as long as "DSP_SIZE"
// says, into a heap block that the caller's record owns.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootEnv.h"
#include "flashMgr.h"
#include "kqs.h"
#include "netutil.h"

namespace {

// A decimal byte count of 1 or more that fits the section; 0 for any other text.
UINT32 sizeFromText(const char* text, UINT32 sectionSize) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  unsigned long long n = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || n == 0) return 0;
  if (n > sectionSize) {
    printf("DSP_SIZE %s is larger than the section \"DSP\" (%u bytes)\n", text, sectionSize);
    return 0;
  }
  return static_cast<UINT32>(n);
}

int retrieveFromFlash(ImageRetrieval* record) {
  UINT32 base = 0, sectionSize = 0;
  if (FMMGetSectionInfo("DSP", &base, &sectionSize) != 0) return 0;
  EnvValue v = sys_getenv("DSP_SIZE");
  if (!v) return 0;
  // A size past the section would copy the next section (or past the flash) as DSP code.
  UINT32 size = sizeFromText(v.c_str(), sectionSize);
  if (size == 0) return 0;
  auto* data = static_cast<UINT8*>(hwu_malloc(size));
  if (data == nullptr) return 0;
  // A plain read: the flash writer's session is not opened, since closing it would cut off a
  // write that an upgrade has under way.
  flash_read(base, data, size);
  record->data = data;
  record->size = size;
  return 1;
}

}  // namespace

int hwu_get_retrieval_method(int kind, char* name) {
  if (name != nullptr) snprintf(name, HWU_RETRIEVAL_NAME_LEN, "%s", "flash");
  return HWU_RETRIEVE_FLASH;
}

int hwu_retrieve_image(UINT32 method, ImageRetrieval* record, const char* name) {
  if (record == nullptr) return 0;
  hwu_free(record->data);
  const UINT32 owner = record->owner;
  *record = ImageRetrieval{};
  record->owner = owner;
  record->method = method;
  const char* file = name ? name : "";
  switch (method) {
    case HWU_RETRIEVE_TFTP:
      XdbgPutS("Source: TFTP server, file: ");
      XdbgPutS(file);
      XdbgPutS("\n");
      // The platform has no TFTP client yet.
      XdbgPutS("TFTP: no client on this platform\n");
      return 0;
    case HWU_RETRIEVE_FLASH:
      XdbgPutS("[BOOTMSG] Source: Fixed Flash Area, file: ");
      XdbgPutS(file);
      XdbgPutS("\n");
      return retrieveFromFlash(record);
    default:
      return 0;
  }
}

void* hwu_malloc(size_t size) { return malloc(size); }

void hwu_free(void* pointer) {
  if (pointer != nullptr) free(pointer);
}
