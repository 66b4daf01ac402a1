// The chip's keypad block and its driver layer, and the phone's keys as the simulated hardware
// sees them: the key matrix on the block, the hookswitch on GPIO 0 and the boot keys on GPIO 19.
//
// Block registers (32-bit, from the block's base):
//   +0x00 control   bit 0 enable (the line drivers and the change detector run)
//   +0x04 debounce  hardware debounce, in scan clocks
//   +0x08 clock     scan clock divider of the bus clock
//   +0x0C direction one bit per line 0-15, 1 output
//   +0x10 status    bits 16-31 lines that a key change moved since last cleared; bits 0-15 the
//                   change-interrupt mask (no interrupt line is wired). A write stores the value
//                   as written, so writing the upper half as 0 clears the changes.
//   +0x14 input     the level of every line 0-15 (read only)
//   +0x18 output    the level driven on the output lines
// The matrix: a pressed key joins its row line to its column line. Column lines are pulled up and
// a row driven low pulls down every column joined to it, so with all rows low a column reads 0
// while any key on it is held, and with one row high a column reads 1 only when no held key joins
// it to a low row. Row r is line r, column c line 8 + c. The input register shows the lines as
// they are at the moment of the read (the debounce setting is kept but not timed), and a disabled
// block drives nothing, so every line then reads 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxWorks.h"

#define TI_KPAD_BASE 0xA8612200u
#define TI_KPAD_CTRL_REG 0x00u
#define TI_KPAD_DEBOUNCE_REG 0x04u
#define TI_KPAD_CLKDIV_REG 0x08u
#define TI_KPAD_DIR_REG 0x0Cu
#define TI_KPAD_STATUS_REG 0x10u
#define TI_KPAD_INPUT_REG 0x14u
#define TI_KPAD_OUTPUT_REG 0x18u
#define TI_KPAD_LINES 16

// What the driver asks of the layer.
struct TI_KPAD_HAL_CONFIG {
  UINT32 base_addr;
  UINT32 debounce;
  UINT32 bus_clock;   // Hz; 0 leaves the scan clock undivided
  UINT32 column_map;  // input lines
  UINT32 row_map;     // output lines
};

// The layer's handle. The driver stores the held column's bit and the last input state in it at
// the end of each poll.
struct TI_KPAD_HAL_CTL {
  TI_KPAD_HAL_CONFIG config;
  UINT8 column_pin[TI_KPAD_LINES];  // column i is line column_pin[i]
  UINT8 row_pin[TI_KPAD_LINES];     // row r is line row_pin[r]
  int columns;
  int rows;
  int started;
  UINT32 key_column;   // the held key's column bit
  UINT32 input_state;  // the input register at the last poll
};

// Allocates the handle with the platform's os_platform_malloc and programs the block (stopped);
// null when the configuration names no lines, the maps overlap or there is no memory.
TI_KPAD_HAL_CTL* ti_kpad_hal_init(const TI_KPAD_HAL_CONFIG* config);
// Enables the block with every row driven low. 0, or -1 for no handle.
int ti_kpad_hal_start(TI_KPAD_HAL_CTL* ctl);
int ti_kpad_hal_stop(TI_KPAD_HAL_CTL* ctl);
// Stops the block and frees the handle (os_platform_free).
void ti_kpad_hal_cleanup(TI_KPAD_HAL_CTL* ctl);

// Memory of the driver layer: the system provides these (plain heap).
void* os_platform_malloc(size_t size);
void os_platform_free(void* block);
void* os_platform_memset(void* block, int value, size_t length);

namespace sim::soc {

constexpr uint32_t kKeypadWindow = 0x20;
constexpr int kKeypadRows = 8;
constexpr int kKeypadColumns = 8;
constexpr int kHookGpio = 0;         // 0 off-hook, 1 on-hook
constexpr int kBootKeyColumnGpio = 19;
constexpr int kBootKeyFirstRow = 8;  // boot-key rows are GPIO 8, 9 and 10
constexpr int kBootKeyRows = 3;

// Maps the keypad block on the bus (disabled, every key up) and answers GPIO 19 from the boot
// keys; false when the window overlaps. Needs the GPIO model (tnetv1050.h) for hook and boot keys.
bool keypadMap();
void keypadUnmap();

// The panel's and the tests' hands. Several keys may be held at once.
void keypadSetKey(int row, int column, bool down);
void keypadReleaseAll();
bool keypadKeyDown(int row, int column);
// The handset: true lifted (GPIO 0 reads 0), false on its rest (1).
void hookSet(bool offHook);
bool hookIsOff();
// A boot key on GPIO row 8, 9 or 10 (read against GPIO 19 at power-up): 8 setup, 9 Ethernet test
// (NAT mode), 10 self test.
void bootKeySet(int gpioRow, bool down);

}  // namespace sim::soc
