// Section table: named flash ranges laid out at board start from the bottom of the flash.
#include <cstdio>
#include <cstring>

#include "bootEnv.h"
#include "flashMgr.h"
#include "shellFunc.h"
#include "tnetv1050_bus.h"
#include "storage_internal.h"

// Divides the flash into named sections by moving two bounds of one free range towards each other.
// sys_initenv sets the bounds through FMMInit and then lets FMMConfigSections claim the sections
// one after another, each recorded as a row here. Other code finds a section by name with
// FMMGetSectionInfo, so the layout has to run before any lookup can succeed.
FmmRow fmm_data[FMM_ROWS];
UINT32 freeSpaceStart;
UINT32 freeSpaceEnd;
int tinyBlockPos;

namespace {

// An empty name marks a free row.
int free_row() {
  for (int i = 0; i < FMM_ROWS; ++i)
    if (fmm_data[i].name[0] == '\0') return i;
  return -1;
}

void fill_row(int row, const char* name, UINT32 base, UINT32 size) {
  snprintf(fmm_data[row].name, sizeof fmm_data[row].name, "%s", name);
  fmm_data[row].base = base;
  fmm_data[row].size = size;
}

}  // namespace

int FMMInit() {
  // 0 means the bottom block is smaller than the top one, and FMMAllocateSection then takes space
  // from the bottom. Otherwise, also for equal sizes, it takes space from the top.
  tinyBlockPos = FWBGetBlockSize(FLASH_BASE + 1) < FWBGetBlockSize(FLASH_BASE + FLASH_SIZE - 1) ? 0 : 1;
  freeSpaceStart = FLASH_BASE;
  freeSpaceEnd = FLASH_BASE + FLASH_SIZE;
  return 0;
}

// The base must equal one of the two free bounds, otherwise the answer is -9. A size beyond the
// free range is cut to it.
int FMMSetSectionInfo(const char* name, UINT32 base, UINT32 size) {
  int row = free_row();
  if (row < 0 || freeSpaceStart >= freeSpaceEnd) return -2;
  UINT32 room = freeSpaceEnd - freeSpaceStart;
  if (size > room) size = room;
  if (base == freeSpaceStart) {
    fill_row(row, name, base, size);
    // The free space starts at the block after the one holding the byte just past the section.
    UINT32 next = base + size < freeSpaceEnd ? FWBGetNextBlock(base + size) : freeSpaceEnd;
    freeSpaceStart = next < freeSpaceEnd ? next : freeSpaceEnd;
    return 0;
  }
  if (base == freeSpaceEnd) {
    // Placed against the top: it ends at the free space's end, from the block holding its first byte.
    UINT32 start = fwb_block_start(freeSpaceEnd - (size ? size : 1));
    if (start < freeSpaceStart) start = freeSpaceStart;
    fill_row(row, name, start, freeSpaceEnd - start);
    freeSpaceEnd = start;
    return 0;
  }
  return -9;
}

int FMMAllocateSection(const char* name, UINT32 last_offset) {
  int row = free_row();
  if (row < 0 || freeSpaceStart >= freeSpaceEnd) return -2;
  UINT32 room = freeSpaceEnd - freeSpaceStart;
  // The argument is the offset of the last byte wanted, not a size: 0x1AFFFF asks for 0x1B0000
  // bytes, rounded out to whole blocks. A larger wish gets all that is left.
  if (last_offset >= room) last_offset = room - 1;
  if (tinyBlockPos == 0) {
    UINT32 start = freeSpaceStart;
    UINT32 end = FWBGetNextBlock(start + last_offset);
    fill_row(row, name, start, end - start);
    freeSpaceStart = end;
  } else {
    UINT32 start = fwb_block_start(freeSpaceEnd - 1 - last_offset);
    fill_row(row, name, start, freeSpaceEnd - start);
    freeSpaceEnd = start;
  }
  return 0;
}

int FMMConfigSections() {
  // This comes first because its base must still be the start of the free range. The later
  // sections follow in call order, so a changed size or order moves those after it away from their
  // data in flash.
  FMMSetSectionInfo("PSBL", FLASH_BASE, busRead32(BOOT_LOADER_LENGTH_WORD));
  FMMAllocateSection("IMG1", 0x1AFFFF);
  FMMAllocateSection("IMG2", 0x1AFFFF);
  FMMAllocateSection("DSP", 0x4FFFF);
  FMMAllocateSection("ENV", 1);
  FMMAllocateSection("FFS", 0x400000);
  return 0;
}

// The outputs may be null and are written only when the name is found.
int FMMGetSectionInfo(const char* name, UINT32* base, UINT32* size) {
  if (!name || !name[0]) return -9;
  for (const FmmRow& r : fmm_data) {
    if (strncmp(r.name, name, FMM_NAME_LEN) == 0) {
      if (base) *base = r.base;
      if (size) *size = r.size;
      return 0;
    }
  }
  return -9;
}

void FMMDumpAllSections() {
  printf("Current Flash Allocation:\n\n");
  for (const FmmRow& r : fmm_data) {
    if (!r.name[0]) continue;
    printf("section : %6s, ", r.name);
    printf("base : 0x%08x, ", r.base);
    printf("size : %10u bytes\n", r.size);
  }
  if (freeSpaceStart < freeSpaceEnd) {
    printf("\nunallocated Space Start: 0x%08x\n", freeSpaceStart);
    printf("unallocated Space End  : 0x%08x\n", freeSpaceEnd);
  } else {
    printf("\nno unallocated space left on flash\n");
  }
}

int sys_initenv() {
  FWBGet_flash_type();
  FMMInit();
  FMMConfigSections();
  UINT32 base = 0, size = 0;
  if (FMMGetSectionInfo("ENV", &base, &size) == 0) MaxEnvVarsNum = static_cast<int>(size / ENV_UNIT) - 1;
  env_finish_compaction();
  return 1;
}

void fmm_reset_ram() {
  memset(fmm_data, 0, sizeof fmm_data);
  // Equal bounds mean no free space, so sections are refused with -2 until FMMInit runs again.
  freeSpaceStart = freeSpaceEnd = 0;
  tinyBlockPos = 0;
}

SHELL_FUNC(FMMDumpAllSections);
