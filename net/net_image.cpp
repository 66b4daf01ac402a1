// Image retrieval for the DSP loader: a block of the flash section "DSP" as long as "DSP_SIZE"
// says, or a file from the TFTP server, into a heap block that the caller's record owns.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootEnv.h"
#include "flashMgr.h"
#include "kqs.h"
#include "netutil.h"
#include "tftpLib.h"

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

// From the server "IPA_SVR", into a block that grows with each read; done when data came and the
// transfer's error channel stayed silent.
int retrieveByTftp(ImageRetrieval* record, const char* name) {
  char server[64];
  if (!sys_getenv_copy("IPA_SVR", server, sizeof server)) return 0;
  if (!strchr(name, '/') && !strchr(name, '\\') && !sys_getenv("FTP_SERVER_DIR")) return 0;
  int data = -1, error = -1;
  if (tftpXfer(server, 0, name, "get", "binary", &data, &error) == ERROR) return 0;
  UINT8* block = nullptr;
  UINT32 size = 0;
  UINT8 piece[512];
  for (;;) {
    ssize_t n = read(data, piece, sizeof piece);
    if (n <= 0) break;
    auto* grown = static_cast<UINT8*>(realloc(block, size + static_cast<size_t>(n)));
    if (grown == nullptr) break;
    block = grown;
    memcpy(block + size, piece, static_cast<size_t>(n));
    size += static_cast<UINT32>(n);
  }
  close(data);
  char text[512];
  ssize_t e = read(error, text, sizeof text);
  close(error);
  if (e > 0 || size == 0) {
    free(block);
    return 0;
  }
  record->data = block;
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
      return retrieveByTftp(record, file);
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
