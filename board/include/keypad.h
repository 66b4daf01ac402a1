// The keypad, hookswitch and external-watchdog drivers and the key maps.
//
// A 10 ms hardware-timer interrupt scans the key matrix and, every third tick, samples the
// hookswitch; key and hook changes go to "MAIN" as EVENT_UIU records through
// cm_send_to_uiu_message. A 100 ms timer interrupt toggles the external watchdog's refresh line.
#pragma once
#include "ti_kpad_hal.h"
#include "vxWorks.h"

// ---- Key codes and key maps ----

// Key codes (8-bit; the maps store them in 32-bit fields).
enum : UINT32 {
  KEY_CODE_STAR = 14,
  KEY_CODE_HASH = 15,
  KEY_CODE_PROG_FIRST = 64,  // programmable keys 64-70 ...
  KEY_CODE_PROG_LAST = 70,
  KEY_CODE_KP_SHIFT = 7,     // ... reported as 71-77 to a KP server
  KEY_CODE_NONE = 128,       // the end of a map; a matrix position no row names
};

struct KEYMAP_ENTRY {
  UINT32 key_code;
  UINT16 row;
  UINT16 column;
};
static_assert(sizeof(KEYMAP_ENTRY) == 8);

constexpr int KEYMAP_ROWS = 128;
constexpr size_t KEYMAP_SIZE = KEYMAP_ROWS * sizeof(KEYMAP_ENTRY);
static_assert(KEYMAP_SIZE == 1024);

// The active map: zero until start-up copies a model's map into it.
extern KEYMAP_ENTRY g_keymap[KEYMAP_ROWS];
// The models' maps: 1 this phone's, 2-4 the sibling models'.
extern const KEYMAP_ENTRY g_keymap_8630b[KEYMAP_ROWS];
extern const KEYMAP_ENTRY g_keymap_8645e[KEYMAP_ROWS];
extern const KEYMAP_ENTRY g_keymap_8650c[KEYMAP_ROWS];
extern const KEYMAP_ENTRY g_keymap_8640a[KEYMAP_ROWS];

// Copies map 1-4 into g_keymap; any other selector leaves it unchanged.
void set_key_mapping(int selector);
// The code of the first row naming (row, column); KEY_CODE_NONE when the end row or 128 rows come
// first.
UINT32 GetKeyPadByRowColumn(UINT16 row, UINT16 column);

// ---- Keypad ----

constexpr UINT32 KPAD_BLOCK_BASE = TI_KPAD_BASE;
constexpr UINT32 KPAD_DEBOUNCE = 5;
constexpr UINT32 KPAD_COLUMN_MAP = 0xFF00;
constexpr UINT32 KPAD_ROW_MAP = 0x00FF;
constexpr UINT8 KPAD_NO_ROW = 8;            // no row answered the probe
constexpr UINT32 KPAD_RELEASE_PARAMETER = 200;

// Scanner states (kpdState).
enum : UINT16 { KPD_IDLE = 0, KPD_PRESSED = 1, KPD_LONG = 2, KPD_PENDING = 3 };
// Poll events (bits 16-23 of a poll result; bits 0-7 the row, 8-15 the column).
enum : UINT32 { KPD_EV_NONE = 0, KPD_EV_PRESS = 1, KPD_EV_RELEASE = 2, KPD_EV_LONG = 3, KPD_EV_REPEAT = 4 };
constexpr int KPD_POLL_NOTHING = -1;
constexpr UINT16 KPD_CONFIRM_COUNT = 3;
constexpr UINT16 KPD_LONG_COUNT = 42;
constexpr UINT16 KPD_REPEAT_COUNT = 30;
constexpr UINT32 KPD_RELEASE_COUNT = 3;

// The keypad layer's handle (ti_kpad_hal.h), and the callback pair the scan calls.
struct TI_KPAD_HAL_CTL;
extern TI_KPAD_HAL_CTL* p_hal_ctl;

typedef int (*KPAD_DOWN_FUNC)(UINT8 row, UINT8 column);
typedef int (*KPAD_UP_FUNC)(UINT8 row, UINT8 column, UINT32 parameter);
struct KPAD_CB {
  KPAD_DOWN_FUNC down;
  KPAD_UP_FUNC up;
};
extern KPAD_CB cb_list;

// Starts the keypad block, the 10 ms timer (timer 2, line 6) and the hookswitch; answers 0.
int kpad_drv_init(UINT32 blockBase, UINT32 busClock);
void timer_func_10ms();
void qvr_keypad_scan();
int qvr_kpad_poll();  // KPD_POLL_NOTHING, or row | column << 8 | event << 16

int KeypadDownHandler(UINT8 row, UINT8 column);
int KeypadUpHandler(UINT8 row, UINT8 column, UINT32 parameter);

// Reports to "MAIN": 1 posted, 0 not (upgrade running, refused, or an unknown hook state).
int key_down_report(UINT32 code);
int key_up_report(UINT32 code, UINT32 parameter);
int hook_report(int state);

// Console: one callback pair. -1 when the down callback is null or the pair is taken, else 0.
int kpad_drv_open(KPAD_DOWN_FUNC down, KPAD_UP_FUNC up);
int kpad_drv_close(int index);  // -1 when the pair was empty
long currentTime();             // real-time clock in milliseconds

// ---- Hookswitch ----

constexpr UINT32 HOOK_GPIO_IN_REG = 0xA8610900;   // bit 0: 0 off-hook, 1 on-hook
constexpr UINT32 HOOK_GPIO_DIR_REG = 0xA8610910;
constexpr UINT32 HOOK_GPIO_EN_REG = 0xA8610918;
constexpr UINT32 HOOK_PINFUNC_REG = 0xA8611618;
constexpr UINT32 HOOK_PINFUNC_BIT = 1u << 24;
constexpr UINT32 HOOK_GPIO_BIT = 1u << 0;

enum : int { HOOK_STATE_ON = 1, HOOK_STATE_OFF = 2 };
typedef void (*HOOKSWITCH_FUNC)(int state);

int hookswitch_dev_init();  // 0, or -1 on a second call
void hookswitch_callback_install(HOOKSWITCH_FUNC callback);
void hookswitch_scan();
void myHookSwitchHandler(int state);

// ---- External watchdog ----

constexpr int WATCHDOG_GPIO = 51;

void enable_refresh_watchdog();
void refresh_watchdog();
void watchdog_toggle();
// Console.
int ext_wdtimer_task_create();
int test_timer(int ticks);
void test_timer_cb(int ticks);
int test_timer_stop();
void Reset_by_EXWatchdog();

// Forgets the drivers' RAM state (a reboot in tests). The maps stay as they are.
void kpad_reset_ram();
void hookswitch_reset_ram();
void watchdog_reset_ram();
