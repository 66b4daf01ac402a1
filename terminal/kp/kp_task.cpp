// The keyphone task "KPTX": creation of the protocol, the event ring and queue "KPTQ", the three
// timers, the registration and keepalive machine (one handler per event), failover across the
// server slots, and the key, hook and network reports of the main task.
#include <netinet/in.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_mcb.h"
#include "appmain.h"
#include "bootEnv.h"
#include "hwu_api.h"
#include "kp_doors.h"
#include "kp_internal.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "kqs_ring.h"
#include "lcd_api.h"
#include "logLib.h"
#include "server_slots.h"
#include "sysLib.h"
#include "taskLib.h"

namespace {

// Display requests of this machine.
constexpr int KP_LCD_EVENT_REG_STATE = 9;
constexpr int KP_LCD_REGISTERED = 0x14;
constexpr int KP_LCD_UNREGISTERED = 0x15;
constexpr int KP_LCD_CTRL_CLOCK_OFF = 13;

constexpr int KP_TX_PRIORITY = 3;
constexpr UINT32 KP_TX_STACK = 32768;
constexpr int KP_MULTI_SERVER_DELAY_S = 45;
constexpr int KP_HOOK_ON_PAUSE = 100;  // ticks before the audio path goes back on hook
constexpr int KP_RELEASE_PAUSE = 10;   // ticks between the two hook reports of a released conflict

static_assert(KP_MSG_RING == KP_QUEUE_LIMIT, "a post is refused when the queue holds the whole ring");
MsgRing<KpEventMessage, KP_MSG_RING> mem_msg;
XTID kp_task = nullptr;
XQID kp_queue = nullptr;

bool registered() { return kp_mcb.auth_success == 1; }
bool hbs() { return kp_mcb.protocol == 1; }
UINT16 spy() { return kp_mcb.kp_spy_key; }

void set_reg_state(bool on) {
  cm_send_to_lcd_message(KP_LCD_EVENT_REG_STATE, on ? KP_LCD_REGISTERED : KP_LCD_UNREGISTERED, 0, nullptr);
}

void start_retry_timer() {
  kptimer_start(kp_mcb.auth_timer, kp_mcb.phone_start_time);
  kp_mcb.auth_timer_running = 1;
}

void stop_retry_timer() {
  kptimer_abort(kp_mcb.auth_timer);
  kp_mcb.auth_timer_running = 0;
}

void start_alive_timer(int seconds) {
  kptimer_start(kp_mcb.alive_timer, seconds);
  kp_mcb.alive_timer_running = 1;
}

void stop_alive_timer() {
  if (!kp_mcb.alive_timer_running) return;
  kptimer_abort(kp_mcb.alive_timer);
  kp_mcb.alive_timer_running = 0;
}

bool in_hbs_conversation() {
  const AppMainMcb& m = main_mcb;
  return ((m.hook_status || m.speaker_on) && m.rtp_running) || m.headset_call;
}

// ---- Event handlers ---------------------------------------------------------------------------

void on_idle(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP:       <======== KP_IDLE");
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: PHONE_START START(retry time = %dsec)", KP_PHONE_START_TIME);
  kp_mcb.phone_start_time = KP_PHONE_START_TIME;
  kp_mcb.link_test_ttl = KP_LINK_TEST_TTL;
  kp_mcb.auth_success = 0;
  kp_mcb.phone_start_fail = 0;
  kp_mcb.link_test_fail = 0;
  kp_mcb.lpm_port = KP_LPM_UNASSIGNED;
  set_reg_state(false);
  if (kp_mcb.wan_link && !kp_upgrade_running()) {
    kp_lcd_clear();
    kp_show_version_screen();
  }
  start_retry_timer();
  // A reset or restart keeps the variant found earlier: its next reply is read with the offsets
  // of that variant. Only a search starts with the HBS form.
  if (!kp_mcb.proto_search) {
    Xspy(spy(), SPY_LEVEL_EVENT, "KP: Protocol : HBS");
    kp_mcb.protocol = 1;
  }
  kp_fn_wide_phone_start(&kp_mcb);
  kp_mcb.state_check_time = KP_STATE_CHECK_TIME;
  kptimer_start(kp_mcb.state_timer, kp_mcb.state_check_time);
}

void on_phone_start_timer(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP:       <======== KP_EVENT_PHONE_START_TIMER");
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: current status : AUTH %s", registered() ? "OK" : "NOK");
  kp_mcb.auth_timer_running = 0;
  stop_alive_timer();
  if (registered()) return;
  start_retry_timer();
  kp_mcb.phone_start_fail++;
  if (kp_mcb.wan_link && !kp_upgrade_running()) {
    if (kp_mcb.phone_start_fail % KP_FAILOVER_ATTEMPTS == 0) {
      kp_fail_over();
      kp_mcb.phone_start_fail = 0;
      kp_mcb.proto_search = 0;
      kp_mcb.protocol = 1;
      kp_show_version_screen();
    } else {
      char line[32];
      snprintf(line, sizeof line, "Retry Count : %d", kp_mcb.phone_start_fail);
      kp_lcd_clear();
      kp_lcd_line(0, line);
      kp_lcd_line(1, kp_mcb.system_ip);
    }
  }
  kp_fn_wide_phone_start(&kp_mcb);
}

void on_phone_start_success(const KpEventMessage&) {
  stop_retry_timer();
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: PHONE_START Message timer stop");
  stop_alive_timer();
  set_reg_state(true);
  kp_mcb.auth_success = 1;
  kp_mcb.phone_start_fail = 0;
  kp_mcb.link_test_fail = 0;
  kp_mcb.initial_data_done = 1;
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: LINK_TEST Send");
  save_current_server_index(current_server_index);
  start_alive_timer(kp_mcb.link_test_ttl);
  kp_fn_wide_link_test(&kp_mcb);
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: WIDE_LINK_TEST Send(TTL : %d sec)", kp_mcb.link_test_ttl);
}

void on_auth_error(const KpEventMessage& msg) {
  kp_lcd_clear();
  kp_lcd_line(0, msg.text1);
  kp_lcd_line(1, msg.text2);
}

// Registration lost: everything of the call and the screen goes, and the search starts again
// on the next server slot.
void drop_registration() {
  cm_send_to_lcd_message(LCD_EVENT_CONTROL, KP_LCD_CTRL_CLOCK_OFF, 0, nullptr);
  set_reg_state(false);
  key_led_all_modify(0);
  sockaddr_in none{};
  cm_send_to_rtp_message(1, 0, 0, none, none, -1, -1);
  kp_tone_off(0);
  kp_ring_off(0);
  main_mcb.headset_on = 0;
  kp_mcb.auth_success = 0;
  kp_mcb.phone_start_fail = 0;
  start_retry_timer();
  kp_mcb.proto_search = 0;
  kp_mcb.protocol = 1;
  kp_fail_over();
  kp_show_version_screen();
  kp_fn_wide_phone_start(&kp_mcb);
}

void on_link_test_timer(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: LINK_TEST_TIMER");
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: Auth %s. TTL : %d sec. Link Fail Count(%d)", registered() ? "OK" : "NOK",
       kp_mcb.link_test_ttl, kp_mcb.link_test_fail);
  kptimer_abort(kp_mcb.alive_timer);
  kp_mcb.alive_timer_running = 0;
  kp_mcb.link_test_fail++;
  UINT8 max_link_test_fail_count = hbs() ? KP_HBS_LINK_FAIL_LIMIT : kp_mcb.link_fail_limit;
  if (kp_mcb.link_test_fail <= max_link_test_fail_count) {
    if (registered()) {
      start_alive_timer(kp_mcb.link_test_ttl);
      kp_fn_wide_link_test(&kp_mcb);
    }
    return;
  }
  if (hbs() && in_hbs_conversation()) {
    printf("Link fail...but conversation!! count = %d\n", kp_mcb.link_test_fail);
    kp_mcb.link_test_ttl = KP_LINK_TEST_TTL;
    if (registered()) {
      start_alive_timer(KP_LINK_TEST_TTL);
      kp_fn_wide_link_test(&kp_mcb);
    }
    return;
  }
  drop_registration();
}

void on_link_test_success(const KpEventMessage&) {
  kptimer_abort(kp_mcb.alive_timer);
  kp_mcb.alive_timer_running = 0;
  set_reg_state(true);
  kp_mcb.link_test_fail = 0;
  if (registered()) start_alive_timer(kp_mcb.link_test_ttl);
}

void on_link_test_fail(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: fail link_status in the LARGE_LINK_TEST");
}

// Returns true when the exchange ended (the handler then leaves the queue for the next wake-up).
bool on_data_req() {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP:       <======== KP_EVENT_DATA_REQ");
  if (kp_mcb.initial_data_done) return false;
  if (kp_mcb.program_busy == 1) {
    kp_mcb.program_busy = 0;
    kp_fn_wide_program_busy(1);
  }
  int index = 0;
  while (index < KP_DATA_BLOCKS && kp_mcb.data_block_rx[index]) index++;
  if (index == KP_DATA_BLOCKS) {
    kp_mcb.initial_data_done = 1;
    kp_fn_wide_program_busy(0);
    kp_fn_wide_initial_end();
    kp_mcb.link_test_fail = 0;
    kp_fn_wide_link_test(&kp_mcb);
    start_alive_timer(kp_mcb.link_test_ttl);
    return true;
  }
  kp_fn_wide_data_req(kp_get_req_data_sid(index));
  return false;
}

void on_hook_on(const KpEventMessage&) {
  kp_mcb.hook_status = 0;
  if (registered()) kp_fn_wide_event_data(KP_WIDE_EV_HOOK_ON, 0);
  dsp_tone_off(0);
  taskDelay(KP_HOOK_ON_PAUSE);
  cm_send_to_dsp_message(0, 0, 1);
}

void on_hook_off(const KpEventMessage&) {
  kp_mcb.hook_status = 1;
  if (hbs() && main_mcb.speaker_on) {
    main_mcb.speaker_on = 0;
    printf("Hook off: speaker mode conversation end!!!\n");
  }
  cm_send_to_dsp_message(0, 1, 1);
  if (registered()) kp_fn_wide_event_data(KP_WIDE_EV_HOOK_OFF, 0);
}

void on_key(const KpEventMessage& msg) {
  if (!registered()) return;
  UINT8 code = static_cast<UINT8>(msg.id);
  if (hbs() && (code == 40 || code == 2)) {
    if (main_mcb.speaker_on && main_mcb.rtp_running) {
      main_mcb.speaker_on = 0;
      printf("speaker mode conversation end!!!\n");
    } else if (!main_mcb.speaker_on && main_mcb.headset_call) {
      main_mcb.headset_call = 0;
      printf("Headset mode conversation end!!!\n");
    }
  }
  kp_fn_wide_event_data(KP_WIDE_EV_KEY, code);
}

void on_digit(const KpEventMessage& msg) {
  if (registered()) kp_fn_wide_event_data(KP_WIDE_EV_DIGIT, static_cast<UINT8>(msg.id));
}

void on_long_press(const KpEventMessage& msg) {
  if (registered()) kp_fn_wide_event_data(KP_WIDE_EV_LONG_PRESS, static_cast<UINT8>(msg.id) + 48);
}

void on_repeat(const KpEventMessage& msg) {
  if (registered()) kp_fn_wide_event_data(KP_WIDE_EV_REPEAT, static_cast<UINT8>(msg.id) + 48);
}

void on_wan_disconnect(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: WAN DISCONNECT !!!");
  kp_mcb.wan_link = 0;
}

void on_wan_connect(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: WAN CONNECTTED !!!");
  kp_mcb.wan_link = 1;
}

void on_ip_conflict(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: NETWORK ERROR(IP Conflict) !!!");
  kp_mcb.network_error = 1;
}

void on_conflict_release(const KpEventMessage&) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: IP CONFLICT RELEASE !!!");
  kp_mcb.network_error = 0;
  kp_fn_wide_event_data(KP_WIDE_EV_HOOK_OFF, 0);
  taskDelay(KP_RELEASE_PAUSE);
  kp_fn_wide_event_data(KP_WIDE_EV_HOOK_ON, 0);
}

void on_state_check_timer(const KpEventMessage&) {
  kptimer_abort(kp_mcb.state_timer);
  kptimer_start(kp_mcb.state_timer, kp_mcb.state_check_time);
}

using KpHandler = void (*)(const KpEventMessage&);

// Indexed by KpEvent; event 7 is handled apart since it can end the drain.
const std::array<KpHandler, KP_EVENT_COUNT> kp_handlers = {
    on_idle,                 // 0 KP_IDLE
    on_phone_start_timer,    // 1 KP_EVENT_PHONE_START_TIMER
    on_phone_start_success,  // 2 KP_EVENT_PHONE_START_SUCCESS
    on_auth_error,           // 3 KP_EVENT_AUTH_ERROR
    on_link_test_timer,      // 4 LINK_TEST_TIMER
    on_link_test_success,    // 5 KP_EVENT_LINK_TEST_SUCCESS
    on_link_test_fail,       // 6 KP_EVENT_LINK_TEST_FAIL
    nullptr,                 // 7 KP_EVENT_DATA_REQ, on_data_req
    on_hook_on,              // 8 KP_EVENT_HOOK_ON
    on_hook_off,             // 9 KP_EVENT_HOOK_OFF
    on_key,                  // 10 KP_EVENT_KEY
    on_digit,                // 11 KP_EVENT_DIGIT
    on_long_press,           // 12 KP_EVENT_LONG_PRESS
    on_repeat,               // 13 KP_EVENT_REPEAT
    on_wan_disconnect,       // 14 KP_EVENT_WAN_DISCONNECT
    on_wan_connect,          // 15 KP_EVENT_WAN_CONNECT
    on_ip_conflict,          // 16 KP_EVENT_IP_CONFLICT
    on_conflict_release,     // 17 KP_EVENT_CONFLICT_RELEASE
    on_state_check_timer,    // 18 KP_EVENT_STATE_CHECK_TIMER
};

// ---- Key codes --------------------------------------------------------------------------------

struct KeyCode {
  UINT8 reported;  // 0: not reported
  UINT8 event;
  UINT8 code;
};

constexpr std::array<KeyCode, 256> make_key_up_table() {
  std::array<KeyCode, 256> t{};
  for (int k = 0; k <= 9; k++) t[k] = {1, KP_EVENT_DIGIT, static_cast<UINT8>(k)};
  t[14] = {1, KP_EVENT_DIGIT, 10};
  t[15] = {1, KP_EVENT_DIGIT, 11};
  constexpr UINT8 function_keys[9] = {25, 27, 28, 24, 26, 32, 31, 30, 29};
  for (int i = 0; i < 9; i++) t[function_keys[i]] = {1, KP_EVENT_KEY, static_cast<UINT8>(i + 1)};
  t[16] = {1, KP_EVENT_KEY, 45};
  t[17] = {1, KP_EVENT_KEY, 44};
  t[18] = {1, KP_EVENT_KEY, 46};
  t[19] = {1, KP_EVENT_KEY, 43};
  for (int k = 20; k <= 23; k++) t[k] = {1, KP_EVENT_KEY, static_cast<UINT8>(k + 56)};
  t[48] = {1, KP_EVENT_KEY, 42};
  t[49] = {1, KP_EVENT_KEY, 41};
  t[50] = {1, KP_EVENT_KEY, 40};
  for (int k = 64; k <= 84; k++) t[k] = {1, KP_EVENT_KEY, static_cast<UINT8>(k - 48)};
  return t;
}
constexpr std::array<KeyCode, 256> key_up_table = make_key_up_table();
static_assert(key_up_table[20].code == 76 && key_up_table[23].code == 79 && key_up_table[84].code == 36);

}  // namespace

// ---- Queue and timers -------------------------------------------------------------------------

int kp_report_message(UINT32 event, UINT32 id, UINT32 value, const char* text1, const char* text2) {
  if (kp_queue == nullptr) return 0;
  UINT32 count = 0;
  XStatus rc = XS_OK;
  KpEventMessage* msg = mem_msg.take(kp_queue, &rc, &count);
  if (msg == nullptr) {
    logMsg("[%s]Queue error(rc=%d, count=%d)\n", reinterpret_cast<long>("kp_report_message"), static_cast<long>(rc),
           static_cast<long>(count));
    return 0;
  }
  msg->event = event & 0xFFFF;
  msg->id = id;
  msg->value = value;
  text_copy(msg->text1, sizeof msg->text1, text1);
  text_copy(msg->text2, sizeof msg->text2, text2);
  if (XqPost(kp_queue, msg) != XS_OK) {
    logMsg("[%s]: XqPost Error!\n", reinterpret_cast<long>("kp_report_message"));
    return 0;
  }
  return 1;
}

XStatus kptimer_start(XTMRID timer, int seconds) {
  if (timer == nullptr) return XS_NO_TMR;
  return XtmrStart(timer, static_cast<UINT32>(seconds * sysClkRateGet()), 0);
}

XStatus kptimer_abort(XTMRID timer) {
  if (timer == nullptr) return XS_NO_TMR;
  return XtmrAbort(timer);
}

int kp_get_req_data_sid(int index) {
  static constexpr std::array<UINT8, KP_DATA_BLOCKS> sid = {9, 19, 17, 14, 34, 29, 24, 15, 18, 59, 60, 58};
  return index >= 0 && index < KP_DATA_BLOCKS ? sid[static_cast<size_t>(index)] : 255;
}

int kp_start_delay_ticks(const UINT8* mac) {
  unsigned sum = 0;
  for (int i = 0; i < 6; i++) sum += mac[i];
  srand(sum);
  return (rand() % 10 + 1) * sysClkRateGet();
}

int kp_fn_upgrade() { return 1; }

void kp_msg_tx_init() {
  struct Row {
    XTMRID KpMcb::*timer;
    KpEventMessage KpMcb::*msg;
    UINT32 event;
    const char* failure;
  };
  static constexpr Row rows[] = {
      {&KpMcb::auth_timer, &KpMcb::auth_timer_msg, KP_EVENT_PHONE_START_TIMER, "Auth retry Timer: Failed. rc = %d\n"},
      {&KpMcb::alive_timer, &KpMcb::alive_timer_msg, LINK_TEST_TIMER, "Alive Timer: Failed. rc = %d\n"},
      {&KpMcb::state_timer, &KpMcb::state_timer_msg, KP_EVENT_STATE_CHECK_TIMER,
       "State check Timer: Failed. rc = %d\n"},
  };
  for (const Row& r : rows) {
    KpEventMessage& msg = kp_mcb.*r.msg;
    memset(&msg, 0, sizeof msg);
    msg.event = r.event;
    kp_mcb.*r.timer = nullptr;
    XStatus rc = XtmrCreate(0, kp_queue, &msg, &(kp_mcb.*r.timer));
    if (rc != XS_OK) {
      printf(r.failure, static_cast<int>(rc));
      kp_mcb.*r.timer = nullptr;
    }
  }
}

void kp_msg_tx_event_handler() {
  if (kp_upgrade_running()) return;  // the messages stay queued
  for (;;) {
    void* raw = nullptr;
    if (XqWait(kp_queue, X_NO_WAIT, &raw) != XS_OK || raw == nullptr) return;
    KpEventMessage msg;
    memcpy(&msg, raw, sizeof msg);
    if (msg.event >= KP_EVENT_COUNT) {
      Xspy(spy(), SPY_LEVEL_EVENT, "KP: ******* Unknown Event **********");
      continue;
    }
    if (msg.event == KP_EVENT_DATA_REQ) {
      if (on_data_req()) return;
      continue;
    }
    kp_handlers[msg.event](msg);
  }
}

void kp_msg_tx_task(void*) {
  kp_msg_tx_init();
  for (;;) {
    UINT32 bits = 0;
    if (XevWait(KP_QUEUE_EVENT, X_EV_ANY, X_WAIT_FOREVER, &bits) != XS_OK) continue;
    kp_msg_tx_event_handler();
  }
}

// ---- Creation ---------------------------------------------------------------------------------

XQID kp_msg_queue_create(XTID task) {
  XqCreateParams qp = {.name = {}, .count = KP_QUEUE_SIZE, .task = task, .events = KP_QUEUE_EVENT, .flags = 1};
  kq_mcpy(qp.name, "KPTQ");
  XStatus rc = XqCreate(&qp, &kp_queue);
  if (rc != XS_OK) {
    printf("KP Tx Queue Task: Failed. rc = %d", static_cast<int>(rc));
    kp_queue = nullptr;
  }
  return kp_queue;
}

int kp_Task_create(int level) {
  memset(&kp_mcb, 0, sizeof kp_mcb);
  kp_mcb.kp_phone_sock_fd = -1;
  kp_mcb.kp_media_sock_fd = -1;
  kp_mcb.kp_spy_key = jz_spy_table_add_entry("CM", static_cast<UINT32>(level), 0);
  hwu_get_ip_address(&kp_mcb.phone_ip);
  kp_mcb.kp_phone_port = KP_SIGNAL_PORT;
  kp_mcb.kp_rtpport = KP_MEDIA_PORT;

  sys_getenv_copy("PHONE_ID", kp_mcb.phone_id, sizeof kp_mcb.phone_id);
  sys_getenv_copy("PHONE_PASS", kp_mcb.phone_pass, sizeof kp_mcb.phone_pass);
  sys_getenv_copy("SYSTEM_IP", kp_mcb.system_ip, sizeof kp_mcb.system_ip);

  kp_mcb.phone_start_time = KP_PHONE_START_TIME;
  kp_mcb.link_test_ttl = KP_LINK_TEST_TTL;
  // The KP limit normally comes with the first link-test reply; until then the server's default.
  kp_mcb.link_fail_limit = KP_LINK_FAIL_LIMIT;
  kp_mcb.phone_start_fail = 0;
  kp_mcb.hook_status = 0;
  kp_mcb.lpm_port = KP_LPM_UNASSIGNED;
  kp_mcb.wan_link = 1;
  kp_mcb.srtp_enable = 0;
  kp_mcb.srtp_key_index = 0;

  init_socket_for_kp();
  make_socket_for_signal();
  kp_make_hbs_phone_start(&kp_mcb);
  kp_make_kp_phone_start(&kp_mcb);

  // The queue must exist before "KPTX" first runs and creates its timers on it.
  taskLock();
  XtCreateParams tp = {};
  kq_mcpy(tp.name, "KPTX");
  tp.priority = KP_TX_PRIORITY;
  tp.stackSize = KP_TX_STACK;
  XStatus rc = XtCreate(&tp, kp_msg_tx_task, nullptr, &kp_task);
  if (rc != XS_OK) printf("KP Tx Task: Failed. rc = %d\n", static_cast<int>(rc));
  kp_msg_queue_create(kp_task);
  taskUnlock();

  kp_signal_rx_task_create();

  UINT8 mac[6] = {};
  hwu_get_mac_address(mac);
  int delay = kp_start_delay_ticks(mac);
  if (multi_server_support) delay += KP_MULTI_SERVER_DELAY_S * sysClkRateGet();
  taskDelay(delay);

  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
  return 1;
}

int kp_Task_delete() {
  kp_signal_rx_task_delete();
  if (kp_task != nullptr && taskNameToId("tKQV_KPTX") != ERROR) XtDelete(kp_task);
  kp_task = nullptr;
  for (XTMRID* t : {&kp_mcb.auth_timer, &kp_mcb.alive_timer, &kp_mcb.state_timer}) {
    if (*t != nullptr) XtmrDelete(*t);
    *t = nullptr;
  }
  XQID q = kp_queue;
  kp_queue = nullptr;
  if (q != nullptr) XqDelete(q);
  close_socket_for_signal();
  close_socket_for_rtp();
  return 1;
}

void kp_task_reset_ram() {
  mem_msg.reset();
  kp_task = nullptr;
  kp_queue = nullptr;
}

void kp_reset_ram() {
  kp_transport_reset_ram();
  kp_wide_reset_ram();
  kp_task_reset_ram();
}

// ---- Reports of the main task -----------------------------------------------------------------

int kpi_uiu_report_hook(int off) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: UIU reporting hook status, %s[%s]", off ? "HOOK OFF" : "HOOK ON",
       registered() ? "AUTH" : "NO AUTH");
  if (!registered()) return 0;
  return off ? kp_report_message(KP_EVENT_HOOK_OFF, KP_HOOK_OFF_ID, 0, nullptr, nullptr)
             : kp_report_message(KP_EVENT_HOOK_ON, KP_HOOK_ON_ID, 0, nullptr, nullptr);
}

int kpi_uiu_report_key_down(int key) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: UIU reporting key down, id=%d, [%s]", key, registered() ? "AUTH" : "NO AUTH");
  return 1;
}

int kp_key_up_code(int key, UINT32* event, UINT32* code) {
  if (key < 0 || key >= static_cast<int>(key_up_table.size()) || !key_up_table[static_cast<size_t>(key)].reported)
    return 0;
  const KeyCode& k = key_up_table[static_cast<size_t>(key)];
  *event = k.event;
  *code = k.code;
  return 1;
}

int kp_key_long_code(int key, bool repeat, UINT32* event, UINT32* code) {
  if (key == 16 || key == 17) {
    *event = KP_EVENT_KEY;
    *code = key == 16 ? 45 : 44;
    return 1;
  }
  if (!((key >= 0 && key < 16) || key == 25)) return 0;
  *event = repeat ? KP_EVENT_REPEAT : KP_EVENT_LONG_PRESS;
  *code = key == 25 ? 1 : key == 14 ? 10 : key == 15 ? 11 : static_cast<UINT32>(key);
  return 1;
}

int kpi_uiu_report_key_up(int key, int) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: UIU reporting key up, id=%d[%s]", key, registered() ? "AUTH" : "NO AUTH");
  if (!registered()) return 0;
  UINT32 event = 0, code = 0;
  if (!kp_key_up_code(key, &event, &code)) {
    Xspy(spy(), SPY_LEVEL_EVENT, "KP: UIU unknown key, id=%d", key);
    return 0;
  }
  return kp_report_message(event, code, 0, nullptr, nullptr);
}

int kpi_uiu_report_key_longpress(int key) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: Long Key Pressed, id=%d", key);
  UINT32 event = 0, code = 0;
  if (!kp_key_long_code(key, false, &event, &code)) {
    printf("Not Support Long Press Key ID(key=%d)\n", key);
    return 0;
  }
  return kp_report_message(event, code, 0, nullptr, nullptr);
}

int kpi_uiu_report_key_continpress(int key) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: Long Key Repeated, id=%d", key);
  UINT32 event = 0, code = 0;
  if (!kp_key_long_code(key, true, &event, &code)) {
    printf("Not Support Continue Key ID(key=%d)\n", key);
    return 0;
  }
  return kp_report_message(event, code, 0, nullptr, nullptr);
}

int kpi_network_report_wan_link(int up) {
  return kp_report_message(up ? KP_EVENT_WAN_CONNECT : KP_EVENT_WAN_DISCONNECT, 0, 0, nullptr, nullptr);
}

int kpi_network_report_conflict() { return kp_report_message(KP_EVENT_IP_CONFLICT, 0, 0, nullptr, nullptr); }

int kpi_network_report_conflict_release() {
  return kp_report_message(KP_EVENT_CONFLICT_RELEASE, 0, 0, nullptr, nullptr);
}
