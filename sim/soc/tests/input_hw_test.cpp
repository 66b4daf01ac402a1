// The board's timers and their interrupts, the keypad matrix, the hookswitch and boot-key lines,
// and the external watchdog, on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simKernel.h"
#include "socBus.h"
#include "socExtWatchdog.h"
#include "socReset.h"
#include "ti_kpad_hal.h"
#include "tnetv1050.h"
#include "tnetv1050_intc.h"
#include "tnetv1050_timer.h"
#include "sysLib.h"

namespace {

using namespace sim::soc;

// Runs the timers, keypad, GPIO lines and external watchdog on a kernel clock that moves only when
// a test calls sim::tickAdvance(), so interrupt counts and reset times can be checked closely.
// Tests program the hardware through driver calls or bus registers, move keys and the hook from
// outside, and read the outcome from interrupts, registers or recorded resets. The reset handler
// set in start() records a reset instead of letting the process end. Kernel, chip and interrupt
// state are global, so start() must bring them to a known state and stop() must take them down
// before the next test.
int interrupts[kIntLines];
void countInterrupt(long line) { interrupts[line]++; }

class InputHw : public ::testing::Test {
 protected:
  void SetUp() override { start(500); }
  void TearDown() override { stop(); }

  void start(int rate) {
    sim::kernelStart({.manualClock = true, .clockRate = rate});
    for (int& n : interrupts) n = 0;
    chipReset();
    intcReset();
    ASSERT_TRUE(chipMap());
    ASSERT_TRUE(timersMap());
    ASSERT_TRUE(keypadMap());
    resets.clear();
    setResetHandler([this](int code, const std::string& reason) {
      resets.push_back({code, reason, hwNowNs()});
    });
  }
  // Undoes start() backwards. The reset handler goes first because it captures this fixture, and
  // the kernel last because the clock runs on it.
  void stop() {
    setResetHandler(nullptr);
    extWatchdogStop();
    hwClockStop();
    keypadUnmap();
    timersUnmap();
    chipUnmap();
    sim::kernelStop();
  }

  static void connect(int line) {
    // The handler gets the argument given here, so the line number is passed a second time for
    // countInterrupt() to use as its index.
    ASSERT_EQ(intConnect(INUM_TO_IVEC(line), reinterpret_cast<VOIDFUNCPTR>(countInterrupt), line), OK);
    ASSERT_EQ(intEnable(line), OK);
  }

  struct Reset {
    int code;
    std::string reason;
    int64_t atNs;
  };
  std::vector<Reset> resets;
};

struct PeriodCase {
  const char* name;
  int rate;
  UINT32 base;
  int line;
  UINT32 usec;
  unsigned ticks;
  int expected;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }

class TimerPeriods : public InputHw, public ::testing::WithParamInterface<PeriodCase> {
  // The clock rate comes from the parameter, so the test calls start() itself; the inherited
  // TearDown() still stops everything.
  void SetUp() override {}
};

TEST_P(TimerPeriods, InterruptsFallOnTheTicksThatReachThem) {
  const PeriodCase& c = GetParam();
  start(c.rate);
  connect(c.line);
  ASSERT_EQ(tnetv1050_timer_set_period(c.base, TNETV1050_TIMER_AUTOLOAD, c.usec), 0);
  ASSERT_EQ(tnetv1050_timer_ctrl(c.base, 1), 0);
  sim::tickAdvance(c.ticks);
  // At 500 Hz a tick is 2 ms: 49 ticks make 98 ms, short of a 100 ms period, and the 50th
  // completes it. At 60 Hz, 60 ticks must still give all 100 interrupts of a 10 ms timer, so
  // periods that share a tick are not merged.
  EXPECT_EQ(interrupts[c.line], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, TimerPeriods,
    ::testing::Values(PeriodCase{"keypad_one_tick_short", 500, TNETV1050_TIMER2_BASE, 6, 10000, 4, 0},
                      PeriodCase{"keypad_first_period", 500, TNETV1050_TIMER2_BASE, 6, 10000, 5, 1},
                      PeriodCase{"keypad_one_second", 500, TNETV1050_TIMER2_BASE, 6, 10000, 500, 100},
                      PeriodCase{"watchdog_one_tick_short", 500, TNETV1050_TIMER1_BASE, 5, 100000, 49, 0},
                      PeriodCase{"watchdog_first_period", 500, TNETV1050_TIMER1_BASE, 5, 100000, 50, 1},
                      // At the boot rate a 10 ms timer owes one or two periods per tick.
                      PeriodCase{"keypad_at_60hz", 60, TNETV1050_TIMER2_BASE, 6, 10000, 60, 100},
                      PeriodCase{"watchdog_at_60hz", 60, TNETV1050_TIMER1_BASE, 5, 100000, 60, 10}),
    [](const ::testing::TestParamInfo<PeriodCase>& i) { return std::string(i.param.name); });

TEST_F(InputHw, PeriodRegistersHoldTheExactCount) {
  ASSERT_EQ(tnetv1050_timer_set_period(TNETV1050_TIMER2_BASE, TNETV1050_TIMER_AUTOLOAD, 10000), 0);
  tnetv1050_timer_ctrl(TNETV1050_TIMER2_BASE, 1);
  EXPECT_EQ(timerPeriodNs(2), 10000000);
  ASSERT_EQ(tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_AUTOLOAD, 100000), 0);
  tnetv1050_timer_ctrl(TNETV1050_TIMER1_BASE, 1);
  EXPECT_EQ(timerPeriodNs(1), 100000000);
  sim::tickAdvance(2);  // 4 ms into the 10 ms period: 6 ms of 25 MHz counts left, prescaled
  // The register holds the prescaler less one. The check divides by whatever was chosen: 6000 us
  // at 25 counts each is 150000 counts before prescaling.
  UINT32 prescale = busRead32(TNETV1050_TIMER2_BASE + 4) + 1;
  EXPECT_EQ(busRead32(TNETV1050_TIMER2_BASE + 0xC), 6000u * 25 / prescale);
}

TEST_F(InputHw, BadPeriodsAndTimersAreRefused) {
  EXPECT_EQ(tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_AUTOLOAD, 0), -1);
  EXPECT_EQ(tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_AUTOLOAD, 200000000), -1);
  EXPECT_EQ(tnetv1050_timer_set_period(0xA8610E00, TNETV1050_TIMER_AUTOLOAD, 1000), -1);
  EXPECT_EQ(tnetv1050_timer_ctrl(0xA8610E00, 1), -1);
  EXPECT_EQ(tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_AUTOLOAD, 1), 0);
  // At 25 MHz, 171 s is 4,275,000,000 counts and still fits 32 bits; the 200 s refused above would
  // need 5,000,000,000.
  EXPECT_EQ(tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_AUTOLOAD, 171000000), 0);
}

TEST_F(InputHw, StopOneShotAndDisabledLines) {
  connect(5);
  connect(6);
  tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_ONESHOT, 10000);
  tnetv1050_timer_ctrl(TNETV1050_TIMER1_BASE, 1);
  tnetv1050_timer_set_period(TNETV1050_TIMER2_BASE, TNETV1050_TIMER_AUTOLOAD, 10000);
  tnetv1050_timer_ctrl(TNETV1050_TIMER2_BASE, 1);
  // 100 ms in all: the one-shot fires once at 10 ms and stops, the autoload timer ten times.
  sim::tickAdvance(50);
  EXPECT_EQ(interrupts[5], 1);
  EXPECT_FALSE(timerRunning(1));
  EXPECT_EQ(interrupts[6], 10);

  intDisable(6);
  sim::tickAdvance(10);
  EXPECT_EQ(interrupts[6], 10);
  EXPECT_EQ(intDropped(6), 2u);  // lost, not held for later
  intEnable(6);
  sim::tickAdvance(5);
  EXPECT_EQ(interrupts[6], 11);

  tnetv1050_timer_ctrl(TNETV1050_TIMER2_BASE, 0);
  sim::tickAdvance(50);
  EXPECT_EQ(interrupts[6], 11);
  // 10 delivered, 2 dropped and 1 after re-enabling: the timer counts periods even when the line
  // is disabled, and none once stopped.
  EXPECT_EQ(timerPeriods(2), 13u);

  EXPECT_EQ(intConnect(INUM_TO_IVEC(kIntVectors), reinterpret_cast<VOIDFUNCPTR>(countInterrupt), 0), ERROR);
  EXPECT_EQ(intEnable(kIntLines), ERROR);
  EXPECT_FALSE(intRaise(7));  // nothing connected
}

// ---- Keypad matrix ----

constexpr uint32_t kInput = TI_KPAD_BASE + TI_KPAD_INPUT_REG;
constexpr uint32_t kOutput = TI_KPAD_BASE + TI_KPAD_OUTPUT_REG;
constexpr uint32_t kStatus = TI_KPAD_BASE + TI_KPAD_STATUS_REG;

void enableBlock() {
  // The low byte is the eight rows, driven as outputs; bits 8 to 15 are the columns, read as
  // inputs.
  busWrite32(TI_KPAD_BASE + TI_KPAD_DIR_REG, 0x00FF);
  busWrite32(kOutput, 0);
  busWrite32(TI_KPAD_BASE + TI_KPAD_CTRL_REG, 1);
}

// A negative row leaves all rows low, which shows any held key at once. Column c answers in bit 8
// + c, so column 5 is bit 13.
uint32_t columnsWithRowHigh(int row) {
  busWrite32(kOutput, row < 0 ? 0 : 1u << row);
  return busRead32(kInput) & 0xFF00;
}

TEST_F(InputHw, MatrixColumnsFollowTheDrivenRows) {
  EXPECT_EQ(busRead32(kInput), 0xFFFFu);  // a disabled block drives nothing
  keypadSetKey(2, 5, true);
  EXPECT_EQ(busRead32(kInput), 0xFFFFu);
  enableBlock();
  EXPECT_EQ(columnsWithRowHigh(-1), 0xFF00u & ~(1u << 13));  // all rows low: column 5 pulled down
  EXPECT_EQ(columnsWithRowHigh(2), 0xFF00u);                 // its own row high: column reads 1
  EXPECT_EQ(columnsWithRowHigh(3), 0xFF00u & ~(1u << 13));
  // A second key on the same column keeps it low whichever of the two rows is high.
  keypadSetKey(4, 5, true);
  EXPECT_EQ(columnsWithRowHigh(2), 0xFF00u & ~(1u << 13));
  EXPECT_EQ(columnsWithRowHigh(4), 0xFF00u & ~(1u << 13));
  keypadSetKey(4, 5, false);
  keypadSetKey(0, 7, true);
  EXPECT_EQ(columnsWithRowHigh(-1), 0xFF00u & ~(1u << 13) & ~(1u << 15));
  EXPECT_TRUE(keypadKeyDown(0, 7));
  keypadReleaseAll();
  EXPECT_EQ(columnsWithRowHigh(-1), 0xFF00u);
}

TEST_F(InputHw, ChangeBitsLatchUntilWrittenBack) {
  enableBlock();
  busWrite32(kStatus, 0x00FF);
  keypadSetKey(1, 0, true);
  // Change flags sit 16 above the input bits: column 0 is input bit 8, so its flag is bit 24.
  EXPECT_EQ(busRead32(kStatus), 0x00FFu | (1u << 24));
  // Writing the flag back as 0 clears it, while the low half keeps its value.
  busWrite32(kStatus, busRead32(kStatus) & 0xFFFF);
  EXPECT_EQ(busRead32(kStatus), 0x00FFu);
}

TEST_F(InputHw, HookswitchAndBootKeysOnGpio) {
  EXPECT_EQ(busRead32(kGpioBase) & 1, 1u);  // on its rest
  hookSet(true);
  EXPECT_EQ(busRead32(kGpioBase) & 1, 0u);
  EXPECT_TRUE(hookIsOff());
  hookSet(false);
  EXPECT_EQ(busRead32(kGpioBase) & 1, 1u);

  // The start-up scan: rows 8-10 outputs driven high, the asked one low, GPIO 19 read.
  auto scan = [](int row) {
    // All three rows go high first, so a row left low by an earlier scan cannot answer for the one
    // asked.
    for (int r : {8, 9, 10}) {
      tnetv1050_gpio_dir(r, TNETV1050_GPIO_OUTPUT);
      tnetv1050_gpio_out(r, 1);
    }
    tnetv1050_gpio_dir(19, TNETV1050_GPIO_INPUT);
    tnetv1050_gpio_out(row, 0);
    return tnetv1050_gpio_in(19);
  };
  EXPECT_EQ(scan(8), 1);
  bootKeySet(10, true);
  EXPECT_EQ(scan(8), 1);
  EXPECT_EQ(scan(9), 1);
  EXPECT_EQ(scan(10), 0);
  bootKeySet(10, false);
  EXPECT_EQ(scan(10), 1);
}

// ---- External watchdog ----

struct WatchdogCase {
  const char* name;
  int toggleMs;  // 0: the line never moves
  bool resets;
};

void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name; }

class ExtWatchdog : public InputHw, public ::testing::WithParamInterface<WatchdogCase> {};

int toggleLevel = 0;
void toggleLine(long) { tnetv1050_gpio_out(51, toggleLevel ^= 1); }

TEST_P(ExtWatchdog, ResetsOnlyWhenTheLineStandsStillTooLong) {
  const WatchdogCase& c = GetParam();
  toggleLevel = 0;  // the line starts low: every toggle moves it
  extWatchdogStart({.gpio = 51, .timeoutMs = 1600});
  if (c.toggleMs) {
    ASSERT_EQ(intConnect(INUM_TO_IVEC(5), reinterpret_cast<VOIDFUNCPTR>(toggleLine), 0), OK);
    intEnable(5);
    tnetv1050_timer_set_period(TNETV1050_TIMER1_BASE, TNETV1050_TIMER_AUTOLOAD, c.toggleMs * 1000);
    tnetv1050_timer_ctrl(TNETV1050_TIMER1_BASE, 1);
  }
  sim::tickAdvance(5000);  // 10 s
  if (!c.resets) {
    EXPECT_TRUE(resets.empty());
    // 9 s worth of edges, a little less than the 10 s run: 90 for the 100 ms case, 6 for 1500 ms.
    EXPECT_GE(extWatchdogEdges(), static_cast<unsigned long>(9000 / c.toggleMs));
    return;
  }
  // The clock runs on for over 8 s after the reset, long enough for five more time-outs, so a
  // single entry shows the watchdog fires once.
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].code, kExitBoardReset);
  EXPECT_NE(resets[0].reason.find("watchdog"), std::string::npos);
  // Ordered within one sample of the time-out, before the line ever moved.
  EXPECT_EQ(extWatchdogEdges(), 0u);
  EXPECT_GT(resets[0].atNs, 1600000000);
  EXPECT_LE(resets[0].atNs, 1610000000);
  EXPECT_FALSE(extWatchdogArmed());
}

INSTANTIATE_TEST_SUITE_P(Lines, ExtWatchdog,
                         ::testing::Values(WatchdogCase{"refreshed_every_100ms", 100, false},
                                           WatchdogCase{"refreshed_every_1500ms", 1500, false},
                                           WatchdogCase{"never_refreshed", 0, true},
                                           WatchdogCase{"line_held_1700ms", 1700, true}),
                         [](const ::testing::TestParamInfo<WatchdogCase>& i) { return std::string(i.param.name); });

}  // namespace
