// Board power-on: the windows every later device model joins, and the boot loader's hand-over.
#include "socBoard.h"

#include "socBus.h"

namespace sim::soc {
namespace {

// Powers the simulated board up and down around one static Board that holds the flash, the boot
// RAM and the flash configuration word. Power-on opens the flash image, takes the boot loader
// length from its first words, stores it in boot RAM and only then maps the windows. The bus keeps
// pointers into the Board, so power-off unmaps before it closes the flash.
struct Board {
  bool powered = false;
  NorFlash flash;
  uint8_t bootRam[16] = {};
  BusRam bootRamWindow{kBootLoaderLengthWord, sizeof(bootRam), bootRam};
  // The boot-line and exception-message areas below the system image, shared with the boot loader.
  uint8_t bootLineRam[kBootLineAreaSize] = {};
  BusRam bootLineWindow{kBootLineArea, sizeof(bootLineRam), bootLineRam};
  uint32_t flashCfg = 0;
  uint32_t bootLength = 0;
};

Board& board() {
  static Board b;
  return b;
}

// Big-endian byte lanes: with flashCfg 0x2, a byte read at offset 3 gives 0x02 and one at offset 0
// gives 0.
uint32_t cfgRead(void* model, uint32_t offset, int width) {
  uint32_t v = static_cast<Board*>(model)->flashCfg;
  if (width == 4) return v;
  return width == 2 ? (v >> (16 - 8 * (offset & 2))) & 0xFFFF : (v >> (24 - 8 * (offset & 3))) & 0xFF;
}

void cfgWrite(void*, uint32_t, uint32_t, int) {}  // strapped by the board: writes are ignored

uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

}  // namespace

bool boardPowerOn(const BoardConfig& config, std::string* error) {
  Board& b = board();
  if (b.powered) {
    if (error) *error = "board already powered";
    return false;
  }
  if (!b.flash.open(config.flashPath, error)) return false;
  b.flash.setDoubleBlocks(config.doubleFlashBlocks);
  b.flashCfg = config.doubleFlashBlocks ? 0x2 : 0x0;
  std::vector<uint8_t> image = b.flash.snapshot();
  b.bootLength = be32(image, 0) == kBootStubMagic ? be32(image, 4) : kDefaultBootLoaderLength;
  // Most significant byte first, the order in which ramRead puts a word together again.
  for (int i = 0; i < 4; ++i) b.bootRam[i] = static_cast<uint8_t>(b.bootLength >> (24 - 8 * i));
  bool ok = flashMap(&b.flash) && busMapRam("boot-ram", &b.bootRamWindow) &&
            busMapRam("boot-line", &b.bootLineWindow) &&
            busMap({"soc-flashcfg", kSocFlashCfgReg, 4, &b, cfgRead, cfgWrite, nullptr});
  // Undoes a partly finished chain: busUnmap does nothing for a model that was never mapped, so it
  // needn't be known which step failed.
  if (!ok) {
    busUnmap(&b.flash);
    busUnmap(&b.bootRamWindow);
    busUnmap(&b.bootLineWindow);
    busUnmap(&b);
    b.flash.close();
    if (error) *error = "board windows overlap mapped devices";
    return false;
  }
  b.powered = true;
  return true;
}

void boardPowerOff() {
  Board& b = board();
  if (!b.powered) return;
  busUnmap(&b.flash);
  busUnmap(&b.bootRamWindow);
  busUnmap(&b.bootLineWindow);
  busUnmap(&b);
  b.flash.close();
  b.powered = false;
}

bool boardPowered() { return board().powered; }
NorFlash& boardFlash() { return board().flash; }
uint32_t boardBootLoaderLength() { return board().bootLength; }

}  // namespace sim::soc
