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

void kp_fn_large_led_data(const UINT8* payload, size_t length) {
  KpPayload p{payload, length};
  if (hbs()) {
    if (!p.has(2)) return;
    UINT8 b = p.u8(1);
    if (b & LAMP_KEEP) return;
    print_lamp(p.u8(0), b);
    kp_lamp_plain(p.u8(0), b);
    return;
  }
  if (!p.has(KP_LAMP_COUNT)) {
    Xspy(spy(), SPY_LEVEL_MINOR, "KP: lamp data of %d bytes refused", static_cast<int>(length));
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

void kp_fn_normal_dgp_ringled(const UINT8* payload, size_t length) {
  KpPayload p{payload, length};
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

// Replaces `spot_news` with n bytes of text, cut to the buffer.
void put_spot_news(const UINT8* text, size_t n) {
  if (n > static_cast<size_t>(LCD_SPOT_NEWS_MAX)) n = LCD_SPOT_NEWS_MAX;
  memset(spot_news, 0, sizeof spot_news);
  memcpy(spot_news, text, n);
}

constexpr size_t KP_HBS_TEXT_LENGTH = 7;  // payload byte of the text length
constexpr size_t KP_HBS_TEXT = 8;         // first text byte

// The text of an emergency or spot text, or false when its length passes the datagram.
bool hbs_text(const KpPayload& p, const UINT8** text, size_t* n) {
  if (!p.has(KP_HBS_TEXT)) return false;
  *n = p.u8(KP_HBS_TEXT_LENGTH);
  if (!p.has(KP_HBS_TEXT + *n)) return false;
  *text = p.p + KP_HBS_TEXT;
  return true;
}

}  // namespace

void kp_fn_large_spot_news(const UINT8* payload, size_t length) {
  KpPayload p{payload, length};
  if (hbs()) return;
  Xspy(spy(), SPY_LEVEL_ENTER, "KP: large_spot_news");
  size_t n = p.u16(0);
  size_t held = length > 2 ? length - 2 : 0;
  if (n > held) n = held;
  put_spot_news(payload + 2, n);
  Xspy(spy(), SPY_LEVEL_ENTER, "length = %x, news[0]     = 0x%x\n", p.u16(0), static_cast<UINT8>(spot_news[0]));
  Xspy(spy(), SPY_LEVEL_ENTER, "news          = %s\n", spot_news);
  lcd(LCD_EVENT_SPOT_CONTROL, KP_SPOT_READY, 1);
}

void kp_fn_large_emergency_msg(UINT8* datagram, int length) {
  if (datagram == nullptr || length < static_cast<int>(KP_HEADER_SIZE) || !hbs()) return;
  KpPayload p{datagram + KP_HEADER_SIZE, static_cast<size_t>(length) - KP_HEADER_SIZE};
  const UINT8* text = nullptr;
  size_t n = 0;
  if (!hbs_text(p, &text, &n)) {
    Xspy(spy(), SPY_LEVEL_MINOR, "KP: emergency text refused (%d bytes)", length);
    return;
  }
  lcd(LCD_EVENT_SPOT_CONTROL, KP_SPOT_CLEAR);
  if (spot_enable_flag) cm_send_to_dsp_message(KP_DSP_TONE, 24, 3);
  put_spot_news(text, n);
  lcd(LCD_EVENT_SPOT_CONTROL, datagram[KP_HDR_MARK2]);
}

void kp_fn_large_spot(UINT8* datagram, int length) {
  if (datagram == nullptr || length < static_cast<int>(KP_HEADER_SIZE) || !hbs()) return;
  KpPayload p{datagram + KP_HEADER_SIZE, static_cast<size_t>(length) - KP_HEADER_SIZE};
  UINT8 command = datagram[KP_HDR_MARK2];
  if (command == 1 || command == 8 || command == 9) {
    const UINT8* text = nullptr;
    size_t n = 0;
    if (!hbs_text(p, &text, &n)) {
      Xspy(spy(), SPY_LEVEL_MINOR, "KP: spot text refused (%d bytes)", length);
      return;
    }
    put_spot_news(text, n);
  }
  if (command >= 1 && command <= 11) lcd(LCD_EVENT_SPOT_CONTROL, command);
}

// ---- Audio control -----------------------------------------------------------------------------

namespace {

constexpr size_t KP_AUDIO_LEN = 33;
constexpr int KP_CODEC_G729 = 2;
constexpr int KP_CODEC_G711U = 3;
constexpr int KP_CODEC_G711A = 4;
constexpr UINT8 KP_SRTP_KEYS = 128;

int codec_number(UINT8 wire) {
  if (wire == 0) return KP_CODEC_G711A;
  if (wire == 2) return KP_CODEC_G729;
  return KP_CODEC_G711U;
}

bool ipsec_on() { return get_ipsec_enable() != 0; }

}  // namespace

void kp_fn_large_audio_ctrl(const UINT8* payload, size_t length) {
  KpPayload p{payload, length};
  if (!p.has(KP_AUDIO_LEN)) {
    Xspy(spy(), SPY_LEVEL_MINOR, "KP: audio control of %d bytes refused", static_cast<int>(length));
    return;
  }
  UINT8 command = p.u8(0);
  UINT8 kind = p.u8(27);
  if (hbs()) {
    Xspy(spy(), SPY_LEVEL_ENTER, "HBS: Opposite devicde type = %s", kind == 1 ? "IPP" : "PSTN");
    set_opp_device(kind);
    kp_mcb.srtp_key_index = p.u8(28) < KP_SRTP_KEYS ? p.u8(28) : 0;
  } else {
    set_opp_device_KP(kind);
  }

  bool ipsec = ipsec_on();
  char far_text[16] = {};
  snprintf(far_text, sizeof far_text, "%d.%d.%d.%d", p.u8(2), p.u8(3), p.u8(4), p.u8(5));

  UINT32 qos_ip = 0;  // network order, as the bytes come
  memcpy(&qos_ip, payload + 16, 4);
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
  memcpy(&far.sin_addr.s_addr, payload + 2, 4);
  far.sin_port = htons(p.u16(6));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(kp_mcb.kp_rtpport);

  if (command == 0 || command == 1) {
    printf("\nRTP START : dest ip(%d.%d.%d.%d)\n", p.u8(2), p.u8(3), p.u8(4), p.u8(5));
    if (ipsec && ipsec_open(far_text) == 1) Xspy(spy(), SPY_LEVEL_ENTER, "IPSec Opened");
    if ((qos_ip != 0 && qos_ip != 0xFFFFFFFFU) || rtcp_count != 0xFFFF) {
      // The call is known to the monitoring server by its far end.
      UINT32 call_id = 0;
      memcpy(&call_id, payload + 2, 4);
      if (qos_monitor_open(qos_ip, qos_port, rtcp_count, call_id) == 1)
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

void kp_fn_large_phone_reset(const UINT8* datagram, size_t length) {
  if (datagram == nullptr || length < KP_HEADER_SIZE) return;
  if (datagram[KP_HDR_MARK1] != KP_MARK1_HBS_ORDER || datagram[KP_HDR_MARK2] != KP_MARK2_RESTART) return;
  printf("!!!! LARGE_IPPHONE_RESET !!!!\n");
  taskDelay(2);
  reset_task_init();
}

#define KP_CMD_DEFINE_EMPTY(name) \
  void name(const UINT8*, size_t) {}
KP_CMD_EMPTY_HANDLERS(KP_CMD_DEFINE_EMPTY)
#undef KP_CMD_DEFINE_EMPTY

// ---- Parser ------------------------------------------------------------------------------------

namespace {

using Handler = void (*)(const UINT8*, size_t);

// Handlers of the registration machine read their fixed fields from the zero-filled receive buffer.
template <void (*fn)(const UINT8*)>
void registration(const UINT8* payload, size_t) {
  fn(payload);
}
void rr_msg(const UINT8* payload, size_t) { kp_fn_large_rr_msg(payload); }

struct LargeRow {
  UINT8 id;
  Handler fn;
};

const LargeRow large_rows[] = {
    {0, registration<kp_fn_large_initial_ind>},
    {1, registration<kp_fn_large_vers_check>},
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
    {48, registration<kp_fn_large_svr_reconn>},
    {49, registration<kp_fn_large_sys_reset>},
    {50, kp_fn_large_sms_cancel},
    {51, kp_fn_large_audio_ctrl},
    {52, kp_fn_large_call_diconnect},
    {53, kp_fn_large_missed_call},
    {54, registration<kp_fn_large_link_test>},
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
    {LARGE_RR_MSG, rr_msg},
    {LARGE_GKIP_CHANGE, registration<hbs_fn_gkip_change>},
};

constexpr UINT8 KP_LARGE_PHONE_RESET = 160;

}  // namespace

void kp_fn_large_parser(UINT8* datagram, int length) {
  if (datagram == nullptr || length < static_cast<int>(KP_HEADER_SIZE)) return;
  UINT8 id = datagram[KP_HDR_ID];
  if (id > LARGE_ID_MAX) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "KP:                         <========   [%s][%d] ", kp_large_name(id), id);
  size_t total = static_cast<size_t>(length);
  if (id == KP_LARGE_PHONE_RESET) {
    kp_fn_large_phone_reset(datagram, total);
    return;
  }
  for (const LargeRow& row : large_rows) {
    if (row.id != id) continue;
    row.fn(datagram + KP_HEADER_SIZE, total - KP_HEADER_SIZE);
    return;
  }
}
