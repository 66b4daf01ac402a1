// Flash writer: AMD/JEDEC command sequences on the 16-bit bus, completion by status polling.
#include <cstdio>

#include "flashMgr.h"
#include "tnetv1050_bus.h"
#include "storageSeams.h"
#include "upgrade_api.h"
#include "storage_internal.h"

UINT32 total_flash;

namespace {

constexpr UINT32 UNLOCK_ADDR1 = 0xB0000AAA;
constexpr UINT32 UNLOCK_ADDR2 = 0xB0000554;
constexpr uint64_t ERASE_POLL_LIMIT = 625000000ULL;
constexpr uint64_t PROGRAM_POLL_LIMIT = 625000ULL;
constexpr UINT32 STS_TIMEOUT = 0xEEEE0001;
constexpr UINT32 STS_DQ5 = 0x20;

bool fwb_open_flag;

// Success needs the whole word to match, since bit 7 alone can settle before the rest. Bit 7
// differing from the expected value means the chip is still busy; bit 5 set at the same time means
// its own time limit ran out. Both bits can change at once, so one more read decides. Either
// failure writes 0xF0, which puts the chip back into read mode.
UINT32 flash_operation_complete(UINT32 address, UINT16 expected, uint64_t limit) {
  (void)busRead16(address);
  for (uint64_t polls = 0;;) {
    if (++polls > limit) {
      busWrite16(address, 0xF0);
      return STS_TIMEOUT;
    }
    UINT16 v = busRead16(address);
    if (v == expected) return 0;
    if ((v & 0x80) == (expected & 0x80) || !(v & 0x20)) continue;
    if (busRead16(address) == expected) return 0;
    busWrite16(address, 0xF0);
    return STS_DQ5;
  }
}

void report_failure(const char* what, UINT32 status) {
  if (status) printf("Flash '%s' operation Failed: sts=%08x\n", what, status);
}

UINT32 erase_block(UINT32 block) {
  busWrite16(UNLOCK_ADDR1, 0xAA);
  busWrite16(UNLOCK_ADDR2, 0x55);
  busWrite16(UNLOCK_ADDR1, 0x80);
  busWrite16(UNLOCK_ADDR1, 0xAA);
  busWrite16(UNLOCK_ADDR2, 0x55);
  busWrite16(block, 0x30);
  UINT32 sts = flash_operation_complete(block, 0xFFFF, ERASE_POLL_LIMIT);
  report_failure("Erase Block", sts);
  return sts;
}

// Shared by both range erases; `progress` reports after each block.
int erase_range(UINT32 address, UINT32 length, bool verbose, bool progress) {
  fwb_open_flag = false;
  if (length == 0) return 0;
  if (!fwb_is_flash(address)) {
    printf("Invalid flash address %x\n", address);
    return 0;
  }
  UINT32 last = address + length - 1;
  if (last < address || !fwb_is_flash(last)) {
    printf("invalid flash address %x\n", last);
    return 0;
  }
  UINT32 cur = fwb_block_start(address);
  UINT32 end = FWBGetNextBlock(last);
  if (verbose) printf("FlashEraseBlock(%08x,%08x);\n", cur, end);
  for (int n = 0; cur < end; ++n) {
    if (erase_block(cur) != 0) return 0;
    if (verbose) printf(".");
    if (progress) KPLCD_Upgrade(3, n / 3 * 10 + 10);
    cur = FWBGetNextBlock(cur);
  }
  return 1;
}

}  // namespace

// Keeps the low 29 bits and takes the top three from the flash base, so aliases of one location
// compare equal: with a base of 0xB0000000, 0x90001234 becomes 0xB0001234.
UINT32 fwb_fold(UINT32 address) { return (address & 0x1FFFFFFF) | (FLASH_BASE & 0xE0000000); }

bool fwb_is_flash(UINT32 address) {
  UINT32 a = fwb_fold(address);
  return a >= FLASH_BASE && a - FLASH_BASE < FLASH_SIZE;
}

UINT32 FWBGet_flash_type() {
  total_flash = FLASH_SIZE;
  return total_flash;
}

UINT32 FWBGetBlockSize(UINT32 address) {
  if (!fwb_is_flash(address)) return 0;
  UINT32 offset = fwb_fold(address) - FLASH_BASE;
  int d = (busRead32(FLASH_CFG_REG) & 0x2) ? 1 : 0;
  // The first 64 KB is cut into 8 KB blocks and the rest into 64 KB blocks; the configuration bit
  // doubles all three figures.
  return offset < (0x10000u << d) ? (0x2000u << d) : (0x10000u << d);
}

UINT32 fwb_block_start(UINT32 address) {
  UINT32 size = FWBGetBlockSize(address);
  if (size == 0) return 0;
  // Masking with size - 1 rounds down only because block sizes are powers of two.
  return FLASH_BASE + ((fwb_fold(address) - FLASH_BASE) & ~(size - 1));
}

UINT32 FWBGetNextBlock(UINT32 address) {
  UINT32 size = FWBGetBlockSize(address);
  return size ? fwb_block_start(address) + size : 0;
}

int FWBOpen(UINT32 address) {
  fwb_open_flag = fwb_is_flash(address);
  return fwb_open_flag ? 1 : 0;
}

int FWBWriteByte(UINT32 address, UINT8 byte) {
  if (!fwb_open_flag || !fwb_is_flash(address)) return 0;
  UINT32 a = fwb_fold(address);
  UINT32 aligned = a & ~1u;
  UINT16 word = busRead16(aligned);
  // Big-endian lanes: the even address is the high byte; the neighbour is rewritten as it reads.
  word = (a & 1) ? static_cast<UINT16>((word & 0xFF00) | byte) : static_cast<UINT16>((word & 0x00FF) | byte << 8);
  busWrite16(UNLOCK_ADDR1, 0xAA);
  busWrite16(UNLOCK_ADDR2, 0x55);
  busWrite16(UNLOCK_ADDR1, 0xA0);
  busWrite16(aligned, word);
  UINT32 sts = flash_operation_complete(aligned, word, PROGRAM_POLL_LIMIT);
  report_failure("Write Byte", sts);
  return sts == 0 ? 1 : 0;
}

int FWBClose() {
  bool was = fwb_open_flag;
  fwb_open_flag = false;
  return was ? 1 : 0;
}

int FWBErase(UINT32 address, UINT32 length, int verbose) { return erase_range(address, length, verbose != 0, false); }

int FWBErase_upgrade(UINT32 address, UINT32 length, int verbose) { return erase_range(address, length, false, true); }

int FWBLock() { return 1; }
int FWBUnLock() { return 1; }

void fwb_reset_ram() {
  fwb_open_flag = false;
  total_flash = 0;
}

void flash_read(UINT32 address, void* buffer, size_t length) { busReadBlock(fwb_fold(address), buffer, length); }

// Stops at the first byte that fails; the bytes before it stay programmed, and the write is closed
// on both ways out.
int flash_program(UINT32 address, const void* data, size_t length) {
  const auto* p = static_cast<const UINT8*>(data);
  if (!FWBOpen(address)) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (!FWBWriteByte(address + static_cast<UINT32>(i), p[i])) {
      FWBClose();
      return 0;
    }
  }
  FWBClose();
  return 1;
}
