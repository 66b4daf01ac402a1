// The LARGE commands of the call server (class 0x11): lamps and the shared ring lamp, spot news,
// the audio control that starts and stops a call's voice, the phone reset; the HBS emergency and
// spot texts; and the parser that sorts them.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "kp_cmd.h"
#include "lcd_api.h"
#include "appmain.h"
#include "dsp_api.h"
#include "ipsec_api.h"
#include "kp_doors.h"
#include "qos_api.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "taskLib.h"

KpRingLed kp_ring_led;

namespace {

UINT16 spy() { return kp_mcb.kp_spy_key; }
UINT16 led_spy() { return main_mcb.led_spy_key; }
bool hbs() { return kp_mcb.protocol == KP_PROTOCOL_HBS; }

void lcd(int event, int command, int value = 0, const char* text = nullptr) {
  cm_send_to_lcd_message(event, command, value, text);
}
void led(int event, UINT32 lamp, int colour, int period) { cm_send_to_led_message(event, lamp, colour, period); }

}  // namespace

// ---- Lamps -------------------------------------------------------------------------------------

namespace {

constexpr UINT8 LAMP_KEEP = 0x08;  // the lamp stays as it is
constexpr UINT8 LAMP_STATUS = 0x07;
constexpr UINT8 LAMP_ON = 7;

// Lamp task events.
constexpr int LAMP_EVENT_ON = 1;
constexpr int LAMP_EVENT_FLASH = 2;
constexpr int LAMP_EVENT_OFF = 3;
constexpr int LAMP_EVENT_RING = 5;
constexpr int RING_LAMP_PERIOD = 3;

void led_off(UINT32 lamp) { led(LAMP_EVENT_OFF, lamp, 0, 0); }

int lamp_event(UINT8 status) {
  if (status == 0) return LAMP_EVENT_OFF;
  return status == LAMP_ON ? LAMP_EVENT_ON : LAMP_EVENT_FLASH;
}

void print_lamp(size_t lamp, UINT8 b) {
  printf("[LINE%d] Color:%d, Status:%d\n", static_cast<int>(lamp + 1), b >> 6, b & LAMP_STATUS);
}

// Stores one indication of the ring lamp: shown, and the event, colour and status to restore.
void store_indication(UINT32& shown, UINT32& event, UINT32& colour, UINT32& type, UINT8 b) {
  UINT8 status = b & LAMP_STATUS;
  if (status == 0) {
    shown = 0;
    return;
  }
  shown = 1;
  event = static_cast<UINT32>(lamp_event(status));
  colour = kp_lamp_colour(b);
  type = status;
}

void trace_ring_state(const char* which) {
  Xspy(led_spy(), SPY_LEVEL_EVENT, "[LED]: [RING-%s]RING(%d), BUSY(%d), MSG(%d)", which, kp_ring_led.ring_led_ring,
       kp_ring_led.ring_led_busy, kp_ring_led.ring_led_msg);
}

void show_busy(int event) {
  KpRingLed& r = kp_ring_led;
  Xspy(led_spy(), SPY_LEVEL_EVENT, "[LED]: RINGLED_BUSY(type=%d)", r.ring_led_busy_type);
  led(event, KP_LAMP_BUSY, r.ring_led_busy_color, r.ring_led_busy_type);
}

void show_msg() {
  KpRingLed& r = kp_ring_led;
  Xspy(led_spy(), SPY_LEVEL_EVENT, "[LED]: RINGLED_MSG(type=%d)", r.ring_led_msg_type);
  led(r.ring_led_msg_event, KP_LAMP_MSG, r.ring_led_msg_color, r.ring_led_msg_type);
}

void kp_lamp_busy(UINT8 b) {
  KpRingLed& r = kp_ring_led;
  store_indication(r.ring_led_busy, r.ring_led_busy_event, r.ring_led_busy_color, r.ring_led_busy_type, b);
  if (!r.ring_led_ring) {
    if (r.ring_led_busy) {
      led_off(KP_LAMP_BUSY);
      show_busy(LAMP_EVENT_ON);
    } else if (r.ring_led_msg) {
      led_off(KP_LAMP_MSG);
      show_msg();
    } else {
      led_off(KP_LAMP_MSG);
    }
  }
  trace_ring_state("BUSY");
}

void kp_lamp_msg(UINT8 b) {
  KpRingLed& r = kp_ring_led;
  store_indication(r.ring_led_msg, r.ring_led_msg_event, r.ring_led_msg_color, r.ring_led_msg_type, b);
  if (!r.ring_led_ring && !r.ring_led_busy) {
    led_off(KP_LAMP_MSG);
    led(LAMP_EVENT_FLASH, KP_LAMP_MSG, kp_lamp_colour(b), b & LAMP_STATUS);
  }
  trace_ring_state("MSG");
}

void kp_lamp_plain(UINT32 lamp, UINT8 b) {
  UINT8 status = b & LAMP_STATUS;
  led(lamp_event(status), lamp, kp_lamp_colour(b), status);
}

}  // namespace

UINT8 kp_lamp_colour(UINT8 b) {
  static constexpr UINT8 colours[4] = {1, 3, 2, 0};  // by bits 7-6: 00, 01, 10, 11
  return colours[b >> 6];
}

// Lamp bytes past the end read as 0: those lamps go dark, as a zero-filled datagram would say.
void kp_fn_large_led_data(KpView p) {
  if (hbs()) {
    UINT8 b = p.u8(1);
    if (b & LAMP_KEEP) return;
    print_lamp(p.u8(0), b);
    kp_lamp_plain(p.u8(0), b);
    return;
  }
  for (size_t i = 0; i < KP_LAMP_COUNT; i++) {
    UINT8 b = p.u8(i);
    if (b & LAMP_KEEP) continue;
    print_lamp(i, b);
    if (i == KP_LAMP_BUSY)
      kp_lamp_busy(b);
    else if (i == KP_LAMP_MSG)
      kp_lamp_msg(b);
    else
      kp_lamp_plain(static_cast<UINT32>(i), b);
  }
}

void kp_fn_normal_dgp_ringled(KpView p) {
  KpRingLed& r = kp_ring_led;
  if (!hbs()) {
    UINT8 code = p.u8(2);
    int colour = code == 0x5E ? 1 : code == 0x5F ? 2 : code == 0x7F ? 3 : 0;
    if (p.u8(1) != 0) {
      r.ring_led_ring = 1;
      led_off(KP_LAMP_MSG);
      led(LAMP_EVENT_RING, KP_LAMP_MSG, colour, RING_LAMP_PERIOD);
    } else {
      r.ring_led_ring = 0;
      led_off(KP_LAMP_MSG);
      if (r.ring_led_busy)
        show_busy(static_cast<int>(r.ring_led_busy_event));
      else if (r.ring_led_msg)
        show_msg();
    }
  }
  trace_ring_state("RING");
}

// ---- Spot news and the HBS texts ---------------------------------------------------------------

namespace {

// Replaces `spot_news` with n bytes of text from `offset`, cut to the buffer; a text cut short by
// the end of its datagram ends there.
void put_spot_news(KpView p, size_t offset, size_t n) {
  if (n > static_cast<size_t>(LCD_SPOT_NEWS_MAX)) n = LCD_SPOT_NEWS_MAX;
  memset(spot_news, 0, sizeof spot_news);
  p.copy(offset, spot_news, n);
}

constexpr size_t KP_SPOT_NEWS_TEXT = 2;   // after its 16-bit length
constexpr size_t KP_HBS_TEXT_LENGTH = 7;  // payload byte of the text length
constexpr size_t KP_HBS_TEXT = 8;         // first text byte

void put_hbs_text(KpView p) { put_spot_news(p, KP_HBS_TEXT, p.u8(KP_HBS_TEXT_LENGTH)); }

}  // namespace

void kp_fn_large_spot_news(KpView p) {
  if (hbs()) return;
  Xspy(spy(), SPY_LEVEL_ENTER, "KP: large_spot_news");
  put_spot_news(p, KP_SPOT_NEWS_TEXT, p.u16(0));
  Xspy(spy(), SPY_LEVEL_ENTER, "length = %x, news[0]     = 0x%x\n", p.u16(0), static_cast<UINT8>(spot_news[0]));
  Xspy(spy(), SPY_LEVEL_ENTER, "news          = %s\n", spot_news);
  lcd(LCD_EVENT_SPOT_CONTROL, KP_SPOT_READY, 1);
}

void kp_fn_large_emergency_msg(KpView datagram) {
  if (!hbs()) return;
  KpHeader h{datagram};
  lcd(LCD_EVENT_SPOT_CONTROL, KP_SPOT_CLEAR);
  if (spot_enable_flag) cm_send_to_dsp_message(KP_DSP_TONE, 24, 3);
  put_hbs_text(h.payload());
  lcd(LCD_EVENT_SPOT_CONTROL, h.mark2());
}

void kp_fn_large_spot(KpView datagram) {
  if (!hbs()) return;
  KpHeader h{datagram};
  UINT8 command = h.mark2();
  if (command == 1 || command == 8 || command == 9) put_hbs_text(h.payload());
  if (command >= 1 && command <= 11) lcd(LCD_EVENT_SPOT_CONTROL, command);
}

// ---- Audio control -----------------------------------------------------------------------------

namespace {

constexpr size_t KP_AUDIO_START_LEN = 29;  // a start acts on the bytes up to the SRTP key index [28]
constexpr int KP_CODEC_G729 = 2;
constexpr int KP_CODEC_G711U = 3;
constexpr int KP_CODEC_G711A = 4;

int codec_number(UINT8 wire) {
  if (wire == 0) return KP_CODEC_G711A;
  if (wire == 2) return KP_CODEC_G729;
  return KP_CODEC_G711U;
}

bool ipsec_on() { return get_ipsec_enable() != 0; }

bool audio_start(UINT8 command) { return command == 0 || command == 1; }

// Network order, as the bytes come.
UINT32 address_at(KpView p, size_t offset) { return htonl(p.u32(offset)); }

size_t audio_ctrl_needs(KpView p) { return audio_start(p.u8(0)) ? KP_AUDIO_START_LEN : 0; }

}  // namespace

void kp_fn_large_audio_ctrl(KpView p) {
  UINT8 command = p.u8(0);
  UINT8 kind = p.u8(27);
  if (hbs()) {
    Xspy(spy(), SPY_LEVEL_ENTER, "HBS: Opposite devicde type = %s", kind == 1 ? "IPP" : "PSTN");
    set_opp_device(kind);
    // Kept as given: the media session refuses an index outside its tables rather than take key 0.
    kp_mcb.srtp_key_index = p.u8(28);
  } else {
    set_opp_device_KP(kind);
  }

  bool ipsec = ipsec_on();
  char far_text[16] = {};
  kp_dotted(p, 2, far_text, sizeof far_text);

  UINT32 qos_ip = address_at(p, 16);
  UINT16 qos_port = p.u16(20);
  UINT16 rtcp_count = p.u16(22);

  Xspy(spy(), SPY_LEVEL_ENTER, "KP: large_audio_ctrl");
  Xspy(spy(), SPY_LEVEL_ENTER, "    - command  : %d", command);
  Xspy(spy(), SPY_LEVEL_ENTER, "    - codec    : %d", p.u8(1));
  Xspy(spy(), SPY_LEVEL_ENTER, "    - dest ip  : %d.%d.%d.%d", p.u8(2), p.u8(3), p.u8(4), p.u8(5));
  Xspy(spy(), SPY_LEVEL_ENTER, "    - dest port: %d", p.u16(6));
  Xspy(spy(), SPY_LEVEL_ENTER, "    - call type: %d", p.u8(32));
  if (hbs()) {
    Xspy(spy(), SPY_LEVEL_ENTER, "    - qos_server_ip : %x", p.u32(16));
    Xspy(spy(), SPY_LEVEL_ENTER, "    - qos_server_port: %d", qos_port);
    Xspy(spy(), SPY_LEVEL_ENTER, "    - rtcp_count: %d", rtcp_count);
    Xspy(spy(), SPY_LEVEL_ENTER, "    - node_number: %d", p.u8(24));
  }

  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_addr.s_addr = address_at(p, 2);
  far.sin_port = htons(p.u16(6));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The phone's own address (its only one on the target): on a host with several phones each
  // session binds its own, and its packets leave from it.
  local.sin_addr.s_addr = kp_mcb.phone_ip;
  local.sin_port = htons(kp_mcb.kp_rtpport);

  if (audio_start(command)) {
    printf("\nRTP START : dest ip(%d.%d.%d.%d)\n", p.u8(2), p.u8(3), p.u8(4), p.u8(5));
    if (ipsec && ipsec_open(far_text) == 1) Xspy(spy(), SPY_LEVEL_ENTER, "IPSec Opened");
    if ((qos_ip != 0 && qos_ip != 0xFFFFFFFFU) || rtcp_count != 0xFFFF) {
      // The call is known to the monitoring server by its far end.
      if (qos_monitor_open(qos_ip, qos_port, rtcp_count, address_at(p, 2)) == 1)
        Xspy(spy(), SPY_LEVEL_ENTER, "QOSMonitor Opened");
    }
    if (kp_mcb.frame_size == 0) kp_mcb.frame_size = 10;
    kp_mcb.codec = static_cast<UINT8>(codec_number(p.u8(1)));
    cm_send_to_rtp_message(0, kp_mcb.codec, kp_mcb.frame_size, local, far, -1, -1);
  } else if (command == 2 || command == 3) {
    Xspy(spy(), SPY_LEVEL_ENTER, "RTP Stop");
    if (ipsec) ipsec_close(far_text);
    if (qos_monitor_close() == 1) Xspy(spy(), SPY_LEVEL_ENTER, "QOSMonitor Closed");
    cm_send_to_rtp_message(1, kp_mcb.codec, kp_mcb.frame_size, local, far, -1, -1);
  }
}

// ---- Phone reset and the commands without an effect --------------------------------------------

void kp_fn_large_phone_reset(KpView datagram) {
  KpHeader h{datagram};
  if (h.mark1() != KP_MARK1_HBS_ORDER || h.mark2() != KP_MARK2_RESTART) return;
  printf("!!!! LARGE_IPPHONE_RESET !!!!\n");
  taskDelay(2);
  reset_task_init();
}

#define KP_CMD_DEFINE_EMPTY(name) \
  void name(KpView) {}
KP_CMD_EMPTY_HANDLERS(KP_CMD_DEFINE_EMPTY)
#undef KP_CMD_DEFINE_EMPTY

// ---- Parser ------------------------------------------------------------------------------------

namespace {

const KpCommandRow large_rows[] = {
    {0, kp_fn_large_initial_ind},
    // A KP server's short reply is told from an HBS one by the zeros past its end.
    {1, kp_fn_large_vers_check, kp_vers_check_needs,
     "an upgrade order cut short in the upgrade server's address [4-7] would fetch the firmware from an address the "
     "server did not name"},
    {2, kp_fn_large_call_resp},
    {3, kp_fn_large_call_status},
    {4, kp_fn_large_idle_status},
    {5, kp_fn_large_call_number},
    {7, kp_fn_large_dial_number},
    {9, kp_fn_large_phone_db0},
    {13, kp_fn_large_onoff_disp},
    {14, kp_fn_large_pmsg_txt},
    {17, kp_fn_large_soft_menu},
    {18, kp_fn_large_soft_list},
    {19, kp_fn_large_prog_key},
    {22, kp_fn_large_conf_start},
    {23, kp_fn_large_conf_end},
    {24, kp_fn_large_conf_group},
    {26, kp_fn_large_conf_status},
    {29, kp_fn_large_idle_screen},
    {30, kp_fn_large_led_data},
    {31, kp_fn_large_spot_news},
    {32, kp_fn_large_spot_call},
    {34, kp_fn_large_text_msg},
    {35, kp_fn_large_text_recv},
    {36, kp_fn_large_text_start},
    {37, kp_fn_large_sms_recv},
    {38, kp_fn_large_sms_send},
    {39, kp_fn_large_sms_open},
    {40, kp_fn_large_sms_clear},
    {41, kp_fn_large_sms_text},
    {42, kp_fn_large_sms_allreq},
    {48, kp_fn_large_svr_reconn, kp_svr_reconn_needs,
     "a new server address [2-5] cut short would be stored as the server's setting, an address the server did not "
     "name"},
    {49, kp_fn_large_sys_reset},
    {50, kp_fn_large_sms_cancel},
    {51, kp_fn_large_audio_ctrl, audio_ctrl_needs,
     "a start acts on the far end's address and port, the monitor and the SRTP key index: zeros in their place "
     "would send the call's voice where the server did not say"},
    {52, kp_fn_large_call_diconnect},
    {53, kp_fn_large_missed_call},
    {54, kp_fn_large_link_test},
    {55, kp_fn_large_spot_choice},
    {57, kp_fn_large_spot_info},
    {58, kp_fn_large_exec_state},
    {59, kp_fn_large_exec_fixed},
    {60, kp_fn_large_exec_data},
    {62, kp_fn_large_error_resp},
    {63, kp_fn_large_disp_info},
    {64, kp_fn_large_sms_sended},
    {66, kp_fn_large_sms_canceled},
    {67, kp_fn_large_bgm_state},
    {LARGE_RR_MSG, kp_fn_large_rr_msg},
    // A text cut short ends where its zeros begin; an invalid one is ignored.
    {LARGE_GKIP_CHANGE, hbs_fn_gkip_change},
};

constexpr UINT8 KP_LARGE_PHONE_RESET = 160;

}  // namespace

void kp_fn_large_parser(KpView datagram) {
  KpHeader h{datagram};
  UINT8 id = h.msg_id();
  if (id > LARGE_ID_MAX) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "KP:                         <========   [%s][%d] ", kp_large_name(id), id);
  if (id == KP_LARGE_PHONE_RESET) {
    kp_fn_large_phone_reset(datagram);
    return;
  }
  kp_run_command(large_rows, "LARGE", id, h.payload());
}
