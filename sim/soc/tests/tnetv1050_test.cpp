// The SoC's start-up services: chip type, clocks, reset lines, GPIO through calls and the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simKernel.h"
#include "socBus.h"
#include "tnetv1050.h"

namespace {

using namespace sim::soc;

class Chip : public ::testing::Test {
 protected:
  void SetUp() override {
    chipReset();
    setChipType(7);
    setChipStraps(0);
    gpioSetInputModel(nullptr, nullptr);
    setResetLineListener(nullptr, nullptr);
    ASSERT_TRUE(chipMap());
  }
  void TearDown() override {
    chipUnmap();
    gpioSetInputModel(nullptr, nullptr);
    setResetLineListener(nullptr, nullptr);
  }
};

TEST_F(Chip, TypeIsIdentifiedAtInitAndDefaultsToTheOrdinaryChip) {
  chipReset();
  setChipType(7);
  EXPECT_EQ(tnetv1050_type_get(), -1);  // not identified yet
  tnetv1050_type_init();
  EXPECT_NE(tnetv1050_type_get(), TNETV1050_TYPE_CPMAC_SWITCH);
  setChipType(TNETV1050_TYPE_CPMAC_SWITCH);
  tnetv1050_type_init();
  EXPECT_EQ(tnetv1050_type_get(), 13);
}

TEST_F(Chip, ClockControllerAndTheStrapThatPicksTheProcessorClock) {
  EXPECT_EQ(tnetv1050_clkc_get_freq(0), 0u);  // stopped until started
  tnetv1050_clkc_init(8192000, 25000000, 12000000);
  UINT32 out0 = tnetv1050_clkc_get_freq(0), out1 = tnetv1050_clkc_get_freq(1);
  EXPECT_GT(out0, 0u);
  EXPECT_GT(out1, 0u);
  EXPECT_NE(out0, out1);
  EXPECT_EQ(tnetv1050_clkc_set_output(3, 75), 0);
  EXPECT_EQ(tnetv1050_clkc_get_freq(3), 75000000u);
  EXPECT_EQ(tnetv1050_clkc_set_output(4, 75), -1);
  EXPECT_EQ(tnetv1050_clkc_get_freq(-1), 0u);

  // The strap bit reads through the bus at the chip register, in every access width.
  EXPECT_EQ(busRead32(kChipCfgReg), 0u);
  setChipStraps(kChipCfgMipsFromOutput1);
  EXPECT_EQ(busRead32(kChipCfgReg), kChipCfgMipsFromOutput1);
  EXPECT_EQ(busRead8(kChipCfgReg), 0x02);
  EXPECT_EQ(busRead16(kChipCfgReg + 2), 0x0000);
  busWrite32(kChipCfgReg, 0);  // strapped: a write changes nothing
  EXPECT_EQ(busRead32(kChipCfgReg), kChipCfgMipsFromOutput1);

  tnetv1050_set_mips_freq(out1);
  tnetv1050_set_vbus_freq(out0 / 2);
  EXPECT_EQ(tnetv1050_mips_freq(), out1);
  EXPECT_EQ(tnetv1050_vbus_freq(), out0 / 2);
}

TEST_F(Chip, CallsAreLoggedInOrder) {
  socClearCalls();
  tnetv1050_reset_ctrl(0, 1);
  tnetv1050_pin_group(5, 1);
  tnetv1050_gpio_init(19);
  tnetv1050_gpio_dir(19, TNETV1050_GPIO_INPUT);
  tnetv1050_int_connect(280);
  sysDisableESwitchEnableCPMAC();
  EXPECT_EQ(socCalls(), (std::vector<std::string>{"tnetv1050_reset_ctrl(0,1)", "tnetv1050_pin_group(5,1)",
                                                  "tnetv1050_gpio_init(19)", "tnetv1050_gpio_dir(19,1)",
                                                  "tnetv1050_int_connect(280)", "sysDisableESwitchEnableCPMAC()"}));
  EXPECT_TRUE(pinGroupOn(5));
  EXPECT_TRUE(cpmacEnabled());
}

struct LineCall {
  const char* what;
  int (*call)(int, int);
  int line;
  int value;
  int answer;
};

const LineCall kLineCalls[] = {
    {"reset line 20 held", tnetv1050_reset_ctrl, 20, 0, 0},
    {"reset line 31", tnetv1050_reset_ctrl, 31, 1, 0},
    {"reset line 32", tnetv1050_reset_ctrl, 32, 1, -1},
    {"reset line -1", tnetv1050_reset_ctrl, -1, 1, -1},
    {"pin group 7", tnetv1050_pin_group, 7, 1, 0},
    {"pin group 8", tnetv1050_pin_group, 8, 1, -1},
    {"gpio 63 out", tnetv1050_gpio_out, 63, 1, 0},
    {"gpio 64 out", tnetv1050_gpio_out, 64, 1, -1},
    {"gpio 0 bad direction", tnetv1050_gpio_dir, 0, 2, -1},
    {"gpio -1 direction", tnetv1050_gpio_dir, -1, 0, -1},
};

TEST_F(Chip, LineNumbersOutOfRangeAreRefused) {
  for (const LineCall& c : kLineCalls) EXPECT_EQ(c.call(c.line, c.value), c.answer) << c.what;
  EXPECT_EQ(tnetv1050_gpio_in(64), -1);
  EXPECT_EQ(tnetv1050_gpio_init(-1), -1);
}

TEST_F(Chip, ResetLinesStartHeldAndReportChanges) {
  struct Seen {
    std::vector<std::pair<int, int>> changes;
  } seen;
  setResetLineListener([](int line, int state, void* ctx) { static_cast<Seen*>(ctx)->changes.push_back({line, state}); },
                       &seen);
  EXPECT_EQ(resetLineState(20), 0);
  tnetv1050_reset_ctrl(20, 1);
  tnetv1050_reset_ctrl(20, 1);  // no change
  tnetv1050_reset_ctrl(20, 0);
  EXPECT_EQ(resetLineState(20), 0);
  EXPECT_EQ(seen.changes, (std::vector<std::pair<int, int>>{{20, 1}, {20, 0}}));
}

TEST_F(Chip, GpioInputsReadTheOutsideLevelAndOutputsTheirOwn) {
  EXPECT_EQ(tnetv1050_gpio_in(0), 1);  // pulled up
  gpioSetInput(0, 0);
  EXPECT_EQ(tnetv1050_gpio_in(0), 0);
  tnetv1050_gpio_dir(0, TNETV1050_GPIO_OUTPUT);
  tnetv1050_gpio_out(0, 1);
  EXPECT_EQ(tnetv1050_gpio_in(0), 1);  // an output reads what it drives
  EXPECT_TRUE(gpioIsOutput(0));
  EXPECT_EQ(gpioOutput(0), 1);
}

// The hookswitch's way in: general-purpose input by register writes, level by the input register.
TEST_F(Chip, GpioRegistersOnTheBus) {
  busWrite32(kGpioBase + 0x18, busRead32(kGpioBase + 0x18) | 1);
  busWrite32(kGpioBase + 0x10, busRead32(kGpioBase + 0x10) | 1);
  gpioSetInput(0, 0);
  EXPECT_EQ(busRead32(kGpioBase) & 1, 0u);
  gpioSetInput(0, 1);
  EXPECT_EQ(busRead32(kGpioBase) & 1, 1u);
  gpioSetInput(33, 0);
  EXPECT_EQ(busRead32(kGpioBase + 4) & 2, 0u);  // second bank

  // Output register writes drive the lines and are logged as changes; a byte write touches its lane.
  gpioClearChanges();
  busWrite32(kGpioBase + 0x14, 0);  // lines 32-63 outputs
  busWrite32(kGpioBase + 0x0C, 1u << (51 - 32));
  EXPECT_EQ(gpioOutput(51), 1);
  EXPECT_EQ(tnetv1050_gpio_in(51), 1);
  busWrite8(kGpioBase + 0x0C + 1, 0x00);  // bits 16-23 of bank 1: lines 48-55
  EXPECT_EQ(gpioOutput(51), 0);
  std::vector<GpioChange> log = gpioChanges();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].gpio, 51);
  EXPECT_EQ(log[0].value, 1);
  EXPECT_EQ(log[1].value, 0);
  busWrite32(kGpioBase, 0);  // the input register ignores writes
  EXPECT_EQ(busRead32(kGpioBase) & 1, 1u);

  // Pin-function registers keep what was written.
  busWrite32(kPinFuncBase + 0x18, 1u << 24);
  EXPECT_EQ(busRead32(kPinFuncBase + 0x18), 1u << 24);
}

// The boot keys: a held key joins its row line to column line 19.
struct BootKeys {
  bool held[64] = {};
};

int bootKeyMatrix(int gpio, const int* outputs, void* ctx) {
  if (gpio != 19) return -1;
  auto* keys = static_cast<BootKeys*>(ctx);
  for (int row : {8, 9, 10})
    if (keys->held[row] && outputs[row] == 0) return 0;
  return 1;
}

int scan(int row) {
  tnetv1050_gpio_dir(row, TNETV1050_GPIO_OUTPUT);
  tnetv1050_gpio_dir(19, TNETV1050_GPIO_INPUT);
  for (int r : {8, 9, 10}) tnetv1050_gpio_out(r, 1);
  tnetv1050_gpio_out(row, 0);
  return tnetv1050_gpio_in(19);
}

TEST_F(Chip, AnInputModelAnswersFromTheOutputs) {
  BootKeys keys;
  keys.held[9] = true;
  gpioSetInputModel(bootKeyMatrix, &keys);
  EXPECT_EQ(scan(8), 1);
  EXPECT_EQ(scan(9), 0);
  EXPECT_EQ(scan(10), 1);
  gpioSetInput(20, 0);
  EXPECT_EQ(tnetv1050_gpio_in(20), 0);  // the model passes other lines on
}

// Output changes carry the kernel's time: the lamps' and the watchdog's cadence is tested on it.
TEST_F(Chip, OutputChangesAreTimeStamped) {
  sim::kernelStart({.manualClock = true, .clockRate = 100});
  gpioClearChanges();
  tnetv1050_gpio_dir(51, TNETV1050_GPIO_OUTPUT);
  int level = 0;
  for (int i = 0; i < 4; i++) {
    tnetv1050_gpio_out(51, level);
    tnetv1050_gpio_out(51, level);  // the same level again is no change
    level ^= 1;
    sim::tickAdvance(10);
  }
  std::vector<GpioChange> log = gpioChanges();
  sim::kernelStop();
  ASSERT_EQ(log.size(), 3u);  // the first drive of 0 changed nothing
  EXPECT_EQ(log[0].value, 1);
  EXPECT_EQ(log[1].value, 0);
  EXPECT_EQ(log[1].atNs - log[0].atNs, 100000000);
  EXPECT_EQ(log[2].atNs - log[1].atNs, 100000000);
}

}  // namespace
