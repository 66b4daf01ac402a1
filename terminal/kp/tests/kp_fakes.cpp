// The neighbours of the keyphone protocol in kp_tests.
#include "kp_fakes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <arpa/inet.h>

#include <cstring>

#include "board.h"
#include "bootEnv.h"
#include "dsp_api.h"
#include "dsp_msg.h"
#include "dsptone_api.h"
#include "ipsec_api.h"
#include "lcd_api.h"
#include "lcs_api.h"
#include "led_api.h"
#include "menu_api.h"
#include "qos_api.h"
#include "rtp_api.h"
#include "rtp_mgr.h"
#include "upgrade_api.h"
#include "app_reset.h"
#include "app.h"
#include "hwu_api.h"
#include "flashMgr.h"
#include "simKernel.h"
#include "socBoard.h"
#include "storageSeams.h"

namespace kpfake {

std::mutex mu;
State s;

void reset() {
  std::lock_guard lk(mu);
  s = State{};
}

std::vector<std::string> screens() {
  std::lock_guard lk(mu);
  return s.screens;
}

std::vector<std::string> calls() {
  std::lock_guard lk(mu);
  return s.calls;
}

std::vector<std::string> take_handled() {
  std::lock_guard lk(mu);
  std::vector<std::string> out;
  out.swap(s.handled);
  return out;
}

int handled(const std::string& call) {
  std::lock_guard lk(mu);
  s.handled.push_back(call);
  return 1;
}

void set_ipsec_switch(int on) {
  std::lock_guard lk(mu);
  s.ipsec_switch = on;
}

int reg_state() {
  std::lock_guard lk(mu);
  return s.reg_state;
}

namespace {
int cursor_line = 0;
std::string S(long v) { return std::to_string(v); }
void note(const std::string& c) {
  std::lock_guard lk(mu);
  s.calls.push_back(c);
}
}  // namespace

}  // namespace kpfake

using kpfake::mu;
using kpfake::s;
using kpfake::S;

// ---- Network utilities ----
int hwu_get_ip_address(UINT32* address) {
  std::lock_guard lk(mu);
  *address = s.ip;
  return 0;
}
void hwu_get_mac_address(UINT8* address) {
  std::lock_guard lk(mu);
  memcpy(address, s.mac, 6);
}

// ---- Display driver ----
void KPLCD_Clear(int which) {
  std::lock_guard lk(mu);
  if (which == 0 || which == 1) s.line[0].clear();
  if (which == 0 || which == 2) s.line[1].clear();
}
void KPLCD_XY_Set(int, int line) { kpfake::cursor_line = line == 1 ? 1 : 0; }
void KPLCD_Display(const char* text) {
  std::lock_guard lk(mu);
  s.line[kpfake::cursor_line] = text;
  s.screens.push_back(s.line[0] + "|" + s.line[1]);
}
int sysLCD_Type_Get() {
  std::lock_guard lk(mu);
  return s.two_byte_display;
}

// ---- Display task: the registration state, the controls, and every request as the handlers gave it ----
int lcd_report_message(UINT8 event, UINT8 command, UINT8 value, const char* text) {
  kpfake::handled("lcd(" + S(event) + "," + S(command) + "," + S(value) + (text ? std::string(",") + text : "") + ")");
  std::lock_guard lk(mu);
  if (event == 9) s.reg_state = command == 0x14 ? 1 : 0;
  if (event == 0) s.calls.push_back("lcd_control(" + std::to_string(command) + ")");
  return 1;
}

// ---- Lamps ----
int led_report_message(UINT8 event, UINT32 lamp, UINT8 value, UINT8 period) {
  kpfake::handled("led(" + S(event) + "," + S(lamp) + "," + S(value) + "," + S(period) + ")");
  return 1;
}
void key_led_all_modify(int value) { kpfake::note("lamps(" + std::to_string(value) + ")"); }

// ---- Audio path: recorded as the routing function's (event, value, value2) ----
int dsp_action_api(UINT8 mode, UINT8 check) { return kpfake::handled("dsp(0," + S(mode) + "," + S(check) + ")"); }
int dsp_tone_action_api(UINT8 code, UINT8 count) { return kpfake::handled("dsp(1," + S(code) + "," + S(count) + ")"); }
int dsp_ringtone_action_api(UINT8 pattern) { return kpfake::handled("dsp(2," + S(pattern) + ")"); }
int dsp_beeptone_action_api(UINT8 count) { return kpfake::handled("dsp(3," + S(count) + ")"); }
int dsp_volume_action_api(UINT8 kind, UINT8 value) { return kpfake::handled("dsp(4," + S(kind) + "," + S(value) + ")"); }
int dsp_error_action_api() { return kpfake::handled("dsp(6)"); }
void set_opp_device(int kind) { kpfake::handled("opp(" + S(kind) + ")"); }
void set_opp_device_KP(int flag) { kpfake::handled("opp_kp(" + S(flag) + ")"); }

// ---- Media session ----
void rtp_start_action_api(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote, int, int) {
  char far[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &remote.sin_addr, far, sizeof far);
  kpfake::handled("rtp(0," + S(codec) + "," + S(packet_time) + "," + far + ":" + S(ntohs(remote.sin_port)) +
                  ",local " + S(ntohs(local.sin_port)) + ")");
}
void rtp_stop_action_api() {
  kpfake::handled("rtp(1)");
  kpfake::note("rtp_stop");
}
int rtp_get_media_signal() { return 0; }
void rtp_set_media_signal(int) {}

// ---- Tones, rings and the DSP ----
void kp_tone_off(int channel) { kpfake::note("tone_off(" + std::to_string(channel) + ")"); }
void kp_ring_off(int channel) { kpfake::note("ring_off(" + std::to_string(channel) + ")"); }
void kp_tone_dtmf(int channel, int down) { kpfake::note("dtmf(" + S(channel) + "," + S(down) + ")"); }
void dsp_tone_off(int channel) { kpfake::note("dsp_tone_off(" + std::to_string(channel) + ")"); }
void set_keytone_onoff(int on) { kpfake::handled("keytone(" + S(on) + ")"); }
void set_tonetable(const UINT8* r) { kpfake::handled("tonetable(" + S(r[0]) + ".." + S(r[159]) + ")"); }
void kp_offhook_ring_on(int ch, int pattern, int count) {
  kpfake::handled("offhook_ring(" + S(ch) + "," + S(pattern) + "," + S(count) + ")");
}

// ---- RTP sessions: none runs ----
int get_rtp_status() { return 0; }
int get_rtp_fd() { return -1; }

// ---- IPsec and the quality monitor ----
int get_ipsec_enable() {
  std::lock_guard lk(mu);
  return s.ipsec_switch;
}
int ipsec_open(const char* peer) { return kpfake::handled(std::string("ipsec_open(") + peer + ")"); }
int ipsec_close(const char* peer) { return kpfake::handled(std::string("ipsec_close(") + peer + ")"); }
int qos_monitor_open(UINT32 ip, UINT16 port, UINT16 count, UINT32 id) {
  char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &ip, a, sizeof a);
  inet_ntop(AF_INET, &id, b, sizeof b);
  return kpfake::handled(std::string("qos_open(") + a + ":" + S(port) + "," + S(count) + "," + b + ")");
}
int qos_monitor_close() { return kpfake::handled("qos_close"); }

// ---- Menus: none is open ----
int menu_get_state() { return 0; }
void menu_diag_keydown(int) {}
void menu_diag_keyup(int) {}
void menu_config_keydown(int) {}
void menu_config_keyup(int) {}
void menu_easy_keydown(int) {}
void menu_easy_keyup(int) {}
void menu_eim_keydown(int) {}
void menu_eim_keyup(int) {}

// ---- Start-up and board ----
void reset_reason(const char*) { kpfake::note("reset"); }
int ZVH86XX_get_network_type() { return ZVH_NETWORK_SWITCH; }
int lcs_send_message(int) { return 1; }

// ---- Upgrade ----
int upgrade_get_running() {
  std::lock_guard lk(mu);
  return s.upgrading;
}
void upgrade_set_running(int on) {
  kpfake::note("upgrade_running(" + std::to_string(on) + ")");
  std::lock_guard lk(mu);
  s.upgrading = on;
}
int kp_upgrade_by_tftp(const char* server) {
  kpfake::note(std::string("upgrade_by_tftp(") + server + ")");
  return 0;
}
int reset_task_init() {
  kpfake::note("reset_task_init");
  return 0;
}


// ---- Board ----

TestBoard::TestBoard() {
  dir_ = tmp_.path();
  std::string error;
  EXPECT_TRUE(sim::soc::boardPowerOn({dir_ + "/flash.img"}, &error)) << error;
  sim::runInTask([] {
    storage_reset_ram();
    sys_initenv();
    FormatEnv();
  });
}

TestBoard::~TestBoard() {
  sim::soc::boardPowerOff();
}

void TestBoard::setenv(const char* key, const char* value) {
  sim::runInTask([&] { sys_setenv(key, value); });
}

std::string TestBoard::getenv(const char* key) {
  std::string out;
  sim::runInTask([&] {
    EnvValue v = sys_getenv(key);
    if (v) out = v.c_str();
  });
  return out;
}
