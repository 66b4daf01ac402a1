// The panel's keys and hookswitch: presses go through the keypad matrix, so the scan, the
// debounce and the key map are what a panel user exercises.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "keypad.h"
#include "simPanel.h"
#include "ti_kpad_hal.h"

namespace sim {

namespace {

// A key by its label: a digit, "*" or "#" (found in the phone's key map), or "r<row>c<col>".
bool keyPosition(const std::string& name, int* row, int* col, std::string* error) {
  if (name.size() > 1 && name[0] == 'r') {
    size_t c = name.find('c');
    if (c != std::string::npos) {
      char* end = nullptr;
      long r = std::strtol(name.c_str() + 1, &end, 10);
      long k = std::strtol(name.c_str() + c + 1, nullptr, 10);
      if (end == name.c_str() + c && r >= 0 && r < soc::kKeypadRows && k >= 0 && k < 16) {
        *row = static_cast<int>(r);
        *col = static_cast<int>(k);
        return true;
      }
    }
    *error = "bad key position " + name;
    return false;
  }
  UINT32 code;
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    code = static_cast<UINT32>(name[0] - '0');
  } else if (name == "*") {
    code = KEY_CODE_STAR;
  } else if (name == "#") {
    code = KEY_CODE_HASH;
  } else {
    *error = "unknown key " + name;
    return false;
  }
  for (const KEYMAP_ENTRY& e : g_keymap_8630b) {
    if (e.key_code == KEY_CODE_NONE) break;
    if (e.key_code == code) {
      *row = e.row;
      *col = e.column;
      return true;
    }
  }
  *error = "no such key on this phone: " + name;
  return false;
}

void keyCommand(const std::string& args, panel::Reply& reply, bool down) {
  int row, col;
  if (!keyPosition(args, &row, &col, &reply.error)) return;
  soc::keypadSetKey(row, col, down);
}

}  // namespace

void addPanelKeyCommands() {
  panel::addCommand("down", [](const std::string& a, panel::Reply& r) { keyCommand(a, r, true); });
  panel::addCommand("up", [](const std::string& a, panel::Reply& r) { keyCommand(a, r, false); });
  panel::addCommand("press", [](const std::string& a, panel::Reply& r) {
    std::string key = a.substr(0, a.find(' '));
    long ms = 150;  // long enough for the scan's debounce, short of a long press
    if (key.size() < a.size()) ms = std::strtol(a.c_str() + key.size() + 1, nullptr, 10);
    if (ms <= 0 || ms > 60000) {
      r.error = "bad press time";
      return;
    }
    int row, col;
    if (!keyPosition(key, &row, &col, &r.error)) return;
    soc::keypadSetKey(row, col, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    soc::keypadSetKey(row, col, false);
  });
  panel::addCommand("hook", [](const std::string& a, panel::Reply& r) {
    if (a == "off")
      soc::hookSet(true);
    else if (a == "on")
      soc::hookSet(false);
    else
      r.error = "use: hook off|on";
  });
}

}  // namespace sim
