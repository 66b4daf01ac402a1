// The phone's face for people and tests: a control socket that answers what the display and the
// lamps show (and, through registered commands, plays keys and the hookswitch), and a terminal
// view that redraws them when they change.
//
// Everything here runs on host threads, never as a task: it reads the models (the LCD block, the
// GPIO lines) under their own locks and never touches system state or the simulated CPU.
//
// Protocol: one command per line; each answer is zero or more lines, then "ok" or
// "error <reason>".
//   display                 "1 <text>", "2 <text>", "cursor <row 1|2> <column from 0> on|off"
//   lamps                   "<lamp> on <colour>" | "<lamp> flicker <ms> <colour>" |
//                           "<lamp> ring <colour>", one line per lamp that is not off
//   wait <seconds> <text>   "ok" once the text shows on either display line, else
//                           "error timeout" (host time; fractions allowed)
// A connection beyond kMaxClients gets "error too many clients" and is closed.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace sim::panel {

// ---- Control socket ---------------------------------------------------------------------------

// At most this many connections are served at once (each has a host thread and a descriptor); one
// more is answered "error too many clients" and closed.
constexpr int kMaxClients = 32;

// A Unix stream socket at `path` (an old socket file there is replaced). False with *error when it
// cannot be made or the panel already runs.
bool start(const std::string& path, std::string* error = nullptr);
// Closes the socket and every connection and removes the socket file.
void stop();
bool running();

// What a command answers: `lines` first, then "ok" when `error` is empty, else "error <error>".
struct Reply {
  std::vector<std::string> lines;
  std::string error;
};
// `args` is the rest of the line after the command word and one blank. Handlers run on the
// connection's host thread; several connections may run handlers at once.
using CommandHandler = std::function<void(const std::string& args, Reply& reply)>;
// Adds (or replaces) a command; built-in names cannot be replaced. False for a bad name.
bool addCommand(const std::string& name, CommandHandler handler);
void removeCommand(const std::string& name);
// Runs one command line as a connection would (tests, the terminal).
Reply execute(const std::string& line);

// ---- What the hardware shows -------------------------------------------------------------------

enum class LampMode { Off, On, Flicker, Ring };
struct LampState {
  int lamp = 0;  // lamp id of the board's wiring; the ring lamp is 94
  LampMode mode = LampMode::Off;
  int periodMs = 0;  // flicker: the time between two changes
  int colour = 0;    // 1 first line lit, 2 second, 3 both; of a flicker or ring: the lit colour
};
// Every lamp of the board, in lamp id order, from the levels and the recent change log of its
// GPIO lines (an input line is pulled high: dark).
std::vector<LampState> lampStates();
std::string lampText(const LampState& state);  // the "lamps" line of one lamp

// ---- Terminal view -----------------------------------------------------------------------------

// Writes the two display lines and the lamps to fd whenever they change (polled every 100 ms).
bool startTerminalView(int fd);
void stopTerminalView();

}  // namespace sim::panel
