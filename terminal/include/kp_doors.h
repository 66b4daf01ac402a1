// What the keyphone protocol calls in the other subsystems, by their own headers.
#pragma once
#include "app.h"          // multi_server_support
#include "board.h"        // sysLCD_Type_Get
#include "dsp_msg.h"      // dsp_tone_off
#include "dsptone_api.h"  // kp_tone_off, kp_ring_off
#include "lcd_drv.h"      // KPLCD_Clear, KPLCD_XY_Set, KPLCD_Display
#include "led_api.h"      // key_led_all_modify
#include "rtp_api.h"      // rtp_get_media_signal, rtp_set_media_signal
#include "rtp_mgr.h"      // get_rtp_status, get_rtp_fd
#include "upgrade_api.h"  // upgrade_get_running, upgrade_set_running, kp_upgrade_by_tftp, reset_task_init
