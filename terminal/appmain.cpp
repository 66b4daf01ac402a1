// The main task "MAIN": takes the key, hook and network events queued in "MAIQ" and runs the key
// and hook logic (or hands keys to the local menus while a boot menu is open) and the
// network-event handling.
#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "app_reset.h"
#include "appmain_internal.h"
#include "rtp_api.h"
#include "dsptone_api.h"
#include "hwu_api.h"
#include "kp_api.h"
#include "lcd_api.h"
#include "logLib.h"
#include "menu_api.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"

namespace {

// The queue is created with this bit and the task waits on the same bit, so both uses must change
// together.
constexpr UINT32 MAIN_EVENT_BIT = 1;
// A held long-press key is reported as long at 420 ms and then repeats every CONTINUE_MS, so at
// about 720 ms, 1020 ms and so on until it is released.
constexpr UINT16 LONG_KEY_MS = 420;
constexpr UINT16 CONTINUE_MS = 300;
constexpr UINT16 SAME_KEY_MS = 100;
constexpr UINT16 SHORT_KEY_MS = 1000;
constexpr UINT16 KEY_REST_MS = 100;
constexpr int IP_CHANGED_RESTART_S = 5;

XTID main_task = nullptr;
XQID main_queue = nullptr;
// Set by the first creation and kept through a restart, so that re-creating the task does not wipe
// the hook and headset state.
bool main_created_once = false;
bool key_valid = false;  // boot menus: the held key was handed to the menu
// Normal operation: a press ignored as a quick second press; its release is ignored too.
UINT8 ignored_key = UIU_NO_KEY;

AppMainMcb* mcb() { return app_get_appmain_mcb(); }
UINT32 sm_key() { return mcb()->sm_spy_key; }

// ---- Key sets --------------------------------------------------------------------------------

bool is_longpress_key(UINT8 key) { return key <= 17 || key == 25 || key == 26 || (key >= 29 && key <= 32); }
// Key 26 gets its long press reported but no repeats after it.
bool is_repeat_key(UINT8 key) { return is_longpress_key(key) && key != 26; }
bool has_key_tone(UINT8 key) { return key != 16 && key != 17; }
// Keys guarded against a second press within 100 ms of their release.
bool is_guarded_key(UINT8 key) {
  // Nearly the complement of the long-press set: key 25 belongs to both, while 112 and 113 belong
  // to neither.
  return key >= 18 && key != 26 && !(key >= 29 && key <= 32) && key != 112 && key != 113;
}
bool is_kp_variant() { return kp_get_current_protocol() == KP_PROTOCOL_KP; }

// ---- Key timers --------------------------------------------------------------------------------

struct TimerRow {
  // A pointer to member lets one table drive both the creation and the deletion loop. A new timer
  // needs a row here, or it is neither created nor deleted.
  UiuKeyTimer AppMainMcb::*field;
  UINT32 event;
  const char* failure;
};
const TimerRow timer_rows[] = {
    {&AppMainMcb::uiu_short_key, UIU_EVENT_SHORT_KEY, "UIU Short Key Timer Init Failed.\n"},
    {&AppMainMcb::uiu_long_key, UIU_EVENT_LONG_KEY, "UIU Long Key Timer Init Failed.\n"},
    {&AppMainMcb::uiu_continue, UIU_EVENT_CONTINUE, "UIU Continue Timer Init Failed.\n"},
    {&AppMainMcb::uiu_same_key, UIU_EVENT_SAME_KEY, "UIU SameKey Timer Init Failed.\n"},
    {&AppMainMcb::uiu_min_key, UIU_EVENT_MIN_KEY, "UIU MinKey Timer Init Failed.\n"},
    {&AppMainMcb::uiu_key_rest, UIU_EVENT_KEY_REST, "UIU Key Rest Timer Init Failed.\n"},
};

// The key is written into the timer's own record, so the expiry message says which key it was
// started for. A reload of 0 makes it a single shot; repeating is done by starting it again.
void key_timer_start(UiuKeyTimer& t, UINT8 key, UINT16 ms) {
  t.running = 1;
  t.msg.payload.uiu.key = key;
  appmain_timer_start(t.timer, ms, 0);
}

// Clearing the flag matters as much as the abort: an expiry already waiting in the queue is then
// dropped by take_expiry.
void key_timer_stop(UiuKeyTimer& t) {
  if (!t.running) return;
  t.running = 0;
  appmain_timer_abort(t.timer);
}

// A timer posts its own record, so an expiry can wait in "MAIQ" behind or ahead of the release
// of its key. It counts only while its timer was neither stopped nor started again since it
// fired, and - for the timers that measure how long a key is held - while the keypad still
// reports that key down. Either way the running flag ends with the expiry.
bool take_expiry(UiuKeyTimer& t, UINT8 key, bool needs_held_key) {
  UINT32 state = X_TMR_FREE;
  bool current = t.running && XtmrInquiry(t.timer, &state) == XS_OK && state == X_TMR_EXPIRED;
  if (!current) return false;
  // Cleared before the held-key test, so that a rejected expiry does not leave the timer marked as
  // running and block the next start in uiu_key_down or menu_key_down.
  t.running = 0;
  if (needs_held_key && cm_uiu_held_key() != key) return false;
  return true;
}

// ---- Key and hook logic, normal operation --------------------------------------------------------

void uiu_key_down(UINT8 key) {
  AppMainMcb* m = mcb();
  Xspy(sm_key(), SPY_LEVEL_ENTER, "[MCU]: Key Down(%d)", key);
  // Example: key 40 is released and pressed again 60 ms later. The guard is still running and
  // last_key is 40, so there is no tone and no report, and the matching release is dropped through
  // ignored_key. The guard is stopped here and that release does not start it again, so a third
  // press is accepted however soon it comes.
  if (m->uiu_same_key.running && key == m->last_key) {
    Xspy(sm_key(), SPY_LEVEL_ENTER, "[MCU]: same key(%d) pressed in the 100ms... key ignored", key);
    key_timer_stop(m->uiu_same_key);
    ignored_key = key;
    return;
  }
  // An accepted press forgets any ignored one; otherwise a stale value could swallow the release
  // of this press.
  ignored_key = UIU_NO_KEY;
  if (has_key_tone(key)) kp_tone_dtmf(0, 1);
  kpi_uiu_report_key_down(key);
  // While the timer runs for one key, a second key does not restart it, and the record keeps the
  // first key.
  if (is_longpress_key(key) && !m->uiu_long_key.running) key_timer_start(m->uiu_long_key, key, LONG_KEY_MS);
}

void uiu_key_up(UINT8 key, UINT32 parameter) {
  AppMainMcb* m = mcb();
  Xspy(sm_key(), SPY_LEVEL_ENTER, "[MCU]: Key Up event(%d)", key);
  if (key == ignored_key) {
    ignored_key = UIU_NO_KEY;
    return;
  }
  // Which of the two timers is running depends on how long the key was held: released at 300 ms it
  // is the long-key timer, at 500 ms the continue timer. Both are stopped, so neither reports a
  // key that is already up.
  if (is_longpress_key(key)) {
    key_timer_stop(m->uiu_long_key);
    key_timer_stop(m->uiu_continue);
  }
  if (has_key_tone(key)) kp_tone_dtmf(0, 0);
  // A KP server has already been told of a long press; an HBS server wants the release as well.
  if (!is_kp_variant() || !m->longpress_reported) kpi_uiu_report_key_up(key, static_cast<int>(parameter));
  // Cleared after the test above has used it, so that the next key starts without a long press on
  // record.
  m->longpress_reported = 0;
  if (is_guarded_key(key)) {
    m->last_key = key;
    key_timer_start(m->uiu_same_key, key, SAME_KEY_MS);
  } else {
    // The timer itself is not aborted. With the flag at 0 a press is no longer compared with
    // last_key, and take_expiry discards the late expiry.
    m->uiu_same_key.running = 0;
  }
}

void uiu_hook(bool off) {
  AppMainMcb* m = mcb();
  Xspy(sm_key(), SPY_LEVEL_ENTER, off ? "[MCU]: Hook Off." : "[MCU]: Hook On.");
  // Stored ahead of the headset check, so the local state follows the handset even when the server
  // is not told.
  m->hook_status = off ? 1 : 0;
  // A KP server follows the headset itself; the handset's hook is not its business then.
  if (is_kp_variant() && m->headset_on) return;
  kpi_uiu_report_hook(off ? 1 : 0);
}

void uiu_long_key_expiry(UINT8 key) {
  AppMainMcb* m = mcb();
  Xspy(sm_key(), SPY_LEVEL_ENTER, "[MCU]: Longkey Press.(%d)", key);
  if (!is_longpress_key(key)) return;
  kpi_uiu_report_key_longpress(key);
  // Read by uiu_key_up, which leaves out the release report for a KP server when this is set.
  m->longpress_reported = 1;
  // Started for key 26 as well; uiu_continue_expiry then ends the chain without a report.
  key_timer_start(m->uiu_continue, key, CONTINUE_MS);
}

void uiu_continue_expiry(UINT8 key) {
  Xspy(sm_key(), SPY_LEVEL_ENTER, "Long Repeated(%d)", key);
  if (!is_repeat_key(key)) return;
  // Each expiry starts the next one, so the repeat lasts until uiu_key_up stops the timer or
  // take_expiry finds that the key is no longer held.
  key_timer_start(mcb()->uiu_continue, key, CONTINUE_MS);
  kpi_uiu_report_key_continpress(key);
}

void uiu_same_key_expiry() {
  Xspy(sm_key(), SPY_LEVEL_ENTER, "[MCU]: timeout for same key check");
  mcb()->last_key = UIU_NO_KEY;
}

// ---- Key logic in a boot menu ----------------------------------------------------------------

enum : UINT8 { MENU_SELFTEST = 1, MENU_SETUP = 2, MENU_EIM = 3 };

// Setup mode covers two menus, and the menu state decides which of them gets the key: states from
// MENU_STATE_EASY_FIRST upwards belong to the easy menu.
bool setup_in_easy() { return menu_get_state() >= MENU_STATE_EASY_FIRST; }

void menu_key_down(UINT8 key) {
  AppMainMcb* m = mcb();
  Xspy(sm_key(), SPY_LEVEL_ENTER, "Key Down(%d)", key);
  // Started ahead of the rest check, so the hold time is measured even for a press that is then
  // dropped. menu_key_up likewise stops it before looking at key_valid.
  if (!m->uiu_short_key.running) key_timer_start(m->uiu_short_key, key, SHORT_KEY_MS);
  if (m->uiu_key_rest.running) {
    key_valid = false;  // less than 100 ms since the last release
    return;
  }
  key_valid = true;
  switch (m->boot_menu_mode) {
    case MENU_SELFTEST:
      if (m->selftest_mode) {
        m->menu_key_swallowed = 0;
        menu_diag_keydown(key);
      } else {
        // Remembers that the menu did not see this press. If the self-test mode is switched on
        // before the key is released, menu_key_up still holds the release back, so the menu gets
        // no release without a press.
        m->menu_key_swallowed = 1;
      }
      break;
    case MENU_SETUP:
      if (setup_in_easy()) {
        menu_easy_keydown(key);
      } else {
        menu_config_keydown(key);
      }
      break;
    case MENU_EIM:
      menu_eim_keydown(key);
      break;
    default:
      break;
  }
}

void menu_key_up(UINT8 key) {
  AppMainMcb* m = mcb();
  Xspy(sm_key(), SPY_LEVEL_ENTER, "Key Up(%d)", key);
  key_timer_stop(m->uiu_short_key);
  if (!key_valid) return;
  switch (m->boot_menu_mode) {
    case MENU_SELFTEST:
      if (!m->menu_key_swallowed) menu_diag_keyup(key);
      m->menu_key_swallowed = 0;
      break;
    case MENU_SETUP:
      // The state is asked again at release. If the press moved from one setup menu to the other,
      // the release goes to the menu that is open now.
      if (setup_in_easy()) {
        menu_easy_keyup(key);
      } else {
        menu_config_keyup(key);
      }
      break;
    case MENU_EIM:
      menu_eim_keyup(key);
      break;
    default:
      printf("check boot menu\n");
      return;
  }
  // The rest period counts from the release of an accepted key. A press dropped during it returns
  // earlier on its release, so it does not lengthen the period.
  key_timer_start(m->uiu_key_rest, key, KEY_REST_MS);
  key_valid = false;
}

// Key 49 held for a second reaches the setup and Ethernet test menus as 255.
void menu_short_key_expiry(UINT8 key) {
  AppMainMcb* m = mcb();
  Xspy(sm_key(), SPY_LEVEL_ENTER, "Long Cancel");
  // Other keys have no long function in the menus, and in self-test mode even this key has none,
  // as neither branch below matches.
  if (key != UIU_KEY_MENU_BACK) return;
  if (m->boot_menu_mode == MENU_SETUP) {
    if (setup_in_easy()) {
      menu_easy_keydown(UIU_MENU_LONG_KEY);
    } else {
      menu_config_keydown(UIU_MENU_LONG_KEY);
    }
  } else if (m->boot_menu_mode == MENU_EIM) {
    menu_eim_keydown(UIU_MENU_LONG_KEY);
  }
}

// By now take_expiry has cleared the running flag, and that is what lets menu_key_down accept
// presses again.
void menu_key_rest_expiry(UINT8 key) {
  Xspy(sm_key(), SPY_LEVEL_ENTER, "REST Minimum Pressed(%d)", key);
  appmain_timer_abort(mcb()->uiu_key_rest.timer);
}

// ---- Network events ----------------------------------------------------------------------------

void net_link(const AppMessage& msg) {
  AppMainMcb* m = mcb();
  // Any state other than NETWORK_LINK_UP counts as a lost link.
  bool up = msg.payload.link.state == NETWORK_LINK_UP;
  if (msg.payload.link.port == NETWORK_PORT_LAN) {
    Xspy(sm_key(), SPY_LEVEL_ENTER, up ? "[SM]: LINK - WAN CONNECT" : "[SM]: LINK - WAN DISCONNECT");
    // The network type selects the field that holds the state, while the display and the server
    // are told the same in both cases.
    UINT32& link = ZVH86XX_get_network_type() == APPMAIN_NETWORK_NAT ? m->nat_wan_link : m->lan_link;
    link = up ? 1 : 0;
    cm_send_to_lcd_message(LCD_EVENT_CONTROL, up ? LCD_CTRL_LINK_UP : LCD_CTRL_LINK_DOWN, 0, nullptr);
    kpi_network_report_wan_link(up ? 1 : 0);
  } else if (msg.payload.link.port == NETWORK_PORT_PC) {
    Xspy(sm_key(), SPY_LEVEL_ENTER, up ? "[SM]: LINK - PC CONNECT" : "[SM]: LINK - PC DISCONNECT");
    // The PC port is only recorded; neither the display nor the server hears of it from here.
    m->pc_link = up ? 1 : 0;
  }
}

// "00:11:22:33:44:55" becomes "0011:2233:4455".
void mac_text_in_quads(const char* text, char* out, size_t size) {
  size_t n = 0;
  int digits = 0;
  for (size_t i = 0; text[i] != '\0' && n + 1 < size; i++) {
    if (text[i] == ':') continue;
    // The separator goes in ahead of the next digit, not behind the fourth, so the text cannot end
    // in a colon. With 12 digits it is added at counts 4 and 8, giving 14 characters. It takes a
    // slot of its own, hence the second size check, which keeps room for the terminator.
    if (digits > 0 && digits % 4 == 0) {
      out[n++] = ':';
      if (n + 1 >= size) break;
    }
    out[n++] = text[i];
    digits++;
  }
  out[n] = '\0';
}

void net_ip_conflict(const AppMessage& msg) {
  // Starts at 0 and is tested by value, so a lookup that fails without writing an address ends the
  // handling just as an unset address does.
  UINT32 address = 0;
  hwu_get_ip_address(&address);
  if (address == 0) return;  // no address of our own yet: nothing to defend
  const char* text = msg.payload.mac_text;
  Xspy(sm_key(), SPY_LEVEL_ENTER, "IP_CONFLICT EVENT");
  printf("IP Conflict : %s\n", text);
  save_conflict_macaddress(text);
  printf("IP Conflict : %s\n", text);
  char quads[APP_MAC_TEXT_MAX + 1];
  mac_text_in_quads(text, quads, sizeof(quads));
  printf("IP Conflict : %s\n", quads);
  cm_send_to_lcd_message(LCD_EVENT_CONTROL, LCD_CTRL_IP_CONFLICT, 0, quads);
  kpi_network_report_conflict();
}

// Unlike an IP conflict, this needs no address of our own, and the display gets the text without
// regrouping. The server report is the same call, so it carries no distinction between the two.
void net_mac_conflict(const AppMessage& msg) {
  Xspy(sm_key(), SPY_LEVEL_ENTER, "MAC_CONFLICT EVENT");
  printf("MAC Conflict : %s\n", msg.payload.mac_text);
  cm_send_to_lcd_message(LCD_EVENT_CONTROL, LCD_CTRL_MAC_CONFLICT, 0, msg.payload.mac_text);
  kpi_network_report_conflict();
}

void net_ip_changed(const AppMessage&) {
  lcd_report_message(LCD_EVENT_IP_CHANGED, 0, 0, nullptr);
  // The delay blocks the main task itself: keys, hook and network events stay queued for these
  // five seconds. The display message must therefore be sent before it.
  taskDelay(IP_CHANGED_RESTART_S * sysClkRateGet());
  reset_reason("IP address changed");
}

void net_conflict_clear(const AppMessage&) {
  printf("IP conflict clear!!!\n");
  kpi_network_report_conflict_release();
}

void net_nothing(const AppMessage&) {}

using NetHandler = void (*)(const AppMessage&);
// Indexed by event number, so the order of the rows is the numbering. An unused number needs
// net_nothing as a placeholder, or the later handlers would shift.
const NetHandler net_handlers[] = {
    net_link,          // 0
    net_nothing,       // 1 no action
    net_nothing,       // 2 PPPoE failure: the sender has recorded it
    net_ip_conflict,   // 3
    net_mac_conflict,  // 4
    net_ip_changed,    // 5
    net_conflict_clear,  // 6
};

// ---- Dispatch by class -----------------------------------------------------------------------

void on_uiu(const AppMessage& msg) {
  Xspy(sm_key(), SPY_LEVEL_ENTER, "==> EVENT_UIU");
  // The mode is looked up for each event, so a timer started in one mode may expire in the other.
  // uiu_action_api has no case for the short-key and rest timers and logs them as unknown.
  if (mcb()->boot_menu_mode == 0) {
    uiu_action_api(msg.event, msg.payload.uiu.key, msg.payload.uiu.parameter);
  } else {
    uiu_menu_api(msg.event, msg.payload.uiu.key, msg.payload.uiu.parameter);
  }
}

void on_dsp(const AppMessage& msg) {
  cm_send_to_dsp_message(static_cast<int>(msg.event), static_cast<int>(msg.payload.direct.a),
                         static_cast<int>(msg.payload.direct.b));
}

// The main task's start runs in two steps: the channel, then the SRTP and RTP sessions.
void on_rtp(const AppMessage& msg) {
  const auto& r = msg.payload.rtp;
  if ((msg.event & 0xFF) != 0) {
    cm_send_to_rtp_message(static_cast<int>(msg.event), r.codec, r.packet_time, r.local, r.remote, r.rtp_fd, r.rtcp_fd);
    return;
  }
  Xspy(mcb()->rtp_spy_key, SPY_LEVEL_ENTER, "[RTP] : RTP Start (Packet Time = %d)", r.packet_time);
  if (r.packet_time < 10) return;
  rtp_start_action_api_1(r.codec, r.packet_time, 0);
  rtp_start_action_api_2(r.codec, r.packet_time, r.local, r.remote, r.rtp_fd, r.rtcp_fd);
}

void on_lcd(const AppMessage& msg) {
  // The message is read-only and its text may fill the whole field, so the terminator is set in a
  // local copy, at the cost of the last character.
  char text[APP_DIRECT_TEXT_SIZE];
  memcpy(text, msg.payload.direct.text, sizeof(text));
  text[sizeof(text) - 1] = '\0';
  cm_send_to_lcd_message(static_cast<int>(msg.event), static_cast<int>(msg.payload.direct.a),
                         static_cast<int>(msg.payload.direct.b), text);
}

void on_led(const AppMessage& msg) {
  // The event travels as the last argument and is cut to 8 bits.
  led_action_api(msg.payload.direct.a, static_cast<UINT8>(msg.payload.direct.b), static_cast<UINT8>(msg.event));
}

void on_network(const AppMessage& msg) {
  Xspy(sm_key(), SPY_LEVEL_ENTER, "==> EVENT_NETWORK");
  // Only the low byte selects the handler: 0x103 is handled as event 3, the IP conflict. Numbers
  // past the end of the table are dropped silently.
  UINT32 event = msg.event & 0xFF;
  if (event < sizeof(net_handlers) / sizeof(net_handlers[0])) net_handlers[event](msg);
}

void on_ignored(const AppMessage&) {}

using ClassHandler = void (*)(const AppMessage&);
// Indexed by message class, so the rows must stay in the order of the EVENT_ values. dispatch
// checks the range against the size of this table.
const ClassHandler class_handlers[] = {
    on_uiu,      // EVENT_UIU
    on_dsp,      // EVENT_DSP
    on_rtp,      // EVENT_RTP
    on_ignored,  // EVENT_RTCP
    on_lcd,      // EVENT_LCD
    on_led,      // EVENT_LED
    on_ignored,  // 6
    on_network,  // EVENT_NETWORK
};

void dispatch(const AppMessage& msg) {
  if (msg.msg_class >= sizeof(class_handlers) / sizeof(class_handlers[0])) {
    Xspy(sm_key(), SPY_LEVEL_MAJOR, "MAIN: ******* Unknown Event(%d) **********", static_cast<int>(msg.msg_class));
    return;
  }
  class_handlers[msg.msg_class](msg);
}

void appmain_entry(void* argument) { appmain_task(argument); }

}  // namespace

// Null before creation and after deletion, so a caller has to test it before sending.
XQID appmain_queue() { return main_queue; }

// Forgets the handles without deleting what they refer to; appmain_task_delete does that and needs
// them, so it has to come first if the task exists. The next creation counts as the first again
// and resets the hook and headset state.
void appmain_reset_ram() {
  main_task = nullptr;
  main_queue = nullptr;
  main_created_once = false;
  key_valid = false;
  ignored_key = UIU_NO_KEY;
  cm_reset_ram();
  ip_conflict_reset_ram();
}

// ---- Task life -------------------------------------------------------------------------------

int appmain_task_create() {
  AppMainMcb* m = mcb();
  if (!main_created_once) {
    main_created_once = true;
    m->hook_status = 0;
    m->headset_on = 0;
    m->headset_call = 0;
    m->dsp_channel[0].audio_mode = 0;
    m->last_key = UIU_NO_KEY;
  }

  XtCreateParams tp = {};
  kq_mcpy(tp.name, "MAIN");
  tp.priority = 3;
  tp.stackSize = 0x4000;
  // The order is fixed by what each step needs: the queue names the task to be woken, and the
  // timers name the queue. The task may thus run before its queue exists, and it then waits for
  // its event bit. A failed step is logged and the rest goes on; the return value is 1 either way.
  XStatus rc = XtCreate(&tp, appmain_entry, nullptr, &main_task);
  if (rc != XS_OK) logMsg("MAIN Task: Failed. rc = %d\n", static_cast<long>(rc));

  XqCreateParams qp = {};
  kq_mcpy(qp.name, "MAIQ");
  qp.count = 500;
  qp.task = main_task;
  qp.events = MAIN_EVENT_BIT;
  qp.flags = 1;
  rc = XqCreate(&qp, &main_queue);
  if (rc != XS_OK) logMsg("MAIN Queue Task: Failed. rc = %d", static_cast<long>(rc));

  for (const TimerRow& row : timer_rows) {
    UiuKeyTimer& t = m->*row.field;
    // The record keeps its class and event for the life of the timer; key_timer_start fills in
    // just the key.
    memset(&t.msg, 0, sizeof(t.msg));
    t.msg.msg_class = EVENT_UIU;
    t.msg.event = row.event;
    t.running = 0;
    // Set to null first, so that after a failed creation appmain_task_delete has no stale handle
    // to delete.
    t.timer = nullptr;
    if (XtmrCreate(0, main_queue, &t.msg, &t.timer) != XS_OK) logMsg(row.failure);
  }
  m->main_running = 1;
  return 1;
}

// Deletes the task, its queue and its timers, so that a re-creation from the console starts
// clean and leaves no blocks behind.
int appmain_task_delete() {
  AppMainMcb* m = mcb();
  m->main_running = 0;
  // The task goes first, so that it is no longer waiting on the queue when that is deleted.
  // Besides the handle, the task's name must still be found, which skips a task that has already
  // ended.
  if (main_task != nullptr && taskNameToId("tKQV_MAIN") != ERROR) XtDelete(main_task);
  main_task = nullptr;
  // Timers are deleted ahead of the queue because they post into it.
  for (const TimerRow& row : timer_rows) {
    UiuKeyTimer& t = m->*row.field;
    if (t.timer != nullptr) XtmrDelete(t.timer);
    t.timer = nullptr;
    t.running = 0;
  }
  XQID q = main_queue;
  // Cleared before the queue is deleted, so that appmain_queue no longer hands out a queue that is
  // about to go.
  main_queue = nullptr;
  if (q != nullptr) XqDelete(q);
  return 1;
}

void appmain_task(void*) {
  for (;;) {
    UINT32 bits = 0;
    if (XevWait(MAIN_EVENT_BIT, X_EV_ANY, X_WAIT_FOREVER, &bits) != XS_OK) continue;
    appmain_event_handler();
  }
}

// The event bit starts the loop, but the wait below has no time limit, so the task normally stays
// here between messages. It goes back to appmain_task when there is no queue, the wait fails or an
// entry is null.
void appmain_event_handler() {
  for (;;) {
    // Read anew in each round, so a queue that has been removed or replaced is noticed before the
    // next wait.
    XQID q = main_queue;
    void* data = nullptr;
    if (q == nullptr || XqWait(q, X_WAIT_FOREVER, &data) != XS_OK || data == nullptr) return;
    UINT32 waiting = 0;
    if (XqInquiry(q, &waiting) == XS_OK && waiting > 0) {
      Xspy(sm_key(), SPY_LEVEL_EVENT, "[MCU]: current main qid count = %d\n", static_cast<int>(waiting));
    }
    dispatch(*static_cast<const AppMessage*>(data));
  }
}

XStatus appmain_timer_start(XTMRID timer, UINT16 ms, UINT32 reload) {
  // Multiplies before dividing to keep the precision: 420 ms at 100 ticks a second is 42 ticks.
  // The result is rounded down, so at 60 ticks a second 420 ms gives 25, and a time shorter than
  // one tick gives 0.
  UINT32 ticks = static_cast<UINT32>(ms) * static_cast<UINT32>(sysClkRateGet()) / 1000;
  return XtmrStart(timer, ticks, reload);
}

XStatus appmain_timer_abort(XTMRID timer) { return XtmrAbort(timer); }

// ---- Key logic entries -----------------------------------------------------------------------

void uiu_action_api(UINT32 event, UINT8 key, UINT32 parameter) {
  AppMainMcb* m = mcb();
  switch (event) {
    case UIU_EVENT_KEY_DOWN:
      uiu_key_down(key);
      break;
    case UIU_EVENT_KEY_UP:
      uiu_key_up(key, parameter);
      break;
    case UIU_EVENT_HOOK_OFF:
      uiu_hook(true);
      break;
    case UIU_EVENT_HOOK_ON:
      uiu_hook(false);
      break;
    case UIU_EVENT_LONG_KEY:
      if (take_expiry(m->uiu_long_key, key, true)) uiu_long_key_expiry(key);
      break;
    case UIU_EVENT_CONTINUE:
      if (take_expiry(m->uiu_continue, key, true)) uiu_continue_expiry(key);
      break;
    case UIU_EVENT_SAME_KEY:
      // The guard runs after the release, when the key is up, so the held-key test must be off
      // here.
      if (take_expiry(m->uiu_same_key, key, false)) uiu_same_key_expiry();
      break;
    case UIU_EVENT_MIN_KEY:
      break;
    default:
      logMsg("????? UIU Task: unknown message(eventid:%d, keyId:%d) \n\n", static_cast<long>(event),
             static_cast<long>(key));
      break;
  }
}

// Hook events have no case here, so they are printed as unknown and hook_status keeps its value
// while a boot menu is open.
void uiu_menu_api(UINT32 event, UINT8 key, UINT32 parameter) {
  AppMainMcb* m = mcb();
  switch (event) {
    case UIU_EVENT_KEY_DOWN:
      menu_key_down(key);
      break;
    case UIU_EVENT_KEY_UP:
      menu_key_up(key);
      break;
    case UIU_EVENT_SHORT_KEY:
      if (take_expiry(m->uiu_short_key, key, true)) menu_short_key_expiry(key);
      break;
    case UIU_EVENT_KEY_REST:
      if (take_expiry(m->uiu_key_rest, key, false)) menu_key_rest_expiry(key);
      break;
    default:
      printf("uiu menu: unknown message(eventid: %d)\n", static_cast<int>(event));
      break;
  }
}

// ---- Console ---------------------------------------------------------------------------------

int uiu_timer_test() { return static_cast<int>(appmain_timer_abort(mcb()->uiu_same_key.timer)); }

// Events still queued are lost with the old queue, while the hook and headset state survives
// because main_created_once stays set.
int cm_appmain_restart() {
  appmain_task_delete();
  appmain_task_create();
  return 1;
}

int cm_check_message(const char* name, int verbose) {
  int count = cm_message_count();
  if (verbose) logMsg("cm count in the message = %d\n", count);
  // A count of 20 still passes and returns 1; from 21 on the main task is restarted and the answer
  // is 0, whatever verbose says.
  if (count >= 21) {
    logMsg("%s Successful return. cm count in the message = %d\n", reinterpret_cast<long>(name), count);
    cm_appmain_restart();
    return 0;
  }
  return 1;
}

SHELL_FUNC(uiu_timer_test);
SHELL_FUNC(cm_appmain_restart);
SHELL_FUNC(cm_check_message);
