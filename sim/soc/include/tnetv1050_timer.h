// The SoC's 16-bit hardware timers and the board's hardware clock that times every device model.
//
// Timer registers (32-bit, from the timer's base):
//   +0x00 control   bit 0 go (counting), bit 1 auto-reload (0: one shot, go clears itself)
//   +0x04 prescale  divider - 1 (0-0xFFFF) of the timer's input clock
//   +0x08 load      counts - 1 (0-0xFFFF) of one period
//   +0x0C count     counts left in the running period (read only)
// The input clock is the chip's 25 MHz reference. A period ends with an interrupt on the timer's
// controller line (tnetv1050_intc.h); a change of prescale or load takes effect at the next start.
//
// The hardware clock is one kernel watchdog timer, re-armed at each expiry for the tick on which
// the next device event falls due. Its routine runs inside the kernel's tick, under intLock's
// lock, so on the manual clock every event fires in the tickAdvance step whose time reaches it,
// and with the real clock on the tick thread. Events are due to the nearest tick: a 10 ms timer
// fires every 5 ticks at 500 Hz and every 16.7 ms tick once or twice at 60 Hz (periods missed
// while the kernel's tick rate is coarser are caught up, up to kHwCatchUp per expiry).
#pragma once
#include <cstdint>

#include "vxWorks.h"

#define TNETV1050_TIMER1_BASE 0xA8610C00u
#define TNETV1050_TIMER2_BASE 0xA8610D00u
#define TNETV1050_TIMER_ONESHOT 0
#define TNETV1050_TIMER_AUTOLOAD 1

// Programs a stopped timer's period in microseconds. 0, or -1 for no such timer, a period of 0 or
// one longer than the timer can count.
int tnetv1050_timer_set_period(UINT32 base, int mode, UINT32 usec);
// 1 starts, 0 stops. 0, or -1 for no such timer.
int tnetv1050_timer_ctrl(UINT32 base, int start);

namespace sim::soc {

constexpr uint32_t kTimerInputHz = 25000000;
constexpr uint32_t kTimerWindow = 0x10;
constexpr int kHwTimers = 2;
constexpr int kHwCatchUp = 8;

// ---- The hardware clock ----

// A device event: fire(context, now) runs at interrupt level once its due time is reached. The
// record belongs to its model and must stay put while scheduled.
struct HwEvent {
  void (*fire)(void* context, int64_t nowNs) = nullptr;
  void* context = nullptr;
  int64_t dueNs = 0;
  bool scheduled = false;
};

// Device time: sim::monotonicNs().
int64_t hwNowNs();
// (Re)schedules an event; any context, tasks included.
void hwSchedule(HwEvent* event, int64_t dueNs);
void hwCancel(HwEvent* event);
// Deletes the clock's kernel timer and forgets every event. Call before sim::kernelStop (board
// power-off); the next hwSchedule creates the timer again.
void hwClockStop();

// ---- The timers ----

// Maps both timers on the bus, stopped and zero; false when a window overlaps.
bool timersMap();
void timersUnmap();
// Periods completed (interrupts raised, delivered or not) of timer 1 or 2 since it was mapped.
unsigned long timerPeriods(int timer);
bool timerRunning(int timer);
int64_t timerPeriodNs(int timer);

}  // namespace sim::soc
