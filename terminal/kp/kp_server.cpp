// The server messages that drive the registration machine: the registration reply with the
// variant detection, the link-test reply, the initial indication, reconnect and reset orders,
// and the HBS orders (restart, load balancing, SRTP switch, download request, gatekeeper
// change). They run in the receive task and reach "KPTX" through its queue.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app_mcb.h"
#include "bootEnv.h"
#include "hwu_api.h"
#include "kp_doors.h"
#include "kp_internal.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "server_slots.h"
#include "sysLib.h"
#include "taskLib.h"

namespace {

constexpr int KP_DETECT_PAUSE_S = 2;  // the variant's name stays on the display this long
constexpr UINT8 KP_RECONNECT_NEW_ADDRESS = 0x34;
constexpr UINT8 KP_VERS_UIDERROR = 9;
constexpr UINT16 KP_HBS_DUP_MARK = 0xFFFF;
constexpr size_t KP_TEXT_FIELD = 16;  // dotted address texts of the server's messages

struct Refusal {
  UINT8 code;
  const char* text;
};

constexpr Refusal kp_refusals[] = {
    {2, " PHONEID"}, {3, " MAXPHONE"}, {4, " REGERROR"}, {5, " DUPLICATE"}, {6, " REGLOCK"},
    {7, " REGPSWD"}, {8, " PSWDCHG"},  {9, " UIDERROR"}, {10, " MACERROR"}, {11, " MSGSIZE"},
};
constexpr Refusal hbs_refusals[] = {
    {1, " DB NOT COMPLETE"}, {2, " NOT IN DB      "}, {3, " NO_DUP MAC_MIS "},
    {4, " IP DUPLICATE   "}, {5, " MAX REG EXCEED "}, {6, " PASS MISMATCH  "},
};

template <size_t N>
const char* refusal_text(const Refusal (&table)[N], UINT8 code) {
  for (const Refusal& r : table)
    if (r.code == code) return r.text;
  return nullptr;
}

UINT16 spy() { return kp_mcb.kp_spy_key; }

constexpr size_t KP_REPLY_UPGRADE_IP = 4;  // the upgrade server's address, one byte per part
constexpr size_t KP_RECONNECT_IP = 2;      // the new server's address
constexpr size_t KP_ADDRESS_SIZE = 4;

void upgrade_server_from(KpView p) {
  kp_dotted(p, KP_REPLY_UPGRADE_IP, kp_mcb.kp_upgrade_server_ip, sizeof kp_mcb.kp_upgrade_server_ip);
}

// The text field of N - 1 bytes at `offset`: it ends at its first zero, or where the datagram ends.
template <size_t N>
void text_field(KpView p, size_t offset, char (&out)[N]) {
  static_assert(N > 1);
  memset(out, 0, N);
  p.copy(offset, out, N - 1);
}

void quiet_phone() {
  kp_tone_off(0);
  kp_ring_off(0);
  key_led_all_modify(0);
}

bool words_zero(KpView p, std::initializer_list<size_t> offsets) {
  for (size_t o : offsets)
    if (p.u16(o) != 0) return false;
  return true;
}

// Whether a registration reply orders an upgrade, as kp_fn_vers_check_success reads it. A reply
// still being judged is told KP by zeros from byte 24 on, so a short one never orders an upgrade.
bool orders_upgrade(KpView p) {
  if (kp_mcb.proto_search != 1) return false;
  return kp_mcb.protocol == 0 ? p.u8(0) == 1 : p.u8(0) != 0;
}

}  // namespace

// ---- Display writes of the machine ------------------------------------------------------------

void kp_lcd_clear() {
  KPLCD_Clear(0);
}

void kp_lcd_line(int line, const char* text) {
  KPLCD_XY_Set(0, line);
  KPLCD_Display(text);
}

void kp_show_version_screen() {
  int version = kp_software_version();
  char line[32];
  snprintf(line, sizeof line, "V%02d.%02d-Connect", version / 100, version % 100);
  kp_lcd_clear();
  kp_lcd_line(0, line);
  kp_lcd_line(1, kp_mcb.system_ip);
}

void kp_fail_over() {
  if (kp_mcb.wan_link) current_server_index = next_server_check(current_server_index);
  char address[SERVER_ADDRESS_SIZE], id[SERVER_PHONE_ID_SIZE], pass[SERVER_PHONE_PASS_SIZE];
  getServer(address, id, pass);
  memset(pass, 0, sizeof pass);
  kp_set_server_address(kp_mcb.system_ip);
}

// ---- Upgrade ordered by the server ------------------------------------------------------------

void kp_server_upgrade() {
  int lcd = taskNameToId("tKQV_LCD");
  if (lcd != ERROR) taskPrioritySet(lcd, 1);
  kp_upgrade_by_tftp(kp_mcb.kp_upgrade_server_ip);
  upgrade_set_running(1);
  kp_lcd_clear();
  kp_lcd_line(0, "UPGRADE FINISHED");
  kp_lcd_line(1, "NOW REBOOTING ...");
  reset_task_init();
}

// ---- Registration reply -----------------------------------------------------------------------

size_t kp_vers_check_needs(KpView p) { return orders_upgrade(p) ? KP_REPLY_UPGRADE_IP + KP_ADDRESS_SIZE : 0; }

size_t kp_svr_reconn_needs(KpView p) {
  return p.u8(0) == KP_RECONNECT_NEW_ADDRESS ? KP_RECONNECT_IP + KP_ADDRESS_SIZE : 0;
}

void kp_fn_large_vers_check(KpView p) {
  Xspy(spy(), SPY_LEVEL_EVENT, "KP: large_vers_check");
  if (kp_mcb.proto_search == 1) {
    Xspy(spy(), SPY_LEVEL_EVENT, "%s",
         kp_mcb.protocol == 1 ? "##### 333 HBS System #####" : "##### 333 KP System #####");
    kp_fn_vers_check_success(p);
    return;
  }
  if (kp_mcb.protocol == 0) {
    Xspy(spy(), SPY_LEVEL_EVENT, "##### Unknown System #####");
    return;
  }
  // The HBS form went out: a KP server answers with its short reply, whose HBS fields are zero.
  bool uid_error = p.u8(0) == KP_VERS_UIDERROR;
  bool kp;
  if (uid_error) {
    Xspy(spy(), SPY_LEVEL_ENTER, "KP: large_vers_check : UIDERROR");
    kp = p.u8(27) == 0 && words_zero(p, {30, 32, 34});
  } else {
    kp = words_zero(p, {24, 26, 30, 32, 34});
  }
  kp_mcb.proto_search = 1;
  if (kp) {
    kp_mcb.protocol = 0;
    Xspy(spy(), SPY_LEVEL_EVENT, "%s", uid_error ? "##### 111 KP System #####" : "##### 222 KP System #####");
    kp_lcd_clear();
    kp_lcd_line(0, "SYSTEM : KP");
    taskDelay(KP_DETECT_PAUSE_S * sysClkRateGet());
    kp_fn_wide_phone_start(&kp_mcb);
    return;
  }
  kp_mcb.protocol = 1;
  Xspy(spy(), SPY_LEVEL_EVENT, "%s", uid_error ? "##### 111 HBS System #####" : "#####222  HBS System #####");
  kp_lcd_clear();
  kp_lcd_line(0, "SYSTEM : HBS");
  taskDelay(KP_DETECT_PAUSE_S * sysClkRateGet());
  kp_fn_vers_check_success(p);
}

void kp_fn_vers_check_success(KpView p) {
  if (kp_mcb.protocol == 0) {
    UINT8 result = p.u8(0);
    if (result == 0) {
      upgrade_server_from(p);
      kp_mcb.link_test_ttl = KP_LINK_TEST_TTL;
      kp_mcb.lpm_port = p.u16(8);
      Xspy(spy(), SPY_LEVEL_EVENT, "KP: Send Message(KP AUTH Success) ");
      kp_report_message(KP_EVENT_PHONE_START_SUCCESS, 0, 0, nullptr, nullptr);
    } else if (result == 1) {
      upgrade_server_from(p);
      Xspy(main_mcb.upgr_spy_key, SPY_LEVEL_MINOR, "UPGRADE: KP Server IP Address %s", kp_mcb.kp_upgrade_server_ip);
      kp_server_upgrade();
    } else if (const char* text = refusal_text(kp_refusals, result)) {
      kp_report_message(KP_EVENT_AUTH_ERROR, 0, 0, "INVALID", text);
    }
    return;
  }
  if (p.u8(0) != 0) {
    if (kp_upgrade_running()) return;
    upgrade_server_from(p);
    if (kp_mcb.kp_upgrade_server_ip[0] != '\0')
      Xspy(main_mcb.upgr_spy_key, SPY_LEVEL_MINOR, "UPGRADE: HBS Server IP Address %s", kp_mcb.kp_upgrade_server_ip);
    kp_server_upgrade();
    return;
  }
  UINT8 result = p.u8(30);
  if (result == 0) {
    Xspy(spy(), SPY_LEVEL_EVENT, "KP: Auth Success ===> HBS System ");
    upgrade_server_from(p);
    kp_mcb.srtp_enable = p.u8(19) == 1 ? 1 : 0;
    UINT16 ttl = p.u16(24);
    kp_mcb.link_test_ttl = (ttl == 0 || ttl == KP_HBS_DUP_MARK) ? KP_LINK_TEST_TTL : ttl;
    kp_mcb.link_echo = p.u8(26);
    kp_mcb.lpm_port = p.u16(32);
    kp_mcb.place_mode = p.u8(35);
    char alt[KP_TEXT_FIELD + 1];
    text_field(p, 52, alt);
    text_copy(kp_mcb.hbs_alt_server_ip, sizeof kp_mcb.hbs_alt_server_ip, alt);
    Xspy(spy(), SPY_LEVEL_EVENT, "KP: Send Message(HBS AUTH Success) ");
    if (ttl == KP_HBS_DUP_MARK)
      kp_report_message(KP_EVENT_AUTH_ERROR, 1, 0, "DUPLICATE", " SYSTEM DATA");
    else
      kp_report_message(KP_EVENT_PHONE_START_SUCCESS, 0, 0, nullptr, nullptr);
  } else if (const char* text = refusal_text(hbs_refusals, result)) {
    kp_report_message(KP_EVENT_AUTH_ERROR, 0, 0, "INVALID", text);
  }
}

// ---- Other server messages --------------------------------------------------------------------

void kp_fn_large_initial_ind(KpView p) {
  if (kp_mcb.protocol == 1 && p.u8(0) == 0) kp_report_message(KP_EVENT_DATA_REQ, 0, 0, nullptr, nullptr);
}

void kp_fn_large_link_test(KpView p) {
  if (p.u8(1) == 1) {
    UINT16 ttl = p.u16(2);
    kp_mcb.link_test_ttl = ttl < KP_LINK_TEST_TTL ? KP_LINK_TEST_TTL : ttl;
    kp_mcb.link_fail_limit = p.u8(4) == 0 ? KP_LINK_FAIL_LIMIT : p.u8(4);
    kp_report_message(KP_EVENT_LINK_TEST_SUCCESS, 0, 0, nullptr, nullptr);
  } else {
    kp_mcb.link_test_ttl = KP_LINK_TEST_TTL;
    kp_report_message(KP_EVENT_LINK_TEST_FAIL, 0, 0, nullptr, nullptr);
  }
}

void kp_fn_large_svr_reconn(KpView p) {
  printf("####### Server Reconnect Msg Rx ######## \n");
  if (p.u8(0) == KP_RECONNECT_NEW_ADDRESS) {
    kp_dotted(p, KP_RECONNECT_IP, kp_mcb.system_ip, sizeof kp_mcb.system_ip);
    sys_setenv("SYSTEM_IP", kp_mcb.system_ip);
    kp_set_server_address(kp_mcb.system_ip);
  }
  kp_lcd_clear();
  kp_lcd_line(0, "Server Reconnect");
  quiet_phone();
  kp_mcb.auth_success = 0;
  main_mcb.headset_on = 0;
  kp_mcb.phone_start_fail = 0;
  kp_mcb.proto_search = 0;
  kp_mcb.protocol = 1;
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

void kp_fn_large_sys_reset(KpView p) {
  Xspy(spy(), SPY_LEVEL_ENTER, "KP: large_sys_reset");
  Xspy(spy(), SPY_LEVEL_ENTER, "    - reset_type : %d", p.u8(0));
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

void hbs_fn_gkip_change(KpView p) {
  if (kp_mcb.protocol != 1) return;
  char text[KP_TEXT_FIELD + 1];
  text_field(p, 0, text);
  if (kp_parse_dotted(text, nullptr)) text_copy(kp_mcb.system_ip, sizeof kp_mcb.system_ip, text);
}

void hbs_fn_ipp_restart() {
  if (kp_mcb.protocol != 1) return;
  printf("####### IPT Manager Restart Msg Rx ######## \n");
  kp_lcd_clear();
  kp_lcd_line(0, "IPT Manager Restart");
  quiet_phone();
  kp_mcb.auth_success = 0;
  UINT8 mac[6] = {};
  hwu_get_mac_address(mac);
  taskDelay(kp_start_delay_ticks(mac));
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

void hbs_fn_load_balance() {
  if (kp_mcb.protocol != 1 || current_server_index == 1) return;
  printf("######################################\n");
  printf("Load Balancing Msg received !!!!!!!!!\n");
  printf("######################################\n");
  kp_lcd_clear();
  kp_lcd_line(0, "Load Balancing");
  quiet_phone();
  kp_mcb.auth_success = 0;
  kptimer_abort(kp_mcb.alive_timer);
  kp_mcb.alive_timer_running = 0;
  printf("link_test_ttl = %d\n", kp_mcb.link_test_ttl);
  int seconds = 3 * kp_mcb.link_test_ttl;
  if (seconds > KP_LOAD_BALANCE_WAIT_MAX_S) seconds = KP_LOAD_BALANCE_WAIT_MAX_S;
  taskDelay(seconds * sysClkRateGet());
  UINT8 mac[6] = {};
  hwu_get_mac_address(mac);
  taskDelay(kp_start_delay_ticks(mac));
  current_server_index = 1;
  char address[SERVER_ADDRESS_SIZE], id[SERVER_PHONE_ID_SIZE], pass[SERVER_PHONE_PASS_SIZE];
  getServer(address, id, pass);
  memset(pass, 0, sizeof pass);
  kp_set_server_address(kp_mcb.system_ip);
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

void hbs_fn_srtp_onoff(int on) {
  if (kp_mcb.protocol != 1) return;
  printf("hbs_fn_srtp_onoff rx... on_off = %d\n", on);
  kp_mcb.srtp_enable = on == 1 ? 1 : 0;
}

void hbs_fn_download_req(KpView d) {
  if (kp_mcb.protocol != 1 || kp_upgrade_running()) return;
  // The text field is 16 bytes; a text that fills it has no end of its own.
  char text[KP_UPGRADE_IP_LEN + 1];
  text_field(d, KP_HEADER_SIZE, text);
  printf("download ip = %s\n", text);
  text_copy(kp_mcb.kp_upgrade_server_ip, sizeof kp_mcb.kp_upgrade_server_ip, text);
  if (kp_mcb.kp_upgrade_server_ip[0] != '\0')
    Xspy(main_mcb.upgr_spy_key, SPY_LEVEL_MINOR, "UPGRADE: HBS Server IP Address %s", kp_mcb.kp_upgrade_server_ip);
  kp_server_upgrade();
}
