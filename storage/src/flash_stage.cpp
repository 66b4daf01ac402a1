// The staging blocks at the top of the file system's section.
//
// A compaction erases what it compacts, so it first writes its new image here: the image against
// the area's end, then a 16-byte trailer (length, checksum, a tag, and a 4-byte magic written
// last). Until the magic is in, the copy does not count; once it is, a start that finds it
// finishes the compaction it belongs to. Dropping a copy clears its magic before the erase, so
// a half-erased area never reads as complete.
#include <cstdlib>
#include <cstring>

#include "flashMgr.h"
#include "storage_internal.h"

namespace {

constexpr UINT32 TRAILER_MAGIC_AT = 12;

}  // namespace

int flash_program_run(UINT32 address, const UINT8* data, UINT32 len) {
  if (!FWBOpen(address)) return RUN_OPEN_FAILED;
  for (UINT32 i = 0; i < len; ++i) {
    if (data[i] == 0xFF) continue;  // erased already: programming it would change nothing
    if (!FWBWriteByte(address + i, data[i])) {
      FWBClose();
      return RUN_WRITE_FAILED;
    }
  }
  return FWBClose() ? RUN_DONE : RUN_CLOSE_FAILED;
}

UINT32 stage_checksum(const UINT8* p, UINT32 len) {
  UINT32 h = 2166136261u ^ len;
  for (UINT32 i = 0; i < len; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

bool stage_place(UINT32 top, UINT32 len, StageArea* a) {
  if (top < len + STAGE_TRAILER_LEN) return false;
  a->top = top;
  a->start = top - STAGE_TRAILER_LEN - len;
  a->block = fwb_block_start(a->start);
  return a->block != 0;
}

bool stage_write(const StageArea& a, const UINT8* image, UINT32 len, UINT32 tag, const char magic[4]) {
  UINT8 trailer[STAGE_TRAILER_LEN];
  memset(trailer, 0xFF, sizeof trailer);
  put_le32(trailer, len);
  put_le32(trailer + 4, stage_checksum(image, len));
  put_le32(trailer + 8, tag);
  memcpy(trailer + TRAILER_MAGIC_AT, magic, 4);
  UINT32 at = a.top - STAGE_TRAILER_LEN;
  return FWBErase(a.block, a.top - a.block, 0) == 1 && flash_program_run(a.start, image, len) == RUN_DONE &&
         flash_program_run(at, trailer, TRAILER_MAGIC_AT) == RUN_DONE &&
         flash_program_run(at + TRAILER_MAGIC_AT, trailer + TRAILER_MAGIC_AT, 4) == RUN_DONE;
}

UINT8* stage_load(UINT32 top, UINT32 floor, const char magic[4], UINT32* len, UINT32* tag, StageArea* a) {
  if (top < floor + STAGE_TRAILER_LEN) return nullptr;
  UINT8 trailer[STAGE_TRAILER_LEN];
  flash_read(top - STAGE_TRAILER_LEN, trailer, sizeof trailer);
  if (memcmp(trailer + TRAILER_MAGIC_AT, magic, 4) != 0) return nullptr;
  UINT32 n = le32(trailer);
  if (n == 0 || n > top - floor - STAGE_TRAILER_LEN || !stage_place(top, n, a) || a->block < floor) return nullptr;
  auto* image = static_cast<UINT8*>(malloc(n));
  if (!image) return nullptr;
  flash_read(a->start, image, n);
  if (stage_checksum(image, n) != le32(trailer + 4)) {
    free(image);
    return nullptr;
  }
  *len = n;
  *tag = le32(trailer + 8);
  return image;
}

bool stage_drop(const StageArea& a) {
  static const UINT8 cleared[4] = {0, 0, 0, 0};
  bool cleared_ok = flash_program(a.top - STAGE_TRAILER_LEN + TRAILER_MAGIC_AT, cleared, sizeof cleared) == 1;
  return FWBErase(a.block, a.top - a.block, 0) == 1 || cleared_ok;
}
