// Default entries for the subsystems that the main task calls but that are not built yet. Each is
// weak: the subsystem's own definition replaces it when linked. Until then the first call says
// so on the console once, and the call does nothing and answers the neutral value, so a missing
// subsystem is never mistaken for a working one.
#include <cstdio>
#include <cstring>

#include "app_reset.h"
#include "appmain_internal.h"
#include "dsp_api.h"
#include "dsptone_api.h"
#include "hwu_api.h"
#include "kp_api.h"
#include "kp_doors.h"
#include "lcd_api.h"
#include "lcs_api.h"
#include "led_api.h"
#include "menu_api.h"
#include "rtp_api.h"
#include "srtp_lib.h"

#define ABSENT __attribute__((weak))
#define SAY_ABSENT(name)                            \
  do {                                              \
    static bool said = false;                       \
    if (!said) {                                    \
      said = true;                                  \
      printf("[ABSENT] %s not built\n", name);      \
    }                                               \
  } while (0)

// Lamp task.
ABSENT int led_report_message(UINT8, UINT32, UINT8, UINT8) {
  SAY_ABSENT("led_report_message");
  return 0;
}

// Audio path.
ABSENT int dsp_action_api(UINT8, UINT8) {
  SAY_ABSENT("dsp_action_api");
  return 0;
}
ABSENT int dsp_tone_action_api(UINT8, UINT8) {
  SAY_ABSENT("dsp_tone_action_api");
  return 0;
}
ABSENT int dsp_ringtone_action_api(UINT8) {
  SAY_ABSENT("dsp_ringtone_action_api");
  return 0;
}
ABSENT int dsp_beeptone_action_api(UINT8) {
  SAY_ABSENT("dsp_beeptone_action_api");
  return 0;
}
ABSENT int dsp_volume_action_api(UINT8, UINT8) {
  SAY_ABSENT("dsp_volume_action_api");
  return 0;
}
ABSENT int dsp_error_action_api() {
  SAY_ABSENT("dsp_error_action_api");
  return 0;
}

// Media session.
ABSENT void rtp_start_action_api(int, int, struct sockaddr_in, struct sockaddr_in, int, int) {
  SAY_ABSENT("rtp_start_action_api");
}
ABSENT void rtp_stop_action_api() { SAY_ABSENT("rtp_stop_action_api"); }

// SRTP library: nothing was freed, so the answer is a failure status.
ABSENT int srtp_dealloc(srtp_t) {
  SAY_ABSENT("srtp_dealloc");
  return 1;
}

// Tone task.
ABSENT void kp_tone_dtmf(int, int) { SAY_ABSENT("kp_tone_dtmf"); }

// Local menus.
ABSENT int menu_get_state() {
  SAY_ABSENT("menu_get_state");
  return 0;
}
ABSENT void menu_diag_keydown(int) { SAY_ABSENT("menu_diag_keydown"); }
ABSENT void menu_diag_keyup(int) { SAY_ABSENT("menu_diag_keyup"); }
ABSENT void menu_config_keydown(int) { SAY_ABSENT("menu_config_keydown"); }
ABSENT void menu_config_keyup(int) { SAY_ABSENT("menu_config_keyup"); }
ABSENT void menu_easy_keydown(int) { SAY_ABSENT("menu_easy_keydown"); }
ABSENT void menu_easy_keyup(int) { SAY_ABSENT("menu_easy_keyup"); }
ABSENT void menu_eim_keydown(int) { SAY_ABSENT("menu_eim_keydown"); }
ABSENT void menu_eim_keyup(int) { SAY_ABSENT("menu_eim_keyup"); }

// Factory line test.
ABSENT int lcs_send_message(int) {
  SAY_ABSENT("lcs_send_message");
  return 0;
}

// Start-up and board.
ABSENT void reset_reason(const char*) { SAY_ABSENT("reset_reason"); }
ABSENT int ZVH86XX_get_network_type() {
  SAY_ABSENT("ZVH86XX_get_network_type");
  return APPMAIN_NETWORK_SWITCH;
}

// Network utilities.
ABSENT int hwu_get_ip_address(UINT32* address) {
  SAY_ABSENT("hwu_get_ip_address");
  if (address != nullptr) *address = 0;
  return -1;
}
ABSENT void hwu_get_mac_address(UINT8* address) {
  SAY_ABSENT("hwu_get_mac_address");
  if (address != nullptr) memset(address, 0, 6);
}
ABSENT void send_data(UINT8*, int) { SAY_ABSENT("send_data"); }

// ---- Doors of the keyphone protocol ------------------------------------------------------------
// (The server command parsers have theirs in kp_doors.cpp: they call into the keyphone library.)

// Tone task.
ABSENT void kp_tone_off(int) { SAY_ABSENT("kp_tone_off"); }
ABSENT void kp_ring_off(int) { SAY_ABSENT("kp_ring_off"); }

// DSP messages.
ABSENT int dsp_tone_off(int) {
  SAY_ABSENT("dsp_tone_off");
  return 0;
}

// RTP sessions: none runs, so the keepalive opens its own media socket.
ABSENT int get_rtp_status() {
  SAY_ABSENT("get_rtp_status");
  return 0;
}
ABSENT int get_rtp_fd() {
  SAY_ABSENT("get_rtp_fd");
  return -1;
}

// Media session.
ABSENT int rtp_get_media_signal() {
  SAY_ABSENT("rtp_get_media_signal");
  return 0;
}
ABSENT void rtp_set_media_signal(int) { SAY_ABSENT("rtp_set_media_signal"); }

// Firmware upgrade and restart.
ABSENT int kp_upgrade_by_tftp(const char*) {
  SAY_ABSENT("kp_upgrade_by_tftp");
  return 0;
}
ABSENT int reset_task_init() {
  SAY_ABSENT("reset_task_init");
  return -1;
}
ABSENT void upgrade_set_running(int) { SAY_ABSENT("upgrade_set_running"); }
