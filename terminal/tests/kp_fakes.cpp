// Strong definitions in place of the weak defaults and weak references of the keyphone protocol.
#include "kp_fakes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "bootEnv.h"
#include "flashMgr.h"
#include "simKernel.h"
#include "socBoard.h"
#include "storageSeams.h"

namespace kpfake {

// Phone code under test calls these functions where it would reach hardware or other modules. Each
// one answers from the shared state s, records the call in it, or both, and the tests read the
// record back through screens(), calls() and reg_state(). Phone tasks and the test thread meet in
// s, so it is touched only with mu held. TestBoard stands apart and supplies the flash-backed boot
// environment.
std::mutex mu;
State s;

void reset() {
  std::lock_guard lk(mu);
  s = State{};
}

// Returns a copy, so the caller can walk it unlocked while tasks go on appending.
std::vector<std::string> screens() {
  std::lock_guard lk(mu);
  return s.screens;
}

std::vector<std::string> calls() {
  std::lock_guard lk(mu);
  return s.calls;
}

int reg_state() {
  std::lock_guard lk(mu);
  return s.reg_state;
}

namespace {
int cursor_line = 0;
// Takes mu itself, and std::mutex is not recursive: call it without the lock held.
void note(const std::string& c) {
  std::lock_guard lk(mu);
  s.calls.push_back(c);
}
}  // namespace

}  // namespace kpfake

using kpfake::mu;
using kpfake::s;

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
  // 0 clears both rows, 1 the first, 2 the second. No entry goes to screens until text is written.
  std::lock_guard lk(mu);
  if (which == 0 || which == 1) s.line[0].clear();
  if (which == 0 || which == 2) s.line[1].clear();
}
void KPLCD_XY_Set(int, int line) { kpfake::cursor_line = line == 1 ? 1 : 0; }
void KPLCD_Display(const char* text) {
  std::lock_guard lk(mu);
  // The column was dropped, so text replaces the whole row. Writing "INVALID" and then " PHONEID"
  // on a cleared screen records "INVALID|" and "INVALID| PHONEID".
  s.line[kpfake::cursor_line] = text;
  s.screens.push_back(s.line[0] + "|" + s.line[1]);
}
int sysLCD_Type_Get() {
  std::lock_guard lk(mu);
  return s.two_byte_display;
}

// ---- Display task: only the registration state is looked at ----
int lcd_report_message(UINT8 event, UINT8 command, UINT8, const char*) {
  std::lock_guard lk(mu);
  // Any command but 0x14 counts as not registered; other events leave the state alone.
  if (event == 9) s.reg_state = command == 0x14 ? 1 : 0;
  if (event == 0) s.calls.push_back("lcd_control(" + std::to_string(command) + ")");
  return 1;
}

// ---- Lamps, tones, media session ----
void key_led_all_modify(int value) { kpfake::note("lamps(" + std::to_string(value) + ")"); }
void kp_tone_off(int channel) { kpfake::note("tone_off(" + std::to_string(channel) + ")"); }
void kp_ring_off(int channel) { kpfake::note("ring_off(" + std::to_string(channel) + ")"); }
int dsp_tone_off(int channel) {
  kpfake::note("dsp_tone_off(" + std::to_string(channel) + ")");
  return 0;
}
void rtp_stop_action_api() { kpfake::note("rtp_stop"); }

// ---- Upgrade ----
int upgrade_get_running() {
  std::lock_guard lk(mu);
  return s.upgrading;
}
void upgrade_set_running(int on) {
  kpfake::note("upgrade_running(" + std::to_string(on) + ")");
  // Locked only after note() has released mu; the reverse order would deadlock.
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

// ---- Start-up ----
int multi_server_support = 0;

// ---- Board ----

TestBoard::TestBoard() {
  // mkdtemp fills in the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/kp_test_XXXXXX";
  dir_ = mkdtemp(tmpl);
  std::string error;
  EXPECT_TRUE(sim::soc::boardPowerOn({dir_ + "/flash.img"}, &error)) << error;
  sim::runInTask([] {
    storage_reset_ram();
    sys_initenv();
    FormatEnv();
  });
}

TestBoard::~TestBoard() {
  // Power goes off before the folder holding the flash image is removed.
  sim::soc::boardPowerOff();
  std::string cmd = "rm -rf " + dir_;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

void TestBoard::setenv(const char* key, const char* value) {
  sim::runInTask([&] { sys_setenv(key, value); });
}

std::string TestBoard::getenv(const char* key) {
  std::string out;
  // The lambda fills out by reference, which relies on runInTask returning after the task has
  // finished.
  sim::runInTask([&] {
    EnvValue v = sys_getenv(key);
    if (v) out = v.c_str();
  });
  return out;
}
