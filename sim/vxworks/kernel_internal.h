// Internals of the simulated kernel, shared by its own sources only.
//
// One mutex (`mu`) guards every kernel record. The simulated CPU is the field `cpu`: only the task
// it names runs system code; a task gives the CPU up whenever it blocks and waits on its own
// condition variable until the scheduler hands the CPU back. The interrupt lock is a second mutex,
// always taken before `mu` and never while holding it.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "msgQLib.h"
#include "semLib.h"
#include "taskLib.h"
#include "wdLib.h"

namespace sim::k {

enum TaskState : unsigned {
  ST_READY = 0,
  ST_PEND = 1,      // waiting on a kernel object
  ST_DELAY = 2,     // has a time-out running
  ST_SUSPEND = 4,
  ST_HOST = 8,      // inside a blocking host call, without the CPU
  ST_DEAD = 16,
};

struct Tcb;

// The place in the CPU's order of a task told to leave: before every task and host context.
constexpr int kLeavingPriority = -2;

// Tasks pended on one object, in FIFO or priority order.
struct WaitQ {
  bool priorityOrder = false;
  std::deque<Tcb*> tasks;
  void add(Tcb* t);
  void remove(Tcb* t);
  Tcb* pop();
  bool empty() const { return tasks.empty(); }
};

struct WdObj;

struct TimeoutEntry {
  Tcb* task = nullptr;
  WdObj* wd = nullptr;
};
using TimeoutMap = std::multimap<uint64_t, TimeoutEntry>;

struct Tcb {
  WIND_TCB pub{};
  int id = 0;
  std::string name;
  int prio = 0;
  unsigned state = ST_READY;
  int lockCnt = 0;
  int64_t readySeq = 0;
  int64_t readyAtNs = 0;  // when it last became ready
  bool pseudo = false;  // a host thread holding the CPU through CpuScope
  std::condition_variable cv;
  pthread_t thread{};
  bool threadStarted = false;
  FUNCPTR entry = nullptr;
  long args[10] = {};
  int stackSize = 0;
  int options = 0;
  // Waiting.
  WaitQ* pendQ = nullptr;
  bool hasTimeout = false;
  TimeoutMap::iterator tmo;
  int wakeErr = 0;
  std::vector<char> xfer;  // a message handed straight to a pended receiver
  bool deletePending = false;
  bool restartPending = false;
  bool leaving = false;  // its stack is being unwound, with the CPU
  // Readable once the task is to leave (deleted or restarted): the wrappers of blocking host calls
  // wait on it beside their own descriptors, so no delete is lost, whenever it comes.
  int wakeFd = -1;
  int savedIntNest = 0;
  // CPU-hog watch.
  int64_t runSinceNs = 0;
  bool hogReported = false;
};

// The kernel objects behind the public handles.
struct SemObj {
  bool full = false;
  WaitQ q;
};

struct MsgQObj {
  int maxMsgs = 0;
  int maxLen = 0;
  std::deque<std::vector<char>> msgs;
  WaitQ recvQ;
  WaitQ sendQ;
};

struct WdObj {
  bool armed = false;
  TimeoutMap::iterator tmo;
  FUNCPTR routine = nullptr;
  long parameter = 0;
};

// Handles of one kind of object: a slot index, the kind and the slot's generation in one word,
// so a deleted object's memory is freed and its slot used again while every old handle of the
// slot stays refused. Free slots are reused oldest first, which spreads the generations.
template <typename T, uintptr_t Kind>
class HandleTable {
 public:
  uintptr_t add(T* obj) {
    uint32_t index;
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
    } else {
      index = static_cast<uint32_t>(slots_.size());
      slots_.push_back({});
    }
    slots_[index].obj = obj;
    return encode(index, slots_[index].gen);
  }
  T* find(uintptr_t h) const {
    if ((h >> kKindShift & 0xF) != Kind) return nullptr;
    uintptr_t index = (h & kIndexMask) - 1;
    if (index >= slots_.size() || slots_[index].gen != static_cast<uint32_t>(h >> 32)) return nullptr;
    return slots_[index].obj;
  }
  // Frees the object of a live handle; its slot's handles are refused from now on.
  void remove(uintptr_t h) {
    uint32_t index = static_cast<uint32_t>((h & kIndexMask) - 1);
    Slot& s = slots_[index];
    delete s.obj;
    s.obj = nullptr;
    if (++s.gen == 0) s.gen = 1;
    free_.push_back(index);
  }
  void clear() {
    for (uint32_t i = 0; i < slots_.size(); i++)
      if (slots_[i].obj) remove(encode(i, slots_[i].gen));
  }

 private:
  static constexpr unsigned kKindShift = 28;
  static constexpr uintptr_t kIndexMask = (uintptr_t{1} << kKindShift) - 1;
  static_assert(sizeof(uintptr_t) == 8, "a handle holds a 32-bit generation above the index");
  struct Slot {
    T* obj = nullptr;
    uint32_t gen = 1;
  };
  static uintptr_t encode(uint32_t index, uint32_t gen) {
    return uintptr_t{gen} << 32 | Kind << kKindShift | (uintptr_t{index} + 1);
  }
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
};


// Who holds the CPU, for the count of hand-overs that waited for its next kernel call.
struct Holder {
  bool active = false;
  bool counted = false;  // a task, not a host context
  std::string name;
  int urgency = 0;
  int64_t sinceNs = 0;
  int64_t releasedNs = 0;
};

struct CpuWaitCount {
  unsigned long count = 0;
  int64_t longestNs = 0;
};

struct Kernel {
  std::mutex mu;
  std::condition_variable idleCv;
  bool running = false;
  bool manualClock = false;
  int clockRate = 60;
  int hogSeconds = 3;
  Tcb* cpu = nullptr;
  std::map<int, Tcb*> tasks;       // live tasks by id, in creation order of ids
  std::vector<Tcb*> leaving;       // deleted tasks whose stacks are still to be unwound
  std::vector<Tcb*> pseudos;       // host threads waiting for or holding the CPU
  std::vector<Tcb*> zombies;       // exited tasks whose threads are still to be joined
  std::vector<pthread_t> toJoin;
  int liveThreads = 0;
  int inInterrupt = 0;              // tick processing: readied tasks wait until it ends              // task threads that have not left yet
  int nextId = 0x10000;
  int64_t seqBack = 0;
  int64_t seqFront = 0;
  // Ticks: time-outs fire by absTicks, the last tick processed. With the real clock the count
  // follows CLOCK_MONOTONIC from (clockBaseNs, clockBaseTicks), set at start and at each rate
  // change, and the tick thread sleeps until the next tick that has something due (tickless).
  uint64_t absTicks = 0;
  int64_t clockBaseNs = 0;
  uint64_t clockBaseTicks = 0;
  uint64_t tickSleepsUntil = 0;    // the tick the tick thread sleeps for; 0 while it works
  bool tickStop = false;
  std::condition_variable tickCv;
  int64_t tickOffset = 0;          // tickGet() = nowTicks() + tickOffset
  TimeoutMap timeouts;
  Holder holder;
  std::map<std::string, CpuWaitCount> cpuWaits;
  // Kept across kernel runs, so a handle from an earlier run stays refused.
  HandleTable<SemObj, 1> sems;
  HandleTable<MsgQObj, 2> queues;
  HandleTable<WdObj, 3> wds;
  int64_t manualNs = 0;
};

Kernel& K();
extern thread_local Tcb* tlsCur;
extern thread_local bool tlsIsr;

// A kernel call: takes `mu`, lets a pending delete or restart of the caller take effect, and on
// the way out gives the CPU to a more urgent ready task and takes the interrupt lock back if
// blocking had released it.
class KCall {
 public:
  KCall();
  ~KCall() noexcept(false);
  std::unique_lock<std::mutex> lk;
};

Tcb* bestReady();
void dispatch();
void makeReady(Tcb* t);
// Puts a task that has become ready behind its equals.
void markReady(Tcb* t);
// Pends the caller on q (or just delays it when q is null) for timeout ticks (WAIT_FOREVER: no
// time-out). Answers 0 or the errno of the failure; a task that is leaving never waits.
int pend(KCall& kc, WaitQ* q, int timeout);
void wakeFirst(WaitQ& q, int err);
void wakeAll(WaitQ& q, int err);
void waitForCpu(Tcb* me, std::unique_lock<std::mutex>& lk);
[[noreturn]] void exitCurrent(std::unique_lock<std::mutex>& lk);
// The end of a task's thread, in its outermost frame: a restart starts the task again, anything
// else makes it a zombie to be joined.
void finishTask(Tcb* t);
void preemptCheck(std::unique_lock<std::mutex>& lk);
Tcb* findTask(int tid);  // 0: the caller
bool isTaskContext();
// The current tick: the last one processed on the manual clock, the clock's with the real one.
uint64_t nowTicks();
// Enters a time-out or a watchdog's expiry `ticks` from now (at least 1) and wakes the tick thread
// when it is due before what the thread sleeps for.
TimeoutMap::iterator addTimeout(int ticks, TimeoutEntry e);
// The calling task's wake-up descriptor; -1 in a thread that is no task (or at interrupt level).
int currentWakeFd();
int64_t nowNs();

// Interrupt lock nesting of the calling thread, released across blocking and taken back after.
int intReleaseAll();
void intRestore(int nest);

// Bodies of the platform tasks.
void logTaskStart();
void logTaskStop();
void netTaskStart();
void shellTaskStart();

}  // namespace sim::k

