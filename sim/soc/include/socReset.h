// Board resets as the host sees them: a whole-chip reset ends the process with kExitBoardReset
// (the supervisor starts it again on the same flash, which is a reboot) and the return to the
// boot loader ends it with kExitToMonitor. Both print a reason line, run the power-off hooks
// (the flash model flushes its image) and flush the console first.
#pragma once
#include <functional>
#include <string>

namespace sim::soc {

constexpr int kExitBoardReset = 3;
constexpr int kExitToMonitor = 4;

// Registers a hook run before power goes away. A hook of the same name is replaced. Hooks run in
// the order they were first registered.
void atPowerOff(const std::string& name, std::function<void()> fn);
void removePowerOffHook(const std::string& name);

// Ends the process: prints "[SIM] board reset: <reason>", runs the hooks, flushes, exits with
// `exitCode`. With a reset handler set (tests) the handler is called instead of the exit and the
// call returns.
void boardReset(int exitCode, const char* reason);

using ResetHandler = std::function<void(int exitCode, const std::string& reason)>;
// Null restores the exit.
void setResetHandler(ResetHandler handler);

}  // namespace sim::soc

// Returns to the boot loader (ends the process with kExitToMonitor).
void sysToMonitor(int startType);
