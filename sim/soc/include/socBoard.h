// The board model: what the hardware and the boot loader leave for the system at power-on. It
// maps the flash and its cached alias, the SoC register that reports doubled flash blocks, and
// the RAM word where the boot loader leaves its own length.
#pragma once
#include <cstdint>
#include <string>

#include "socFlash.h"

namespace sim::soc {

constexpr uint32_t kSocFlashCfgReg = 0xA8610810;   // bit 1: flash block sizes doubled
constexpr uint32_t kBootLoaderLengthWord = 0x94000300;
constexpr uint32_t kBootLineArea = 0x94100700;       // boot line, then the exception message at +0x100
constexpr uint32_t kBootLineAreaSize = 0x200;

// The stand-in boot loader that tools/mkflash writes at the start of the flash: a 32-bit magic
// "PSBL" and its length in bytes, both big-endian. At power-on the board model plays the boot
// loader and leaves that length in the RAM word; a flash without it gets the default length.
constexpr uint32_t kBootStubMagic = 0x5053424C;
constexpr uint32_t kDefaultBootLoaderLength = 0x8000;

struct BoardConfig {
  std::string flashPath;
  bool doubleFlashBlocks = false;
};

// Opens the flash image and maps the board's windows. False (with *error) when the image cannot be
// opened or the board is already powered.
bool boardPowerOn(const BoardConfig& config, std::string* error);
// Unmaps everything and closes the image: what power-off leaves is what the file holds.
void boardPowerOff();
bool boardPowered();
NorFlash& boardFlash();
// The boot loader length the board left in RAM at power-on.
uint32_t boardBootLoaderLength();

}  // namespace sim::soc
