// The external watchdog: a line sampler on the hardware clock. Samples run at interrupt level.
#include "intLib.h"
#include "socExtWatchdog.h"
#include "socReset.h"
#include "tnetv1050.h"
#include "tnetv1050_timer.h"

namespace sim::soc {
namespace {

// A sample this much later than planned means the host stood still (a debugger, a loaded
// machine); the supervisor's time-out counts the target's time, so the window starts again.
constexpr int64_t kStallNs = 250000000;

struct ExtWatchdog {
  ExtWatchdogConfig config;
  bool armed = false;
  int level = 0;
  int64_t lastEdgeNs = 0;
  unsigned long edges = 0;
  unsigned long resets = 0;
  HwEvent sample;
};

ExtWatchdog& wdt() {
  static ExtWatchdog w;
  return w;
}

struct IntLockScope {
  int key = intLock();
  ~IntLockScope() { intUnlock(key); }
};

int64_t sampleNs(const ExtWatchdog& w) { return int64_t(w.config.sampleMs) * 1000000; }

void sampleLine(void* context, int64_t now) {
  auto* w = static_cast<ExtWatchdog*>(context);
  if (!w->armed) return;
  bool stalled = now - w->sample.dueNs > kStallNs;
  int level = gpioOutput(w->config.gpio);
  if (level != w->level) {
    w->level = level;
    w->edges++;
    w->lastEdgeNs = now;
  } else if (stalled) {
    w->lastEdgeNs = now;
  }
  if (now - w->lastEdgeNs > int64_t(w->config.timeoutMs) * 1000000) {
    // The board goes down; the supervisor holds it until power comes back.
    w->armed = false;
    w->resets++;
    boardReset(kExitBoardReset, "external watchdog: refresh line stopped");
    return;
  }
  hwSchedule(&w->sample, now + sampleNs(*w));
}

}  // namespace

void extWatchdogStart(const ExtWatchdogConfig& config) {
  IntLockScope lock;
  ExtWatchdog& w = wdt();
  hwCancel(&w.sample);
  w.config = config;
  if (w.config.sampleMs <= 0) w.config.sampleMs = 10;
  w.armed = true;
  w.level = gpioOutput(w.config.gpio);
  w.edges = 0;
  w.resets = 0;
  w.lastEdgeNs = hwNowNs();
  w.sample.fire = sampleLine;
  w.sample.context = &w;
  hwSchedule(&w.sample, w.lastEdgeNs + sampleNs(w));
}

void extWatchdogStop() {
  IntLockScope lock;
  wdt().armed = false;
  hwCancel(&wdt().sample);
}

bool extWatchdogArmed() {
  IntLockScope lock;
  return wdt().armed;
}

unsigned long extWatchdogEdges() {
  IntLockScope lock;
  return wdt().edges;
}

unsigned long extWatchdogResets() {
  IntLockScope lock;
  return wdt().resets;
}

}  // namespace sim::soc
