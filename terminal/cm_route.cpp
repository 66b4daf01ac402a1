// Routing functions: the queuing senders to "MAIN" and the direct routes that run their action
// in the caller's task.
#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "appmain_internal.h"
#include "dsp_api.h"
#include "kp_api.h"
#include "lcd_api.h"
#include "lcs_api.h"
#include "led_api.h"
#include "logLib.h"
#include "pppoe_api.h"
#include "rtp_api.h"
#include "kqs_ring.h"
#include "text_copy.h"

namespace {

// Each queuing sender fills its own ring in turn (check_main_queue_count keeps a queued record
// from being reused).
MsgRing<AppMessage, CM_UIU_RING> uiu_sender;
MsgRing<AppMessage, CM_NETWORK_RING> network_sender;
MsgRing<AppMessage, CM_RTCP_RING> rtcp_sender;

volatile UINT8 uiu_held_key = UIU_NO_KEY;

// A null result covers both a main task that is not running and a queue that does not exist; the
// senders answer 0 to either.
XQID queue_if_running() {
  if (!app_get_appmain_mcb()->main_running) return nullptr;
  return appmain_queue();
}

// Only the latest pressed key is remembered, and only its own release clears it. Press 5, press 7,
// release 5: the held key stays 7 until 7 is released. Hook events change nothing.
void note_key_state(int event, int key) {
  int lock;
  X_beginCriticalSection(&lock);
  if (event == UIU_EVENT_KEY_DOWN) {
    uiu_held_key = static_cast<UINT8>(key);
  } else if (event == UIU_EVENT_KEY_UP && uiu_held_key == static_cast<UINT8>(key)) {
    uiu_held_key = UIU_NO_KEY;
  }
  X_endCriticalSection(lock);
}

}  // namespace

// Read under the interrupt lock: a keypad report in progress finishes first.
UINT8 cm_uiu_held_key() {
  int lock;
  X_beginCriticalSection(&lock);
  UINT8 key = uiu_held_key;
  X_endCriticalSection(lock);
  return key;
}

void cm_reset_ram() {
  uiu_sender.reset();
  network_sender.reset();
  rtcp_sender.reset();
  uiu_held_key = UIU_NO_KEY;
}

// The count covers messages of every class, not just the caller's own. With 10 messages waiting,
// the RTCP sender (limit 10) is refused while the key sender (limit 20) still gets through, up to
// a count of 19.
int check_main_queue_count(const char* name, UINT32 limit) {
  UINT32 count = 0;
  XStatus rc = XqInquiry(appmain_queue(), &count);
  if (rc == XS_OK && count < limit) return 1;
  // logMsg formats later, in the log task, so name must point to text that outlives the call, such
  // as a string literal.
  logMsg("[%s]Queue error(rc=%d, count=%d)\n", reinterpret_cast<long>(name), static_cast<long>(rc),
         static_cast<long>(count));
  return 0;
}

int cm_message_count() {
  XQID q = appmain_queue();
  UINT32 count = 0;
  // An unreadable queue counts as 1, not 0, so a caller testing for an empty queue does not take a
  // failure for one.
  if (q == nullptr || XqInquiry(q, &count) != XS_OK) return 1;
  return static_cast<int>(count);
}

// Runs inside the 10 ms keypad interrupt: no waiting, no allocation.
int cm_send_to_uiu_message(int event, int key, int parameter) {
  note_key_state(event, key);
  XQID q = queue_if_running();
  if (q == nullptr) return 0;
  if (!check_main_queue_count("cm_send_to_uiu_message()", uiu_sender.size)) return 0;
  AppMessage* m = uiu_sender.next_record();
  m->msg_class = EVENT_UIU;
  m->event = static_cast<UINT32>(event);
  m->payload.uiu.key = static_cast<UINT8>(key);
  m->payload.uiu.parameter = static_cast<UINT32>(parameter);
  if (XqPost(q, m) != XS_OK) {
    logMsg("cm_send_to_uiu_message(): XqPost Error!\n");
    return 0;
  }
  return 1;
}

int cm_send_to_network_message(int event, int a, int b, const char* text) {
  XQID q = queue_if_running();
  if (q == nullptr) return 0;
  if (!check_main_queue_count("cm_send_to_network_message()", network_sender.size)) return 0;
  AppMessage* m = network_sender.next_record();
  m->msg_class = EVENT_NETWORK;
  m->event = static_cast<UINT32>(event);
  switch (event) {
    case NETWORK_EVENT_LINK:
      m->payload.link.port = static_cast<UINT8>(a);
      m->payload.link.state = static_cast<UINT8>(b);
      break;
    case NETWORK_EVENT_IP_CONFLICT:
    case NETWORK_EVENT_MAC_CONFLICT:
      text_copy(m->payload.mac_text, sizeof(m->payload.mac_text), text);
      break;
    case NETWORK_EVENT_PPPOE:
      m->payload.pppoe.reason = static_cast<UINT8>(a);
      if (a == NETWORK_PPPOE_AUTH_FAIL) {
        pppoe_auth_fail = 1;
        logMsg("NETWORK_EVENT_PPPOE: AUTH FAIL\n");
      } else if (a == NETWORK_PPPOE_LINK_FAIL) {
        logMsg("NETWORK_EVENT_PPPOE: LINK FAIL\n");
      }
      break;
    default:
      break;
  }
  if (XqPost(q, m) != XS_OK) {
    logMsg("cm_send_to_network_message(): XqPost Error!\n");
    return 0;
  }
  return 1;
}

int cm_send_to_rtcp_message(int event, UINT32 value, UINT16 a, UINT16 b, UINT8 c) {
  XQID q = queue_if_running();
  if (q == nullptr) return 0;
  if (!check_main_queue_count("cm_send_to_rtcp_message()", rtcp_sender.size)) return 0;
  AppMessage* m = rtcp_sender.next_record();
  m->msg_class = EVENT_RTCP;
  m->event = static_cast<UINT32>(event);
  m->payload.rtcp.value = value;
  m->payload.rtcp.a = a;
  m->payload.rtcp.b = b;
  m->payload.rtcp.c = c;
  if (XqPost(q, m) != XS_OK) {
    logMsg("cm_send_to_rtcp_message(): XqPost Error!\n");
    return 0;
  }
  return 1;
}

// ---- Direct routes ---------------------------------------------------------------------------

namespace {

// The first five values repeat the KP_DSP_ codes of kp_cmd.h, so both lists must change together.
// 5 is unassigned and ends in the unknown-event branch.
enum : int {
  CM_DSP_MODE = 0,
  CM_DSP_TONE = 1,
  CM_DSP_RING = 2,
  CM_DSP_BEEP = 3,
  CM_DSP_VOLUME = 4,
  CM_DSP_ERROR = 6,
};

// The ring pattern that the factory line test counts: 1 from an HBS server, 9 from a KP server.
bool counts_as_line_ring(UINT8 pattern) {
  return kp_get_current_protocol() == KP_PROTOCOL_HBS ? pattern == 1 : pattern == 9;
}

}  // namespace

// Values are cut to 8 bits, so 256 arrives as 0. The answer is 1 even for an unknown event, and
// the results of the actions are dropped.
int cm_send_to_dsp_message(int event, int value, int value2) {
  UINT8 v = static_cast<UINT8>(value);
  UINT8 v2 = static_cast<UINT8>(value2);
  switch (event) {
    case CM_DSP_MODE:
      dsp_action_api(v, v2);
      break;
    case CM_DSP_TONE:
      dsp_tone_action_api(v, v2);
      break;
    case CM_DSP_RING:
      dsp_ringtone_action_api(v);
      if (counts_as_line_ring(v)) lcs_send_message(1);
      break;
    case CM_DSP_BEEP:
      dsp_beeptone_action_api(v);
      break;
    case CM_DSP_VOLUME:
      dsp_volume_action_api(v, v2);
      break;
    case CM_DSP_ERROR:
      dsp_error_action_api();
      break;
    default:
      logMsg("APPMAIN: Unknown EVENT_DSP\n");
      break;
  }
  return 1;
}

// Answers 1 only when it started or stopped the voice, so a caller sees a start it asked for
// that did not happen.
int cm_send_to_rtp_message(int event, int codec, int packet_time, struct sockaddr_in local,
                           struct sockaddr_in remote, int rtp_fd, int rtcp_fd) {
  UINT32 key = app_get_appmain_mcb()->rtp_spy_key;
  switch (event) {
    case 0:
      Xspy(key, SPY_LEVEL_ENTER, "[RTP] : RTP Start");
      // 10 is the shortest packet time accepted; 9 is refused before any start is attempted. A
      // stop ignores this argument.
      if (packet_time < 10) {
        logMsg("cm_send_to_rtp_message(): packet time %d too short, no RTP start\n", packet_time);
        return 0;
      }
      // The 1 below means that the start was called; no outcome is read back from it.
      rtp_start_action_api(codec, packet_time, local, remote, rtp_fd, rtcp_fd);
      return 1;
    case 1:
      Xspy(key, SPY_LEVEL_ENTER, "[RTP] : RTP Stop");
      rtp_stop_action_api();
      return 1;
    default:
      logMsg("cm_send_to_rtp_message(): Unknown RTP event(%d)\n", event);
      return 0;
  }
}

int cm_send_to_lcd_message(int event, int command, int value, const char* text) {
  lcd_report_message(static_cast<UINT8>(event), static_cast<UINT8>(command), static_cast<UINT8>(value), text);
  return 1;
}

// The lamp id keeps its 32 bits while event, value and period are cut to 8, so a period of 256
// becomes 0.
int cm_send_to_led_message(int event, UINT32 lamp, int value, int period) {
  led_report_message(static_cast<UINT8>(event & 0xFF), lamp, static_cast<UINT8>(value), static_cast<UINT8>(period));
  return 1;
}

void led_action_api(UINT32 lamp, UINT8 value, UINT8 action) {
  // 0 has to be tested before the range check, which would otherwise turn "off" into a flicker of
  // rate 0. Action 3 flickers at rate 3, 7 is steady on, and 8 or more only prints a message.
  if (action == 0) {
    led_report_message(LED_EVENT_OFF, lamp, value, action);
  } else if (action == 7) {
    led_report_message(LED_EVENT_ON, lamp, value, action);
  } else if (action <= 6) {
    led_report_message(LED_EVENT_FLICKER, lamp, value, action);  // the action is the flicker rate
  } else {
    printf("Unknown led_action\n\n");
  }
}

int is_rtp_run() { return static_cast<int>(app_get_appmain_mcb()->rtp_running); }

// ---- SRTP clean-up for the media session -----------------------------------------------------

void srtp_close(srtp_t tx, srtp_t rx) {
  // Each context is released on its own: a null one is skipped, and a failure on tx does not stop
  // rx. The handles are passed by value, so the caller must drop its copies; closing them again
  // would free them twice.
  if (tx != nullptr) {
    int status = srtp_dealloc(tx);
    if (status != 0) {
      logMsg("srtp_dealloc tx- status:%d \n", status);
    } else {
      logMsg("srtp_dealloc tx sucess\n");
    }
  }
  if (rx != nullptr) {
    int status = srtp_dealloc(rx);
    if (status != 0) {
      logMsg("srtp_dealloc rx- status:%d \n", status);
    } else {
      logMsg("srtp_dealloc rx sucess\n");
    }
  }
}
