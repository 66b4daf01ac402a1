// What the upgrade calls in other subsystems, recorded: display posts and direct display writes
// (kept as two lines), the call server's upgrade lock, restarts.
#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace upfake {

struct State {
  std::vector<std::string> calls;    // "lcd 8 2 10", "lock 0", "reset Upgrade"
  std::string line[2];               // what the direct writes left on the display
  std::vector<std::string> screens;  // "line1 | line2" after each write to line 2
  int cursorX = 0, cursorLine = 0;
  int lcdType = 0;
};
extern std::mutex mu;
extern State s;

void reset();
std::vector<std::string> calls();
std::vector<std::string> screens();
// The calls that start with `prefix`.
std::vector<std::string> callsOf(const std::string& prefix);

}  // namespace upfake
