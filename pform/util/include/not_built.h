// The notices of stubs that stand in for subsystems not built yet. A stub is a strong definition
// of the subsystem's own function, in the subsystem's own folder, that says it is not built and
// never fakes success; building the subsystem deletes the stub.
#pragma once
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

// What the stub of a start function answers: the step is left out, neither done nor failed.
constexpr int NOT_BUILT = -2;

// A start function's stub: "[BOOTMSG] <label>: not built yet, left out of start-up". Start-up
// calls each start function once per boot, so this says it on every boot. Answers NOT_BUILT.
inline int not_built_step(const char* label) {
  std::printf("[BOOTMSG] %s: not built yet, left out of start-up\n", label);
  return NOT_BUILT;
}

// A run-time stub: "[ABSENT] <function> not built", once per function for the process.
inline void not_built(const char* function) {
  static std::mutex mu;
  static std::set<std::string> said;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!said.insert(function).second) return;
  }
  std::printf("[ABSENT] %s not built\n", function);
}
