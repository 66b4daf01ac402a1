// The chip's LCD interface block and the character display behind it.
//
// Registers on the bus at kLcdBase (32-bit accesses; narrower ones work alike):
//   +0x04 +0x0C +0x10  set-up words of the block (stored, read back)
//   +0x14  instruction register: a write sends a command (type 0) or selects a register (type 1);
//          a read gives the busy flag in bit 7 (always clear) and the address counter below it
//   +0x18  data register: a write sends data, a read returns data
//
// Two displays can sit behind the block:
//   type 0: a single-byte controller with the common HD44780 instruction set; two rows of 40
//           cells at display memory addresses 0x00 and 0x40.
//   type 1: the Korean controller, driven through numbered registers (select, then write the
//           value): 1 <- 0x55 clears, 2 cursor mode (0 off), 5-7 scrolling, 8 address, 9 display
//           memory at the address (one byte per access, the address advances). Its memory is
//           bytes, 0x40 per row, rows at 0x00 and 0x40; a character is either a two-byte display
//           code (low byte first, high byte below 0x10) or one half-width byte with the top bit
//           set (0x80 + an ASCII character; 0xA0 is the blank cell).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::soc {

constexpr uint32_t kLcdBase = 0xA8612300;
constexpr uint32_t kLcdWindow = 0x20;
constexpr uint32_t kLcdInstReg = 0x14;
constexpr uint32_t kLcdDataReg = 0x18;

constexpr int kLcdRows = 2;
constexpr int kLcdType0Columns = 40;
constexpr int kLcdType1RowBytes = 0x40;

// Powers the display of the given type and maps the block on the bus; false when the window is
// taken. A second start replaces the type and clears the display.
bool lcdBlockStart(int type);
void lcdBlockStop();
bool lcdBlockRunning();

// What the display shows, for tests and the panel: each row as UTF-8 (Korean decoded), trailing
// blanks cut; the cursor's row and column (type 1: in half-width cells, i.e. bytes) and whether
// it is shown. `version` counts every change, so a viewer can tell when to redraw.
struct LcdView {
  int type = 0;
  bool displayOn = false;
  std::string row[kLcdRows];
  int cursorRow = 0;
  int cursorColumn = 0;
  bool cursorOn = false;
  uint64_t version = 0;
};
LcdView lcdBlockView();
uint64_t lcdBlockVersion();
// Waits until the change counter differs from `seen`, `until` has passed, or `cancel` is set (its
// setter then calls lcdBlockWakeWaiters); answers the counter. Viewers wait here instead of
// reading the display over and over.
uint64_t lcdBlockWaitChange(uint64_t seen, std::chrono::steady_clock::time_point until,
                            const std::atomic<bool>* cancel = nullptr);
void lcdBlockWakeWaiters();

// Raw display memory (type 0: 0x80 cells; type 1: 0x80 bytes) and, for type 1, the register file.
std::vector<uint8_t> lcdBlockMemory();
uint8_t lcdBlockRegister(int reg);
// Every write to the instruction and data registers, oldest first (bounded): {offset, value}.
struct LcdWrite {
  uint32_t offset;
  uint32_t value;
};
std::vector<LcdWrite> lcdBlockWrites();
void lcdBlockClearWrites();

// Decoding used by the view, open for tests: a type 1 display code to UTF-8 ("" for a code no
// character is known for), and a row of type 1 display memory to its characters.
std::string lcdType1CodeToUtf8(uint16_t code);
std::string lcdType1RowToUtf8(const uint8_t* bytes, int length);

}  // namespace sim::soc
