// Flash sections and the flash writer. The flash is seen at 0xB0000000 (uncached), 4 MB long;
// every access goes through the board's register bus.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxWorks.h"

constexpr UINT32 FLASH_BASE = 0xB0000000;
constexpr UINT32 FLASH_SIZE = 0x400000;
constexpr UINT32 FLASH_CFG_REG = 0xA8610810;       // bit 1: every block size doubles
constexpr UINT32 BOOT_LOADER_LENGTH_WORD = 0x94000300;

constexpr int FMM_NAME_LEN = 12;
constexpr int FMM_ROWS = 25;

struct FmmRow {
  char name[FMM_NAME_LEN + 1];  // empty: free row
  UINT32 base;
  UINT32 size;
};

extern FmmRow fmm_data[FMM_ROWS];
extern UINT32 freeSpaceStart;
extern UINT32 freeSpaceEnd;
extern UINT32 total_flash;
extern int tinyBlockPos;

// Sections.
int sys_initenv();
int FMMInit();
int FMMConfigSections();
int FMMSetSectionInfo(const char* name, UINT32 base, UINT32 size);
int FMMAllocateSection(const char* name, UINT32 last_offset);
int FMMGetSectionInfo(const char* name, UINT32* base, UINT32* size);
void FMMDumpAllSections();

// Flash writer: one write at a time.
UINT32 FWBGet_flash_type();
UINT32 FWBGetBlockSize(UINT32 address);
UINT32 FWBGetNextBlock(UINT32 address);
int FWBOpen(UINT32 address);
int FWBWriteByte(UINT32 address, UINT8 byte);
int FWBClose();
int FWBErase(UINT32 address, UINT32 length, int verbose);
int FWBErase_upgrade(UINT32 address, UINT32 length, int verbose);
int FWBLock();
int FWBUnLock();

// Helpers of this system beside the writer: the flash address folded into the uncached window,
// whether an address is flash, the start of the block that holds it, and a bulk read.
UINT32 fwb_fold(UINT32 address);
bool fwb_is_flash(UINT32 address);
UINT32 fwb_block_start(UINT32 address);
void flash_read(UINT32 address, void* buffer, size_t length);
// Programs a run of bytes through the writer (opened and closed here); 1 done, 0 failure.
int flash_program(UINT32 address, const void* data, size_t length);
