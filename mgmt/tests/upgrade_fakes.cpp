#include "upgrade_fakes.h"

#include <cstring>

#include "app_reset.h"
#include "lcd_api.h"
#include "board.h"
#include "kp_mcb.h"
#include "lcd_drv.h"
#include "upload_api.h"

namespace upfake {

std::mutex mu;
State s;

void reset() {
  std::lock_guard<std::mutex> g(mu);
  s = State{};
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> g(mu);
  return s.calls;
}

std::vector<std::string> screens() {
  std::lock_guard<std::mutex> g(mu);
  return s.screens;
}

std::vector<std::string> callsOf(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls())
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

namespace {
void note(const std::string& c) {
  std::lock_guard<std::mutex> g(mu);
  s.calls.push_back(c);
}
}  // namespace

}  // namespace upfake

// Every display request, whether posted through the main task's routing or directly.
int lcd_report_message(UINT8 event, UINT8 command, UINT8 value, const char*) {
  upfake::note("lcd " + std::to_string(event) + " " + std::to_string(command) + " " + std::to_string(value));
  return 1;
}

int kp_fn_wide_upgrade_lock(int locked) {
  upfake::note("lock " + std::to_string(locked));
  return 1;
}

int UPLD_upgrading_status(int percent) {
  upfake::note("upload " + std::to_string(percent));
  return 1;
}

void reset_reason(const char* reason) { upfake::note(std::string("reset ") + reason); }

int sysLCD_Type_Get() {
  std::lock_guard<std::mutex> g(upfake::mu);
  return upfake::s.lcdType;
}

void KPLCD_Clear(int which) {
  std::lock_guard<std::mutex> g(upfake::mu);
  if (which == 0 || which == 1) upfake::s.line[0].clear();
  if (which == 0 || which == 2) upfake::s.line[1].clear();
}

void KPLCD_XY_Set(int x, int line) {
  std::lock_guard<std::mutex> g(upfake::mu);
  upfake::s.cursorX = x;
  upfake::s.cursorLine = line == 1 ? 1 : 0;
}

void KPLCD_Display(const char* text) {
  std::lock_guard<std::mutex> g(upfake::mu);
  auto& st = upfake::s;
  std::string& l = st.line[st.cursorLine];
  if (l.size() < static_cast<size_t>(st.cursorX)) l.resize(static_cast<size_t>(st.cursorX), ' ');
  l.replace(static_cast<size_t>(st.cursorX), strlen(text), text);
  st.cursorX += static_cast<int>(strlen(text));
  if (st.cursorLine == 1) st.screens.push_back(st.line[0] + " | " + st.line[1]);
}
