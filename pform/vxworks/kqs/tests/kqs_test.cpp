// Tasks, events, queues, timers, partitions and the fatal path of the OS-abstraction layer.
#include <cstring>
#include <vector>

#include "kqs_fixture.h"

using namespace kqstest;

namespace {

class KqsLayer : public KqsTest {};

// ---- Events ----------------------------------------------------------------------------------

struct NoWaitCase {
  const char* what;
  UINT32 post1, post2;  // two posts before the wait accumulate
  UINT32 mask, mode;
  XStatus rc;
  // bits is what the wait hands back, and left is what remains pending on the task afterwards.
  UINT32 bits, left;
};

// A successful wait consumes the pending bits that lie in its mask and no others: with 0x9 pending
// and mask 0x1 it returns 0x1 and leaves 0x8. A failed wait returns 0 and consumes nothing, so two
// of three bits under X_EV_ALL leave 0x3 pending.
TEST_F(KqsLayer, EventWaitWithoutTimeout) {
  const NoWaitCase cases[] = {
      {"none present, any", 0, 0, 0x7, X_EV_ANY, XS_EV_NOT_PRESENT, 0, 0},
      {"two of three, all", 0x1, 0x2, 0x7, X_EV_ALL, XS_EV_NOT_PRESENT, 0, 0x3},
      {"two of three, any", 0x1, 0x2, 0x7, X_EV_ANY, XS_OK, 0x3, 0},
      {"all present, all", 0x5, 0x2, 0x7, X_EV_ALL, XS_OK, 0x7, 0},
      {"bits outside the mask stay", 0x9, 0, 0x1, X_EV_ANY, XS_OK, 0x1, 0x8},
  };
  for (const NoWaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    LayerTask t;
    // 99 is no expected value, so an output that the call failed to write shows up in the checks.
    XStatus rc = 99;
    UINT32 bits = 99, left = 99;
    t.fn = [&] {
      // The task posts to itself through t.id. Being more urgent than its creator it runs at once,
      // so this relies on XtCreate storing the handle before the new task starts.
      XevPost(t.id, c.post1);
      XevPost(t.id, c.post2);
      rc = XevWait(c.mask, c.mode, X_NO_WAIT, &bits);
      XevInquiry(t.id, &left);
    };
    ASSERT_EQ(startLayerTask(t, "EVT", 50), XS_OK);
    // The clock has not been stepped, so being done here proves that X_NO_WAIT did not block.
    ASSERT_TRUE(t.done);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(left, c.left);
  }
}

struct TimedCase {
  const char* what;
  UINT32 mask, mode;
  int timeout;
  struct Post {
    // Counted from the start of the wait. The loop begins at tick 1, so an entry with tick 0 is
    // never posted and marks an unused slot.
    unsigned tick;
    UINT32 bits;
  } posts[2];
  XStatus rc;
  UINT32 bits;
  unsigned returnTick;
};

// The task takes its own start and end times, so returnTick is the exact length of the wait. Under
// X_EV_ALL the posts at ticks 2 and 4 add up, and the wait ends at 4; with only the first one it
// runs to its time-out at 10.
TEST_F(KqsLayer, EventWaitOnTheClock) {
  const TimedCase cases[] = {
      {"any: first matching post wakes", 0x3, X_EV_ANY, 10, {{3, 0x2}, {0, 0}}, XS_OK, 0x2, 3},
      {"all: wakes on the post that completes", 0x3, X_EV_ALL, 10, {{2, 0x1}, {4, 0x2}}, XS_OK, 0x3, 4},
      {"all: half the mask times out", 0x3, X_EV_ALL, 10, {{2, 0x1}, {0, 0}}, XS_TIMEOUT, 0, 10},
      {"a bit outside the mask does not wake", 0x1, X_EV_ANY, 5, {{2, 0x4}, {0, 0}}, XS_TIMEOUT, 0, 5},
      {"no time-out waits for ever", 0x1, X_EV_ANY, X_WAIT_FOREVER, {{700, 0x1}, {0, 0}}, XS_OK, 0x1, 700},
  };
  for (const TimedCase& c : cases) {
    SCOPED_TRACE(c.what);
    LayerTask t;
    XStatus rc = 99;
    UINT32 bits = 99;
    ULONG start = 0, end = 0;
    t.fn = [&] {
      start = ticksNow();
      rc = XevWait(c.mask, c.mode, c.timeout, &bits);
      end = ticksNow();
    };
    ASSERT_EQ(startLayerTask(t, "EVT", 50), XS_OK);
    // The limit of 1000 ticks leaves room for the longest case, which wakes at tick 700, and still
    // ends the loop if the task never wakes.
    for (unsigned tick = 1; tick <= 1000 && !t.done; tick++) {
      sim::tickAdvance(1);
      for (const auto& p : c.posts) {
        if (p.tick == tick) {
          // The posts come from the test's own thread, which needs the simulated CPU to call into
          // the layer. The scope ends before the kernel is run, so that the woken task can go on.
          sim::CpuScope cpu;
          XevPost(t.id, p.bits);
        }
      }
      sim::runUntilIdle();
    }
    ASSERT_TRUE(t.done);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(end - start, c.returnTick);
  }
}

// A post that lands in the same tick as the wait's time-out satisfied the wait: the wait answers
// with the bits, and no stale wake-up shortens the next wait.
TEST_F(KqsLayer, PostAtTheTimeoutIsNotLostNorStale) {
  LayerTask t;
  XTMRID timer = nullptr;
  XStatus rc1 = 99, rc2 = 99;
  UINT32 bits1 = 0, bits2 = 99;
  ULONG waited2 = 0;
  std::atomic<bool> firstDone{false};
  bool staleToken = true;
  t.fn = [&] {
    ASSERT_EQ(XtmrCreate(0x1, nullptr, nullptr, &timer), XS_OK);
    rc1 = XevWait(0x1, X_EV_ANY, 5, &bits1);
    // Takes the token without waiting. Success would mean that the post had left a give behind
    // that the first wait did not use up.
    staleToken = semTake(kqvSelf()->evSem, NO_WAIT) == OK;
    firstDone = true;
    ULONG s = ticksNow();
    rc2 = XevWait(0x1, X_EV_ANY, 10, &bits2);
    waited2 = ticksNow() - s;
  };
  ASSERT_EQ(startLayerTask(t, "RACE", 50), XS_OK);
  {
    // Armed after the wait's time-out, for the same tick: the time-out fires first.
    sim::CpuScope cpu;
    // The task is already blocked in its first wait of 5 ticks and the clock has not moved, so 5
    // ticks here end on the same tick.
    ASSERT_EQ(XtmrStart(timer, 5, 0), XS_OK);
  }
  sim::tickAdvance(5);
  ASSERT_TRUE(firstDone);
  EXPECT_EQ(rc1, XS_OK);
  EXPECT_EQ(bits1, 0x1u);
  EXPECT_FALSE(staleToken) << "the post's wake-up was left on the semaphore";
  // Nine of the ten ticks must not end the second wait, and the tenth must. A stale wake-up would
  // show as an early return.
  sim::tickAdvance(9);
  EXPECT_FALSE(t.done) << "the second wait runs its full time-out";
  sim::tickAdvance(1);
  ASSERT_TRUE(t.done);
  EXPECT_EQ(rc2, XS_TIMEOUT);
  EXPECT_EQ(bits2, 0u);
  EXPECT_EQ(waited2, 10u);
}

// ---- Queues ----------------------------------------------------------------------------------

TEST_F(KqsLayer, QueueOrderFullAndEmpty) {
  LayerTask t;
  t.fn = [&] {
    XqCreateParams p = {};
    kq_mcpy(p.name, "TSTQ");
    p.count = 3;
    // The queue posts event 0x10 to this same task when a message arrives, so one task can check
    // both the queue and its events.
    p.task = t.id;
    p.events = 0x10;
    p.flags = 1;
    XQID q = nullptr;
    ASSERT_EQ(XqCreate(&p, &q), XS_OK);
    // The queue carries pointers and the contents are never read. The distinct addresses are
    // enough to check the order.
    int msgs[4] = {};
    for (int i = 0; i < 3; i++) EXPECT_EQ(XqPost(q, &msgs[i]), XS_OK);
    UINT32 bits = 0;
    XevInquiry(t.id, &bits);
    EXPECT_EQ(bits, 0x10u);
    // Cleared so that an event wrongly posted by the refused fourth message would be visible.
    XevClear(t.id, 0x10);
    EXPECT_EQ(XqPost(q, &msgs[3]), XS_Q_FULL);
    XevInquiry(t.id, &bits);
    EXPECT_EQ(bits, 0u) << "a refused message posts no events";
    UINT32 count = 0;
    EXPECT_EQ(XqInquiry(q, &count), XS_OK);
    EXPECT_EQ(count, 3u);
    for (int i = 0; i < 3; i++) {
      void* m = nullptr;
      EXPECT_EQ(XqWait(q, X_NO_WAIT, &m), XS_OK);
      EXPECT_EQ(m, &msgs[i]) << "first in, first out";
    }
    // Set to a real address first, so that the null seen after the failed wait must have come from
    // XqWait.
    void* m = &msgs[0];
    EXPECT_EQ(XqWait(q, X_NO_WAIT, &m), XS_Q_EMPTY);
    EXPECT_EQ(m, nullptr);
    ULONG s = ticksNow();
    EXPECT_EQ(XqWait(q, 7, &m), XS_TIMEOUT);
    EXPECT_EQ(ticksNow() - s, 7u);
    XQID found = nullptr;
    EXPECT_EQ(XqIdentify("TSTQ", &found), XS_OK);
    EXPECT_EQ(found, q);
    EXPECT_EQ(XqDelete(q), XS_OK);
    EXPECT_EQ(XqIdentify("TSTQ", &found), XS_NAME_NOT_FOUND);
  };
  ASSERT_EQ(startLayerTask(t, "QTST", 50), XS_OK);
  // The 7-tick wait on the empty queue needs a moving clock, so the task is not done when
  // startLayerTask returns.
  ASSERT_TRUE(tickUntil(t.done));
}

// ---- Capacities and names --------------------------------------------------------------------

void idleEntry(void*) {}

TEST_F(KqsLayer, TaskAndQueueTablesRunOut) {
  sim::runInTask([] {
    // The trace task and its queue hold one block each.
    XtCreateParams tp = {};
    tp.priority = 200;
    tp.stackSize = 4096;
    std::vector<XTID> tasks;
    for (int i = 2; i <= 30; i++) {
      snprintf(tp.name, sizeof(tp.name), "T%02d", i % 100);
      XTID t = nullptr;
      ASSERT_EQ(XtCreate(&tp, idleEntry, nullptr, &t), XS_OK) << "create " << i;
      tasks.push_back(t);
    }
    XTID t = nullptr;
    EXPECT_EQ(XtCreate(&tp, idleEntry, nullptr, &t), XS_NO_TCB) << "the 31st";
    EXPECT_EQ(t, nullptr);
    // The most recently freed block is the next one handed out.
    XTID freed = tasks[10];
    EXPECT_EQ(XtDelete(freed), XS_OK);
    EXPECT_EQ(XtCreate(&tp, idleEntry, nullptr, &t), XS_OK);
    EXPECT_EQ(t, freed);

    XqCreateParams qp = {};
    qp.count = 2;
    for (int i = 2; i <= 70; i++) {
      snprintf(qp.name, sizeof(qp.name), "Q%02d", i % 100);
      XQID q = nullptr;
      ASSERT_EQ(XqCreate(&qp, &q), XS_OK) << "create " << i;
    }
    XQID q = nullptr;
    EXPECT_EQ(XqCreate(&qp, &q), XS_NO_QCB) << "the 71st";
  });
}

// Names are cut to four characters both when stored and when looked up, so "LONGNAME" finds
// "LONG". A shorter name has to match in full: "LON" is not accepted as a prefix.
TEST_F(KqsLayer, TaskNameCutToFourCharacters) {
  LayerTask t;
  XTID self = nullptr;
  t.fn = [&] {
    self = kqvSelf();
    UINT32 bits;
    // No one posts this event, so the task and its block still exist when the test looks them up
    // from outside.
    XevWait(0x1, X_EV_ANY, X_WAIT_FOREVER, &bits);  // stays alive to be looked at
  };
  XtCreateParams p = {};
  kq_mcpy(p.name, "LONGNAME");
  EXPECT_STREQ(p.name, "LONG");
  ASSERT_EQ(startLayerTask(t, "LONGNAME", 50), XS_OK);
  EXPECT_EQ(self, t.id) << "the task runs with its block linked";
  EXPECT_STREQ(taskName(t.id->osTid), "tKQV_LONG");
  XTID found = nullptr;
  EXPECT_EQ(XtIdentify("LONGNAME", &found), XS_OK);
  EXPECT_EQ(found, t.id);
  EXPECT_EQ(XtIdentify("LON", &found), XS_NAME_NOT_FOUND);
  EXPECT_EQ(kqvTaskVx2Kqs(t.id->osTid), t.id);
  EXPECT_EQ(kqvTaskVx2Kqs(taskNameToId("tLogTask")), nullptr) << "not a layer task";
}

// ---- Timers ----------------------------------------------------------------------------------

struct TimerCase {
  const char* what;
  bool start;
  UINT32 ticks, reload;
  // Ticks to step before looking. posts is the number of messages in the queue by then.
  unsigned advance;
  UINT32 state;  // before the abort
  unsigned posts;
  XStatus abortRc;
};

// In the periodic case a timer of 5 with reload 5 fires at ticks 5, 10, 15 and 20 within the 22
// stepped, which gives 4 messages and a timer that is still running. Aborting makes any timer
// IDLE, so the second abort answers XS_TMR_NOT_STARTED in every case.
TEST_F(KqsLayer, QueueTimerStatesAndAbort) {
  const TimerCase cases[] = {
      {"never started", false, 0, 0, 20, X_TMR_IDLE, 0, XS_TMR_NOT_STARTED},
      {"one shot, reload 0", true, 5, 0, 20, X_TMR_EXPIRED, 1, XS_TMR_EXPIRED},
      {"one shot, reload -1", true, 5, 0xFFFFFFFFu, 20, X_TMR_EXPIRED, 1, XS_TMR_EXPIRED},
      {"stopped before it fires", true, 50, 0, 20, X_TMR_RUNNING, 0, XS_OK},
      {"periodic", true, 5, 5, 22, X_TMR_RUNNING, 4, XS_OK},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.what);
    XQID q = nullptr;
    XTMRID tmr = nullptr;
    int msg = 0;
    {
      // The scope closes before the clock is stepped, and a new one is opened for the checks.
      sim::CpuScope cpu;
      XqCreateParams qp = {};
      kq_mcpy(qp.name, "TMRQ");
      // Room for more than the 4 messages of the busiest case, so a full queue cannot hide an
      // expiry.
      qp.count = 10;
      ASSERT_EQ(XqCreate(&qp, &q), XS_OK);
      ASSERT_EQ(XtmrCreate(0, q, &msg, &tmr), XS_OK);
      if (c.start) {
        ASSERT_EQ(XtmrStart(tmr, c.ticks, c.reload), XS_OK);
      }
    }
    sim::tickAdvance(c.advance);
    sim::CpuScope cpu;
    UINT32 state = 0, count = 0;
    EXPECT_EQ(XtmrInquiry(tmr, &state), XS_OK);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(XqInquiry(q, &count), XS_OK);
    EXPECT_EQ(count, c.posts);
    EXPECT_EQ(XtmrAbort(tmr), c.abortRc);
    EXPECT_EQ(XtmrInquiry(tmr, &state), XS_OK);
    EXPECT_EQ(state, static_cast<UINT32>(X_TMR_IDLE));
    EXPECT_EQ(XtmrAbort(tmr), XS_TMR_NOT_STARTED);
    // The timer goes first, because its block still holds a pointer to the queue.
    EXPECT_EQ(XtmrDelete(tmr), XS_OK);
    EXPECT_EQ(XqDelete(q), XS_OK);
  }
}

TEST_F(KqsLayer, EventTimerWakesItsCreator) {
  LayerTask t;
  XStatus rc = 99;
  UINT32 bits = 0;
  ULONG waited = 0;
  t.fn = [&] {
    XTMRID tmr = nullptr;
    // An event timer posts to the task that creates it, so it has to be created inside the layer
    // task. The queue timers above need no layer task.
    ASSERT_EQ(XtmrCreate(0x8, nullptr, nullptr, &tmr), XS_OK);
    ASSERT_EQ(XtmrStart(tmr, 12, 0), XS_OK);
    // No tick passes between the start and this reading, so the wait lasts the timer's full 12
    // ticks.
    ULONG s = ticksNow();
    rc = XevWait(0x8, X_EV_ANY, X_WAIT_FOREVER, &bits);
    waited = ticksNow() - s;
  };
  ASSERT_EQ(startLayerTask(t, "ETMR", 50), XS_OK);
  ASSERT_TRUE(tickUntil(t.done));
  EXPECT_EQ(rc, XS_OK);
  EXPECT_EQ(bits, 0x8u);
  EXPECT_EQ(waited, 12u);
}

// ---- Segments and partitions -----------------------------------------------------------------

alignas(8) char g_store[4096];

// The owner task sets up one partition only it may use and one open to all, and then ends. The
// checks run in another task, which is therefore refused by the first partition.
TEST_F(KqsLayer, SegmentAndPartitionResults) {
  LayerTask owner;
  XPID owned = nullptr, shared = nullptr;
  XSEGID seg = nullptr;
  owner.fn = [&] {
    ASSERT_EQ(XsegCreate("TSEG", g_store, sizeof(g_store), &seg), XS_OK);
    ASSERT_EQ(XpCreate("OWND", 2, 16, seg, X_PART_OWNED, nullptr, &owned), XS_OK);
    ASSERT_EQ(XpCreate("SHRD", 2, 5, seg, X_PART_ANY_TASK, nullptr, &shared), XS_OK);
    void* d = nullptr;
    EXPECT_EQ(XpBalloc(owned, &d), XS_OK) << "the owner allocates";
    EXPECT_EQ(XpBfree(owned, d), XS_OK);
  };
  ASSERT_EQ(startLayerTask(owner, "OWNR", 50), XS_OK);
  ASSERT_TRUE(owner.done);

  sim::runInTask([&] {
    XSEGID other = nullptr;
    EXPECT_EQ(XsegCreate("TSEG", g_store, 16, &other), XS_SEG_NAME_USED);
    void* d = nullptr;
    EXPECT_EQ(XpBalloc(owned, &d), XS_NOT_OWNER);
    EXPECT_EQ(d, nullptr);

    UINT32 size = 0, freeCount = 0;
    EXPECT_EQ(XpSizeInquiry(shared, &size), XS_OK);
    EXPECT_EQ(size, 8u) << "sizes are raised to a multiple of 8";
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(XpBalloc(shared, &a), XS_OK);
    EXPECT_EQ(XpBalloc(shared, &b), XS_OK);
    // Size 5 is raised to 8, and 8 more bytes per buffer give a distance of 16.
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 16) << "buffers sit size + 8 apart";
    EXPECT_EQ(XpBalloc(shared, &d), XS_NO_BUF);
    EXPECT_EQ(XpInquiry(shared, &freeCount), XS_OK);
    EXPECT_EQ(freeCount, 0u);
    // This address and the one past the last buffer are whole steps of 16 away, so only a range
    // check can refuse them. The address inside the buffer is in range but off the 16-byte step.
    EXPECT_EQ(XpBfree(shared, static_cast<char*>(a) - 16), XS_BAD_BUF) << "below the first buffer";
    EXPECT_EQ(XpBfree(shared, static_cast<char*>(a) + 4), XS_BAD_BUF) << "inside a buffer";
    EXPECT_EQ(XpBfree(shared, static_cast<char*>(b) + 16), XS_BAD_BUF) << "past the last buffer";
    EXPECT_EQ(XpBfree(shared, a), XS_OK);
    EXPECT_EQ(XpBalloc(shared, &d), XS_OK);
    EXPECT_EQ(d, a) << "a freed buffer is the next one handed out";

    XPID p = nullptr;
    // 1000 buffers of 64 + 8 bytes need 72000 bytes, and the segment has 4096.
    EXPECT_EQ(XpCreate("HUGE", 1000, 64, seg, 0, nullptr, &p), XS_NO_BUF) << "no room in the segment";
    EXPECT_EQ(XpIdentify("SHRD", seg, &p), XS_OK);
    EXPECT_EQ(p, shared);
    char name[5] = {};
    EXPECT_EQ(XpgetName(seg, shared, name), XS_OK);
    EXPECT_STREQ(name, "SHRD");
    EXPECT_EQ(XpgetName(seg, shared, nullptr), XS_NO_RESULT_BUF);
    XSEGID dgsg = nullptr;
    ASSERT_EQ(XsegIdentify("DGSG", &dgsg), XS_OK);
    // The partition exists but was created in TSEG, so naming another valid segment is refused.
    EXPECT_EQ(XpgetName(dgsg, shared, name), XS_PART_NOT_IN_SEG);
    // A readable address that is not a segment block is refused as a handle.
    EXPECT_EQ(XseggetName(reinterpret_cast<XSEGID>(g_store), name), XS_INVALID_SEG);

    // "DGSG" and "TSEG" hold two of the 16 blocks.
    for (int i = 3; i <= 16; i++) {
      char n[5];
      snprintf(n, sizeof(n), "S%02d", i);
      EXPECT_EQ(XsegCreate(n, g_store, 16, &other), XS_OK);
    }
    EXPECT_EQ(XsegCreate("FULL", g_store, 16, &other), XS_NO_SEG);
  });
}

// ---- The fatal path --------------------------------------------------------------------------

struct FatalCase {
  const char* what;
  std::function<void(char* buf)> damage;  // what the task does to the buffer before freeing it
  XStatus code;                            // what the resumed free answers
};

// The free finds the damage and suspends the task inside the call. Once resumed, the call returns
// the code to its caller. Each case creates its own partition, so damage from one does not reach
// the next.
TEST_F(KqsLayer, DamagedBuffersSuspendTheTask) {
  XSEGID seg = nullptr;
  XPID part = nullptr;
  sim::runInTask([&] { ASSERT_EQ(XsegCreate("FSEG", g_store, sizeof(g_store), &seg), XS_OK); });
  const FatalCase cases[] = {
      {"freed twice", [&](char* buf) { XpBfree(part, buf); }, XS_BUF_FREED_TWICE},
      {"one byte past the data area", [](char* buf) { buf[24] = 0x55; }, XS_BUF_TAG_DAMAGED},
      {"its own tag overwritten", [](char* buf) { memset(buf - 8, 0xEE, 4); }, XS_BUF_TAG_DAMAGED},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::runInTask([&] { ASSERT_EQ(XpCreate("FPRT", 3, 24, seg, 0, nullptr, &part), XS_OK); });
    LayerTask t;
    XStatus rc = 99;
    t.fn = [&] {
      void* d = nullptr;
      ASSERT_EQ(XpBalloc(part, &d), XS_OK);
      c.damage(static_cast<char*>(d));
      rc = XpBfree(part, d);
    };
    std::string out = captureOutput([&] { ASSERT_EQ(startLayerTask(t, "FATL", 50), XS_OK); });
    EXPECT_NE(out.find("FATAL ERROR - TASK SUSPENDING (msg=XfatalError Called, FILE= LINE=0)"), std::string::npos)
        << out;
    EXPECT_TRUE(taskIsSuspended(t.id->osTid));
    // The task is stopped inside XpBfree and has not set rc yet. Resuming it is what lets the call
    // return.
    EXPECT_FALSE(t.done);
    taskResume(t.id->osTid);
    sim::runUntilIdle();
    EXPECT_TRUE(t.done);
    EXPECT_EQ(rc, c.code);
  }
}

TEST_F(KqsLayer, FatalChecksNameTheirSource) {
  LayerTask t;
  t.fn = [] { XtSleep(reinterpret_cast<XTID>(1), 0); };
  std::string out = captureOutput([&] { ASSERT_EQ(startLayerTask(t, "SLP", 50), XS_OK); });
  EXPECT_NE(out.find("FATAL ERROR - TASK SUSPENDING (msg=XtSleep for non current task, FILE=kqv_task.cpp LINE="),
            std::string::npos)
      << out;
  EXPECT_TRUE(taskIsSuspended(t.id->osTid));
}

std::atomic<int> g_shellRuns{0};
// Fails only on its first run, so one restart ends it normally and the count stops at 2. Without
// the condition each restart would fail again.
long fakeShell() {
  if (g_shellRuns++ == 0) XfatalError(XS_BUF_FREED_TWICE);
  return 0;
}

TEST_F(KqsLayer, FatalInTheShellRestartsIt) {
  g_shellRuns = 0;
  // Spawned directly under the name tShell and not through XtCreate. The same fatal call now
  // prints the shell message and starts the task again, where a layer task would be suspended.
  std::string out = captureOutput([] { taskSpawn("tShell", 60, 0, 0x10000, reinterpret_cast<FUNCPTR>(fakeShell)); });
  EXPECT_NE(out.find("FATAL ERROR - shell task (msg=XfatalError Called, FILE= LINE=0)"), std::string::npos) << out;
  EXPECT_EQ(g_shellRuns, 2);
}

}  // namespace
