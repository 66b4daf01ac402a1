// The external watchdog's refresh: timer 1 interrupts every 100 ms and toggles GPIO 51. Code that
// keeps interrupts locked for long (the console UART set-up, the switch driver's unload) feeds it
// with watchdog_toggle instead.
#include <cstdio>

#include "intLib.h"
#include "keypad.h"
#include "logLib.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tnetv1050.h"
#include "tnetv1050_intc.h"
#include "tnetv1050_timer.h"
#include "wdLib.h"

namespace {

constexpr int kWatchdogTimerLine = TNETV1050_INT_TIMER1;
constexpr int kWatchdogTimerReset = 3;
constexpr UINT32 kWatchdogTimerUsec = 100000;

int refreshLevel = 0;  // refresh_watchdog's own level
int toggleLevel = 0;   // watchdog_toggle's own level

WDOG_ID testTimer = nullptr;
int testTimerHigh = 1;  // the next time-out drives the line high

FUNCPTR testTimerRoutine() { return reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(test_timer_cb)); }

int msToTicks(int ms) {
  int ticks = sysClkRateGet() * ms / 1000;
  return ticks > 0 ? ticks : 1;
}

long extWatchdogTask() {
  for (;;) {
    tnetv1050_gpio_out(WATCHDOG_GPIO, 0);
    taskDelay(msToTicks(50));
    tnetv1050_gpio_out(WATCHDOG_GPIO, 1);
    taskDelay(msToTicks(150));
  }
}

}  // namespace

void refresh_watchdog() {
  tnetv1050_gpio_out(WATCHDOG_GPIO, refreshLevel);
  refreshLevel ^= 1;
}

void watchdog_toggle() {
  int before = toggleLevel;
  toggleLevel ^= 1;
  tnetv1050_gpio_out(WATCHDOG_GPIO, before);
}

void enable_refresh_watchdog() {
  tnetv1050_reset_ctrl(kWatchdogTimerReset, 0);
  tnetv1050_reset_ctrl(kWatchdogTimerReset, 1);
  intConnect(INUM_TO_IVEC(kWatchdogTimerLine), reinterpret_cast<VOIDFUNCPTR>(refresh_watchdog), 0);
  intEnable(kWatchdogTimerLine);
  int ret = tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_AUTOLOAD, kWatchdogTimerUsec);
  if (ret != 0)
    std::printf("watchdog_timer create fail[ret=%d]\n", ret);
  else
    std::printf("watchdog_timer create success[ret=%d]\n", 0);
  tnetv1050_timer_ctrl(TNETV1050_TIMER1_BASE, 1);
}

// ---- Console ----

int ext_wdtimer_task_create() {
  return taskSpawn("tExtWDT", 0, 0, 2048, reinterpret_cast<FUNCPTR>(extWatchdogTask));
}

// Runs at interrupt level: the lines go to the deferred log.
void test_timer_cb(int ticks) {
  if (testTimerHigh) {
    logMsg("Time Out. GPIO51 High\n");
    tnetv1050_gpio_out(WATCHDOG_GPIO, 1);
  } else {
    logMsg("Time Out. GPIO51 Low\n");
    tnetv1050_gpio_out(WATCHDOG_GPIO, 0);
  }
  testTimerHigh ^= 1;
  if (testTimer && wdStart(testTimer, ticks, testTimerRoutine(), ticks) == OK)
    logMsg("Test Timer Start. Ticks = 200\n");
}

int test_timer(int ticks) {
  if (!testTimer) testTimer = wdCreate();
  if (!testTimer) {
    std::printf("FATAL: Failed to create a wd timer.\n");
    return ERROR;
  }
  if (wdStart(testTimer, ticks, testTimerRoutine(), ticks) != OK) return ERROR;
  std::printf("Test Timer Start. Ticks = 100\n");
  return OK;
}

int test_timer_stop() {
  if (!testTimer) return ERROR;
  STATUS st = wdDelete(testTimer);
  testTimer = nullptr;
  return st;
}

// Stops feeding the watchdog and waits for it to reset the board.
void Reset_by_EXWatchdog() {
  tnetv1050_timer_ctrl(TNETV1050_TIMER1_BASE, 0);
  intDisable(kWatchdogTimerLine);
  tnetv1050_gpio_out(WATCHDOG_GPIO, 1);
  for (volatile int spin = 1; spin;) {
  }
}

SHELL_FUNC(ext_wdtimer_task_create);
SHELL_FUNC(test_timer);
SHELL_FUNC(test_timer_stop);
SHELL_FUNC(Reset_by_EXWatchdog);

void watchdog_reset_ram() {
  int key = intLock();
  refreshLevel = 0;
  toggleLevel = 0;
  testTimer = nullptr;
  testTimerHigh = 1;
  intUnlock(key);
}
