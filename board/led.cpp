// The lamp task "LED" and the lamp maps: steady, flickering and ringing lamps on GPIO lines, and
// the direct key-lamp calls used before the task runs.
#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "board.h"
#include "dsptone_api.h"
#include "kqs.h"
#include "kqs_ring.h"
#include "led_api.h"
#include "logLib.h"
#include "shellFunc.h"
#include "tnetv1050_bus.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tnetv1050.h"

// State of the lamp task: its queue, the flicker slots and the one ring cadence. Other tasks ask
// for a lamp through led_report_message, which posts a message; led_task takes it out and
// led_handle_message acts on it. The timers post to the same queue, so flicker and ring steps are
// handled in line with the requests and need no lock. led_task_init must come first, since without
// a queue requests are refused.
LedMcb led_mcb;

namespace {

static_assert(LED_MSG_RING == LED_QUEUE_LIMIT, "a sender is refused when the queue holds the whole ring");
MsgRing<LedMessage, LED_MSG_RING> led_msg;

constexpr int kNoLine = -1;

// Bit 0 of a colour pulls the first line low and bit 1 the second. A lamp with kNoLine has one
// line, so colours 1 and 3 light it and colour 2 leaves it dark.
struct LampLines {
  UINT32 lamp;
  int first;
  int second;
};

// The phone's wiring; the lines are active low.
constexpr LampLines kWiring8630B[] = {
    {0, 3, 2},   {1, 5, 4},   {2, 7, 6},         {3, 41, 40},       {4, 43, 42},       {5, 45, 44},
    {6, 47, 46}, {38, 48, kNoLine}, {39, 49, kNoLine}, {40, 50, kNoLine}, {94, 32, 33}, {95, 32, 33},
};

// 8650C: lamps on GPIO pairs, after the raise of small ids on board type 0.
constexpr LampLines kWiring8650C[] = {
    {7, 35, 34},  {8, 37, 36},  {9, 39, 38},  {14, 3, 2},         {15, 5, 4},         {16, 7, 6},
    {17, 41, 40}, {18, 43, 42}, {19, 45, 44}, {20, 47, 46},       {38, 50, kNoLine},  {39, 48, kNoLine},
    {40, 49, kNoLine}, {94, 32, 33}, {95, 32, 33},
};

constexpr LampLines kWiring8640A[] = {
    {38, 4, kNoLine}, {39, 5, kNoLine}, {40, 3, kNoLine}, {94, 6, 7}, {95, 6, 7},
};

constexpr UINT32 kEpldBase = 0xBE000000;

// Toggle interval of a flicker: the tick rate divided by this, per period code.
constexpr int kFlickerDivisor[] = {1, 1, 2, 4, 8, 16, 1};

UINT16 spyKey() { return main_mcb.led_spy_key; }

// Levels of a colour: 0 both high, 1 first low, 2 second low, 3 both low; others dark.
void driveLines(int first, int second, UINT8 colour) {
  if (colour > LED_COLOUR_MAX) colour = 0;
  if (first != kNoLine) tnetv1050_gpio_out(first, (colour & 1) ? 0 : 1);
  if (second != kNoLine) tnetv1050_gpio_out(second, (colour & 2) ? 0 : 1);
}

// Null means that this model has no such lamp; the callers then drive nothing.
template <size_t N>
const LampLines* findLamp(const LampLines (&table)[N], UINT32 lamp) {
  for (const LampLines& l : table)
    if (l.lamp == lamp) return &l;
  return nullptr;
}

// Rounds down, but keeps a non-zero time at one tick or more: at 100 ticks a second 400 ms gives
// 40, and 5 ms gives 1 instead of 0. The 64-bit product cannot overflow.
UINT32 msToTicks(UINT32 ms) {
  if (ms == 0) return 0;
  UINT32 ticks = static_cast<UINT32>(static_cast<uint64_t>(ms) * sysClkRateGet() / 1000);
  return ticks ? ticks : 1;
}

// Frees the slot as well as stopping its timer: a tick already in the queue then finds no running
// slot for the lamp and is dropped.
void stopFlicker(UINT32 lamp) {
  int s = led_search_running_timer(lamp);
  if (s == LED_TIMER_SLOTS) return;
  led_mcb.slot[s].running = 0;
  ledtimer_abort(led_mcb.slot[s].timer);
}

// Clearing active makes onRingTick ignore a tick that was queued before the abort. The lamp keeps
// its last level, so the caller sets it.
void stopRing() {
  led_mcb.ringled_timer_msg.active = 0;
  ledtimer_abort(led_mcb.ringled_tmrid);
}

// The ring's steps from a cadence row: on 1, off 1, ..., on n, off n. Parts of 0 ms are left out
// and neighbours of the same state joined, so no step ever runs the timer for nothing.
void buildRingSteps(RingLedTimerMsg& r, const UINT16* row) {
  r.steps = 0;
  r.step_lit = 0;
  // A row holds the number of pairs, four on times, then four off times. Four pairs make at most
  // eight steps, which just fit the eight bits of step_lit.
  const int pairs = row[0] < 4 ? row[0] : 4;
  for (int p = 0; p < pairs; p++) {
    for (int lit = 1; lit >= 0; lit--) {
      UINT16 ms = lit ? row[1 + p] : row[5 + p];
      if (ms == 0) continue;
      const int last = r.steps - 1;
      // On 400, off 0, on 200 becomes one lit step of 600 ms. The sum stops at 65535, the most a
      // step can hold.
      if (last >= 0 && ((r.step_lit >> last) & 1) == lit) {
        UINT32 sum = UINT32(r.step_ms[last]) + ms;
        r.step_ms[last] = sum > 0xFFFF ? 0xFFFF : static_cast<UINT16>(sum);
        continue;
      }
      r.step_ms[r.steps] = ms;
      if (lit) r.step_lit |= static_cast<UINT8>(1u << r.steps);
      r.steps++;
    }
  }
}

bool stepLit(const RingLedTimerMsg& r, int step) { return (r.step_lit >> step) & 1; }

// Even counts are dark and odd counts lit, so a flicker starts by switching the lamp off. The
// search by lamp drops ticks of a flicker that has ended.
void onFlickerTick(LedMessage* msg) {
  int s = led_search_running_timer(msg->lamp);
  if (s == LED_TIMER_SLOTS) return;
  LedTimerSlot& slot = led_mcb.slot[s];
  led_control(slot.lamp, (slot.count & 1) ? slot.msg.value : 0);
  slot.count++;
}

void onFlicker(LedMessage* msg) {
  // Ends an earlier flicker of this lamp first, so a lamp never holds two slots and the search by
  // lamp stays unambiguous.
  stopFlicker(msg->lamp);
  int s = led_search_empty_timer();
  // With every slot in use the request is dropped and the lamp stays as it is.
  if (s == LED_TIMER_SLOTS) {
    std::printf("Full run timer\n");
    return;
  }
  LedTimerSlot& slot = led_mcb.slot[s];
  slot.lamp = static_cast<UINT16>(msg->lamp);
  slot.msg.event = LED_ONOFF_TIMER;
  slot.msg.lamp = msg->lamp;
  slot.msg.value = msg->value;
  slot.count = 0;
  slot.running = 1;
  // Codes from 7 up count as 0. At 100 ticks a second code 3 divides by 4: a toggle each 25 ticks,
  // so dark and lit together take half a second.
  const int code = msg->period < 7 ? msg->period : 0;
  UINT32 interval = static_cast<UINT32>(sysClkRateGet() / kFlickerDivisor[code]);
  if (interval == 0) interval = 1;
  // The first toggle is the one "at once"; the timer does the rest on whole intervals.
  onFlickerTick(&slot.msg);
  XtmrStart(slot.timer, interval, interval);
}

static_assert(LED_CADENCE_ROWS == TONE_CADENCE_ROWS, "the lamp task reads every cadence row");

void onRing(LedMessage* msg) {
  DspChannelRecord& ch = main_mcb.dsp_channel[0];
  if (ch.ring_cadence >= LED_CADENCE_ROWS) {
    Xspy(spyKey(), SPY_LEVEL_MINOR, "[LED]: RING CADENCE VALUE is incorrect!!(%d)", ch.ring_cadence);
    ch.ring_cadence = 0;
  }
  RingLedTimerMsg& r = led_mcb.ringled_timer_msg;
  stopRing();
  r.head.value = msg->value;
  buildRingSteps(r, def_ring_cadence_table[ch.ring_cadence]);
  if (r.steps < 2) {
    // No cadence to follow: the ring lamp shows the ring steady.
    led_control(LED_RING_LAMP, r.steps == 1 && !stepLit(r, 0) ? 0 : r.head.value);
    return;
  }
  r.active = 1;
  led_control(LED_RING_LAMP, stepLit(r, 0) ? r.head.value : 0);
  ledtimer_start(led_mcb.ringled_tmrid, r.step_ms[0], 0);
  r.step = 1;
}

void onRingTick(LedMessage* msg) {
  RingLedTimerMsg& r = led_mcb.ringled_timer_msg;
  if (msg != &r.head || !r.active || r.steps < 2) return;  // a tick left over from an ended ring
  ledtimer_abort(led_mcb.ringled_tmrid);
  if (r.step >= r.steps) r.step = 0;
  led_control(LED_RING_LAMP, stepLit(r, r.step) ? r.head.value : 0);
  ledtimer_start(led_mcb.ringled_tmrid, r.step_ms[r.step], 0);
  // Wraps to step 0 after the last, so the cadence repeats until stopRing.
  r.step = static_cast<UINT8>((r.step + 1) % r.steps);
}

}  // namespace

// ---- Lamp maps ---------------------------------------------------------------------------------

void led_control(UINT32 lamp, UINT8 colour) { led_control_8630B(lamp, colour); }

void led_control_8630B(UINT32 lamp, UINT8 colour) {
  const LampLines* l = findLamp(kWiring8630B, lamp);
  if (l != nullptr) driveLines(l->first, l->second, colour);
}

void led_control_8650C(UINT32 lamp, UINT8 colour) {
  if (sysBoard_Type_Get() == 0 && lamp < 15) lamp += 7;
  if (lamp <= 6 || (lamp >= 10 && lamp <= 13)) {
    // Lamps 0 to 6 use registers 1 to 7, and lamps 10 to 13 follow on with registers 8 to 11.
    const int reg = lamp <= 6 ? static_cast<int>(lamp) + 1 : static_cast<int>(lamp) - 2;
    UINT16 value = 0;
    // The two top bits are active low, like the GPIO lines: both set is dark, and a colour above 2
    // leaves both clear.
    if (colour == 0) value = 0xC000;
    else if (colour == 1) value = 0x4000;
    else if (colour == 2) value = 0x8000;
    epld_light_led(reg, value);
    return;
  }
  const LampLines* l = findLamp(kWiring8650C, lamp);
  if (l == nullptr) return;
  // driveLines would turn a colour above its range dark; as 3 it lights both lines, matching what
  // the register lamps do.
  if (colour > 2) colour = 3;
  driveLines(l->first, l->second, colour);
}

void led_control_8640A(UINT32 lamp, UINT8 colour) {
  const LampLines* l = findLamp(kWiring8640A, lamp);
  if (l != nullptr) driveLines(l->first, l->second, colour);
}

int epld_light_led(int reg, int value) {
  // Registers lie 8 bytes apart and are written as 16 bits: register 3 is at 0xBE000018.
  busWrite16(kEpldBase + static_cast<UINT32>(reg) * 8, static_cast<UINT16>(value));
  return 0;
}

// ---- Direct calls --------------------------------------------------------------------------------

void led_gpio_init() {
  for (const LampLines& l : kWiring8630B) {
    for (int line : {l.first, l.second}) {
      if (line == kNoLine) continue;
      tnetv1050_gpio_init(line);
      tnetv1050_gpio_dir(line, TNETV1050_GPIO_OUTPUT);
      tnetv1050_gpio_out(line, 1);
    }
  }
}

// Drives the lines at once, without the queue. It does not stop a flicker or the ring, whose next
// step would overwrite the level.
void key_led_control(int key, int colour) {
  const UINT8 c = colour >= 1 && colour <= 3 ? static_cast<UINT8>(colour) : 0;
  if (key >= 1 && key <= 7)
    led_control_8630B(static_cast<UINT32>(key - 1), c);
  else if (key >= 64 && key <= 70)
    led_control_8630B(static_cast<UINT32>(key - 64), c);
  else if (key == 22)
    led_control_8630B(LED_RING_LAMP, c);
  else if (key == 23 || key == 48)
    led_control_8630B(40, c);
  else if (key == 24 || key == 49)
    led_control_8630B(39, c);
  else if (key == 25 || key == 50)
    led_control_8630B(38, c);
}

void key_led_all(int colour) {
  for (int key = 1; key <= 25; key++) key_led_control(key, colour);
}

// Goes through the queue, one message for each of 25 lamps. A value above 255 is capped first,
// because the cast would cut 256 to 0.
void key_led_all_modify(int value) {
  static constexpr UINT32 kExtra[] = {38, 39, 40, 94};
  auto one = [value](UINT32 lamp) {
    std::printf("key_led_all...................\n");
    if (value != 0)
      led_report_message(LED_ON_EVENT, lamp, static_cast<UINT8>(value > 0xFF ? 0xFF : value), 7);
    else
      led_report_message(LED_OFF_EVENT, lamp, 0, 7);
  };
  for (UINT32 lamp = 0; lamp <= 20; lamp++) one(lamp);
  for (UINT32 lamp : kExtra) one(lamp);
}

// ---- Timers --------------------------------------------------------------------------------------

void ledtimer_start(XTMRID timer, UINT32 first_ms, UINT32 reload_ticks) {
  // The two times have different units: the first delay is in milliseconds and is converted, the
  // reload is already in ticks.
  XtmrStart(timer, msToTicks(first_ms), reload_ticks);
}

void ledtimer_abort(XTMRID timer) { XtmrAbort(timer); }

int led_search_empty_timer() {
  // LED_TIMER_SLOTS is one past the last slot and means that none is free; check for it before
  // indexing.
  for (int i = 0; i < LED_TIMER_SLOTS; i++)
    if (!led_mcb.slot[i].running) return i;
  return LED_TIMER_SLOTS;
}

int led_search_running_timer(UINT32 lamp) {
  for (int i = 0; i < LED_TIMER_SLOTS; i++)
    if (led_mcb.slot[i].running && led_mcb.slot[i].lamp == lamp) return i;
  return LED_TIMER_SLOTS;
}

// ---- Senders -------------------------------------------------------------------------------------

int led_report_message(UINT8 event, UINT32 lamp, UINT8 value, UINT8 period) {
  if (lamp == LED_RING_LAMP) lamp = LED_RING_LAMP_MSG;
  // The task indexes its maps with these; out-of-range ones never get that far.
  if (lamp > LED_LAMP_MAX || value > LED_COLOUR_MAX) return 0;
  UINT32 count = 0;
  XStatus rc = XS_OK;
  LedMessage* msg = led_msg.take(led_mcb.queue, &rc, &count);
  if (msg == nullptr) {
    std::printf("[%s]Queue error(rc=%d, count=%d)\n", "led_report_message", static_cast<int>(rc),
                static_cast<int>(count));
    return 0;
  }
  msg->event = event;
  msg->lamp = lamp;
  msg->value = value;
  msg->period = period;
  if (XqPost(led_mcb.queue, msg) != XS_OK) {
    logMsg("[%s]XqPost Error!\n", reinterpret_cast<long>("led_report_message"));
    return 0;
  }
  return 1;
}

// ---- Task ----------------------------------------------------------------------------------------

int led_task_init() {
  XtCreateParams tp = {};
  kq_mcpy(tp.name, "LED");
  tp.priority = 80;
  tp.stackSize = 5000;
  // The task makes its timers on "LEDQ" first thing, so it may not run before the queue exists.
  taskLock();
  // The task is created before the queue, because the queue's parameters need the task's id.
  XStatus rc = XtCreate(&tp, led_task, nullptr, &led_mcb.task);
  if (rc != XS_OK) {
    // The failure path has to release the scheduler lock too, or no other task would run again.
    taskUnlock();
    std::printf("led Task: Failed. rc = %d\n", static_cast<int>(rc));
    return 0;
  }
  XqCreateParams qp = {};
  kq_mcpy(qp.name, "LEDQ");
  qp.count = 80;
  qp.task = led_mcb.task;
  qp.events = LED_QUEUE_EVENTS;
  qp.flags = 1;
  rc = XqCreate(&qp, &led_mcb.queue);
  taskUnlock();
  if (rc != XS_OK) {
    std::printf("LED Queue Task: Failed. rc = %d\n", static_cast<int>(rc));
    return 0;
  }
  return 1;
}

void led_task(void*) {
  for (LedTimerSlot& slot : led_mcb.slot) {
    slot.running = 0;
    slot.msg.event = LED_ONOFF_TIMER;
    // The timer is given the address of the slot's own message, so the slots must stay where they
    // are. onFlicker later fills in the lamp and colour.
    if (XtmrCreate(0, led_mcb.queue, &slot.msg, &slot.timer) != XS_OK) std::printf("LED Timer Init Failed.\n");
  }
  led_mcb.ringled_timer_msg.head.event = LED_RINGCADENCE_TIMER;
  led_mcb.ringled_timer_msg.head.lamp = LED_RING_LAMP;
  XStatus rc = XtmrCreate(0, led_mcb.queue, &led_mcb.ringled_timer_msg.head, &led_mcb.ringled_tmrid);
  if (rc != XS_OK) Xspy(spyKey(), SPY_LEVEL_MINOR, "RINGLED: Timer Failed. rc = %d", static_cast<int>(rc));
  UINT32 bits = 0;
  // Waits once for the first queue event; from then on led_event_handler blocks on the queue
  // itself and does not return.
  XevWait(LED_QUEUE_EVENTS, X_EV_ANY, X_WAIT_FOREVER, &bits);
  led_event_handler();
}

void led_event_handler() {
  for (;;) {
    void* m = nullptr;
    if (XqWait(led_mcb.queue, X_WAIT_FOREVER, &m) == XS_OK && m != nullptr)
      led_handle_message(static_cast<LedMessage*>(m));
  }
}

void led_handle_message(LedMessage* msg) {
  const UINT32 lamp = msg->lamp;
  switch (msg->event) {
    case LED_ONOFF_TIMER:
      Xspy(spyKey(), SPY_LEVEL_EVENT, "[LED]: LED_ONOFF_TIMER(0x%02x)", lamp);
      onFlickerTick(msg);
      break;
    case LED_ON_EVENT:
      Xspy(spyKey(), SPY_LEVEL_EVENT, "[LED]: LED_ON_EVENT(0x%02x)", lamp);
      // Without this the lamp's flicker would overwrite the steady colour at its next tick.
      stopFlicker(lamp);
      led_control(lamp, msg->value);
      break;
    case LED_FLICKER_EVENT:
      Xspy(spyKey(), SPY_LEVEL_EVENT, "[LED]: LED_FLICKER_EVENT(0x%02x)", lamp);
      onFlicker(msg);
      break;
    case LED_OFF_EVENT:
      Xspy(spyKey(), SPY_LEVEL_EVENT, "[LED]: LED_OFF_EVENT(0x%02x)", lamp);
      stopFlicker(lamp);
      led_control(lamp, 0);
      // Switching off the ring lamp, under either of its ids, also ends the cadence, whose next
      // lit step would otherwise switch it on again.
      if (lamp == LED_RING_LAMP || lamp == LED_RING_LAMP_MSG) stopRing();
      break;
    case LED_RINGCADENCE_TIMER:
      onRingTick(msg);
      break;
    case LED_RING_EVENT:
      Xspy(spyKey(), SPY_LEVEL_EVENT, "[LED]: LED_RING_EVENT(0x%02x)", lamp);
      onRing(msg);
      break;
    default:
      Xspy(spyKey(), SPY_LEVEL_MINOR, "[LED]: Unknown LED_EVENT");
      break;
  }
}

void led_reset_ram() {
  std::memset(&led_mcb, 0, sizeof led_mcb);
  led_msg.reset();
}

// Reached by name from the target shell.
SHELL_FUNC(epld_light_led);
SHELL_FUNC(key_led_all);
SHELL_FUNC(key_led_all_modify);
SHELL_FUNC(key_led_control);
SHELL_FUNC(led_report_message);
