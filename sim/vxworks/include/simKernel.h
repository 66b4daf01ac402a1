// Control of the simulated kernel from the host side: start, stop, the manual clock for tests,
// the CPU hand-over seams used by the host-call wrappers, and the target shell's registry.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shellFunc.h"
#include "vxWorks.h"

namespace sim {

struct KernelConfig {
  bool manualClock = false;  // tests step time with tickAdvance(); otherwise CLOCK_MONOTONIC drives it
  int clockRate = 60;        // ticks per second at start (the target's boot rate)
  bool startShell = false;   // "tShell" reads the console (stdin)
  int hogSeconds = 3;        // report a task that keeps the CPU this long
};

// Starts the platform tasks "tLogTask", "tNetTask" and, when asked, "tShell". Called from a host
// thread that is no task.
void kernelStart(const KernelConfig& cfg);
// Deletes every task, timer, queue and semaphore and joins their threads; the kernel can be
// started again afterwards (each test gets a fresh kernel).
void kernelStop();
bool kernelRunning();
// Starts "tShell" when the kernel was started without it (the root task does, after its set-up).
void shellStart();

// Manual clock: each tick fires the timers and time-outs due in order, then lets the tasks run
// until every one is blocked. Real clock: not allowed.
void tickAdvance(unsigned ticks);
// Waits until no task is ready or running. False when tasks are still busy after timeoutMs.
bool runUntilIdle(int timeoutMs = 10000);

// Runs fn as a task of the given priority and waits (without the CPU) until it returns.
void runInTask(const std::function<void()>& fn, int priority = 100, const char* name = "tTest");

// A host thread that is no task takes the CPU as the most urgent context for the scope's length,
// so it can touch system state without racing the tasks. It may not block.
class CpuScope {
 public:
  CpuScope();
  ~CpuScope();
  CpuScope(const CpuScope&) = delete;
  CpuScope& operator=(const CpuScope&) = delete;
};

// Seam for the wrappers of blocking host calls: a task gives up the CPU for the call and takes it
// back after. Threads that are no task pass through untouched.
class BlockingSection {
 public:
  BlockingSection();
  ~BlockingSection() noexcept(false);  // a task deleted meanwhile leaves from here
  BlockingSection(const BlockingSection&) = delete;
  BlockingSection& operator=(const BlockingSection&) = delete;

 private:
  bool released_;
};

// Hand-overs of the CPU that waited longer than 2 ms for the holder's next kernel call: a task
// readied from outside a kernel call (a datagram, the tick, an interrupt) while a less urgent task
// held the CPU, by the holder's name. Counted since the kernel started; "cpuWaitShow" lists them.
struct CpuWait {
  std::string holder;
  unsigned long count = 0;
  int64_t longestNs = 0;
};
std::vector<CpuWait> cpuWaits();
// True while a more urgent task is ready and waits for the holder's next kernel call.
bool cpuWaiting();

// Host threads of the simulated hardware that run interrupt handlers mark themselves so.
void enterInterruptThread();

// Nanoseconds since the kernel started: host monotonic time with the real clock, tick time with
// the manual clock. The real-time clock counts from it.
int64_t monotonicNs();

// The target shell's symbol table (see shellFunc.h for how functions are entered).
const ShellFunction* shellLookup(const std::string& name);
// Runs one line of the target shell ("name arg, arg, ..." or "name(arg, ...)"); prints the result
// as the target shell does ("value = %ld = 0x%lx").
void shellExecute(const std::string& line);

// The system's own memory, from the process's mappings: its image, heap and anonymous data
// (thread stacks included). Shared libraries and kernel pages are not the system's. vxMemProbe
// (vxLib.h) is the target's call on top of them.
bool memReadable(const void* address, size_t length);
bool memWritable(const void* address, size_t length);
// A text in the system's readable memory, up to its NUL within `max` bytes.
bool textReadable(const char* text, size_t max);

// Reads a console line without holding the CPU. False at end of input.
bool consoleReadLine(std::string& line);

}  // namespace sim
