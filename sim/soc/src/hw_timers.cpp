// The hardware clock (device events with due times, run earliest first from one kernel watchdog
// timer) and the two 16-bit timers on it. Everything here runs under intLock's lock: the clock's
// routine already holds it inside the kernel's tick, and task-side register accesses take it, so
// a timer is never reprogrammed halfway through its interrupt.
#include <algorithm>
#include <vector>

#include "intLib.h"
#include "simKernel.h"
#include "socBus.h"
#include "sysLib.h"
#include "tnetv1050_intc.h"
#include "tnetv1050_timer.h"
#include "wdLib.h"

namespace sim::soc {
namespace {

struct IntLockScope {
  int key = intLock();
  ~IntLockScope() { intUnlock(key); }
};

// ---- The hardware clock ----

struct HwClock {
  WDOG_ID wd = nullptr;
  std::vector<HwEvent*> events;
  bool inExpiry = false;
};

HwClock& hwClock() {
  static HwClock c;
  return c;
}

int64_t tickNs() {
  int rate = sysClkRateGet();
  return 1000000000LL / std::max(1, rate);
}

long hwExpiry(long);

void rearm() {
  HwClock& c = hwClock();
  if (c.events.empty()) {
    if (c.wd) wdCancel(c.wd);
    return;
  }
  int64_t due = (*std::min_element(c.events.begin(), c.events.end(),
                                   [](HwEvent* a, HwEvent* b) { return a->dueNs < b->dueNs; }))
                    ->dueNs;
  int64_t tick = tickNs();
  int64_t remaining = due - hwNowNs();
  // Nearest tick: the manual clock's nanoseconds per tick are truncated (16666666 at 60 Hz), so a
  // strict comparison would slip a whole tick now and then.
  int64_t ticks = remaining <= tick / 2 ? 1 : (remaining + tick / 2) / tick;
  if (!c.wd) c.wd = wdCreate();
  wdStart(c.wd, static_cast<int>(std::min<int64_t>(ticks, 0x7FFFFFFF)), reinterpret_cast<FUNCPTR>(hwExpiry), 0);
}

void unlink(HwEvent* e) {
  auto& ev = hwClock().events;
  ev.erase(std::remove(ev.begin(), ev.end(), e), ev.end());
  e->scheduled = false;
}

long hwExpiry(long) {
  IntLockScope lock;
  HwClock& c = hwClock();
  c.inExpiry = true;
  int64_t now = hwNowNs();
  int64_t slack = tickNs() / 2;
  for (int guard = 0; guard < 10000; ++guard) {
    HwEvent* next = nullptr;
    for (HwEvent* e : c.events)
      if (e->dueNs <= now + slack && (!next || e->dueNs < next->dueNs)) next = e;
    if (!next) break;
    unlink(next);
    next->fire(next->context, now);
  }
  c.inExpiry = false;
  rearm();
  return 0;
}

// ---- The timers ----

enum : uint32_t {
  kCtrl = 0x00,
  kPrescale = 0x04,
  kLoad = 0x08,
  kCount = 0x0C,
};
enum : uint32_t { kCtrlGo = 0x1, kCtrlAutoload = 0x2 };

struct HwTimer {
  uint32_t base;
  int line;
  uint32_t ctrl = 0;
  uint32_t prescale = 0;
  uint32_t load = 0;
  int64_t periodNs = 0;
  unsigned long periods = 0;
  HwEvent event;
};

HwTimer timers[kHwTimers] = {{TNETV1050_TIMER1_BASE, TNETV1050_INT_TIMER1}, {TNETV1050_TIMER2_BASE, TNETV1050_INT_TIMER2}};

HwTimer* timerAt(uint32_t base) {
  for (HwTimer& t : timers)
    if (t.base == base) return &t;
  return nullptr;
}

void timerFire(void* context, int64_t now) {
  auto* t = static_cast<HwTimer*>(context);
  t->periods++;
  if (t->ctrl & kCtrlAutoload) {
    int64_t due = t->event.dueNs;
    int64_t behind = t->periodNs > 0 ? (now - due) / t->periodNs : 0;
    // A stalled host clock: the lost periods are gone, as a pending bit that was never served.
    if (behind >= kHwCatchUp) due += behind * t->periodNs;
    hwSchedule(&t->event, due + t->periodNs);
  } else {
    t->ctrl &= ~kCtrlGo;
  }
  // After the reschedule, so that a routine that stops its timer has the last word.
  intRaise(t->line);
}

void timerStart(HwTimer* t) {
  t->periodNs = int64_t(t->load + 1) * (t->prescale + 1) * 1000000000LL / kTimerInputHz;
  hwSchedule(&t->event, hwNowNs() + t->periodNs);
}

uint32_t timerRead(void* model, uint32_t offset, int width) {
  auto* t = static_cast<HwTimer*>(model);
  IntLockScope lock;
  uint32_t v = 0;
  switch (offset & ~3u) {
    case kCtrl: v = t->ctrl; break;
    case kPrescale: v = t->prescale; break;
    case kLoad: v = t->load; break;
    case kCount:
      if (t->event.scheduled) {
        int64_t left = std::max<int64_t>(0, t->event.dueNs - hwNowNs());
        v = static_cast<uint32_t>(left * kTimerInputHz / 1000000000LL / (t->prescale + 1));
      }
      break;
    default: break;
  }
  if (width == 4) return v;
  unsigned shift = width == 2 ? 16 - 8 * (offset & 2) : 24 - 8 * (offset & 3);
  return (v >> shift) & (width == 2 ? 0xFFFFu : 0xFFu);
}

void timerWrite(void* model, uint32_t offset, uint32_t value, int width) {
  auto* t = static_cast<HwTimer*>(model);
  if (width != 4) return;  // the timer decodes whole words only
  IntLockScope lock;
  switch (offset) {
    case kCtrl: {
      bool was = t->ctrl & kCtrlGo;
      t->ctrl = value & (kCtrlGo | kCtrlAutoload);
      bool go = t->ctrl & kCtrlGo;
      if (go && !was) timerStart(t);
      if (!go && was) hwCancel(&t->event);
      break;
    }
    case kPrescale: t->prescale = value & 0xFFFF; break;
    case kLoad: t->load = value & 0xFFFF; break;
    default: break;
  }
}

int timerIndex(int timer) { return timer >= 1 && timer <= kHwTimers ? timer - 1 : -1; }

}  // namespace

int64_t hwNowNs() { return sim::monotonicNs(); }

void hwSchedule(HwEvent* event, int64_t dueNs) {
  IntLockScope lock;
  HwClock& c = hwClock();
  event->dueNs = dueNs;
  if (!event->scheduled) {
    c.events.push_back(event);
    event->scheduled = true;
  }
  if (!c.inExpiry) rearm();
}

void hwCancel(HwEvent* event) {
  IntLockScope lock;
  if (event->scheduled) unlink(event);
}

void hwClockStop() {
  IntLockScope lock;
  HwClock& c = hwClock();
  for (HwEvent* e : c.events) e->scheduled = false;
  c.events.clear();
  if (c.wd) wdDelete(c.wd);
  c.wd = nullptr;
}

bool timersMap() {
  bool ok = true;
  for (HwTimer& t : timers) {
    {
      IntLockScope lock;
      hwCancel(&t.event);
      t.ctrl = t.prescale = t.load = 0;
      t.periodNs = 0;
      t.periods = 0;
      t.event.fire = timerFire;
      t.event.context = &t;
    }
    ok = busMap({t.base == TNETV1050_TIMER1_BASE ? "timer1" : "timer2", t.base, kTimerWindow, &t, timerRead, timerWrite,
                 nullptr}) &&
         ok;
  }
  if (!ok) timersUnmap();
  return ok;
}

void timersUnmap() {
  for (HwTimer& t : timers) {
    busUnmap(&t);
    IntLockScope lock;
    hwCancel(&t.event);
    t.ctrl &= ~kCtrlGo;
  }
}

unsigned long timerPeriods(int timer) {
  int i = timerIndex(timer);
  IntLockScope lock;
  return i < 0 ? 0 : timers[i].periods;
}

bool timerRunning(int timer) {
  int i = timerIndex(timer);
  IntLockScope lock;
  return i >= 0 && (timers[i].ctrl & kCtrlGo);
}

int64_t timerPeriodNs(int timer) {
  int i = timerIndex(timer);
  IntLockScope lock;
  return i < 0 ? 0 : timers[i].periodNs;
}

}  // namespace sim::soc

// ---- The chip's timer calls ----

namespace {

constexpr uint32_t kMaxCount = 0x10000;

}  // namespace

int tnetv1050_timer_set_period(UINT32 base, int mode, UINT32 usec) {
  if (!sim::soc::timerAt(base) || usec == 0) return -1;
  uint64_t counts = uint64_t(usec) * (sim::soc::kTimerInputHz / 1000000);
  uint64_t divider = (counts + kMaxCount - 1) / kMaxCount;
  if (divider > kMaxCount) return -1;
  // The smallest divider that divides the period exactly keeps the timer free of drift.
  for (uint64_t d = divider; d <= std::min<uint64_t>(kMaxCount, divider * 64); ++d) {
    if (counts % d == 0) {
      divider = d;
      break;
    }
  }
  uint64_t load = (counts + divider / 2) / divider;
  if (load == 0) load = 1;
  busWrite32(base + sim::soc::kCtrl, mode == TNETV1050_TIMER_AUTOLOAD ? uint32_t{sim::soc::kCtrlAutoload} : 0u);
  busWrite32(base + sim::soc::kPrescale, static_cast<uint32_t>(divider - 1));
  busWrite32(base + sim::soc::kLoad, static_cast<uint32_t>(load - 1));
  return 0;
}

int tnetv1050_timer_ctrl(UINT32 base, int start) {
  if (!sim::soc::timerAt(base)) return -1;
  uint32_t ctrl = busRead32(base + sim::soc::kCtrl);
  busWrite32(base + sim::soc::kCtrl, start ? ctrl | sim::soc::kCtrlGo : ctrl & ~sim::soc::kCtrlGo);
  return 0;
}
