// The simulated kernel: one task runs at a time, by priority, on a manual clock.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errnoLib.h"
#include "intLib.h"
#include "logLib.h"
#include "msgQLib.h"
#include "semLib.h"
#include "shellFunc.h"
#include "simKernel.h"
#include "symLib.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tickLib.h"
#include "vxLib.h"
#include "wdLib.h"

namespace {

// What the tasks did, in order. Only the task holding the CPU (or a watchdog routine, under the
// interrupt lock) appends; the test reads it once the kernel is idle.
std::vector<std::string> steps;

void step(const std::string& s) { steps.push_back(s); }

// Gives each test a freshly started kernel on a manual clock. Ticks pass only when a test calls
// tickAdvance, which makes the expected tick numbers exact.
class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    steps.clear();
    sim::kernelStart({.manualClock = true});
  }
  void TearDown() override { sim::kernelStop(); }

  // Starts a task from a function that takes one long, cast to FUNCPTR. A smaller prio is more
  // urgent. The entry's signature is not checked by the compiler because of the cast.
  template <typename F>
  static int spawn(const char* name, int prio, F* fn, long arg = 0) {
    int tid = taskSpawn(name, prio, 0, 4096, reinterpret_cast<FUNCPTR>(fn), arg);
    EXPECT_NE(tid, ERROR);
    return tid;
  }
};

// Shared through globals because a task entry receives just one long. Each test that uses them
// creates its own object first.
SEM_ID gSem;
MSG_Q_ID gQ;

long recordAndEnd(long tag) {
  step("run " + std::to_string(tag));
  return 0;
}

// Records before and after the wait, so a lone "take" in steps means the task is still blocked,
// and the suffix tells a give from a failed wait.
long takeForever(long tag) {
  step("take " + std::to_string(tag));
  STATUS st = semTake(gSem, WAIT_FOREVER);
  step("took " + std::to_string(tag) + (st == OK ? " ok" : " error"));
  return 0;
}

long takeWithTimeout(long ticks) {
  STATUS st = semTake(gSem, static_cast<int>(ticks));
  // The error code is saved straight after the call, before the string building and tickGet could
  // disturb it.
  int err = errnoGet();
  step(st == OK ? "ok at " + std::to_string(tickGet())
                : "timeout at " + std::to_string(tickGet()) + (err == S_objLib_OBJ_TIMEOUT ? " T" : " ?"));
  return 0;
}

// The test spawns neither task: both must exist as soon as kernelStart has returned.
TEST_F(Kernel, PlatformTasksAreFoundByName) {
  for (const char* n : {"tLogTask", "tNetTask"}) EXPECT_NE(taskNameToId(n), ERROR) << n;
  EXPECT_EQ(taskNameToId("tNoSuch"), ERROR);
  EXPECT_EQ(errnoGet(), S_taskLib_NAME_NOT_FOUND);
}

// The creator runs at 100. On unlock the 60s run in the order they were spawned, then 90; tLow at
// 120 has to wait until the creator has ended.
TEST_F(Kernel, MoreUrgentTaskRunsFirstAndEqualsInArrivalOrder) {
  sim::runInTask([] {
    taskLock();  // all created before any runs
    spawn("tLow", 120, recordAndEnd, 1);
    spawn("tHighA", 60, recordAndEnd, 2);
    spawn("tHighB", 60, recordAndEnd, 3);
    spawn("tMid", 90, recordAndEnd, 4);
    step("creator unlocks");
    taskUnlock();
    step("creator back");
  }, 100);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"creator unlocks", "run 2", "run 3", "run 4", "creator back", "run 1"}));
}

// The same spawn without taskLock: the priority 10 task runs to its end before taskSpawn returns
// to the creator at 100.
TEST_F(Kernel, SpawningAMoreUrgentTaskHandsTheCpuOverAtOnce) {
  sim::runInTask([] {
    spawn("tUrgent", 10, recordAndEnd, 1);
    step("after spawn");
  }, 100);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"run 1", "after spawn"}));
}

// The give readies the waiter at 50 while the lock keeps the creator running. The switch happens
// inside taskUnlock, so "took 1 ok" comes before "unlocked".
TEST_F(Kernel, GivingWakesTheWaiterAndPreemptsUnlessLocked) {
  gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  spawn("tWaiter", 50, takeForever, 1);
  sim::runUntilIdle();
  sim::runInTask([] {
    taskLock();
    semGive(gSem);
    step("gave, locked");
    taskUnlock();
    step("unlocked");
  }, 100);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"take 1", "gave, locked", "took 1 ok", "unlocked"}));
}

// Spawns one less urgent task before it blocks and one after, both under the same lock. Nobody
// gives gSem, so the wait ends by timeout after 2 ticks.
long lockedBlocker(long) {
  taskLock();
  taskSpawn("tOther", 120, 0, 4096, reinterpret_cast<FUNCPTR>(recordAndEnd), 7);
  step("locked, blocking");
  semTake(gSem, 2);  // the less urgent task runs while this one waits
  step("back, still locked");
  taskSpawn("tOther2", 120, 0, 4096, reinterpret_cast<FUNCPTR>(recordAndEnd), 8);
  step("spawned under lock");
  taskUnlock();
  return 0;
}

// tOther can run only while the locker waits. tOther2 must stay back until taskUnlock and the
// locker's end, which shows that the lock is in force again after the wait. Three ticks cover the
// 2-tick timeout.
TEST_F(Kernel, BlockingEndsTaskLockForTheWait) {
  gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  spawn("tLocker", 100, lockedBlocker);
  sim::tickAdvance(3);
  EXPECT_EQ(steps, (std::vector<std::string>{"locked, blocking", "run 7", "back, still locked", "spawned under lock",
                                             "run 8"}));
}

TEST_F(Kernel, BinarySemaphoreStates) {
  SEM_ID full = semBCreate(SEM_Q_FIFO, SEM_FULL);
  SEM_ID empty = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  sim::runInTask([&] {
    EXPECT_EQ(semTake(full, NO_WAIT), OK);
    // The first take emptied the semaphore, so polling again must fail without blocking.
    EXPECT_EQ(semTake(full, NO_WAIT), ERROR);
    EXPECT_EQ(errnoGet(), S_objLib_OBJ_UNAVAILABLE);
    EXPECT_EQ(semGive(empty), OK);
    EXPECT_EQ(semGive(empty), OK);  // giving a full one does nothing
    EXPECT_EQ(semTake(empty, NO_WAIT), OK);
    // Two gives were stored as one: the first take used it up and this one finds nothing.
    EXPECT_EQ(semTake(empty, NO_WAIT), ERROR);
  });
  EXPECT_EQ(semDelete(full), OK);
  EXPECT_EQ(semGive(full), ERROR);  // a deleted handle is refused, not used
  EXPECT_EQ(errnoGet(), S_objLib_OBJ_ID_ERROR);
}

// In the second case the task waits from tick 0 with a timeout of 5, the give at tick 3 wakes it,
// and the result is "ok at 3". The trailing T in the others shows that the error was the timeout
// code.
TEST_F(Kernel, TimeOutsCountTicksOnTheManualClock) {
  struct Case {
    int timeout;
    int giveAt;  // tick at which a give comes, or -1
    const char* expect;
  };
  const Case cases[] = {
      {5, -1, "timeout at 5 T"},
      {5, 3, "ok at 3"},
      {1, -1, "timeout at 1 T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    steps.clear();
    tickSet(0);
    gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    spawn("tTimed", 50, takeWithTimeout, c.timeout);
    // The task must already be waiting at tick 0 before the clock moves, or its timeout would be
    // counted from a later tick.
    sim::runUntilIdle();
    // Eight ticks go beyond the longest timeout, so a wake-up that comes late still shows in
    // steps.
    for (int t = 1; t <= 8; t++) {
      sim::tickAdvance(1);
      if (t == c.giveAt) semGive(gSem);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{c.expect}));
    semDelete(gSem);
  }
}

// Objects made and deleted per call: the memory stays bounded and an old handle stays refused
// though its object's place is used again.
TEST_F(Kernel, DeletedObjectsLeaveNoMemoryBehindAndTheirHandlesStayRefused) {
  struct Kind {
    const char* name;
    std::function<void*()> create;
    std::function<STATUS(void*)> remove;
    std::function<STATUS(void*)> use;
  };
  const Kind kinds[] = {
      {"semaphore", [] { return static_cast<void*>(semBCreate(SEM_Q_FIFO, SEM_EMPTY)); },
       [](void* h) { return semDelete(static_cast<SEM_ID>(h)); }, [](void* h) { return semGive(static_cast<SEM_ID>(h)); }},
      {"queue", [] { return static_cast<void*>(msgQCreate(4, 8, MSG_Q_FIFO)); },
       [](void* h) { return msgQDelete(static_cast<MSG_Q_ID>(h)); },
       [](void* h) { return msgQSend(static_cast<MSG_Q_ID>(h), "x", 1, NO_WAIT, MSG_PRI_NORMAL); }},
      {"watchdog", [] { return static_cast<void*>(wdCreate()); },
       [](void* h) { return wdDelete(static_cast<WDOG_ID>(h)); }, [](void* h) { return wdCancel(static_cast<WDOG_ID>(h)); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    void* first = k.create();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(k.remove(first), OK);
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20000; i++) ASSERT_EQ(k.remove(k.create()), OK);
    size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 256 * 1024) << "heap grew from " << before << " to " << after;
    void* last = k.create();
    EXPECT_EQ(k.use(first), ERROR);
    EXPECT_EQ(errnoGet(), S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(k.use(last), OK);
    EXPECT_EQ(k.remove(last), OK);
    EXPECT_EQ(k.remove(last), ERROR);
  }
  // A handle of one kind is no handle of another.
  SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  EXPECT_EQ(msgQNumMsgs(reinterpret_cast<MSG_Q_ID>(s)), ERROR);
  semDelete(s);
}

// The waiter must not stay blocked for ever on a deleted semaphore: its semTake returns ERROR.
TEST_F(Kernel, DeletingASemaphoreWakesItsWaitersWithAnError) {
  gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  spawn("tWaiter", 50, takeForever, 1);
  sim::runUntilIdle();
  semDelete(gSem);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"take 1", "took 1 error"}));
}

long receiveLoop(long n) {
  for (long i = 0; i < n; i++) {
    char buf[16] = {};
    int len = msgQReceive(gQ, buf, sizeof buf, WAIT_FOREVER);
    // A failed receive returns a negative length, which must not reach the string constructor; it
    // is recorded as empty text.
    step("got " + std::string(buf, len > 0 ? len : 0));
  }
  return 0;
}

// The queue holds 3 messages of up to 8 bytes. "d" is refused for lack of room, while the 10-byte
// message is refused for its length even though the queue is full too, because the length is
// checked first.
TEST_F(Kernel, QueuesAreFirstInFirstOutAndRefuseWhenFull) {
  gQ = msgQCreate(3, 8, MSG_Q_FIFO);
  for (const char* m : {"a", "b", "c"}) EXPECT_EQ(msgQSend(gQ, m, 1, NO_WAIT, MSG_PRI_NORMAL), OK);
  EXPECT_EQ(msgQSend(gQ, "d", 1, NO_WAIT, MSG_PRI_NORMAL), ERROR);
  EXPECT_EQ(errnoGet(), S_objLib_OBJ_UNAVAILABLE);
  EXPECT_EQ(msgQSend(gQ, "toolongmsg", 10, NO_WAIT, MSG_PRI_NORMAL), ERROR);
  EXPECT_EQ(errnoGet(), S_msgQLib_INVALID_MSG_LENGTH);
  EXPECT_EQ(msgQNumMsgs(gQ), 3);
  // Four rounds for three stored messages: the receiver drains a, b and c, then blocks, so the
  // next send takes the direct path to a waiting task.
  spawn("tRecv", 50, receiveLoop, 4);
  sim::runUntilIdle();
  msgQSend(gQ, "e", 1, NO_WAIT, MSG_PRI_NORMAL);  // handed to the waiting receiver
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"got a", "got b", "got c", "got e"}));
  // "e" went straight to the receiver and was never stored.
  EXPECT_EQ(msgQNumMsgs(gQ), 0);
}

long receiveWithTimeout(long ticks) {
  char b[8];
  int got = msgQReceive(gQ, b, sizeof b, static_cast<int>(ticks));
  bool timedOut = errnoGet() == S_objLib_OBJ_TIMEOUT;
  step("receive " + std::to_string(got) + (timedOut ? " timeout" : "") + " at " + std::to_string(tickGet()));
  return 0;
}

// An empty queue fails in two ways: at once with OBJ_UNAVAILABLE when polled, or with the timeout
// code after the wait. The task begins waiting at tick 0 with 4 ticks, so it reports at 4, with
// ERROR printed as -1.
TEST_F(Kernel, ReceiveTimesOutAndEmptyNoWaitFails) {
  gQ = msgQCreate(2, 8, MSG_Q_FIFO);
  sim::runInTask([] {
    char b[8];
    EXPECT_EQ(msgQReceive(gQ, b, sizeof b, NO_WAIT), ERROR);
    EXPECT_EQ(errnoGet(), S_objLib_OBJ_UNAVAILABLE);
  });
  spawn("tRecv", 50, receiveWithTimeout, 4);
  sim::runUntilIdle();
  sim::tickAdvance(4);
  EXPECT_EQ(steps, (std::vector<std::string>{"receive -1 timeout at 4"}));
}

int wdFired;
ULONG wdFiredAt;
// Adds its parameter instead of counting calls, so a test can tell from the sum which arming
// fired.
long wdRoutine(long add) {
  wdFired += static_cast<int>(add);
  wdFiredAt = tickGet();
  return 0;
}

// Delay 0 behaves like delay 1, because wdStart raises it to one tick.
TEST_F(Kernel, WatchdogTimersFireOnTheirTick) {
  struct Case {
    int delay;
    ULONG firesAt;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{7, 7}}) {
    SCOPED_TRACE(c.delay);
    tickSet(0);
    wdFired = 0;
    WDOG_ID wd = wdCreate();
    ASSERT_EQ(wdStart(wd, c.delay, reinterpret_cast<FUNCPTR>(wdRoutine), 1), OK);
    // Stops one tick short: for a delay of 7 it advances 6 ticks and expects nothing, then the
    // next single tick must fire the timer.
    sim::tickAdvance(c.firesAt - 1);
    EXPECT_EQ(wdFired, 0);
    sim::tickAdvance(1);
    EXPECT_EQ(wdFired, 1);
    EXPECT_EQ(wdFiredAt, c.firesAt);
    sim::tickAdvance(10);
    EXPECT_EQ(wdFired, 1);  // one shot
    wdDelete(wd);
  }
}

// The cancelled timer stays silent for 10 more ticks. The second arming would come due 2 ticks
// after the restart, so 4 quiet ticks prove it was replaced; the fifth adds 10, the parameter of
// the new one.
TEST_F(Kernel, CancelledAndRestartedWatchdogs) {
  wdFired = 0;
  WDOG_ID wd = wdCreate();
  wdStart(wd, 5, reinterpret_cast<FUNCPTR>(wdRoutine), 1);
  sim::tickAdvance(2);
  EXPECT_EQ(wdCancel(wd), OK);
  sim::tickAdvance(10);
  EXPECT_EQ(wdFired, 0);
  wdStart(wd, 5, reinterpret_cast<FUNCPTR>(wdRoutine), 1);
  sim::tickAdvance(3);
  wdStart(wd, 5, reinterpret_cast<FUNCPTR>(wdRoutine), 10);  // restart: the first arming is gone
  sim::tickAdvance(4);
  EXPECT_EQ(wdFired, 0);
  sim::tickAdvance(1);
  EXPECT_EQ(wdFired, 10);
  EXPECT_EQ(wdDelete(wd), OK);
  // The handle is dead after wdDelete, so starting it is refused.
  EXPECT_EQ(wdStart(wd, 1, reinterpret_cast<FUNCPTR>(wdRoutine), 1), ERROR);
}

// A routine that deletes its own timer while it runs must not be cut off or run on freed memory.
WDOG_ID selfWd;
// Deletes first and counts afterwards, so the count rises only if the routine survives the
// deletion of its own timer.
long wdDeletesItself(long) {
  wdDelete(selfWd);
  wdFired++;
  return 0;
}

TEST_F(Kernel, WatchdogRoutineMayDeleteItsTimer) {
  wdFired = 0;
  selfWd = wdCreate();
  wdStart(selfWd, 1, reinterpret_cast<FUNCPTR>(wdDeletesItself), 0);
  // Two ticks more than needed, so a second firing of the deleted timer would show as a count of
  // 2.
  sim::tickAdvance(3);
  EXPECT_EQ(wdFired, 1);
}

// Readies the priority 10 waiter from inside a timer routine.
long wdGivesSem(long) {
  step("routine 1");
  semGive(gSem);
  return 0;
}
long wdRecords(long) {
  step("routine 2");
  return 0;
}

// Both timers are due on tick 3. The first wakes a very urgent task, yet the second routine still
// runs before that task does; routines due on the same tick run in the order they were started.
TEST_F(Kernel, EveryRoutineOfATickRunsBeforeAnyTask) {
  gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  spawn("tUrgent", 10, takeForever, 1);
  sim::runUntilIdle();
  WDOG_ID a = wdCreate(), b = wdCreate();
  wdStart(a, 3, reinterpret_cast<FUNCPTR>(wdGivesSem), 0);
  wdStart(b, 3, reinterpret_cast<FUNCPTR>(wdRecords), 0);
  sim::tickAdvance(3);
  EXPECT_EQ(steps, (std::vector<std::string>{"take 1", "routine 1", "routine 2", "took 1 ok"}));
  wdDelete(a);
  wdDelete(b);
}

long delayLoop(long ticks) {
  for (int i = 0; i < 3; i++) {
    taskDelay(static_cast<int>(ticks));
    step("woke at " + std::to_string(tickGet()));
  }
  return 0;
}

// The task wakes at 4 and 8 and is already in its third delay when the counter jumps to 1000. Four
// more ticks end that delay, so it reads 1004.
TEST_F(Kernel, DelayAndTickSet) {
  spawn("tDelay", 50, delayLoop, 4);
  sim::tickAdvance(8);
  tickSet(1000);  // the counter moves; waits already running keep their length
  sim::tickAdvance(4);
  EXPECT_EQ(steps, (std::vector<std::string>{"woke at 4", "woke at 8", "woke at 1004"}));
}

// A peer of equal priority does not preempt. taskDelay(0) puts the caller behind it, so "run 1"
// falls between the two creator steps.
TEST_F(Kernel, DelayZeroLetsEqualsRun) {
  sim::runInTask([] {
    taskLock();
    spawn("tPeer", 100, recordAndEnd, 1);
    taskUnlock();
    step("before yield");
    taskDelay(0);
    step("after yield");
  }, 100);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"before yield", "run 1", "after yield"}));
}

// Both tasks wait in arrival order, so tA would be first to receive a give. Were it left on the
// queue after its deletion, the single give would be lost on it and tB would never take.
TEST_F(Kernel, DeleteAndSuspendOfABlockedTask) {
  gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  int a = spawn("tA", 50, takeForever, 1);
  int b = spawn("tB", 50, takeForever, 2);
  sim::runUntilIdle();
  // Deleting a blocked task takes it off the semaphore: the next give goes to the other task.
  EXPECT_EQ(taskDelete(a), OK);
  EXPECT_EQ(taskIdVerify(a), ERROR);
  // A suspended task keeps waiting, takes the give, but runs only once resumed.
  EXPECT_EQ(taskSuspend(b), OK);
  EXPECT_TRUE(taskIsSuspended(b));
  semGive(gSem);
  sim::runUntilIdle();
  // The give has been made, but the suspended tB must not have recorded anything yet.
  EXPECT_EQ(steps, (std::vector<std::string>{"take 1", "take 2"}));
  EXPECT_EQ(taskResume(b), OK);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"take 1", "take 2", "took 2 ok"}));
}

// Suspends itself through id 0, the calling task, and continues from the same point when resumed.
long suspendSelf(long) {
  step("suspending");
  taskSuspend(0);
  step("resumed");
  return 0;
}

TEST_F(Kernel, SelfSuspendAndDelayedDelete) {
  int t = spawn("tSelf", 50, suspendSelf);
  sim::runUntilIdle();
  EXPECT_TRUE(taskIsSuspended(t));
  taskResume(t);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"suspending", "resumed"}));
  // This task sleeps 100 ticks at a time. It is deleted after 1 tick, and the 300 that follow
  // would cover its remaining wake-ups.
  int d = spawn("tDelayer", 50, delayLoop, 100);
  sim::tickAdvance(1);
  EXPECT_EQ(taskDelete(d), OK);
  sim::tickAdvance(300);
  EXPECT_EQ(steps.size(), 2u);  // the deleted task never woke
}

int restarts;
// taskRestart(0) does not come back to its caller, so the first pass records nothing; the second
// records "run 2". It then suspends instead of returning, which keeps the task alive for the name
// lookup.
long restartOnce(long) {
  if (++restarts == 1) taskRestart(0);
  step("run " + std::to_string(restarts));
  taskSuspend(0);
  return 0;
}

// A count of 2 shows that the entry began again from the top, and the unchanged id shows that
// handles kept elsewhere stay good.
TEST_F(Kernel, RestartRunsTheEntryAgainUnderTheSameId) {
  restarts = 0;
  int t = spawn("tShellLike", 50, restartOnce);
  sim::runUntilIdle();
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(taskNameToId("tShellLike"), t);
  EXPECT_EQ(steps, (std::vector<std::string>{"run 2"}));
}

// A deleted or restarted task unwinds its stack (destructors run) holding the CPU, so nothing of
// it runs beside another task, and a kernel call made by a destructor is handled once.
std::mutex leaveMu;
std::vector<std::string> leaveSteps;
void leaveStep(const std::string& s) {
  std::lock_guard<std::mutex> g(leaveMu);
  leaveSteps.push_back(s);
}
std::function<void()> dtorCall;
SEM_ID gSem2;
int leaveRuns;

struct UnwindProbe {
  ~UnwindProbe() {
    leaveStep("dtor begins");
    if (dtorCall && leaveRuns == 1) dtorCall();  // the first run is the one cut short
    // Long enough for a task running beside it to show up between the two steps.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    leaveStep("dtor ends");
  }
};

long blockedWithProbe(long) {
  UnwindProbe probe;
  leaveStep("run " + std::to_string(++leaveRuns));
  if (leaveRuns > 1) return 0;  // the restarted run ends at once
  semTake(gSem, WAIT_FOREVER);
  leaveStep("never");
  return 0;
}

long waitOnSecond(long) {
  leaveStep(semTake(gSem2, WAIT_FOREVER) == OK ? "waiter woke" : "waiter failed");
  return 0;
}

int victimTid;
bool restartIt;
long deleter(long) {
  leaveStep(restartIt ? "restarting" : "deleting");
  STATUS st = restartIt ? taskRestart(victimTid) : taskDelete(victimTid);
  leaveStep(st == OK ? "deleter goes on" : "deleter failed");
  return 0;
}

TEST_F(Kernel, ALeavingTaskUnwindsAloneAndItsKernelCallsAreHandledOnce) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* result;  // what the destructor's call answered, or null
  };
  static std::string result;
  const Case cases[] = {
      {"no call", nullptr, nullptr},
      {"semGive", [] { result = semGive(gSem2) == OK ? "gave" : "give failed"; }, "gave"},
      {"semTake", [] { result = semTake(gSem2, WAIT_FOREVER) == ERROR ? "take refused" : "took"; }, "take refused"},
      {"taskDelay", [] { result = taskDelay(10) == ERROR ? "delay refused" : "delayed"; }, "delay refused"},
      {"taskDelete(0)", [] { result = taskDelete(0) == OK ? "deleted self" : "delete failed"; }, "deleted self"},
      {"taskSuspend(0)", [] { result = taskSuspend(0) == OK ? "suspend ignored" : "suspend failed"; }, "suspend ignored"},
  };
  for (bool restart : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (restart ? " in a restart" : " in a delete"));
      {
        std::lock_guard<std::mutex> g(leaveMu);
        leaveSteps.clear();
      }
      result.clear();
      leaveRuns = 0;
      restartIt = restart;
      dtorCall = c.call ? [&c] {
        c.call();
        leaveStep(result);
      } : std::function<void()>();
      gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
      gSem2 = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
      spawn("tWaiter", 200, waitOnSecond);
      victimTid = spawn("tVictim", 50, blockedWithProbe);
      sim::runUntilIdle();
      spawn("tDeleter", 100, deleter);
      sim::runUntilIdle();
      semGive(gSem2);  // frees the waiter when the destructor did not
      sim::runUntilIdle();
      std::vector<std::string> expect = {"run 1", restart ? "restarting" : "deleting", "dtor begins"};
      if (c.result) expect.push_back(c.result);
      expect.push_back("dtor ends");
      // A restarted task runs again, unless its unwinding deleted it.
      if (restart && std::string(c.name) != "taskDelete(0)") expect.insert(expect.end(), {"run 2", "dtor begins", "dtor ends"});
      expect.push_back("deleter goes on");
      std::vector<std::string> got;
      {
        std::lock_guard<std::mutex> g(leaveMu);
        for (const std::string& s : leaveSteps)
          if (s.rfind("waiter", 0) != 0) got.push_back(s);
      }
      EXPECT_EQ(got, expect);
      EXPECT_EQ(taskIdVerify(victimTid), ERROR);
      semDelete(gSem);
      semDelete(gSem2);
    }
  }
  dtorCall = nullptr;
}

// A task deleted while it runs (from a thread that is no task) leaves at its next kernel call, but
// not from inside a destructor: an interrupt lock given back by a scope's end is no place to leave.
std::atomic<bool> lockHeld{false}, deleted{false};
long deletedUnderIntLock(long) {
  {
    struct IntLockScope {
      int key = intLock();
      ~IntLockScope() { intUnlock(key); }
    } lock;
    lockHeld = true;
    while (!deleted) std::this_thread::yield();
  }
  leaveStep("after the scope");
  taskDelay(1);
  leaveStep("never");
  return 0;
}

TEST_F(Kernel, ATaskDeletedWhileItRunsLeavesAtItsNextKernelCall) {
  {
    std::lock_guard<std::mutex> g(leaveMu);
    leaveSteps.clear();
  }
  lockHeld = deleted = false;
  int tid = spawn("tBusy", 50, deletedUnderIntLock);
  while (!lockHeld) std::this_thread::yield();
  EXPECT_EQ(taskDelete(tid), OK);
  deleted = true;
  sim::runUntilIdle();
  std::lock_guard<std::mutex> g(leaveMu);
  EXPECT_EQ(leaveSteps, std::vector<std::string>{"after the scope"});
}

TEST_F(Kernel, PriorityChangeAndSpareWord) {
  int t = spawn("tSpare", 200, suspendSelf);
  sim::runUntilIdle();
  WIND_TCB* tcb = taskTcb(t);
  ASSERT_NE(tcb, nullptr);
  static int anchor;
  // The spare word must be wide enough for a pointer, so a real address is stored and read back
  // through a second taskTcb call.
  tcb->spare1 = reinterpret_cast<intptr_t>(&anchor);
  EXPECT_EQ(taskTcb(t)->spare1, reinterpret_cast<intptr_t>(&anchor));
  EXPECT_EQ(taskPrioritySet(t, 1), OK);
  int p = 0;
  taskPriorityGet(t, &p);
  EXPECT_EQ(p, 1);
  // 256 lies outside the accepted priorities and is refused.
  EXPECT_EQ(taskPrioritySet(t, 256), ERROR);
}

// A waiter raised above another while both pend on a priority-ordered semaphore wakes first.
TEST_F(Kernel, PriorityChangeReordersTheWaitQueue) {
  struct Case {
    int options;
    const char* expect;
  };
  const Case cases[] = {
      {SEM_Q_PRIORITY, "take 1,take 2,took 2 ok,took 1 ok"},
      {SEM_Q_FIFO, "take 1,take 2,took 1 ok,took 2 ok"},  // arrival order whatever the priority
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    steps.clear();
    gSem = semBCreate(c.options, SEM_EMPTY);
    spawn("tFirst", 50, takeForever, 1);
    int second = spawn("tSecond", 60, takeForever, 2);
    sim::runUntilIdle();
    EXPECT_EQ(taskPrioritySet(second, 40), OK);
    semGive(gSem);
    sim::runUntilIdle();
    semGive(gSem);
    sim::runUntilIdle();
    std::string got;
    for (const std::string& s : steps) got += (got.empty() ? "" : ",") + s;
    EXPECT_EQ(got, c.expect);
    semDelete(gSem);
  }
}

int pipeFds[2];
// Blocks in the host's own read, not in a kernel call, until the test writes a byte or the task is
// ended.
long readPipe(long) {
  char c = 0;
  step("reading");
  ssize_t n = read(pipeFds[0], &c, 1);
  step(n == 1 ? std::string("read ") + c : "read failed");
  return 0;
}

// While tReader at 10 sits in read, tOther at 100 gets the CPU. Otherwise runUntilIdle would not
// come back with "run 1" recorded.
TEST_F(Kernel, BlockingHostCallsGiveTheCpuUp) {
  ASSERT_EQ(pipe(pipeFds), 0);
  spawn("tReader", 10, readPipe);
  spawn("tOther", 100, recordAndEnd, 1);
  sim::runUntilIdle();  // the urgent reader waits in the host; the other task still ran
  EXPECT_EQ(steps, (std::vector<std::string>{"reading", "run 1"}));
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  // The reader comes back from the host on its own time; look only while holding the CPU.
  auto count = [] {
    // steps is not locked, so the test must hold the CPU while it reads the size; the reader may
    // be appending at that moment.
    sim::CpuScope cpu;
    return steps.size();
  };
  // Waits at most 400 times 5 ms, about 2 seconds, for the third step, so a failure ends the test
  // instead of hanging it.
  for (int i = 0; i < 400 && count() < 3; i++) usleep(5000);
  sim::runUntilIdle();
  EXPECT_EQ(steps.back(), "read x");
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A task readied from outside a kernel call (here: its read returns) while a less urgent task
// computes gets the CPU at the holder's next kernel call; a wait over 2 ms is counted under the
// holder's name and listed by the console command.
std::atomic<bool> computing{false};

long computeThenCall(long) {
  computing = true;
  while (!sim::cpuWaiting()) {
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  while (std::chrono::steady_clock::now() < until) {
  }
  taskDelay(0);  // the kernel call that hands the CPU over
  return 0;
}

long readPipeOnce(long) {
  char c;
  ssize_t n = read(pipeFds[0], &c, 1);
  return n;
}

TEST_F(Kernel, HandOversThatWaitForAKernelCallAreCountedByHolder) {
  ASSERT_EQ(pipe(pipeFds), 0);
  // Readied while no task holds the CPU: it runs at once, nothing is counted.
  spawn("tReader", 10, readPipeOnce);
  sim::runUntilIdle();
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  auto readerGone = [] { return taskNameToId("tReader") == ERROR; };
  for (int i = 0; i < 2000 && !readerGone(); i++) usleep(2000);
  EXPECT_TRUE(sim::cpuWaits().empty());
  // Readied while a less urgent task computes: counted under that task's name.
  spawn("tReader", 10, readPipeOnce);
  sim::runUntilIdle();
  computing = false;
  spawn("tComputer", 200, computeThenCall);
  // The reader must become ready while the computer holds the CPU, not before it starts.
  for (int i = 0; i < 5000 && !computing; i++) usleep(1000);
  ASSERT_TRUE(computing);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  for (int i = 0; i < 2000 && !readerGone(); i++) usleep(2000);
  sim::runUntilIdle();
  std::vector<sim::CpuWait> waits = sim::cpuWaits();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].holder, "tComputer");
  EXPECT_EQ(waits[0].count, 1u);
  EXPECT_GE(waits[0].longestNs, 5000000);
  testing::internal::CaptureStdout();
  sim::shellExecute("cpuWaitShow");
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tComputer"), std::string::npos) << out;
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// Nothing is ever written to the pipe, so only kernelStop can end the reader. The pipe is closed
// after the stop, so closing it cannot be what released the task.
TEST_F(Kernel, TaskInHostCallIsDeletedAtStop) {
  ASSERT_EQ(pipe(pipeFds), 0);
  spawn("tStuck", 10, readPipe);
  sim::runUntilIdle();
  // TearDown's kernelStop must end the task though the read never returns data.
  sim::kernelStop();
  close(pipeFds[0]);
  close(pipeFds[1]);
  // TearDown will stop the kernel again, so one is started for it.
  sim::kernelStart({.manualClock = true});
}

TEST_F(Kernel, RealTimeClockIsTheSimsOwnAndSettable) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  EXPECT_EQ(ts.tv_sec, 0);  // starts at the epoch, not the host's time
  sysClkRateSet(500);
  timespec set{1700000000, 0};
  ASSERT_EQ(clock_settime(CLOCK_REALTIME, &set), 0);
  // The calendar clock moves with the ticks, not with the host: 1000 ticks at 500 per second add 2
  // to the 1700000000 just set. time() must agree with clock_gettime.
  sim::tickAdvance(1000);  // two seconds at 500 ticks per second
  clock_gettime(CLOCK_REALTIME, &ts);
  EXPECT_EQ(ts.tv_sec, 1700000002);
  EXPECT_EQ(time(nullptr), 1700000002);
}

TEST_F(Kernel, LogMessagesArePrintedByTheLogTask) {
  testing::internal::CaptureStdout();
  // Text arguments travel as long. The literal has static storage, so the pointer is still valid
  // however late the log task prints it.
  sim::runInTask([] { logMsg("value %d text %s\n", 42, reinterpret_cast<long>("abc")); }, 100, "tWriter");
  // The log task must get its turn before the capture ends, or the message would be missing.
  sim::runUntilIdle();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(tWriter): value 42 text abc\n"), std::string::npos) << out;
}

// The same order as with taskLock: the woken task at 50 runs inside intUnlock, before the creator
// at 100 records "unlocked".
TEST_F(Kernel, InterruptLockKeepsPreemptionOff) {
  gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  spawn("tWaiter", 50, takeForever, 1);
  sim::runUntilIdle();
  sim::runInTask([] {
    int key = intLock();
    semGive(gSem);
    step("gave under intLock");
    intUnlock(key);
    step("unlocked");
  }, 100);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"take 1", "gave under intLock", "took 1 ok", "unlocked"}));
}

// A host thread that holds CpuScope counts as the running task. The woken waiter can run only
// after the inner block has ended and released the CPU.
TEST_F(Kernel, CpuScopeSerialisesWithTasks) {
  gSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  spawn("tWaiter", 50, takeForever, 1);
  sim::runUntilIdle();
  {
    sim::CpuScope cpu;
    semGive(gSem);
    step("host still holds the CPU");
  }
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"take 1", "host still holds the CPU", "took 1 ok"}));
}

// ---- The real clock: tickless ----

class RealClock : public ::testing::Test {
 protected:
  void SetUp() override {
    steps.clear();
    sim::kernelStart({.manualClock = false, .clockRate = 500});
  }
  void TearDown() override { sim::kernelStop(); }
};

// The host threads of the process by name, with their voluntary context switches.
std::map<std::string, long> threadSwitches() {
  std::map<std::string, long> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream status(base + "/status");
    std::string line;
    long sw = 0;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sw = std::stol(line.substr(24));
    out[name] += sw;
  }
  closedir(d);
  return out;
}

TEST_F(RealClock, TaskThreadsCarryTheirTaskNames) {
  auto threads = threadSwitches();
  for (const char* n : {"tLogTask", "tNetTask", "tTick"}) EXPECT_EQ(threads.count(n), 1u) << n;
}

// With nothing due the tick thread sleeps; the tick count still follows the time that passed.
TEST_F(RealClock, NothingDueNothingWakes) {
  ULONG before = tickGet();
  long switches = threadSwitches()["tTick"];
  usleep(100000);
  EXPECT_LE(threadSwitches()["tTick"] - switches, 3);
  EXPECT_GE(tickGet() - before, 49u);  // 100 ms at 500 ticks per second
}

long delayAndNote(long ticks) {
  ULONG start = tickGet();
  taskDelay(static_cast<int>(ticks));
  ULONG waited = tickGet() - start;
  step("woke " + std::to_string(ticks) + (waited >= static_cast<ULONG>(ticks) ? "" : " early"));
  return 0;
}

long wdNotes(long tag) {
  step("routine " + std::to_string(tag));
  return 0;
}

// Time-outs and watchdogs expire in the order of their due ticks, and those of one tick in the
// order they were armed, as on the manual clock.
TEST_F(RealClock, ExpiriesComeInTheirOrder) {
  WDOG_ID a = wdCreate(), b = wdCreate(), c = wdCreate();
  sim::runInTask([&] {
    taskLock();
    for (int t : {30, 10, 20}) taskSpawn("tDelay", 50, 0, 4096, reinterpret_cast<FUNCPTR>(delayAndNote), t);
    wdStart(a, 15, reinterpret_cast<FUNCPTR>(wdNotes), 1);
    wdStart(b, 15, reinterpret_cast<FUNCPTR>(wdNotes), 2);
    wdStart(c, 5, reinterpret_cast<FUNCPTR>(wdNotes), 3);
    taskUnlock();
  });
  // The watchdog routines append from the tick thread, under the interrupt lock.
  auto count = [] {
    sim::CpuScope cpu;
    int key = intLock();
    size_t n = steps.size();
    intUnlock(key);
    return n;
  };
  for (int i = 0; i < 2000 && count() < 6; i++) usleep(2000);
  sim::runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"routine 3", "woke 10", "routine 1", "routine 2", "woke 20", "woke 30"}));
  wdDelete(a);
  wdDelete(b);
  wdDelete(c);
}

long shellAdd(int a, int b) { return a + b; }
int shellStrlen(const char* s) { return s ? static_cast<int>(std::strlen(s)) : -1; }
int shellDeref(const long* p) { return p ? static_cast<int>(*p) : -1; }
SHELL_FUNC(shellAdd);
SHELL_FUNC(shellStrlen);
SHELL_FUNC(shellDeref);

const char kShellText[] = "hello";
const long kShellWord = 77;

std::string hexOf(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

TEST(TargetShell, CallsRegisteredFunctionsByName) {
  struct Case {
    std::string line;
    std::string out;
  };
  const Case cases[] = {
      {"shellAdd 2, 40", "value = 42 = 0x2a\n"},
      {"shellAdd(0x10, -1)", "value = 15 = 0xf\n"},
      {"shellStrlen \"hello, world\"", "value = 12 = 0xc\n"},
      {"shellAdd", "value = 0 = 0x0\n"},
      {"noSuchFunction 1", "undefined symbol: noSuchFunction\n"},
      {"shellAdd 1 2", "syntax error\n"},
      {"shellStrlen \"open", "unterminated string\n"},
      {"# a comment", ""},
      {"", ""},
      // An integer for a text or pointer is used only when it points into the system's memory.
      {"shellStrlen 1", "shellStrlen: argument 1 (0x1) is not readable memory, refused\n"},
      {"shellStrlen 0", "value = -1 = 0xffffffffffffffff\n"},
      {"shellStrlen", "value = -1 = 0xffffffffffffffff\n"},
      {"shellStrlen " + hexOf(kShellText), "value = 5 = 0x5\n"},
      {"shellStrlen " + hexOf(reinterpret_cast<const void*>(&std::strlen)),
       "shellStrlen: argument 1 (" + hexOf(reinterpret_cast<const void*>(&std::strlen)) + ") is not readable memory, refused\n"},
      {"shellDeref 16", "shellDeref: argument 1 (0x10) is not readable memory, refused\n"},
      {"shellDeref " + hexOf(&kShellWord), "value = 77 = 0x4d\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    sim::shellExecute(c.line);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.line;
  }
}

// The symbol table gives each function an entry of four words that checks them as the shell does.
TEST(TargetShell, SymbolTableByNameAndByValue) {
  char* entry = nullptr;
  SYM_TYPE type = 0;
  ASSERT_EQ(symFindByName(sysSymTbl, "shellAdd", &entry, &type), OK);
  EXPECT_TRUE(type & SYM_TEXT);
  EXPECT_EQ(symFindByName(sysSymTbl, "noSuchFunction", &entry, &type), ERROR);
  ASSERT_EQ(symFindByName(sysSymTbl, "shellAdd", &entry, &type), OK);
  using Entry4 = long (*)(long, long, long, long);
  EXPECT_EQ(reinterpret_cast<Entry4>(entry)(2, 40, 0, 0), 42);

  char name[MAX_SYS_SYM_LEN + 1];
  ULONG value = 0;
  ASSERT_EQ(symFindByValue(sysSymTbl, reinterpret_cast<ULONG>(entry) + 1, name, &value, &type), OK);
  EXPECT_STREQ(name, "shellAdd");
  EXPECT_EQ(value, reinterpret_cast<ULONG>(entry));
  EXPECT_EQ(symFindByValue(sysSymTbl, 1, name, &value, &type), ERROR);

  char* strlenEntry = nullptr;
  ASSERT_EQ(symFindByName(sysSymTbl, "shellStrlen", &strlenEntry, &type), OK);
  testing::internal::CaptureStdout();
  long r = reinterpret_cast<Entry4>(strlenEntry)(1, 0, 0, 0);
  fflush(stdout);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "shellStrlen: argument 1 (0x1) is not readable memory, refused\n");
  EXPECT_EQ(reinterpret_cast<Entry4>(strlenEntry)(reinterpret_cast<long>(kShellText), 0, 0, 0), 5);
}

int ownData[16];
// Covers data, stack and code of the program itself, then addresses that must be refused: the
// unmapped bottom of memory, a span that wraps round, and a library's code. That last one is
// mapped, yet it is not the system's own.
TEST(OwnMemory, ReadableAndWritableRanges) {
  int onStack = 0;
  EXPECT_TRUE(sim::memReadable(ownData, sizeof ownData));
  EXPECT_TRUE(sim::memWritable(ownData, sizeof ownData));
  EXPECT_TRUE(sim::memWritable(&onStack, sizeof onStack));
  EXPECT_TRUE(sim::memReadable(reinterpret_cast<const void*>(&shellAdd), 16));
  EXPECT_FALSE(sim::memWritable(reinterpret_cast<const void*>(&shellAdd), 16));  // code is read-only
  EXPECT_FALSE(sim::memReadable(nullptr, 4));
  EXPECT_FALSE(sim::memReadable(reinterpret_cast<const void*>(0x10), 4));
  EXPECT_FALSE(sim::memReadable(reinterpret_cast<const void*>(~uintptr_t(0) - 2), 8));  // wraps
  EXPECT_FALSE(sim::memReadable(reinterpret_cast<const void*>(&std::strlen), 4));  // a shared library's
}

TEST(OwnMemory, TheProbeAnswersOnlyForTheSystemsMemory) {
  ownData[3] = 0x11223344;
  struct Case {
    const char* name;
    const void* at;
    int mode;
    int length;
    STATUS expect;
  };
  const Case cases[] = {
      {"own data read", &ownData[3], VX_READ, 4, OK},
      {"own data write", &ownData[4], VX_WRITE, 4, OK},
      {"null", nullptr, VX_READ, 4, ERROR},
      {"low page", reinterpret_cast<const void*>(0x10), VX_READ, 1, ERROR},
      {"code written", reinterpret_cast<const void*>(&shellAdd), VX_WRITE, 1, ERROR},
      {"a shared library's", reinterpret_cast<const void*>(&std::strlen), VX_READ, 1, ERROR},
      {"length 3", &ownData[3], VX_READ, 3, ERROR},
      {"mode 2", &ownData[3], 2, 4, ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int v = 0x55667788;
    EXPECT_EQ(vxMemProbe(static_cast<char*>(const_cast<void*>(c.at)), c.mode, c.length, reinterpret_cast<char*>(&v)),
              c.expect);
  }
  int v = 0;
  ASSERT_EQ(vxMemProbe(reinterpret_cast<char*>(&ownData[3]), VX_READ, 4, reinterpret_cast<char*>(&v)), OK);
  EXPECT_EQ(v, 0x11223344);
  EXPECT_EQ(ownData[4], 0x55667788);
}

}  // namespace
