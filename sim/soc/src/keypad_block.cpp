// The keypad block's matrix model, its driver layer, and the hookswitch and boot keys on GPIO.
#include <mutex>

#include "socBus.h"
#include "ti_kpad_hal.h"
#include "tnetv1050.h"

// The system provides these; a build without them has no keypad layer memory.
void* os_platform_malloc(size_t size) __attribute__((weak));
void os_platform_free(void* block) __attribute__((weak));
void* os_platform_memset(void* block, int value, size_t length) __attribute__((weak));

namespace sim::soc {
namespace {

constexpr uint32_t kCtrlEnable = 0x1;
constexpr uint32_t kLineMask = 0xFFFF;
constexpr int kColumnLine0 = 8;

struct KeypadBlock {
  std::mutex mu;
  uint32_t ctrl = 0;
  uint32_t debounce = 0;
  uint32_t clkdiv = 0;
  uint32_t dir = 0;
  uint32_t status = 0;
  uint32_t out = 0;
  bool keys[kKeypadRows][kKeypadColumns] = {};
  bool bootKeys[kBootKeyRows] = {};
  bool mapped = false;
};

KeypadBlock& block() {
  static KeypadBlock b;
  return b;
}

// The level of every line, from the driven rows and the held keys.
uint32_t linesLocked(const KeypadBlock& b) {
  uint32_t level = kLineMask;
  // A disabled block shows every line high, whatever keys are held.
  if (!(b.ctrl & kCtrlEnable)) return level;
  // Output lines show their level in out, while inputs keep the 1 from the mask as if pulled up.
  // With dir 0x000F and out 0x000E the level is 0xFFFE: row 0 low, the rest high.
  level = (level & ~b.dir) | (b.out & b.dir);
  for (int c = 0; c < kKeypadColumns; ++c) {
    uint32_t colBit = 1u << (kColumnLine0 + c);
    if (b.dir & colBit) continue;
    for (int r = 0; r < kKeypadRows; ++r) {
      uint32_t rowBit = 1u << r;
      // A held key joins its column to its row, so the column falls only if that row is an output
      // at 0. In the case above, holding row 0, column 1 clears bit 9 and 0xFFFE becomes 0xFDFE.
      if (b.keys[r][c] && (b.dir & rowBit) && !(b.out & rowBit)) level &= ~colBit;
    }
  }
  return level;
}

uint32_t keypadRead(void* model, uint32_t offset, int width) {
  auto* b = static_cast<KeypadBlock*>(model);
  std::lock_guard<std::mutex> g(b->mu);
  uint32_t v = 0;
  switch (offset & ~3u) {
    case TI_KPAD_CTRL_REG: v = b->ctrl; break;
    case TI_KPAD_DEBOUNCE_REG: v = b->debounce; break;
    case TI_KPAD_CLKDIV_REG: v = b->clkdiv; break;
    case TI_KPAD_DIR_REG: v = b->dir; break;
    case TI_KPAD_STATUS_REG: v = b->status; break;
    case TI_KPAD_INPUT_REG: v = linesLocked(*b); break;
    case TI_KPAD_OUTPUT_REG: v = b->out; break;
    default: break;
  }
  if (width == 4) return v;
  // Big-endian lanes: offset 0 is the top byte. With v = 0x12345678, a byte read at offset 1
  // shifts by 16 and gives 0x34, and a halfword read at offset 2 shifts by 0 and gives 0x5678.
  unsigned shift = width == 2 ? 16 - 8 * (offset & 2) : 24 - 8 * (offset & 3);
  return (v >> shift) & (width == 2 ? 0xFFFFu : 0xFFu);
}

void keypadWrite(void* model, uint32_t offset, uint32_t value, int width) {
  auto* b = static_cast<KeypadBlock*>(model);
  if (width != 4) return;  // the block decodes whole words only
  std::lock_guard<std::mutex> g(b->mu);
  switch (offset) {
    case TI_KPAD_CTRL_REG: b->ctrl = value & kCtrlEnable; break;
    case TI_KPAD_DEBOUNCE_REG: b->debounce = value & 0xFF; break;
    case TI_KPAD_CLKDIV_REG: b->clkdiv = value & 0xFFFF; break;
    case TI_KPAD_DIR_REG: b->dir = value & kLineMask; break;
    // Status takes the written word whole, so writing 0 clears every recorded change at once.
    case TI_KPAD_STATUS_REG: b->status = value; break;
    case TI_KPAD_OUTPUT_REG: b->out = value & kLineMask; break;
    default: break;
  }
}

// GPIO 19 reads 0 while a boot key is held on a row that the chip drives low.
int bootKeyInput(int gpio, const int* outputs, void* context) {
  // A result of -1 means the model has no say, and the GPIO code falls back to the level set by
  // gpioSetInput.
  if (gpio != kBootKeyColumnGpio) return -1;
  auto* b = static_cast<KeypadBlock*>(context);
  // The GPIO code calls this with the chip lock held, so the lock order is chip first, then
  // keypad. Code holding mu must not call a GPIO function.
  std::lock_guard<std::mutex> g(b->mu);
  for (int i = 0; i < kBootKeyRows; ++i)
    if (b->bootKeys[i] && outputs[kBootKeyFirstRow + i] == 0) return 0;
  return -1;
}

}  // namespace

bool keypadMap() {
  KeypadBlock& b = block();
  {
    std::lock_guard<std::mutex> g(b.mu);
    b.ctrl = b.debounce = b.clkdiv = b.dir = b.status = b.out = 0;
    for (auto& row : b.keys)
      for (bool& k : row) k = false;
    for (bool& k : b.bootKeys) k = false;
  }
  // The keypad lock is released by now, because the GPIO calls below take the chip lock and the
  // order would otherwise be reversed.
  if (!busMap({"keypad", TI_KPAD_BASE, kKeypadWindow, &b, keypadRead, keypadWrite, nullptr})) return false;
  gpioSetInputModel(bootKeyInput, &b);
  gpioSetInput(kHookGpio, 1);
  b.mapped = true;
  return true;
}

void keypadUnmap() {
  KeypadBlock& b = block();
  // After a failed map or an earlier unmap this does nothing, so it cannot remove an input model
  // that someone else has set.
  if (!b.mapped) return;
  busUnmap(&b);
  gpioSetInputModel(nullptr, nullptr);
  b.mapped = false;
}

void keypadSetKey(int row, int column, bool down) {
  if (row < 0 || row >= kKeypadRows || column < 0 || column >= kKeypadColumns) return;
  KeypadBlock& b = block();
  std::lock_guard<std::mutex> g(b.mu);
  // Changes are found by comparing line levels, not keys: a press is recorded only if the block is
  // enabled, the column is an input and the row is driven low.
  uint32_t before = linesLocked(b);
  b.keys[row][column] = down;
  uint32_t changed = before ^ linesLocked(b);
  // Changed lines gather in the upper half: column 1 is bit 9, so it sets 0x02000000. The bits are
  // only ORed in, so a quick press and release still leaves its mark.
  b.status |= changed << 16;
}

void keypadReleaseAll() {
  // Going through keypadSetKey records each release in status. The lock is taken per key, so a
  // reader may see some keys up and others still down.
  for (int r = 0; r < kKeypadRows; ++r)
    for (int c = 0; c < kKeypadColumns; ++c) keypadSetKey(r, c, false);
}

bool keypadKeyDown(int row, int column) {
  if (row < 0 || row >= kKeypadRows || column < 0 || column >= kKeypadColumns) return false;
  KeypadBlock& b = block();
  std::lock_guard<std::mutex> g(b.mu);
  return b.keys[row][column];
}

void hookSet(bool offHook) { gpioSetInput(kHookGpio, offHook ? 0 : 1); }

// Reads the line as the chip sees it, so if the line has been turned to output this reports the
// driven level and not the hookswitch.
bool hookIsOff() { return tnetv1050_gpio_in(kHookGpio) == 0; }

void bootKeySet(int gpioRow, bool down) {
  // gpioRow is a GPIO number, not an index; numbers outside the boot rows are ignored.
  int i = gpioRow - kBootKeyFirstRow;
  if (i < 0 || i >= kBootKeyRows) return;
  KeypadBlock& b = block();
  std::lock_guard<std::mutex> g(b.mu);
  b.bootKeys[i] = down;
}

}  // namespace sim::soc

// ---- The driver layer ----

namespace {

constexpr uint32_t kScanClockHz = 1000000;

// Lists the set bits from the lowest up: map 0x0005 stores pins 0 and 2 and returns 2. The
// caller's array needs room for every set bit.
int mapPins(UINT32 map, UINT8* pins) {
  int n = 0;
  for (int line = 0; line < TI_KPAD_LINES; ++line)
    if (map & (1u << line)) pins[n++] = static_cast<UINT8>(line);
  return n;
}

}  // namespace

TI_KPAD_HAL_CTL* ti_kpad_hal_init(const TI_KPAD_HAL_CONFIG* config) {
  // A weak function that nobody defines has a null address, so this test must come before the
  // call.
  if (!config || !os_platform_malloc) return nullptr;
  UINT32 cols = config->column_map & 0xFFFF;
  UINT32 rows = config->row_map & 0xFFFF;
  // A line is either a driven row or a sensed column, so the two maps may not overlap, and neither
  // may be empty.
  if (!cols || !rows || (cols & rows)) return nullptr;
  auto* ctl = static_cast<TI_KPAD_HAL_CTL*>(os_platform_malloc(sizeof(TI_KPAD_HAL_CTL)));
  if (!ctl) return nullptr;
  if (os_platform_memset)
    os_platform_memset(ctl, 0, sizeof *ctl);
  else
    *ctl = TI_KPAD_HAL_CTL{};
  ctl->config = *config;
  ctl->columns = mapPins(cols, ctl->column_pin);
  ctl->rows = mapPins(rows, ctl->row_pin);
  UINT32 base = config->base_addr;
  UINT32 div = config->bus_clock / kScanClockHz;
  // The block is off while its registers are set up; ti_kpad_hal_start turns it on.
  busWrite32(base + TI_KPAD_CTRL_REG, 0);
  busWrite32(base + TI_KPAD_DEBOUNCE_REG, config->debounce);
  // A 100 MHz bus gives a divider of 100. A bus below 1 MHz would give 0, so 1 is used, and the
  // cap keeps a large value from losing its upper bits in the 16-bit register.
  busWrite32(base + TI_KPAD_CLKDIV_REG, div ? (div > 0xFFFF ? 0xFFFF : div) : 1);
  busWrite32(base + TI_KPAD_DIR_REG, rows);
  busWrite32(base + TI_KPAD_OUTPUT_REG, 0);
  busWrite32(base + TI_KPAD_STATUS_REG, 0);
  return ctl;
}

int ti_kpad_hal_start(TI_KPAD_HAL_CTL* ctl) {
  if (!ctl) return -1;
  UINT32 base = ctl->config.base_addr;
  // With every row low, any held key pulls its column down as soon as the block is enabled.
  busWrite32(base + TI_KPAD_OUTPUT_REG, 0);
  busWrite32(base + TI_KPAD_CTRL_REG, busRead32(base + TI_KPAD_CTRL_REG) | sim::soc::kCtrlEnable);
  ctl->started = 1;
  return 0;
}

// Only the enable bit changes; directions and divider stay, so ti_kpad_hal_start can resume
// without a new init.
int ti_kpad_hal_stop(TI_KPAD_HAL_CTL* ctl) {
  if (!ctl) return -1;
  UINT32 base = ctl->config.base_addr;
  busWrite32(base + TI_KPAD_CTRL_REG, busRead32(base + TI_KPAD_CTRL_REG) & ~sim::soc::kCtrlEnable);
  ctl->started = 0;
  return 0;
}

void ti_kpad_hal_cleanup(TI_KPAD_HAL_CTL* ctl) {
  if (!ctl) return;
  // Must come before the free, since stopping reads the base address from ctl.
  ti_kpad_hal_stop(ctl);
  if (os_platform_free) os_platform_free(ctl);
}
