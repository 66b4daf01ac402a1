// A fresh kernel on the manual clock and a fresh layer environment for every test, and helpers to
// run code in layer tasks while the test steps the clock.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "kqs.h"
#include "kqs_internal.h"
#include "simKernel.h"

// The tests' own system trace level.
void set_sys_spy_level(int level);
#include "taskLib.h"

namespace kqstest {

struct LayerTask {
  std::function<void()> fn;
  std::atomic<bool> done{false};
  XTID id = nullptr;
};

inline void layerTaskEntry(void* arg) {
  auto* t = static_cast<LayerTask*>(arg);
  t->fn();
  t->done = true;
}

// Creates a layer task that runs fn; it runs at once when it is more urgent than 100.
inline XStatus startLayerTask(LayerTask& t, const char* name, int priority) {
  XStatus rc = XS_OK;
  sim::runInTask([&] {
    XtCreateParams p = {};
    kq_mcpy(p.name, name);
    p.priority = static_cast<UINT8>(priority);
    p.stackSize = 0x10000;
    rc = XtCreate(&p, layerTaskEntry, &t, &t.id);
  });
  sim::runUntilIdle();
  return rc;
}

// Steps the clock one tick at a time until the flag is set (at most maxTicks).
inline bool tickUntil(const std::atomic<bool>& flag, unsigned maxTicks = 20000) {
  sim::runUntilIdle();
  for (unsigned i = 0; !flag && i < maxTicks; i++) sim::tickAdvance(1);
  return flag;
}

// Runs fn in a layer task and steps the clock until it returns (for code that delays).
inline void runTicking(const std::function<void()>& fn, int priority = 100) {
  LayerTask t;
  t.fn = fn;
  ASSERT_EQ(startLayerTask(t, "TICK", priority), XS_OK);
  ASSERT_TRUE(tickUntil(t.done));
}

inline ULONG ticksNow() {
  ULONG t = 0;
  XgetTicks(&t);
  return t;
}

// Sets the simulated real-time clock (UTC is the local zone in the tests).
inline void setClock(int h, int m, int s, int ms) {
  struct timespec ts = {};
  ts.tv_sec = 20000 * 86400L + h * 3600 + m * 60 + s;
  ts.tv_nsec = ms * 1000000L;
  clock_settime(CLOCK_REALTIME, &ts);
}

class KqsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    kqsSpyResetTable();
    kqsDbgResetCmdTable();
    set_sys_spy_level(SPY_LEVEL_OFF);
    sim::kernelStart({.manualClock = true});
    sim::runInTask([] { kqvCreate(); });
    sim::runUntilIdle();
  }
  void TearDown() override {
    sim::runInTask([] { kqvDeleteEnv(); });
    sim::kernelStop();
  }

  // Console output of what fn does, once every task has run.
  static std::string captureOutput(const std::function<void()>& fn) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    sim::runUntilIdle();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) n++;
  return n;
}

}  // namespace kqstest
