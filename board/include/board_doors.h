// Entry points of drivers and subsystems that start-up calls but that may not be part of this
// build yet. Each is a weak reference: start-up asks door_present() and leaves an absent one out
// visibly instead of faking it.
#pragma once
#include "vxWorks.h"

#define DOOR __attribute__((weak))
#define door_present(fn) (&(fn) != nullptr)

// Keypad, hookswitch and watchdog drivers.
DOOR void enable_refresh_watchdog();
DOOR void set_key_mapping(int selector);
DOOR int kpad_drv_init(UINT32 blockBase, UINT32 busClock);
// Lamps.
DOOR void key_led_all(int colour);
DOOR void led_gpio_init();
DOOR int led_task_init();
// Character display driver.
DOOR void KPLCD_Driver_Init();
DOOR void KPLCD_HW_Init(int a, int b);
DOOR void KPLCD_Clear(int which);
DOOR void KPLCD_XY_Set(int x, int line);
DOOR void KPLCD_Display(const char* text);
// DSP host-port window.
DOOR void hwu_dsp_init();
