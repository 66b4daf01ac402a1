// The lamp task on the manual clock (500 ticks per second), watched on the GPIO lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app_mcb.h"
#include "dsptone_api.h"
#include "kqs.h"
#include "led_api.h"
#include "simKernel.h"
#include "simPanel.h"
#include "tickLib.h"
#include "tnetv1050.h"

// The tone generator owns the cadence table (dsptone_api.h); the tests fill it with rows of their own.
static_assert(LED_CADENCE_ROWS == TONE_CADENCE_ROWS);

namespace {

// A row holds the number of on/off pairs, then four on times and four off times in milliseconds.
// Row 2 reads as 3 pairs: on 200, off 200, on 200, off 200, on 200, off 4000. The last row has no
// off time and so keeps the lamp lit.
constexpr UINT16 kCadences[LED_CADENCE_ROWS][9] = {
    {1, 1000, 0, 0, 0, 2000, 0, 0, 0},         {1, 1000, 0, 0, 0, 3000, 0, 0, 0},
    {3, 200, 200, 200, 0, 200, 200, 4000, 0},  {2, 400, 400, 0, 0, 200, 4000, 0, 0},
    {3, 400, 400, 400, 0, 200, 200, 2000, 0},  {2, 400, 400, 0, 0, 200, 2000, 0, 0},
    {1, 1000, 0, 0, 0, 1000, 0, 0, 0},         {1, 3000, 0, 0, 0, 1000, 0, 0, 0},
    {2, 400, 400, 0, 0, 200, 3000, 0, 0},      {1, 1000, 0, 0, 0, 2000, 0, 0, 0},
    {4, 400, 400, 400, 400, 200, 200, 200, 1000}, {1, 1000, 0, 0, 0, 4000, 0, 0, 0},
    {2, 600, 200, 0, 0, 200, 4000, 0, 0},      {2, 300, 300, 0, 0, 400, 2000, 0, 0},
    {2, 300, 300, 0, 0, 400, 3000, 0, 0},      {2, 300, 300, 0, 0, 400, 4000, 0, 0},
    {1, 1000, 0, 0, 0, 0, 0, 0, 0},
};

// The GPIO lines of all the lamps tested here. They are active low: 1 is dark, 0 is lit.
constexpr int kLampLines[] = {2, 3, 4, 5, 6, 7, 32, 33, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
// 2 ms per tick. SetUp gives kernelStart no clock rate, so this holds as long as the kernel's
// default is 500.
constexpr int64_t kNsPerTick = 1000000000LL / 500;

// A change of a line, in ticks from a given start.
using Change = std::pair<long, int>;

// Runs the real lamp task against the simulated lines. Tests send it requests through post and
// then compare the recorded line changes, in ticks, with the expected edges.
class LampTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cadence table and main_mcb are globals that tests overwrite, so both are set anew before
    // the task starts. Zeroing main_mcb also selects cadence row 0.
    std::memcpy(def_ring_cadence_table, kCadences, sizeof kCadences);
    std::memset(&main_mcb, 0, sizeof main_mcb);
    led_reset_ram();
    sim::soc::chipReset();
    led_gpio_init();
    for (int line : kLampLines) {
      ASSERT_TRUE(sim::soc::gpioIsOutput(line)) << line;
      ASSERT_EQ(sim::soc::gpioOutput(line), 1) << line;
    }
    sim::kernelStart({.manualClock = true});
    sim::runInTask([] { kqvCreate(); });
    sim::runUntilIdle();
    // The result is carried out of the lambda and checked below, because a failed ASSERT inside it
    // would leave just the lambda and let SetUp go on.
    int ok = 0;
    sim::runInTask([&] { ok = led_task_init(); });
    sim::runUntilIdle();
    ASSERT_EQ(ok, 1);
    // The writes made during start-up are dropped, so that tests see nothing but the changes their
    // own requests cause.
    sim::soc::gpioClearChanges();
  }
  void TearDown() override {
    // This needs a task to run in, so it comes before the kernel stops.
    sim::runInTask([] { kqvDeleteEnv(); });
    sim::kernelStop();
  }

  // Sends one request and lets the lamp task finish with it, so the lines can be read straight
  // after. The clock does not move meanwhile, which is why the first edge of a flicker or ring is
  // expected at tick 0. A result of -1 would mean the sending task did not run.
  static int post(UINT8 event, UINT32 lamp, UINT8 colour, UINT8 period = 0) {
    int rc = -1;
    sim::runInTask([&] { rc = led_report_message(event, lamp, colour, period); });
    sim::runUntilIdle();
    return rc;
  }
  static long now() { return static_cast<long>(sim::monotonicNs() / kNsPerTick); }
  // Picks one line out of the common change log and gives its times relative to from. Calls that
  // pass 0 just look at whether, or how often, the line changed.
  static std::vector<Change> changes(int gpio, long from) {
    std::vector<Change> out;
    for (const sim::soc::GpioChange& c : sim::soc::gpioChanges())
      if (c.gpio == gpio) out.push_back({static_cast<long>(c.atNs / kNsPerTick) - from, c.value});
    return out;
  }
  // Waits for the kernel to go idle before ending the capture, so output printed by the lamp task
  // is included and not just that of fn.
  static std::string captured(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    sim::runUntilIdle();
    return testing::internal::GetCapturedStdout();
  }
};

struct Levels {
  int gpio;
  int level;
};

struct SteadyCase {
  const char* what;
  UINT8 event;
  UINT32 lamp;
  UINT8 colour;
  std::vector<Levels> levels;
};

// The colour is a bit mask: bit 0 pulls the lamp's first line low and bit 1 its second. A one-line
// lamp has no line for bit 1, so colour 2 leaves it dark. The cases run in order on the same
// lamps, and each "off" case puts out what an earlier one lit.
TEST_F(LampTask, SteadyLampsOnTheirLines) {
  const SteadyCase cases[] = {
      {"colour 1: first line low", LED_ON_EVENT, 0, 1, {{3, 0}, {2, 1}}},
      {"colour 2: second line low", LED_ON_EVENT, 0, 2, {{3, 1}, {2, 0}}},
      {"colour 3: both low", LED_ON_EVENT, 6, 3, {{47, 0}, {46, 0}}},
      {"off: both high", LED_OFF_EVENT, 6, 0, {{47, 1}, {46, 1}}},
      {"on in colour 0 is dark", LED_ON_EVENT, 3, 0, {{41, 1}, {40, 1}}},
      {"one-line lamp, colour 1", LED_ON_EVENT, 38, 1, {{48, 0}}},
      {"one-line lamp, colour 2 leaves it dark", LED_ON_EVENT, 39, 2, {{49, 1}}},
      {"lamp 94 drives 32 and 33", LED_ON_EVENT, 94, 3, {{32, 0}, {33, 0}}},
      {"lamp 95 is the same lamp", LED_OFF_EVENT, 95, 0, {{32, 1}, {33, 1}}},
  };
  for (const SteadyCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(post(c.event, c.lamp, c.colour), 1);
    for (const Levels& l : c.levels) EXPECT_EQ(sim::soc::gpioOutput(l.gpio), l.level) << "GPIO " << l.gpio;
  }
  sim::soc::gpioClearChanges();
  // The request is accepted, as 10 is within the valid range, but no line belongs to it.
  ASSERT_EQ(post(LED_ON_EVENT, 10, 3), 1);  // no lamp 10 on this phone
  EXPECT_TRUE(sim::soc::gpioChanges().empty());
}

// Period 1 toggles every 500 ticks and each step up to 5 halves that, rounded down: 62.5 becomes
// 62 and 31.25 becomes 31. Any other period tried, 0 included, falls back to 500.
TEST_F(LampTask, FlickerTogglesOnWholeIntervals) {
  struct Case {
    UINT8 period;
    long interval;  // ticks
  };
  const Case cases[] = {{1, 500}, {2, 250}, {3, 125}, {4, 62}, {5, 31}, {6, 500}, {0, 500}, {9, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    // The lamp is lit first because a flicker begins with its dark phase; on a dark lamp the edge
    // at tick 0 would not be recorded.
    ASSERT_EQ(post(LED_ON_EVENT, 1, 1), 1);
    sim::soc::gpioClearChanges();
    const long t0 = now();
    ASSERT_EQ(post(LED_FLICKER_EVENT, 1, 1, c.period), 1);
    sim::tickAdvance(static_cast<unsigned>(3 * c.interval + 1));
    const long i = c.interval;
    EXPECT_EQ(changes(5, t0), (std::vector<Change>{{0, 1}, {i, 0}, {2 * i, 1}, {3 * i, 0}}));
    EXPECT_TRUE(changes(4, t0).empty());
    // On stops the flicker and leaves the lamp steady in the new colour.
    ASSERT_EQ(post(LED_ON_EVENT, 1, 2), 1);
    sim::soc::gpioClearChanges();
    // Two intervals are long enough for a surviving flicker to toggle the line and be caught.
    sim::tickAdvance(static_cast<unsigned>(2 * c.interval + 1));
    EXPECT_TRUE(changes(5, 0).empty());
    EXPECT_EQ(sim::soc::gpioOutput(5), 1);
    EXPECT_EQ(sim::soc::gpioOutput(4), 0);
  }
}

// The flicker goes dark at tick 0 and lit at 250, so the Off arrives at tick 300 while the lamp is
// lit and has to darken it as well as stop the timer. The 600 ticks that follow would hold two
// more toggles.
TEST_F(LampTask, OffOfTheMessageIdStopsAFlickerOfLamp94) {
  ASSERT_EQ(post(LED_FLICKER_EVENT, 94, 1, 2), 1);
  sim::tickAdvance(300);
  ASSERT_EQ(post(LED_OFF_EVENT, 95, 0), 1);
  sim::soc::gpioClearChanges();
  sim::tickAdvance(600);
  EXPECT_TRUE(changes(32, 0).empty());
  EXPECT_EQ(sim::soc::gpioOutput(32), 1);
}

// Ten lamps can flicker at once. The eleventh request prints a message and leaves its lamp
// untouched, and turning off one flickering lamp frees a place for it.
TEST_F(LampTask, TheEleventhFlickerIsRefused) {
  const UINT32 lamps[] = {0, 1, 2, 3, 4, 5, 6, 38, 39, 40};
  for (UINT32 lamp : lamps) ASSERT_EQ(post(LED_FLICKER_EVENT, lamp, 1, 2), 1);
  EXPECT_EQ(captured([] { post(LED_FLICKER_EVENT, 94, 1, 2); }), "Full run timer\n");
  sim::tickAdvance(600);
  EXPECT_TRUE(changes(32, 0).empty());
  ASSERT_EQ(post(LED_OFF_EVENT, 40, 0), 1);
  ASSERT_EQ(post(LED_FLICKER_EVENT, 94, 1, 2), 1);
  sim::tickAdvance(260);
  EXPECT_EQ(changes(32, 0).size(), 1u);  // dark at once (it was), lit after 250 ticks
}

// At 2 ms per tick the 200 ms parts last 100 ticks and the 4000 ms pause 2000, so one cycle takes
// 2500 ticks and starts again with the edge at 2500. The period of 3 passed along has no influence
// on a ring.
TEST_F(LampTask, RingFollowsTheCadence) {
  main_mcb.dsp_channel[0].ring_cadence = 2;  // 3 pairs: on 200, 200, 200; off 200, 200, 4000 ms
  const long t0 = now();
  ASSERT_EQ(post(LED_RING_EVENT, 94, 1, 3), 1);
  sim::tickAdvance(2700);
  EXPECT_EQ(changes(32, t0), (std::vector<Change>{{0, 0},
                                                  {100, 1},
                                                  {200, 0},
                                                  {300, 1},
                                                  {400, 0},
                                                  {500, 1},
                                                  {2500, 0},
                                                  {2600, 1},
                                                  {2700, 0}}));
  EXPECT_TRUE(changes(33, t0).empty());
  ASSERT_EQ(post(LED_OFF_EVENT, 95, 0), 1);
  sim::soc::gpioClearChanges();
  // Longer than the 2000-tick pause, so a ring that was still running could not go unnoticed.
  sim::tickAdvance(3000);
  EXPECT_TRUE(changes(32, 0).empty());
  EXPECT_EQ(sim::soc::gpioOutput(32), 1);
}

// Index 40 lies outside the table, and the task also writes the corrected 0 back to main_mcb. Row
// 0 is on for 1000 ms and off for 2000, which gives edges at 0, 500 and 1500. Colour 2 puts them
// on GPIO 33.
TEST_F(LampTask, ABadCadenceIndexRingsWithRowZero) {
  main_mcb.dsp_channel[0].ring_cadence = 40;
  const long t0 = now();
  ASSERT_EQ(post(LED_RING_EVENT, 94, 2), 1);
  EXPECT_EQ(main_mcb.dsp_channel[0].ring_cadence, 0);
  sim::tickAdvance(1600);
  EXPECT_EQ(changes(33, t0), (std::vector<Change>{{0, 0}, {500, 1}, {1500, 0}}));
}

// Parts of 0 ms must not become waits of no length, which could keep the task busy for good. In
// the fifth case the middle two parts vanish and leave 150 ticks on and 250 off, with edges at 0,
// 150, 400 and so on. A pair count of 9 is held to 4, as a row has room for no more.
TEST_F(LampTask, BadCadenceRowsLeaveTheTaskResponsive) {
  struct Case {
    const char* what;
    UINT16 row[9];
    std::vector<Change> ringLamp;  // GPIO 32 over the first 1000 ticks
  };
  const Case cases[] = {
      {"no pairs: steady", {0, 200, 200, 0, 0, 200, 200, 0, 0}, {{0, 0}}},
      {"all parts 0 ms: steady", {2, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 0}}},
      {"no off time: steady", {1, 1000, 0, 0, 0, 0, 0, 0, 0}, {{0, 0}}},
      {"no on time: dark", {1, 0, 0, 0, 0, 1000, 0, 0, 0}, {}},
      {"parts of 0 ms are left out", {2, 300, 0, 0, 0, 0, 500, 0, 0}, {{0, 0}, {150, 1}, {400, 0}, {550, 1}, {800, 0},
                                                                       {950, 1}}},
      {"more than four pairs: four", {9, 500, 500, 500, 500, 500, 500, 500, 500}, {{0, 0}, {250, 1}, {500, 0},
                                                                                    {750, 1}, {1000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(def_ring_cadence_table[5], c.row, sizeof c.row);
    main_mcb.dsp_channel[0].ring_cadence = 5;
    sim::soc::gpioClearChanges();
    const long t0 = now();
    ASSERT_EQ(post(LED_RING_EVENT, 94, 1), 1);
    sim::tickAdvance(1000);
    EXPECT_EQ(changes(32, t0), c.ringLamp);
    // The task still takes requests at once.
    ASSERT_EQ(post(LED_ON_EVENT, 0, 1), 1);
    EXPECT_EQ(sim::soc::gpioOutput(3), 0);
    ASSERT_EQ(post(LED_OFF_EVENT, 0, 0), 1);
    // Each case expects the lamp to start dark, so the ring is ended here before the next row is
    // written.
    ASSERT_EQ(post(LED_OFF_EVENT, 94, 0), 1);
    EXPECT_EQ(sim::soc::gpioOutput(32), 1);
  }
}

// Lamps run from 0 to 95 and colours from 0 to 3. Cut to 16 bits, 0x10000 would be lamp 0, so GPIO
// 3 is checked afterwards to be still dark.
TEST_F(LampTask, OutOfRangeRequestsAreRefused) {
  struct Case {
    const char* what;
    UINT32 lamp;
    UINT8 colour;
    int rc;
  };
  const Case cases[] = {
      {"lamp 96", 96, 1, 0},     {"lamp 0x10000", 0x10000, 1, 0}, {"colour 4", 0, 4, 0},
      {"colour 255", 94, 255, 0}, {"lamp 95 colour 3", 95, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(post(LED_ON_EVENT, c.lamp, c.colour), c.rc);
  }
  EXPECT_EQ(sim::soc::gpioOutput(3), 1);
  EXPECT_EQ(sim::soc::gpioOutput(32), 0);
}

// The queue holds 40 requests. The sender gathers the results and they are checked outside its
// task. The refusal shows as rc=0 with count=40, and the 40 accepted requests are still carried
// out once the lamp task gets to run.
TEST_F(LampTask, TheFortyFirstQueuedRequestIsRefused) {
  std::vector<int> rcs;
  // A sender more urgent than "LED" keeps it from emptying the queue.
  const std::string out = captured([&] {
    sim::runInTask(
        [&] {
          for (int i = 0; i < 41; i++) rcs.push_back(led_report_message(LED_ON_EVENT, 0, 1, 0));
        },
        50);
  });
  ASSERT_EQ(rcs.size(), 41u);
  for (int i = 0; i < 40; i++) EXPECT_EQ(rcs[i], 1) << i;
  EXPECT_EQ(rcs[40], 0);
  EXPECT_EQ(out, "[led_report_message]Queue error(rc=0, count=40)\n");
  EXPECT_EQ(sim::soc::gpioOutput(3), 0);
  EXPECT_EQ(post(LED_OFF_EVENT, 0, 0), 1);  // the queue drained
}

// These calls drive the lines themselves, without a request to the task. Several keys share a
// lamp: 1 and 64, 23 and 48, 24 and 49, 25 and 50. Colour 5 has bit 0 set yet lights nothing, so a
// colour above 3 counts as dark and is not masked.
TEST_F(LampTask, KeyLampsDirectly) {
  struct Case {
    int key;
    int colour;
    std::vector<Levels> levels;
  };
  const Case cases[] = {
      {1, 1, {{3, 0}, {2, 1}}},  {7, 2, {{47, 1}, {46, 0}}}, {64, 3, {{3, 0}, {2, 0}}}, {70, 1, {{47, 0}}},
      {22, 3, {{32, 0}, {33, 0}}}, {23, 1, {{50, 0}}},        {48, 1, {{50, 0}}},        {24, 1, {{49, 0}}},
      {49, 1, {{49, 0}}},          {25, 1, {{48, 0}}},        {50, 1, {{48, 0}}},        {1, 5, {{3, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    key_led_all(0);
    key_led_control(c.key, c.colour);
    for (const Levels& l : c.levels) EXPECT_EQ(sim::soc::gpioOutput(l.gpio), l.level) << "GPIO " << l.gpio;
  }
  key_led_all(0);
  sim::soc::gpioClearChanges();
  key_led_control(8, 3);  // a key without a lamp
  key_led_control(63, 3);
  EXPECT_TRUE(sim::soc::gpioChanges().empty());
  key_led_all(3);
  for (int line : kLampLines) EXPECT_EQ(sim::soc::gpioOutput(line), 0) << "GPIO " << line;
}

TEST_F(LampTask, AllLampsThroughTheTask) {
  std::string out = captured([] { sim::runInTask([] { key_led_all_modify(1); }); });
  size_t lines = 0;
  // Searching on from p + 1 cannot count a line twice, because the pattern starts with a letter
  // that does not recur among its dots.
  for (size_t p = out.find("key_led_all..................."); p != std::string::npos;
       p = out.find("key_led_all...................", p + 1))
    lines++;
  EXPECT_EQ(lines, 25u);
  for (int line : {3, 5, 7, 41, 43, 45, 47, 48, 49, 50, 32}) EXPECT_EQ(sim::soc::gpioOutput(line), 0) << line;
  for (int line : {2, 4, 6, 33}) EXPECT_EQ(sim::soc::gpioOutput(line), 1) << line;
  captured([] { sim::runInTask([] { key_led_all_modify(0); }); });
  for (int line : kLampLines) EXPECT_EQ(sim::soc::gpioOutput(line), 1) << line;
}

// The 2600 ticks cover a full 2500-tick ring cycle, long pause included, so the ring can be told
// from a flicker. Period 3 is 125 ticks, shown as 250 ms. The states come in lamp order, not in
// the order of the requests.
TEST_F(LampTask, ThePanelSeesWhatTheTaskDrives) {
  main_mcb.dsp_channel[0].ring_cadence = 2;
  ASSERT_EQ(post(LED_ON_EVENT, 3, 3), 1);
  ASSERT_EQ(post(LED_FLICKER_EVENT, 1, 2, 3), 1);
  ASSERT_EQ(post(LED_RING_EVENT, 94, 1), 1);
  ASSERT_EQ(post(LED_ON_EVENT, 40, 1), 1);
  sim::tickAdvance(2600);
  std::vector<std::string> shown;
  for (const sim::panel::LampState& s : sim::panel::lampStates())
    if (s.mode != sim::panel::LampMode::Off) shown.push_back(sim::panel::lampText(s));
  EXPECT_EQ(shown, (std::vector<std::string>{"1 flicker 250 2", "3 on 3", "40 on 1", "94 ring 1"}));
}

// Clearing the module's state after SetUp makes it forget its queue. The error then reads rc=1,
// count=0, unlike the rc=0, count=40 of a full queue.
TEST_F(LampTask, RefusedBeforeTheTaskExists) {
  led_reset_ram();
  EXPECT_EQ(captured([] { EXPECT_EQ(post(LED_ON_EVENT, 0, 1), 0); }),
            "[led_report_message]Queue error(rc=1, count=0)\n");
}

}  // namespace
