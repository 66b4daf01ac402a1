// Board resets: the reason line, the power-off hooks, then the end of the process. _exit, not
// exit: tasks are still running and static destructors would pull their state away under them.
#include "socReset.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>


namespace sim::soc {
namespace {

struct ResetState {
  std::mutex mu;
  std::vector<std::pair<std::string, std::function<void()>>> hooks;
  ResetHandler handler;
};

ResetState& R() {
  static ResetState* r = new ResetState;
  return *r;
}

}  // namespace

void atPowerOff(const std::string& name, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(R().mu);
  for (auto& h : R().hooks)
    if (h.first == name) {
      h.second = std::move(fn);
      return;
    }
  R().hooks.emplace_back(name, std::move(fn));
}

void removePowerOffHook(const std::string& name) {
  std::lock_guard<std::mutex> g(R().mu);
  auto& hs = R().hooks;
  for (auto it = hs.begin(); it != hs.end(); ++it)
    if (it->first == name) {
      hs.erase(it);
      return;
    }
}

void setResetHandler(ResetHandler handler) {
  std::lock_guard<std::mutex> g(R().mu);
  R().handler = std::move(handler);
}

void boardReset(int exitCode, const char* reason) {
  // Held to the end: a second reset from another thread waits for the first to end the process.
  static std::mutex resetting;
  std::unique_lock<std::mutex> once(resetting);
  std::vector<std::pair<std::string, std::function<void()>>> hooks;
  ResetHandler handler;
  {
    std::lock_guard<std::mutex> g(R().mu);
    hooks = R().hooks;
    handler = R().handler;
  }
  std::printf("[SIM] board reset: %s\n", reason ? reason : "");
  for (auto& h : hooks)
    if (h.second) h.second();
  // Only the output streams: flushing all of them would take the lock of standard input, which
  // the target shell holds while it waits for a line.
  std::fflush(stdout);
  std::fflush(stderr);
  if (handler) {
    handler(exitCode, reason ? reason : "");
    return;
  }
  _exit(exitCode);
}

}  // namespace sim::soc

void sysToMonitor(int startType) {
  char reason[64];
  std::snprintf(reason, sizeof reason, "return to the boot loader (start type %d)", startType);
  sim::soc::boardReset(sim::soc::kExitToMonitor, reason);
}
