// The SoC's start-up services: chip identification, the clock controller, reset lines, pin
// groups, GPIO, the system clock interrupt, the Ethernet block switch-over and the whole-chip
// reset. Every call is logged (sim::soc::socCalls) so tests can check what start-up did.
//
// GPIO lines 0-63 also appear on the register bus at kGpioBase, two 32-bit banks per register
// (lines 0-31, then 32-63):
//   +0x00 input  +0x08 output  +0x10 direction (1 input)  +0x18 enable (1 general purpose)
// The chip register at kChipCfgReg carries the strap bits (0x2000000: the processor runs from
// clock output 1); the pin-function registers sit at kPinFuncBase.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vxWorks.h"

// Chip identification. Type 13 is the variant whose switch port is a MAC port ("cpmac" unit 3).
void tnetv1050_type_init();
int tnetv1050_type_get();
#define TNETV1050_TYPE_CPMAC_SWITCH 13

// Clock controller: three input clocks (Hz) give the outputs.
void tnetv1050_clkc_init(UINT32 afeClkHz, UINT32 refClkHz, UINT32 xtal3Hz);
UINT32 tnetv1050_clkc_get_freq(int output);  // Hz; 0 before the controller starts or for no output
int tnetv1050_clkc_set_output(int output, UINT32 mhz);  // 0, or -1 for no such output
// The processor and bus clocks the board settled on.
void tnetv1050_set_mips_freq(UINT32 hz);
void tnetv1050_set_vbus_freq(UINT32 hz);
UINT32 tnetv1050_mips_freq();
UINT32 tnetv1050_vbus_freq();

// Reset lines 0-31: state 0 holds the block in reset, 1 releases it. Answers 0, or -1 for no such
// line. Line 20 is the voice DSP.
int tnetv1050_reset_ctrl(int line, int state);

// Pin groups 0-7 switch a set of pins to their peripheral function (1) or back (0).
int tnetv1050_pin_group(int group, int on);

// GPIO lines 0-63. Answers -1 for no such line.
#define TNETV1050_GPIO_OUTPUT 0
#define TNETV1050_GPIO_INPUT 1
int tnetv1050_gpio_init(int gpio);           // the pin becomes a general-purpose line
int tnetv1050_gpio_dir(int gpio, int dir);
int tnetv1050_gpio_out(int gpio, int value);
int tnetv1050_gpio_in(int gpio);             // an input reads the outside level, an output its own

// Connects the system clock interrupt on its vector.
int tnetv1050_int_connect(int vector);

// ---- The chip's map as the board start-up uses it ----

// Chip register with the strap bits; this one says the processor runs from clock output 1.
#define TNETV1050_CHIP_CFG_REG 0xA8611A00u
#define TNETV1050_CHIP_CFG_MIPS_FROM_OUTPUT1 0x2000000u
// Reset lines: the processor's own blocks (released at the boot entry), the voice DSP, and the
// peripheral blocks held in reset while their pins are set up.
#define TNETV1050_RESET_CORE 0
#define TNETV1050_RESET_PERIPH_A 6
#define TNETV1050_RESET_DSP 20
#define TNETV1050_RESET_PERIPH_B 24
#define TNETV1050_RESET_PERIPH_C 25
// Pin groups: the general-purpose lines, the peripheral ports, the boot keys' rows.
#define TNETV1050_PINS_GPIO 0
#define TNETV1050_PINS_PORT_B 1
#define TNETV1050_PINS_PORT_A 2
#define TNETV1050_PINS_PORT_C 3
#define TNETV1050_PINS_BOOT_KEYS 5
// Clock output 0 drives the processor (and, halved, the bus); output 3 the peripheral ports.
#define TNETV1050_CLK_OUT_MIPS 0
#define TNETV1050_CLK_OUT_MIPS_ALT 1
#define TNETV1050_CLK_OUT_PORTS 3
// The system clock's interrupt vector.
#define TNETV1050_IVEC_SYSCLK 280

// Switch off, MAC ports on (NAT mode).
void sysDisableESwitchEnableCPMAC();

// Whole-chip reset (type 1): prints the reason line and ends the process with the reset exit
// code (socReset.h). Any other type is logged and ignored.
void tnetv1050_sys_reset(int type);

namespace sim::soc {

constexpr uint32_t kGpioBase = 0xA8610900;
constexpr uint32_t kGpioWindow = 0x20;
constexpr uint32_t kPinFuncBase = 0xA8611600;
constexpr uint32_t kPinFuncWindow = 0x40;
constexpr uint32_t kChipCfgReg = 0xA8611A00;
constexpr uint32_t kChipCfgMipsFromOutput1 = 0x2000000;
constexpr int kGpioLines = 64;
constexpr int kResetLines = 32;
constexpr int kPinGroups = 8;
constexpr int kClockOutputs = 4;

// Maps the GPIO, pin-function and chip registers on the bus (board power-on); false when a
// window overlaps. Unmapping leaves the state as it is.
bool chipMap();
void chipUnmap();
// Power-on state: the chip not yet identified, every line in reset, every GPIO an input at the
// outside level 1, clocks stopped, the call and output logs empty. The chip type and straps set
// below are the board's and stay.
void chipReset();

// Test and model controls.
void setChipType(int type);          // what tnetv1050_type_init identifies; 7 at load
void setChipStraps(uint32_t value);  // the chip register; 0 at load
// The level outside world drives on an input line (keys, hookswitch): 1 until set.
void gpioSetInput(int gpio, int level);
// A model that answers an input line's level from the outputs (a key matrix): returns 0 or 1, or
// -1 to fall back on gpioSetInput's level. Called with the GPIO lock held: it may read gpioOutput
// only through the `outputs` it is given.
using GpioInputModel = int (*)(int gpio, const int* outputs, void* context);
void gpioSetInputModel(GpioInputModel model, void* context);
int gpioOutput(int gpio);        // the level the chip drives (0 or 1)
bool gpioIsOutput(int gpio);
// Output changes, oldest first (bounded to the last kGpioLogSize).
struct GpioChange {
  int64_t atNs;  // sim::monotonicNs()
  int gpio;
  int value;
};
constexpr size_t kGpioLogSize = 4096;
std::vector<GpioChange> gpioChanges();
void gpioClearChanges();

int resetLineState(int line);  // 0 in reset, 1 released
bool pinGroupOn(int group);
bool cpmacEnabled();           // sysDisableESwitchEnableCPMAC ran
// Called (without locks) after a reset line changes state, e.g. the DSP model on line 20.
using ResetLineListener = void (*)(int line, int state, void* context);
void setResetLineListener(ResetLineListener fn, void* context);

// The call log: "tnetv1050_reset_ctrl(20,0)" and so on.
std::vector<std::string> socCalls();
void socClearCalls();

}  // namespace sim::soc
