// The simulated kernel's scheduler and tasks: every task is a host thread, and only the one that
// holds the simulated CPU runs. The CPU goes to the most urgent ready task, first come among
// equals; a preempted task keeps its place at the head of its priority.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "errnoLib.h"
#include "intLib.h"
#include "kernel_internal.h"
#include "simKernel.h"
#include "sysLib.h"
#include "tickLib.h"

namespace sim::k {

// Built on first use, so static initialisers in other files may already call it.
Kernel& K() {
  static Kernel kernel;
  return kernel;
}
// The control block of the task this thread carries. Null on host threads, except inside a
// CpuScope, which puts its pseudo task here.
thread_local Tcb* tlsCur = nullptr;
thread_local bool tlsIsr = false;

namespace {

std::mutex intMu;
thread_local int intNest = 0;
// Above 0 where the calling task may be preempted but may not leave: inside a destructor (a scope
// that gives the interrupt lock back), where unwinding the stack would end the process.
thread_local int noLeave = 0;

// Stacks of the host threads: the target's sizes are far too small for host libraries.
constexpr size_t kMinHostStack = 1u << 20;

void fatal(const char* what) {
  std::fprintf(stderr, "sim kernel: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void* taskMain(void* p);
void unlinkWaits(Tcb* t);

// Descriptors of the kernel's own are kept above the range the system puts in an fd_set, when
// the process may open that many.
int makeWakeFd() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) fatal("cannot make a task's wake-up descriptor");
  int high = fcntl(fd, F_DUPFD_CLOEXEC, FD_SETSIZE);
  if (high >= 0) {
    close(fd);
    fd = high;
  }
  return fd;
}

void drainWake(Tcb* t) {
  eventfd_t v;
  while (eventfd_read(t->wakeFd, &v) == 0) {
  }
}

// Tells a task to leave: it finds out where it waits, in the kernel or in a host call, or as soon
// as it begins to wait.
void wakeToLeave(Tcb* t) {
  eventfd_write(t->wakeFd, 1);
  t->state &= ~ST_SUSPEND;
  if (!(t->state & ST_HOST)) {
    unlinkWaits(t);
    markReady(t);
    t->cv.notify_one();
  }
  dispatch();
}

void freeTcb(Tcb* t) {
  if (t->wakeFd >= 0) close(t->wakeFd);
  delete t;
}

void startThread(Tcb* t) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t stack = std::max(kMinHostStack, static_cast<size_t>(t->stackSize) * 16);
  pthread_attr_setstacksize(&attr, stack);
  if (pthread_create(&t->thread, &attr, taskMain, t) != 0) fatal("cannot create a task thread");
  pthread_attr_destroy(&attr);
  // Named after its task, so per-task cost can be read from /proc (15 characters at most).
  char name[16];
  std::snprintf(name, sizeof name, "%s", t->name.c_str());
  pthread_setname_np(t->thread, name);
  t->threadStarted = true;
  K().liveThreads++;
}

// The outermost frame of a task's thread: its destructor runs last, whether the entry returned or
// the task's stack was unwound because it was deleted or restarted, and exactly once.
struct TaskFrame {
  Tcb* t;
  ~TaskFrame() { finishTask(t); }
};

void* taskMain(void* p) {
  Tcb* t = static_cast<Tcb*>(p);
  tlsCur = t;
  drainWake(t);  // a restarted task starts without the call to leave that ended its last run
  TaskFrame frame{t};
  FUNCPTR entry;
  long a[10];
  {
    std::unique_lock<std::mutex> lk(K().mu);
    waitForCpu(t, lk);
    entry = t->entry;
    std::copy(std::begin(t->args), std::end(t->args), a);
  }
  using Entry10 = long (*)(long, long, long, long, long, long, long, long, long, long);
  reinterpret_cast<Entry10>(entry)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
  return nullptr;  // a task whose entry returns is deleted
}

void removeTimeout(Tcb* t) {
  if (t->hasTimeout) {
    K().timeouts.erase(t->tmo);
    t->hasTimeout = false;
  }
}

// Takes a task out of every wait it is in (kernel objects and time-outs).
void unlinkWaits(Tcb* t) {
  if (t->pendQ) {
    t->pendQ->remove(t);
    t->pendQ = nullptr;
  }
  removeTimeout(t);
  t->state &= ~(ST_PEND | ST_DELAY);
}

void noteRunning(Tcb* t) {
  t->runSinceNs = nowNs();
  t->hogReported = false;
}

}  // namespace

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WaitQ::add(Tcb* t) {
  if (!priorityOrder) {
    tasks.push_back(t);
    return;
  }
  // Goes in front of the first less urgent task and behind its equals: into 50, 100, 100 a task of
  // 60 lands second and one of 100 last.
  auto it = std::find_if(tasks.begin(), tasks.end(), [t](Tcb* o) { return o->prio > t->prio; });
  tasks.insert(it, t);
}

void WaitQ::remove(Tcb* t) {
  auto it = std::find(tasks.begin(), tasks.end(), t);
  if (it != tasks.end()) tasks.erase(it);
}

Tcb* WaitQ::pop() {
  if (tasks.empty()) return nullptr;
  Tcb* t = tasks.front();
  tasks.pop_front();
  return t;
}

uint64_t clockTicksAt(int64_t ns);
int64_t clockTimeOf(uint64_t tick);
void serveDueTicks();

// A task told to leave goes before every other, so its unwinding is over soon and runs alone.
int urgency(const Tcb* t) { return t->deletePending || t->restartPending ? kLeavingPriority : t->prio; }

Tcb* bestReady() {
  Kernel& k = K();
  Tcb* best = nullptr;
  auto consider = [&](Tcb* t) {
    if (t == k.cpu || t->state != ST_READY) return;
    int u = urgency(t), b = best ? urgency(best) : 0;
    if (!best || u < b || (u == b && t->readySeq < best->readySeq)) best = t;
  };
  for (Tcb* t : k.pseudos) consider(t);
  for (Tcb* t : k.leaving) consider(t);
  for (auto& [id, t] : k.tasks) consider(t);
  return best;
}

namespace {

constexpr int64_t kCpuWaitNs = 2000000;
constexpr size_t kCpuWaitNames = 64;  // names kept; later holders are counted together

// A task that became ready while a less urgent task held the CPU waited for that holder's next
// kernel call (or release): a wait over 2 ms is counted under the holder's name.
void noteHandOver(Tcb* next, int64_t now) {
  Kernel& k = K();
  const Holder& h = k.holder;
  if (!h.counted || next->readyAtNs < h.sinceNs || next->readyAtNs > h.releasedNs || urgency(next) >= h.urgency) return;
  int64_t waited = h.releasedNs - next->readyAtNs;
  if (waited <= kCpuWaitNs) return;
  auto it = k.cpuWaits.find(h.name);
  if (it == k.cpuWaits.end()) it = k.cpuWaits.emplace(k.cpuWaits.size() < kCpuWaitNames ? h.name : "(others)", CpuWaitCount{}).first;
  it->second.count++;
  it->second.longestNs = std::max(it->second.longestNs, waited);
}

}  // namespace

void dispatch() {
  Kernel& k = K();
  // While the tick's routines run, no task starts: on the target they all finish first.
  if (!k.cpu && k.inInterrupt == 0) {
    int64_t now = nowNs();
    if (k.holder.active) {
      k.holder.active = false;
      k.holder.releasedNs = now;
    }
    if (Tcb* t = bestReady()) {
      noteHandOver(t, now);
      k.cpu = t;
      k.holder = {true, !t->pseudo, t->name, urgency(t), now, 0};
      noteRunning(t);
      t->cv.notify_one();
    }
  }
  if (!k.cpu && k.inInterrupt == 0) k.idleCv.notify_all();
}

void markReady(Tcb* t) {
  t->readySeq = ++K().seqBack;
  t->readyAtNs = nowNs();
}

void makeReady(Tcb* t) {
  unlinkWaits(t);
  if (t->state == ST_READY) markReady(t);
  dispatch();
}

void wakeFirst(WaitQ& q, int err) {
  if (Tcb* t = q.pop()) {
    // pop() has already taken the task off the queue; clearing pendQ keeps unlinkWaits from
    // searching for it again. err becomes the result of the task's pend().
    t->pendQ = nullptr;
    t->wakeErr = err;
    makeReady(t);
  }
}

void wakeAll(WaitQ& q, int err) {
  while (!q.empty()) wakeFirst(q, err);
}

bool toLeave(const Tcb* t) { return !t->leaving && (t->deletePending || t->restartPending); }

// A task told to leave is dispatched like any other (first of all), and leaves once it holds the
// CPU.
// With the real clock a task whose time-out runs sleeps until it is due and then serves the tick
// itself, as the tick thread would: so a task's own time-out costs one wake-up, its own.
void waitForCpu(Tcb* me, std::unique_lock<std::mutex>& lk) {
  Kernel& k = K();
  while (k.cpu != me) {
    if (k.manualClock || !me->hasTimeout) {
      me->cv.wait(lk);
      continue;
    }
    uint64_t due = me->tmo->first;
    auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clockTimeOf(due)));
    if (me->cv.wait_until(lk, at) == std::cv_status::timeout && me->hasTimeout &&
        me->tmo->first <= clockTicksAt(nowNs())) {
      lk.unlock();
      serveDueTicks();
      lk.lock();
    }
  }
  if (noLeave == 0 && toLeave(me)) exitCurrent(lk);
}

// Unwinds the calling task's stack while it holds the CPU: its destructors run as the task's last
// code, alone. Kernel calls they make are served as the leaving task's (none blocks), and the task
// ends in its outermost frame (finishTask).
void exitCurrent(std::unique_lock<std::mutex>& lk) {
  Tcb* me = tlsCur;
  me->leaving = true;
  unlinkWaits(me);
  me->lockCnt = 0;
  me->savedIntNest = 0;
  intReleaseAll();
  eventfd_write(me->wakeFd, 1);  // host calls made while unwinding do not wait
  lk.unlock();
  pthread_exit(nullptr);
}

void finishTask(Tcb* t) {
  Kernel& k = K();
  std::unique_lock<std::mutex> lk(k.mu);
  unlinkWaits(t);
  intReleaseAll();
  if (k.cpu == t) k.cpu = nullptr;
  k.leaving.erase(std::remove(k.leaving.begin(), k.leaving.end(), t), k.leaving.end());
  k.liveThreads--;
  auto it = k.tasks.find(t->id);
  bool known = it != k.tasks.end() && it->second == t;
  if (t->restartPending && !t->deletePending && known) {
    // The same task starts over from its entry on a new thread.
    t->restartPending = false;
    t->leaving = false;
    t->lockCnt = 0;
    t->savedIntNest = 0;
    t->state = ST_READY;
    markReady(t);
    k.toJoin.push_back(pthread_self());
    startThread(t);
  } else {
    t->state = ST_DEAD;
    if (known) k.tasks.erase(it);
    k.zombies.push_back(t);
  }
  dispatch();
}

void preemptCheck(std::unique_lock<std::mutex>& lk) {
  Kernel& k = K();
  Tcb* me = tlsCur;
  // Nothing preempts a task that holds taskLock or the interrupt lock.
  if (!me || me->pseudo || me->leaving || k.cpu != me || me->lockCnt > 0 || intNest > 0) return;
  Tcb* best = bestReady();
  if (best && urgency(best) < urgency(me)) {
    me->readySeq = --k.seqFront;
    k.cpu = nullptr;
    dispatch();
    waitForCpu(me, lk);
  }
}

// Drops the interrupt lock whatever its depth, for a task about to lose the CPU. The depth is kept
// in savedIntNest and taken again by intRestore, which must run without K().mu because of the lock
// order.
int intReleaseAll() {
  int nest = intNest;
  if (nest > 0) {
    intNest = 0;
    intMu.unlock();
  }
  return nest;
}

void intRestore(int nest) {
  if (nest > 0) {
    intMu.lock();
    intNest = nest;
  }
}

KCall::KCall() : lk(K().mu) {
  Tcb* me = tlsCur;
  if (me && !me->pseudo && !tlsIsr && noLeave == 0 && toLeave(me)) exitCurrent(lk);
}

// May end the thread: preemptCheck can reach exitCurrent, and its unwinding must be allowed to
// leave a destructor, hence noexcept(false).
KCall::~KCall() noexcept(false) {
  if (!lk.owns_lock()) return;
  preemptCheck(lk);
  Tcb* me = tlsCur;
  int nest = 0;
  if (me) {
    nest = me->savedIntNest;
    me->savedIntNest = 0;
  }
  lk.unlock();
  intRestore(nest);
}

int pend(KCall& kc, WaitQ* q, int timeout) {
  Kernel& k = K();
  Tcb* me = tlsCur;
  if (!me || me->pseudo || tlsIsr || k.cpu != me) fatal("a context that is no task tried to block");
  if (me->leaving) return S_objLib_OBJ_UNAVAILABLE;  // a leaving task's last code never waits
  me->state |= ST_PEND;
  me->wakeErr = 0;
  if (q) {
    q->add(me);
    me->pendQ = q;
  }
  if (timeout != WAIT_FOREVER) {
    me->state |= ST_DELAY;
    me->tmo = addTimeout(timeout, TimeoutEntry{me, nullptr});
    me->hasTimeout = true;
  }
  me->savedIntNest += intReleaseAll();
  k.cpu = nullptr;
  dispatch();
  waitForCpu(me, kc.lk);
  return me->wakeErr;
}

bool isTaskContext() { return tlsCur && !tlsCur->pseudo && !tlsIsr; }

int currentWakeFd() { return isTaskContext() ? tlsCur->wakeFd : -1; }

Tcb* findTask(int tid) {
  // 0 names the caller, which exists only in task context; elsewhere the lookup fails.
  if (tid == 0) return isTaskContext() ? tlsCur : nullptr;
  auto it = K().tasks.find(tid);
  return it == K().tasks.end() ? nullptr : it->second;
}

constexpr int64_t kNsPerS = 1000000000LL;

// The real clock's tick at host time `ns`, and the host time at which tick `t` begins.
uint64_t clockTicksAt(int64_t ns) {
  Kernel& k = K();
  int64_t d = std::max<int64_t>(0, ns - k.clockBaseNs);
  return k.clockBaseTicks + uint64_t(d / kNsPerS) * k.clockRate + uint64_t(d % kNsPerS) * k.clockRate / kNsPerS;
}

int64_t clockTimeOf(uint64_t tick) {
  Kernel& k = K();
  uint64_t n = tick > k.clockBaseTicks ? tick - k.clockBaseTicks : 0;
  uint64_t secs = n / k.clockRate, rest = n % k.clockRate;
  return k.clockBaseNs + int64_t(secs) * kNsPerS + int64_t((rest * kNsPerS + k.clockRate - 1) / k.clockRate);
}

uint64_t nowTicks() {
  Kernel& k = K();
  if (k.manualClock) return k.absTicks;
  return std::max(k.absTicks, clockTicksAt(nowNs()));
}

TimeoutMap::iterator addTimeout(int ticks, TimeoutEntry e) {
  Kernel& k = K();
  uint64_t due = nowTicks() + static_cast<uint64_t>(std::max(ticks, 1));
  // A task's own time-out is served by the task (waitForCpu); the tick thread sleeps for watchdogs.
  if (e.wd && !k.manualClock && k.tickSleepsUntil != 0 && due < k.tickSleepsUntil) k.tickCv.notify_one();
  return k.timeouts.emplace(due, e);
}

// Tick processing, one interrupt: the count moves to `tick` and every time-out and watchdog due by
// then fires, in order of their due tick and then of their arming. Watchdog routines run at
// interrupt level.
void announceTick(uint64_t tick) {
  Kernel& k = K();
  // At interrupt level: the interrupt lock is held, and routines that take it again nest inside.
  intMu.lock();
  int savedNest = intNest;
  intNest = 1;
  std::unique_lock<std::mutex> lk(k.mu);
  k.inInterrupt++;
  if (k.manualClock) {
    k.absTicks++;
    k.manualNs += kNsPerS / std::max(1, k.clockRate);
  } else {
    k.absTicks = std::max(k.absTicks, tick);
  }
  while (!k.timeouts.empty() && k.timeouts.begin()->first <= k.absTicks) {
    auto it = k.timeouts.begin();
    TimeoutEntry e = it->second;
    k.timeouts.erase(it);
    if (e.task) {
      Tcb* t = e.task;
      t->hasTimeout = false;
      if (t->pendQ) {
        t->pendQ->remove(t);
        t->pendQ = nullptr;
        t->wakeErr = S_objLib_OBJ_TIMEOUT;
      }
      makeReady(t);
    } else if (e.wd) {
      WdObj* wd = e.wd;
      wd->armed = false;
      FUNCPTR routine = wd->routine;
      long parameter = wd->parameter;
      lk.unlock();
      using Routine1 = long (*)(long);
      bool wasIsr = tlsIsr;
      tlsIsr = true;  // the routine runs at interrupt level
      if (routine) reinterpret_cast<Routine1>(routine)(parameter);
      tlsIsr = wasIsr;
      lk.lock();
    }
  }
  k.inInterrupt--;
  dispatch();
  lk.unlock();
  intNest = savedNest;
  intMu.unlock();
}

void serveDueTicks() {
  Kernel& k = K();
  for (;;) {
    uint64_t next;
    {
      std::lock_guard<std::mutex> g(k.mu);
      next = k.timeouts.empty() ? UINT64_MAX : k.timeouts.begin()->first;
      if (next > clockTicksAt(nowNs())) return;
    }
    announceTick(next);
  }
}

}  // namespace sim::k

using namespace sim::k;

// ---- The interrupt lock ----

int intLock() {
  int key = intNest;
  if (intNest++ == 0) intMu.lock();
  return key;
}

void intUnlock(int key) {
  if (intNest <= 0) return;
  if (--intNest == 0) {
    intMu.unlock();
    // What an interrupt readied meanwhile runs now. A task told to leave leaves at its next kernel
    // call, not here: intUnlock is often called from a scope's end.
    if (isTaskContext()) {
      noLeave++;
      {
        KCall kc;
      }
      noLeave--;
    }
  }
}

BOOL intContext() { return tlsIsr ? TRUE : FALSE; }

// ---- errno ----

int errnoGet() { return errno; }
STATUS errnoSet(int value) {
  errno = value;
  return OK;
}

// ---- Tasks ----

int taskSpawn(const char* name, int priority, int options, int stackSize, FUNCPTR entry, long a1, long a2,
              long a3, long a4, long a5, long a6, long a7, long a8, long a9, long a10) {
  if (priority < 0 || priority > 255) {
    errno = S_taskLib_ILLEGAL_PRIORITY;
    return ERROR;
  }
  if (!entry) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  std::vector<pthread_t> reap;
  int id;
  {
    KCall kc;
    Kernel& k = K();
    if (!k.running) {
      errno = S_taskLib_NO_TASKS;
      return ERROR;
    }
    Tcb* t = new Tcb;
    t->wakeFd = makeWakeFd();
    // Ids grow with every spawn; after the last one that fits they start again, past live ones.
    do {
      k.nextId = k.nextId > INT_MAX - 0x10 ? 0x10000 : k.nextId + 0x10;
    } while (k.tasks.count(k.nextId));
    id = t->id = k.nextId;
    t->name = name && *name ? name : ("t" + std::to_string(id));
    t->prio = priority;
    t->options = options;
    t->stackSize = stackSize;
    t->entry = entry;
    long args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    std::copy(std::begin(args), std::end(args), t->args);
    t->pub.name = t->name.c_str();
    t->pub.priority = priority;
    t->pub.options = options;
    t->pub.stackSize = stackSize;
    t->state = ST_READY;
    markReady(t);
    k.tasks[id] = t;
    startThread(t);
    // Threads of tasks that ended are joined here, outside the kernel lock.
    for (Tcb* z : k.zombies) {
      reap.push_back(z->thread);
      freeTcb(z);
    }
    k.zombies.clear();
    reap.insert(reap.end(), k.toJoin.begin(), k.toJoin.end());
    k.toJoin.clear();
    dispatch();
  }
  for (pthread_t th : reap) pthread_join(th, nullptr);
  return id;
}

STATUS taskDelete(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  if (!t) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  // From now on the id names no task; the thread ends once the task's stack is unwound.
  bool self = t == tlsCur;
  t->deletePending = true;
  if (K().tasks.erase(t->id) > 0) K().leaving.push_back(t);
  if (self) {
    if (t->leaving) return OK;  // deleted while unwinding already: it ends as it is
    exitCurrent(kc.lk);
  }
  // Another task is not running: it leaves from where it waits, in the kernel or in a host call.
  wakeToLeave(t);
  return OK;
}

STATUS taskSuspend(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  if (!t) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  if (t->leaving || toLeave(t)) return OK;  // nothing stops a task on its way out
  t->state |= ST_SUSPEND;
  if (t == tlsCur && K().cpu == t) {
    t->savedIntNest += intReleaseAll();
    K().cpu = nullptr;
    dispatch();
    waitForCpu(t, kc.lk);
  }
  return OK;
}

STATUS taskResume(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  if (!t) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  if (t->state & ST_SUSPEND) {
    t->state &= ~ST_SUSPEND;
    if (t->state == ST_READY) {
      markReady(t);
      dispatch();
    }
  }
  return OK;
}

STATUS taskRestart(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  if (!t) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  if (t->leaving || toLeave(t)) return OK;  // it starts over once, already
  t->restartPending = true;
  if (t == tlsCur) exitCurrent(kc.lk);
  wakeToLeave(t);
  return OK;
}

STATUS taskDelay(int ticks) {
  if (!isTaskContext()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  KCall kc;
  Kernel& k = K();
  Tcb* me = tlsCur;
  if (me->leaving) {
    if (ticks <= 0) return OK;
    errno = S_objLib_OBJ_UNAVAILABLE;  // a leaving task's last code never waits
    return ERROR;
  }
  if (ticks <= 0) {
    // Give the CPU to the ready tasks of the same priority, then take it back.
    markReady(me);
    me->savedIntNest += intReleaseAll();
    k.cpu = nullptr;
    dispatch();
    waitForCpu(me, kc.lk);
    return OK;
  }
  pend(kc, nullptr, ticks);
  return OK;
}

STATUS taskLock() {
  if (!isTaskContext()) return ERROR;
  KCall kc;
  // Counts, and stops preemption only; a locked task that blocks still gives up the CPU.
  tlsCur->lockCnt++;
  return OK;
}

STATUS taskUnlock() {
  if (!isTaskContext()) return ERROR;
  KCall kc;
  // When the count reaches zero, the KCall's end lets a waiting more urgent task in.
  if (tlsCur->lockCnt > 0) tlsCur->lockCnt--;
  return OK;
}

int taskIdSelf() { return isTaskContext() ? tlsCur->id : 0; }

int taskNameToId(const char* name) {
  KCall kc;
  if (name) {
    for (auto& [id, t] : K().tasks)
      if (t->name == name) return id;
  }
  errno = S_taskLib_NAME_NOT_FOUND;
  return ERROR;
}

const char* taskName(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  // The text belongs to the control block and goes with it once an ended task is reaped.
  return t ? t->name.c_str() : nullptr;
}

STATUS taskPrioritySet(int tid, int priority) {
  if (priority < 0 || priority > 255) {
    errno = S_taskLib_ILLEGAL_PRIORITY;
    return ERROR;
  }
  KCall kc;
  Tcb* t = findTask(tid);
  if (!t) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  t->prio = priority;
  t->pub.priority = priority;
  // A pended task takes its new place among the waiters of a priority-ordered object; a ready
  // one goes behind its new equals.
  if (t->pendQ && t->pendQ->priorityOrder) {
    t->pendQ->remove(t);
    t->pendQ->add(t);
  }
  if (t->state == ST_READY && t != K().cpu) t->readySeq = ++K().seqBack;
  return OK;
}

STATUS taskPriorityGet(int tid, int* priority) {
  KCall kc;
  Tcb* t = findTask(tid);
  if (!t || !priority) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  *priority = t->prio;
  return OK;
}

BOOL taskIsSuspended(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  return t && (t->state & ST_SUSPEND) ? TRUE : FALSE;
}

BOOL taskIsReady(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  // The running task counts as ready too, because holding the CPU does not change its state.
  return t && t->state == ST_READY ? TRUE : FALSE;
}

STATUS taskIdVerify(int tid) {
  KCall kc;
  if (findTask(tid)) return OK;
  errno = S_objLib_OBJ_ID_ERROR;
  return ERROR;
}

WIND_TCB* taskTcb(int tid) {
  KCall kc;
  Tcb* t = findTask(tid);
  if (!t) {
    errno = S_objLib_OBJ_ID_ERROR;
    return nullptr;
  }
  return &t->pub;
}

int taskIdListGet(int idList[], int maxTasks) {
  KCall kc;
  int n = 0;
  for (auto& [id, t] : K().tasks) {
    if (n >= maxTasks) break;
    idList[n++] = id;
  }
  return n;
}

// ---- Tick and clock rate ----

ULONG tickGet() {
  KCall kc;
  return static_cast<ULONG>(static_cast<int64_t>(nowTicks()) + K().tickOffset);
}

void tickSet(ULONG ticks) {
  KCall kc;
  K().tickOffset = static_cast<int64_t>(ticks) - static_cast<int64_t>(nowTicks());
}

int sysClkRateGet() {
  KCall kc;
  return K().clockRate;
}

STATUS sysClkRateSet(int ticksPerSecond) {
  if (ticksPerSecond <= 0 || ticksPerSecond > 10000) return ERROR;
  KCall kc;
  Kernel& k = K();
  // The count goes on from where it is, at the new rate.
  k.clockBaseTicks = nowTicks();
  k.clockBaseNs = nowNs();
  k.clockRate = ticksPerSecond;
  // Whoever sleeps for a tick works out its time again.
  k.tickCv.notify_one();
  for (auto& [id, t] : k.tasks) t->cv.notify_one();
  return OK;
}

// ---- Host-side control ----

namespace sim {

void rtcReset();

namespace {

std::thread tickThread;
std::thread hogThread;
std::mutex stopMu;
std::condition_variable stopCv;
bool stopping = false;
int64_t startNs = 0;

// The real clock, tickless: the thread sleeps until the next tick that has a watchdog due (or until
// one is armed earlier) and then serves every tick due by then; the ticks between pass without a
// wake-up. Tasks serve their own time-outs (waitForCpu); ticks that fell due together are served
// one after the other, each as one interrupt.
void tickLoop() {
  Kernel& k = K();
  std::unique_lock<std::mutex> lk(k.mu);
  while (!k.tickStop) {
    uint64_t now = clockTicksAt(nowNs());
    uint64_t next = UINT64_MAX;
    for (auto& [due, e] : k.timeouts) {
      if (e.wd) {
        next = due;
        break;
      }
    }
    if (next <= now) {
      lk.unlock();
      serveDueTicks();
      lk.lock();
      continue;
    }
    k.tickSleepsUntil = next;
    if (next == UINT64_MAX) {
      k.tickCv.wait(lk);
    } else {
      auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clockTimeOf(next)));
      k.tickCv.wait_until(lk, at);
    }
    k.tickSleepsUntil = 0;
  }
}

void hogLoop() {
  std::unique_lock<std::mutex> lk(stopMu);
  while (!stopping) {
    if (stopCv.wait_for(lk, std::chrono::milliseconds(250), [] { return stopping; })) break;
    std::lock_guard<std::mutex> g(K().mu);
    Tcb* t = K().cpu;
    // One report for each stretch on the CPU, as noteRunning clears the flag at every hand-over.
    // With a limit of 3 s and a look every 250 ms it comes about 3 to 3.25 s in.
    if (t && !t->pseudo && !t->hogReported && nowNs() - t->runSinceNs > int64_t(K().hogSeconds) * 1000000000LL) {
      t->hogReported = true;
      std::printf("sim: task \"%s\" has kept the CPU for more than %d s\n", t->name.c_str(), K().hogSeconds);
      std::fflush(stdout);
    }
  }
}

}  // namespace

void kernelStart(const KernelConfig& cfg) {
  Kernel& k = K();
  {
    std::lock_guard<std::mutex> g(k.mu);
    if (k.running) fatal("kernel started twice");
    k.running = true;
    k.manualClock = cfg.manualClock;
    k.clockRate = cfg.clockRate;
    k.hogSeconds = cfg.hogSeconds;
    k.absTicks = 0;
    k.clockBaseTicks = 0;
    k.clockBaseNs = sim::k::nowNs();
    k.tickSleepsUntil = 0;
    k.tickStop = false;
    k.tickOffset = 0;
    k.manualNs = 0;
    k.seqBack = k.seqFront = 0;
    k.holder = {};
    k.cpuWaits.clear();
  }
  startNs = sim::k::nowNs();
  rtcReset();
  {
    std::lock_guard<std::mutex> g(stopMu);
    stopping = false;
  }
  if (!cfg.manualClock) {
    tickThread = std::thread(tickLoop);
    pthread_setname_np(tickThread.native_handle(), "tTick");
  }
  hogThread = std::thread(hogLoop);
  pthread_setname_np(hogThread.native_handle(), "tCpuWatch");
  logTaskStart();
  netTaskStart();
  if (cfg.startShell) shellTaskStart();
}

void shellStart() { shellTaskStart(); }

bool kernelRunning() {
  std::lock_guard<std::mutex> g(K().mu);
  return K().running;
}

void kernelStop() {
  Kernel& k = K();
  runUntilIdle(5000);
  logTaskStop();
  {
    std::lock_guard<std::mutex> g(stopMu);
    stopping = true;
  }
  stopCv.notify_all();
  {
    std::lock_guard<std::mutex> g(k.mu);
    k.tickStop = true;
  }
  k.tickCv.notify_all();
  if (tickThread.joinable()) tickThread.join();
  if (hogThread.joinable()) hogThread.join();
  std::vector<pthread_t> threads;
  {
    std::unique_lock<std::mutex> lk(k.mu);
    k.running = false;
    std::vector<Tcb*> all;
    for (auto& [id, t] : k.tasks) all.push_back(t);
    k.tasks.clear();
    for (Tcb* t : all) {
      t->deletePending = true;
      k.leaving.push_back(t);
      wakeToLeave(t);
    }
  }
  // Every task leaves by itself; wait until the table is empty, then join.
  for (int i = 0; i < 5000; i++) {
    {
      std::lock_guard<std::mutex> g(k.mu);
      if (k.tasks.empty() && k.leaving.empty() && k.liveThreads == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> g(k.mu);
    if (!k.tasks.empty() || !k.leaving.empty() || k.liveThreads != 0) fatal("a task did not end at kernel stop");
    for (Tcb* z : k.zombies) threads.push_back(z->thread);
    threads.insert(threads.end(), k.toJoin.begin(), k.toJoin.end());
  }
  for (pthread_t th : threads) pthread_join(th, nullptr);
  std::lock_guard<std::mutex> g(k.mu);
  for (Tcb* z : k.zombies) freeTcb(z);
  k.zombies.clear();
  k.toJoin.clear();
  // The objects go; their slots' generations stay, so no handle a system module still holds from
  // this run can name an object of the next one.
  k.sems.clear();
  k.queues.clear();
  k.wds.clear();
  k.timeouts.clear();
  k.cpu = nullptr;
  k.pseudos.clear();
}

void tickAdvance(unsigned ticks) {
  if (!K().manualClock) fatal("tickAdvance needs the manual clock");
  runUntilIdle();  // what was readied before the call runs at the current tick
  for (unsigned i = 0; i < ticks; i++) {
    announceTick(0);
    runUntilIdle();
  }
}

bool runUntilIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lk(K().mu);
  // dispatch leaves the CPU free only when nothing is ready, so a free CPU outside a tick means
  // idle. Tasks inside a host call do not count as busy.
  bool idle = K().idleCv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                  [] { return K().cpu == nullptr && K().inInterrupt == 0; });
  if (!idle)
    std::printf("sim: tasks still busy after %d ms (\"%s\" runs)\n", timeoutMs,
                K().cpu ? K().cpu->name.c_str() : "interrupt");
  return idle;
}

int64_t monotonicNs() {
  std::lock_guard<std::mutex> g(K().mu);
  if (K().manualClock) return K().manualNs;
  return sim::k::nowNs() - startNs;
}

// Lasts for the thread's life. From then on taskDelay answers ERROR there and pend() aborts.
void enterInterruptThread() { tlsIsr = true; }

std::vector<CpuWait> cpuWaits() {
  std::lock_guard<std::mutex> g(K().mu);
  std::vector<CpuWait> out;
  for (auto& [name, c] : K().cpuWaits) out.push_back({name, c.count, c.longestNs});
  return out;
}

bool cpuWaiting() {
  std::lock_guard<std::mutex> g(K().mu);
  Tcb* holder = K().cpu;
  if (!holder || holder->pseudo) return false;
  Tcb* best = bestReady();
  return best && urgency(best) < urgency(holder);
}

namespace {
struct RunInTaskCtx {
  const std::function<void()>* fn;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};
long runInTaskEntry(long arg) {
  auto* ctx = reinterpret_cast<RunInTaskCtx*>(arg);
  (*ctx->fn)();
  // Notified with the mutex held: ctx lives on the waiting caller's stack and must not vanish
  // before notify_all is done.
  std::lock_guard<std::mutex> g(ctx->mu);
  ctx->done = true;
  ctx->cv.notify_all();
  return 0;
}
}  // namespace

void runInTask(const std::function<void()>& fn, int priority, const char* name) {
  RunInTaskCtx ctx;
  ctx.fn = &fn;
  int tid = taskSpawn(name, priority, 0, 0x4000, reinterpret_cast<FUNCPTR>(runInTaskEntry),
                      reinterpret_cast<long>(&ctx));
  if (tid == ERROR) fatal("runInTask: cannot spawn");
  std::unique_lock<std::mutex> lk(ctx.mu);
  // Ends only when fn returns; a task deleted inside fn never sets done.
  ctx.cv.wait(lk, [&] { return ctx.done; });
}

CpuScope::CpuScope() {
  if (tlsCur) fatal("CpuScope inside a task");
  Tcb* me = new Tcb;
  me->pseudo = true;
  me->prio = -1;
  me->name = "(host)";
  std::unique_lock<std::mutex> lk(K().mu);
  markReady(me);
  K().pseudos.push_back(me);
  dispatch();
  while (K().cpu != me) me->cv.wait(lk);
  tlsCur = me;
}

CpuScope::~CpuScope() {
  Tcb* me = tlsCur;
  std::unique_lock<std::mutex> lk(K().mu);
  auto& ps = K().pseudos;
  // Off the list before dispatch, or the scheduler would hand the CPU back to it.
  ps.erase(std::find(ps.begin(), ps.end(), me));
  if (K().cpu == me) K().cpu = nullptr;
  tlsCur = nullptr;
  dispatch();
  lk.unlock();
  delete me;
}

BlockingSection::BlockingSection() : released_(false) {
  Tcb* me = tlsCur;
  if (!me || me->pseudo || tlsIsr) return;
  // errno is kept across the hand-over, so the scheduler's own calls do not show in it.
  int saved = errno;
  std::lock_guard<std::mutex> g(K().mu);
  if (K().cpu != me) return;
  // Keeps the scheduler from choosing this task, and tells taskDelete and taskRestart to send the
  // signal, since a thread in a host call does not wait on its cv.
  me->state |= ST_HOST;
  me->savedIntNest += intReleaseAll();
  K().cpu = nullptr;
  dispatch();
  released_ = true;
  errno = saved;
}

BlockingSection::~BlockingSection() noexcept(false) {
  if (!released_) return;
  int saved = errno;
  Tcb* me = tlsCur;
  std::unique_lock<std::mutex> lk(K().mu);
  me->state &= ~ST_HOST;
  if (me->state == ST_READY) {
    markReady(me);
    dispatch();
  }
  waitForCpu(me, lk);
  int nest = me->savedIntNest;
  me->savedIntNest = 0;
  lk.unlock();
  intRestore(nest);
  errno = saved;
}

}  // namespace sim
