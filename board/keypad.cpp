// The keypad driver: the 10 ms timer interrupt, the matrix scanner and the key reports to "MAIN".
// Everything from timer_func_10ms down runs at interrupt level: no waiting, no allocation, and
// refused posts go to the deferred log.
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "appmain.h"
#include "intLib.h"
#include "kp_api.h"
#include "keypad.h"
#include "logLib.h"
#include "shellFunc.h"
#include "tnetv1050_bus.h"
#include "ti_kpad_hal.h"
#include "tnetv1050.h"
#include "tnetv1050_intc.h"
#include "tnetv1050_timer.h"
#include "upgrade_api.h"


// Scanner state, touched only by the 10 ms interrupt (and kpad_reset_ram).
UINT16 kpdState = KPD_IDLE;
// Counts held polls within the current state and restarts at each state change, so the confirm,
// long and repeat limits are each measured from zero. A missed poll leaves it as it is.
UINT16 kpdCounter = 0;
UINT32 kpdReleaseCounter = 0;
// Column in the high byte, row in the low byte: column 7, row 2 is 0x0702. Every event of a press
// carries this value, also the release, when the matrix no longer shows the key.
UINT32 kpdValue = 0;
UINT8 detectedRow = 0;
UINT8 detectedCol = 0;
// The input bit of the held column, as a mask in register position and not as an index;
// detectedCol holds the index counted from the first mapped column.
UINT32 temp_col = 0;
UINT32 timer1_count = 0;

// Null before kpad_drv_init and after kpad_reset_ram; qvr_kpad_poll then touches no register and
// reports nothing.
TI_KPAD_HAL_CTL* p_hal_ctl = nullptr;
KPAD_CB cb_list = {nullptr, nullptr};

namespace {

constexpr int kKeypadTimerLine = TNETV1050_INT_TIMER2;
constexpr int kKeypadTimerReset = 4;
constexpr UINT32 kKeypadTimerUsec = 10000;
constexpr int kProbeSpin = 40;
// Each poll writes the status register back with its low half as read and its high half zero.
constexpr UINT32 kStatusKeepMask = 0x0000FFFF;
// Three ticks of 10 ms: the hook switch is sampled every 30 ms.
constexpr int kHookSampleTicks = 3;

// Volatile, so that the compiler has to keep the stores and with them the delay loop.
volatile int probeSink;

// Gives the column line time to follow a newly driven row. It spins because the interrupt handler
// cannot sleep.
void probeSettle() {
  for (int i = 0; i < kProbeSpin; ++i) probeSink = i;
}

UINT32 readInput(UINT32 base) { return busRead32(base + TI_KPAD_INPUT_REG); }
void driveRows(UINT32 base, UINT32 rows) { busWrite32(base + TI_KPAD_OUTPUT_REG, rows); }

// Drives one row high and answers whether the held column follows it.
bool probeRow(UINT32 base, int row, UINT32 columnBit) {
  // The write replaces the whole output register, so this row is high and the others are low. The
  // caller drives the rows back to 0 when its probing is done.
  driveRows(base, 1u << row);
  probeSettle();
  return (readInput(base) & columnBit) != 0;
}

// Index of the lowest set bit: 0x0C gives 2. An empty map gives 0, and the test on map keeps the
// loop from running forever.
int firstBit(UINT32 map) {
  int n = 0;
  while (map && !(map & 1)) {
    map >>= 1;
    ++n;
  }
  return n;
}

// Packs the position into bits 0 to 15 and the event above them; qvr_keypad_scan takes the two
// apart again with the same shifts.
int result(UINT32 value, UINT32 event) { return static_cast<int>((value & 0xFFFF) | (event << 16)); }

bool upgradeRunning() { return upgrade_get_running() != 0; }

UINT8 reportedCode(UINT32 code) {
  UINT8 key = static_cast<UINT8>(code & 0xFF);
  int protocol = kp_get_current_protocol();
  if (key >= KEY_CODE_PROG_FIRST && key <= KEY_CODE_PROG_LAST && protocol == KP_PROTOCOL_KP)
    key = static_cast<UINT8>(key + KEY_CODE_KP_SHIFT);
  return key;
}

}  // namespace

// One step of the key state machine per tick: idle, pending, pressed, long. It follows a single
// key at a time, and a second key is not looked for until the first has returned the state to
// idle.
int qvr_kpad_poll() {
  TI_KPAD_HAL_CTL* hal = p_hal_ctl;
  if (!hal) return KPD_POLL_NOTHING;
  UINT32 base = hal->config.base_addr;
  UINT32 colMap = hal->config.column_map;
  int firstCol = firstBit(colMap);
  UINT32 input = readInput(base);
  busWrite32(base + TI_KPAD_STATUS_REG, busRead32(base + TI_KPAD_STATUS_REG) & kStatusKeepMask);
  // At rest the rows are driven low, so a pressed key pulls its column low. Inverting the input
  // turns such columns into 1 bits, and the map drops unrelated inputs.
  UINT32 pressed = ~input & colMap;
  int out = KPD_POLL_NOTHING;

  if (kpdState == KPD_IDLE) {
    if (pressed) {
      // Shifting until 1 is left finds the highest pressed column: 0b10100 gives column 4. The
      // loop ends because pressed is not zero and firstCol is the lowest bit of the map.
      UINT32 v = pressed >> firstCol;
      UINT8 col = 0;
      while (v != 1) {
        v >>= 1;
        ++col;
      }
      temp_col = 1u << (firstCol + col);
      UINT8 row = KPAD_NO_ROW;
      // Drives the rows high one by one until the column goes high with one of them. With two keys
      // down in this column the lower row wins.
      for (int r = 0; r < hal->rows; ++r) {
        if (probeRow(base, r, temp_col)) {
          row = static_cast<UINT8>(r);
          break;
        }
      }
      // The rows must be low again before the next poll, or a key on a row left high would no
      // longer pull its column low.
      driveRows(base, 0);
      detectedRow = row;
      detectedCol = col;
      kpdValue = static_cast<UINT32>(col) * 256 + row;
      kpdState = KPD_PENDING;
      kpdCounter = 0;
      out = result(kpdValue, KPD_EV_NONE);
    }
  } else {
    bool held = false;
    // Looks at the remembered column alone, then probes the remembered row, so another key in the
    // same column does not keep this press alive.
    if (pressed & temp_col) {
      UINT32 current = 0xFFFFFFFF;
      if (probeRow(base, detectedRow, temp_col)) current = static_cast<UINT32>(detectedCol) * 256 + detectedRow;
      driveRows(base, 0);
      held = current == kpdValue;
    }
    if (held) {
      out = result(kpdValue, KPD_EV_NONE);
      switch (kpdState) {
        case KPD_PENDING:
          // The poll that first saw the key is not counted: the press is reported after
          // KPD_CONFIRM_COUNT further polls that find it held.
          if (++kpdCounter >= KPD_CONFIRM_COUNT) {
            kpdState = KPD_PRESSED;
            kpdCounter = 0;
            out = result(kpdValue, KPD_EV_PRESS);
          }
          break;
        case KPD_PRESSED:
          if (++kpdCounter >= KPD_LONG_COUNT) {
            kpdState = KPD_LONG;
            kpdCounter = 0;
            out = result(kpdValue, KPD_EV_LONG);
          }
          break;
        case KPD_LONG:
          // The state stays KPD_LONG and the counter restarts, so a repeat follows after every
          // KPD_REPEAT_COUNT held polls.
          if (++kpdCounter >= KPD_REPEAT_COUNT) {
            kpdCounter = 0;
            out = result(kpdValue, KPD_EV_REPEAT);
          }
          break;
        default: break;
      }
    } else if (kpdState == KPD_PENDING) {
      // The contact went away before it was confirmed. No press was reported, so the state returns
      // to idle without a release event.
      kpdState = KPD_IDLE;
      kpdCounter = 0;
      kpdReleaseCounter = 0;
    } else if (++kpdReleaseCounter >= KPD_RELEASE_COUNT) {
      // Not restarted when the key comes back: any three missed polls end the press.
      kpdState = KPD_IDLE;
      kpdCounter = 0;
      kpdReleaseCounter = 0;
      out = result(kpdValue, KPD_EV_RELEASE);
    }
  }

  hal->key_column = temp_col;
  hal->input_state = input;
  return out;
}

// Long press and repeat are timed by "MAIN"; only press and release go on.
void qvr_keypad_scan() {
  int r = qvr_kpad_poll();
  if (r == KPD_POLL_NOTHING) return;
  UINT8 row = static_cast<UINT8>(r & 0xFF);
  UINT8 col = static_cast<UINT8>((r >> 8) & 0xFF);
  UINT32 event = (static_cast<UINT32>(r) >> 16) & 0xFF;
  if (event == KPD_EV_PRESS && cb_list.down) cb_list.down(row, col);
  if (event == KPD_EV_RELEASE && cb_list.up) cb_list.up(row, col, KPAD_RELEASE_PARAMETER);
}

// The scan runs on each tick and the hook switch on ticks 3, 6, 9 and so on, both inside this one
// interrupt.
void timer_func_10ms() {
  timer1_count++;
  qvr_keypad_scan();
  if (timer1_count % kHookSampleTicks == 0) hookswitch_scan();
}

int KeypadDownHandler(UINT8 row, UINT8 column) {
  key_down_report(GetKeyPadByRowColumn(row, column));
  return 0;
}

int KeypadUpHandler(UINT8 row, UINT8 column, UINT32 parameter) {
  key_up_report(GetKeyPadByRowColumn(row, column), parameter);
  return 0;
}

// Returns 1 when the message was posted, and 0 when an upgrade holds the keys back or the post was
// refused. A refused key is not tried again.
int key_down_report(UINT32 code) {
  UINT8 key = reportedCode(code);
  if (upgradeRunning()) return 0;
  if (!cm_send_to_uiu_message(UIU_EVENT_KEY_DOWN, key, 0)) {
    logMsg("Can't send UIU_EVENT_KEY_DOWN message\n");
    return 0;
  }
  return 1;
}

int key_up_report(UINT32 code, UINT32 parameter) {
  UINT8 key = reportedCode(code);
  if (upgradeRunning()) return 0;
  if (!cm_send_to_uiu_message(UIU_EVENT_KEY_UP, key, static_cast<int>(parameter))) {
    logMsg("Can't send UIU_EVENT_KEY_UP message\n");
    return 0;
  }
  return 1;
}

// A state other than on or off sends nothing and returns 0.
int hook_report(int state) {
  if (upgradeRunning()) return 0;
  if (state == HOOK_STATE_ON) {
    if (!cm_send_to_uiu_message(UIU_EVENT_HOOK_ON, 0, 0)) {
      logMsg("Can't send UIU_EVENT_HOOK_ON message\n");
      return 0;
    }
    return 1;
  }
  if (state == HOOK_STATE_OFF) {
    if (!cm_send_to_uiu_message(UIU_EVENT_HOOK_OFF, 0, 0)) {
      logMsg("Can't send UIU_EVENT_HOOK_OFF message\n");
      return 0;
    }
    return 1;
  }
  return 0;
}

// The order matters: the control block and the callbacks are in place before the interrupt is
// enabled, and the timer is started after its handler is connected and its period set.
int kpad_drv_init(UINT32 blockBase, UINT32 busClock) {
  TI_KPAD_HAL_CONFIG config = {blockBase, KPAD_DEBOUNCE, busClock, KPAD_COLUMN_MAP, KPAD_ROW_MAP};
  p_hal_ctl = ti_kpad_hal_init(&config);
  ti_kpad_hal_start(p_hal_ctl);
  cb_list.down = KeypadDownHandler;
  cb_list.up = KeypadUpHandler;
  tnetv1050_reset_ctrl(kKeypadTimerReset, 0);
  tnetv1050_reset_ctrl(kKeypadTimerReset, 1);
  intConnect(INUM_TO_IVEC(kKeypadTimerLine), reinterpret_cast<VOIDFUNCPTR>(timer_func_10ms), 0);
  intEnable(kKeypadTimerLine);
  tnetv1050_timer_set_period(TNETV1050_TIMER2_BASE, TNETV1050_TIMER_AUTOLOAD, kKeypadTimerUsec);
  tnetv1050_timer_ctrl(TNETV1050_TIMER2_BASE, 1);
  hookswitch_dev_init();
  hookswitch_callback_install(myHookSwitchHandler);
  return 0;
}

// Refuses to replace an installed handler. kpad_drv_init installs its own pair, so after it
// kpad_drv_close must come first.
int kpad_drv_open(KPAD_DOWN_FUNC down, KPAD_UP_FUNC up) {
  if (!down || cb_list.down) return -1;
  // Interrupts are off while the pair changes, so a tick cannot find the new down handler next to
  // the old up handler.
  int key = intLock();
  cb_list.down = down;
  cb_list.up = up;
  intUnlock(key);
  return 0;
}

int kpad_drv_close(int index) {
  if (index != 0 || !cb_list.down) return -1;
  int key = intLock();
  // The up handler stays, so a key held during the close still gets its release reported. The null
  // down handler is what lets kpad_drv_open succeed again.
  cb_list.down = nullptr;
  intUnlock(key);
  return 0;
}

// Wall-clock milliseconds: 5 s and 250000000 ns give 5250. Setting the clock makes the value jump,
// so a difference of two readings holds only if the clock was not set between them.
long currentTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SHELL_FUNC(kpad_drv_open);
SHELL_FUNC(kpad_drv_close);
SHELL_FUNC(currentTime);

// The driver layer's memory: plain heap.
void* os_platform_malloc(size_t size) { return std::malloc(size); }
void os_platform_free(void* block) { std::free(block); }
void* os_platform_memset(void* block, int value, size_t length) { return std::memset(block, value, length); }

// Interrupts stay off throughout, because a tick in the middle could poll through a control block
// that is being released.
void kpad_reset_ram() {
  int key = intLock();
  kpdState = KPD_IDLE;
  kpdCounter = 0;
  kpdReleaseCounter = 0;
  kpdValue = 0;
  detectedRow = detectedCol = 0;
  temp_col = 0;
  timer1_count = 0;
  if (p_hal_ctl) ti_kpad_hal_cleanup(p_hal_ctl);
  p_hal_ctl = nullptr;
  cb_list = {nullptr, nullptr};
  intUnlock(key);
}
