// The hookswitch on GPIO 0, sampled every 30 ms from the keypad's timer interrupt. A state is
// reported once it has read the same for hOff_cnt (off-hook) or hOn_cnt (on-hook) samples in a
// row; bounces in between restart the count and never repeat a state already reported.
#include "keypad.h"
#include "tnetv1050_bus.h"

UINT32 previousVal1 = 0;
UINT32 hook_off_cnt = 0;
UINT32 hook_on_cnt = 0;
UINT32 hook_off_state = 0;
UINT32 hook_on_state = 1;  // the phone is taken to start on its rest
UINT32 hOff_cnt = 5;
UINT32 hOn_cnt = 7;
HOOKSWITCH_FUNC hookswitch_callback = nullptr;

namespace {

bool hookswitchReady = false;

UINT32 sample() { return busRead32(HOOK_GPIO_IN_REG) & HOOK_GPIO_BIT; }

void setBits(UINT32 reg, UINT32 bits) { busWrite32(reg, busRead32(reg) | bits); }

}  // namespace

int hookswitch_dev_init() {
  if (hookswitchReady) return -1;
  setBits(HOOK_PINFUNC_REG, HOOK_PINFUNC_BIT);
  setBits(HOOK_GPIO_EN_REG, HOOK_GPIO_BIT);
  setBits(HOOK_GPIO_DIR_REG, HOOK_GPIO_BIT);
  previousVal1 = sample();
  hookswitchReady = true;
  return 0;
}

void hookswitch_callback_install(HOOKSWITCH_FUNC callback) { hookswitch_callback = callback; }

void hookswitch_scan() {
  // The timer runs before the line is set up during the driver's start.
  if (!hookswitchReady) return;
  UINT32 v = sample();
  if (v != previousVal1) {
    hook_off_cnt = v ? 0 : 1;
    hook_on_cnt = v ? 1 : 0;
    previousVal1 = v;
    return;
  }
  if (v == 0) {
    if (hook_off_state) return;
    if (++hook_off_cnt >= hOff_cnt) {
      hook_off_state = 1;
      hook_on_state = 0;
      if (hookswitch_callback) hookswitch_callback(HOOK_STATE_OFF);
    }
  } else {
    if (hook_on_state) return;
    if (++hook_on_cnt >= hOn_cnt) {
      hook_on_state = 1;
      hook_off_state = 0;
      if (hookswitch_callback) hookswitch_callback(HOOK_STATE_ON);
    }
  }
}

void myHookSwitchHandler(int state) { hook_report(state); }

void hookswitch_reset_ram() {
  previousVal1 = 0;
  hook_off_cnt = hook_on_cnt = 0;
  hook_off_state = 0;
  hook_on_state = 1;
  hOff_cnt = 5;
  hOn_cnt = 7;
  hookswitch_callback = nullptr;
  hookswitchReady = false;
}
