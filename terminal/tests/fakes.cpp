// The neighbours of the main task in terminal_tests: each call is recorded with its time.
#include "fakes.h"

#include <cstdio>
#include <cstring>

#include "app_reset.h"
#include "appmain.h"
#include "dsp_api.h"
#include "dsptone_api.h"
#include "hwu_api.h"
#include "kp_api.h"
#include "lcd_api.h"
#include "lcs_api.h"
#include "led_api.h"
#include "menu_api.h"
#include "rtp_api.h"
#include "srtp_lib.h"
#include "sysLib.h"
#include "tickLib.h"

namespace fake {

State s;

// Puts t0 back to 0 as well, so until a test sets it, times count from tick 0. Values that a test
// wants to keep must be set after this.
void reset() { s = State{}; }

// Whole milliseconds, rounded down; at 100 ticks a second, 42 ticks read as 420. The difference is
// unsigned, so t0 must not lie ahead of the clock.
int now_ms() { return static_cast<int>((tickGet() - s.t0) * 1000 / static_cast<ULONG>(sysClkRateGet())); }

// Entries stand in the order of the calls, also when several share one time.
void note(const std::string& call) { s.calls.push_back(std::to_string(now_ms()) + " " + call); }

namespace {
// Joins without blanks, so {3,1} gives (3,1). Taking long makes a UINT8 argument print as a number
// and not as a character.
std::string args(std::initializer_list<long> values) {
  std::string out = "(";
  bool first = true;
  for (long v : values) {
    if (!first) out += ",";
    out += std::to_string(v);
    first = false;
  }
  return out + ")";
}
}  // namespace

}  // namespace fake

using fake::args;
using fake::note;

int kp_get_current_protocol() { return fake::s.protocol; }
int kpi_uiu_report_hook(int off) {
  note("hook" + args({off}));
  return 1;
}
int kpi_uiu_report_key_down(int key) {
  note("down" + args({key}));
  return 1;
}
int kpi_uiu_report_key_up(int key, int parameter) {
  note("up" + args({key, parameter}));
  return 1;
}
int kpi_uiu_report_key_longpress(int key) {
  note("long" + args({key}));
  return 1;
}
int kpi_uiu_report_key_continpress(int key) {
  note("cont" + args({key}));
  return 1;
}
int kpi_network_report_wan_link(int up) {
  note("wan" + args({up}));
  return 1;
}
int kpi_network_report_conflict() {
  note("conflict");
  return 1;
}
int kpi_network_report_conflict_release() {
  note("release");
  return 1;
}

int lcd_report_message(UINT8 event, UINT8 command, UINT8 value, const char* text) {
  note("lcd(" + std::to_string(event) + "," + std::to_string(command) + "," + std::to_string(value) + "," +
       (text ? text : "") + ")");
  return 1;
}
// As the display task does it: clear its flag and end the probe.
void clean_conflict_flag() {
  note("clean");
  conflict_flag = 0;
  close_ip_conflict_task();
}

int led_report_message(UINT8 event, UINT32 lamp, UINT8 value, UINT8 period) {
  note("led" + args({event, static_cast<long>(lamp), value, period}));
  return 1;
}

int dsp_action_api(UINT8 mode, UINT8 check) {
  note("dsp_mode" + args({mode, check}));
  return 1;
}
int dsp_tone_action_api(UINT8 code, UINT8 count) {
  note("dsp_tone" + args({code, count}));
  return 1;
}
int dsp_ringtone_action_api(UINT8 pattern) {
  note("dsp_ring" + args({pattern}));
  return 1;
}
int dsp_beeptone_action_api(UINT8 count) {
  note("dsp_beep" + args({count}));
  return 1;
}
int dsp_volume_action_api(UINT8 kind, UINT8 value) {
  note("dsp_vol" + args({kind, value}));
  return 1;
}
int dsp_error_action_api() {
  note("dsp_error");
  return 1;
}

void rtp_start_action_api(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote,
                          int rtp_fd, int rtcp_fd) {
  // The ports are turned to host order; the IP addresses are not noted.
  note("rtp_start" + args({codec, packet_time, ntohs(local.sin_port), ntohs(remote.sin_port), rtp_fd, rtcp_fd}));
}
void rtp_stop_action_api() { note("rtp_stop"); }

srtp_err_status_t srtp_dealloc(srtp_t session) {
  bool tx = session == reinterpret_cast<srtp_t>(0x100);
  note(tx ? "srtp_dealloc(tx)" : "srtp_dealloc(rx)");
  return static_cast<srtp_err_status_t>(tx ? fake::s.srtp_status_tx : fake::s.srtp_status_rx);
}

void kp_tone_dtmf(int channel, int down) { note("tone" + args({channel, down})); }

int menu_get_state() { return fake::s.menu_state; }
void menu_diag_keydown(int key) { note("diag_down" + args({key})); }
void menu_diag_keyup(int key) { note("diag_up" + args({key})); }
void menu_config_keydown(int key) { note("cfg_down" + args({key})); }
void menu_config_keyup(int key) { note("cfg_up" + args({key})); }
void menu_easy_keydown(int key) { note("easy_down" + args({key})); }
void menu_easy_keyup(int key) { note("easy_up" + args({key})); }
void menu_eim_keydown(int key) { note("eim_down" + args({key})); }
void menu_eim_keyup(int key) { note("eim_up" + args({key})); }

int lcs_send_message(int event) {
  note("lcs" + args({event}));
  return 1;
}

void reset_reason(const char*) { note("reset"); }
int ZVH86XX_get_network_type() { return fake::s.network_type; }

// The address is written in either case, but with 0 the result is -1, which stands for a phone
// that has no address yet.
int hwu_get_ip_address(UINT32* address) {
  *address = fake::s.ip;
  return fake::s.ip ? 0 : -1;
}
void hwu_get_mac_address(UINT8* address) { memcpy(address, fake::s.mac, 6); }
void send_data(UINT8* frame, int length) {
  // The bytes are copied, since the buffer belongs to the caller. Frames have their own list with
  // their own time and do not appear among the calls.
  fake::s.frames.push_back({fake::now_ms(), std::vector<UINT8>(frame, frame + length)});
}


