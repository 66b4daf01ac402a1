// The call server's commands: the NORMAL and LARGE parsers, the emergency and spot texts, and one
// handler per command. All run in the keyphone receive task, one datagram at a time.
//
// Every handler takes the payload (the bytes after the 12-byte header) as a view with its length:
// a short command is taken as if the bytes past its end were zeros. Only where acting on those
// zeros would do harm is a short command refused; the parsers' tables say where and why.
#pragma once
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <span>

#include "kp_wire.h"
#include "vxWorks.h"

// ---- Display, lamp and DSP codes the handlers send ---------------------------------------------

// Display controls (event LCD_EVENT_CONTROL).
enum : int {
  KP_LCD_CTRL_DATE = 0,
  KP_LCD_CTRL_DURATION_START = 2,
  KP_LCD_CTRL_DURATION_STOP = 3,
  KP_LCD_CTRL_DURATION_POS = 4,
  KP_LCD_CTRL_CLOCK_MODE = 5,
  KP_LCD_CTRL_DATE_MODE = 6,
  KP_LCD_CTRL_DURATION_POSITION = 7,
  KP_LCD_CTRL_CLOCK_POSITION = 8,
  KP_LCD_CTRL_CLOCK_ON = 12,
  KP_LCD_CTRL_CLOCK_OFF = 13,
  KP_LCD_CTRL_VOLUME_BAR = 14,
};
// Spot-news controls (event LCD_EVENT_SPOT_CONTROL).
enum : int {
  KP_SPOT_READY = 1,
  KP_SPOT_CLEAR = 2,
  KP_SPOT_STOP = 10,
  KP_SPOT_START = 11,
};
// DSP events of `cm_send_to_dsp_message`.
enum : int {
  KP_DSP_MODE = 0,
  KP_DSP_TONE = 1,
  KP_DSP_RING = 2,
  KP_DSP_BEEP = 3,
  KP_DSP_VOLUME = 4,
};

constexpr size_t KP_LCD_TEXT_SIZE = 40;   // a display text: 39 bytes and the NUL
constexpr size_t KP_LCD_STREAM_END = 80;  // the stream stops at this position
constexpr size_t KP_LAMP_COUNT = 128;      // lamp bytes of the KP lamp data
constexpr UINT32 KP_LAMP_BUSY = 95;
constexpr UINT32 KP_LAMP_MSG = 94;  // also the ringing lamp
constexpr size_t KP_TONE_RECORDS = 16;
constexpr size_t KP_TONE_RECORD_SIZE = 10;
constexpr size_t KP_INST_TONES = 30;  // first tone record of the instrument settings

// ---- Gain conversion tables --------------------------------------------------------------------

struct KpGainRow {
  INT32 analog;
  INT32 aer;  // AER digital gain
};
constexpr size_t KP_GAIN_STEPS = 8;      // handset and speaker transmit steps
constexpr size_t KP_SPK_RX_STEPS = 16;   // speaker receive steps
extern const std::array<KpGainRow, 16> tbl_handset_tx_gain_conv_d;
extern const std::array<KpGainRow, 16> tbl_handset_tx_gain_conv_a;
extern const std::array<KpGainRow, 16> tbl_handset_rx_gain_conv;
extern const std::array<KpGainRow, 16> tbl_handsfree_tx_gain_conv;
extern const std::array<KpGainRow, 24> tbl_handsfree_rx_gain_conv;
extern const std::array<INT16, 16> tbl_hs_tone_cov;
extern const std::array<INT16, 24> tbl_hf_tone_cov;

// ---- Ring lamp ---------------------------------------------------------------------------------

// The one ring lamp shared, in the KP variant, by ringing, the busy and the message indication.
struct KpRingLed {
  UINT32 ring_led_ring;
  UINT32 ring_led_busy;
  UINT32 ring_led_busy_event;
  UINT32 ring_led_busy_color;
  UINT32 ring_led_busy_type;
  UINT32 ring_led_msg;
  UINT32 ring_led_msg_event;
  UINT32 ring_led_msg_color;
  UINT32 ring_led_msg_type;
};
extern KpRingLed kp_ring_led;

// Colour of a lamp byte (bits 7-6): 00 1, 10 2, 01 3, 11 0.
UINT8 kp_lamp_colour(UINT8 lamp_byte);

// ---- Parsers (the receive task hands them the whole datagram) ----------------------------------

// A row of a parser's table. Where acting on zeros in place of a short command's missing bytes
// would do harm, `needs` gives the payload bytes the command must hold before it is acted on and
// `harm` says why; without it a short command is taken as if the bytes past its end were zeros.
struct KpCommandRow {
  UINT8 id;
  void (*fn)(KpView payload);
  size_t (*needs)(KpView payload) = nullptr;
  const char* harm = nullptr;
};
// Runs the row of `id` on the payload, or refuses the command as its row says (`kind` names the
// class in the trace). False when no row has the id.
bool kp_run_command(std::span<const KpCommandRow> rows, const char* kind, UINT8 id, KpView payload);

void kp_fn_normal_parser(KpView datagram);
void kp_fn_large_parser(KpView datagram);
void kp_fn_large_emergency_msg(KpView datagram);
void kp_fn_large_spot(KpView datagram);

// ---- NORMAL handlers ---------------------------------------------------------------------------

void kp_fn_normal_dgp_date(KpView payload);
void kp_fn_normal_duration(KpView payload);
void kp_fn_normal_led(KpView payload);
void kp_fn_normal_dgp_msg(KpView payload);
void kp_fn_normal_dgp_lcd(KpView payload);
void kp_fn_normal_dgp_tone(KpView payload);
void kp_fn_normal_dgp_vol(KpView payload);
void kp_fn_normal_dgp_brng(KpView payload);
void kp_fn_normal_dgp_bton(KpView payload);
void kp_fn_normal_dgp_ring(KpView payload);
void kp_fn_normal_dgp_inst(KpView payload);
void kp_fn_normal_dgp_ringled(KpView payload);
void kp_fn_normal_page_all(KpView payload);
void kp_fn_normal_disp_info(KpView payload);
void kp_fn_normal_dsp_value(KpView payload);

// ---- LARGE handlers ----------------------------------------------------------------------------

void kp_fn_large_led_data(KpView payload);
void kp_fn_large_spot_news(KpView payload);
void kp_fn_large_audio_ctrl(KpView payload);
// Id 160: needs the header's marker bytes.
void kp_fn_large_phone_reset(KpView datagram);

// Commands this phone takes and does nothing with.
#define KP_CMD_EMPTY_HANDLERS(X)                                                                     \
  X(kp_fn_large_call_resp) X(kp_fn_large_call_status) X(kp_fn_large_idle_status)                    \
  X(kp_fn_large_call_number) X(kp_fn_large_dial_number) X(kp_fn_large_phone_db0)                   \
  X(kp_fn_large_onoff_disp) X(kp_fn_large_pmsg_txt) X(kp_fn_large_soft_menu)                        \
  X(kp_fn_large_soft_list) X(kp_fn_large_prog_key) X(kp_fn_large_conf_start)                        \
  X(kp_fn_large_conf_end) X(kp_fn_large_conf_group) X(kp_fn_large_conf_status)                      \
  X(kp_fn_large_idle_screen) X(kp_fn_large_spot_call) X(kp_fn_large_text_msg)                       \
  X(kp_fn_large_text_recv) X(kp_fn_large_text_start) X(kp_fn_large_sms_recv)                        \
  X(kp_fn_large_sms_send) X(kp_fn_large_sms_open) X(kp_fn_large_sms_clear)                          \
  X(kp_fn_large_sms_text) X(kp_fn_large_sms_allreq) X(kp_fn_large_sms_cancel)                       \
  X(kp_fn_large_call_diconnect) X(kp_fn_large_missed_call) X(kp_fn_large_spot_choice)               \
  X(kp_fn_large_spot_info) X(kp_fn_large_exec_state) X(kp_fn_large_exec_fixed)                      \
  X(kp_fn_large_exec_data) X(kp_fn_large_error_resp) X(kp_fn_large_disp_info)                       \
  X(kp_fn_large_sms_sended) X(kp_fn_large_sms_canceled) X(kp_fn_large_bgm_state)                    \
  X(kp_fn_large_call_name) X(kp_fn_large_dial_name) X(kp_fn_large_phone_db1)                        \
  X(kp_fn_large_phone_db2) X(kp_fn_large_phone_db3) X(kp_fn_large_soft_enbloc)                      \
  X(kp_fn_large_key_enbloc) X(kp_fn_large_conf_trans)
#define KP_CMD_DECLARE_EMPTY(name) void name(KpView payload);
KP_CMD_EMPTY_HANDLERS(KP_CMD_DECLARE_EMPTY)
#undef KP_CMD_DECLARE_EMPTY

// Forgets the first date and the ring-lamp state (a reboot in tests).
void kp_cmd_reset_ram();
