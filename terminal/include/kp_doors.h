// What the keyphone protocol calls in subsystems that are built elsewhere or later. The
// functions of folders that this library does not link (board, start-up) are weak references,
// asked before each call; the others have weak defaults in absent.cpp until their subsystem
// replaces them.
#pragma once
#include "vxWorks.h"

// Display driver and lamps (board).
__attribute__((weak)) void KPLCD_Clear(int which);
__attribute__((weak)) void KPLCD_XY_Set(int x, int line);
__attribute__((weak)) void KPLCD_Display(const char* text);
__attribute__((weak)) int sysLCD_Type_Get();
__attribute__((weak)) void key_led_all_modify(int value);
// Start-up: 1 when more than one server slot is configured.
__attribute__((weak)) extern int multi_server_support;
// The running flag of `upgrade_param`; without the upgrade module nothing is upgrading.
__attribute__((weak)) int upgrade_get_running();

// Defaults in absent.cpp.
void kp_tone_off(int channel);
void kp_ring_off(int channel);
int dsp_tone_off(int channel);
int get_rtp_status();  // 1 while an RTP session owns a socket
int get_rtp_fd();
int rtp_get_media_signal();
void rtp_set_media_signal(int value);
int kp_upgrade_by_tftp(const char* server);  // non-zero when an image was written
int reset_task_init();                       // restarts the phone after 1 s; 0, or -1
void upgrade_set_running(int on);
