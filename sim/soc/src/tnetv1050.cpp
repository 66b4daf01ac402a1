// The SoC's start-up services: one record of chip state behind one lock, a call log, and the
// GPIO, pin-function and chip registers on the bus. Callers are tasks, the interrupt thread
// (the watchdog refresh drives GPIO 51) and tests.
#include "tnetv1050.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

#include "simKernel.h"
#include "socBus.h"
#include "socReset.h"

namespace sim::soc {
namespace {

constexpr int kDefaultChipType = 7;  // an ordinary chip: the switch is the "esw" device
constexpr size_t kMaxCalls = 4096;

struct Chip {
  std::mutex mu;
  int typeSetting = kDefaultChipType;  // what identification finds
  int type = -1;                       // -1 until tnetv1050_type_init
  uint32_t straps = 0;
  uint32_t clkIn[3] = {};
  uint32_t clkOut[kClockOutputs] = {};
  uint32_t mipsHz = 0, vbusHz = 0;
  int resetState[kResetLines] = {};
  bool pinGroup[kPinGroups] = {};
  bool cpmac = false;
  int out[kGpioLines] = {};
  int outside[kGpioLines] = {};
  bool isInput[kGpioLines] = {};
  bool isGpio[kGpioLines] = {};
  uint32_t pinFunc[kPinFuncWindow / 4] = {};
  GpioInputModel model = nullptr;
  void* modelContext = nullptr;
  ResetLineListener resetListener = nullptr;
  void* resetContext = nullptr;
  std::deque<GpioChange> changes;
  std::deque<std::string> calls;

  // The chip type and straps are the board's own: they stay as set.
  void powerOn() {
    // The input model and the reset listener are also left alone, so whoever installed them need
    // not do so again after chipReset.
    type = -1;
    for (auto& c : clkIn) c = 0;
    for (auto& c : clkOut) c = 0;
    mipsHz = vbusHz = 0;
    for (int& r : resetState) r = 0;
    for (bool& g : pinGroup) g = false;
    cpmac = false;
    for (int i = 0; i < kGpioLines; i++) {
      out[i] = 0;
      outside[i] = 1;  // pulled up: keys up, handset on-hook
      isInput[i] = true;
      isGpio[i] = false;
    }
    for (auto& p : pinFunc) p = 0;
    changes.clear();
    calls.clear();
  }
  Chip() { powerOn(); }
};

Chip& chip() {
  static Chip* c = new Chip;  // never destroyed: the interrupt thread may outlive static teardown
  return *c;
}

// Appends to the call log; the caller holds the lock.
void logCall(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  // An entry is cut at 127 characters so that it fits the buffer.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Chip& c = chip();
  // When the log is full the oldest entry goes, so it holds the latest calls.
  if (c.calls.size() == kMaxCalls) c.calls.pop_front();
  c.calls.emplace_back(buf);
}

bool validGpio(int gpio) { return gpio >= 0 && gpio < kGpioLines; }

// The caller holds the lock.
void driveOutput(int gpio, int value) {
  Chip& c = chip();
  value = value ? 1 : 0;
  // A repeated level stops here, so the change log holds real transitions only.
  if (c.out[gpio] == value) return;
  // The level is stored and logged even while the line is an input; it shows on the line once the
  // direction turns to output.
  c.out[gpio] = value;
  if (c.changes.size() == kGpioLogSize) c.changes.pop_front();
  c.changes.push_back({monotonicNs(), gpio, value});
}

// The level comes from the first source that applies: the line's own output, the input model, then
// the outside level. The caller holds the chip lock, so a model must not call the public GPIO
// functions, which would take the same non-recursive lock again.
int inputLevel(int gpio) {
  Chip& c = chip();
  if (!c.isInput[gpio]) return c.out[gpio];
  if (c.model) {
    // The model sees the outputs of all lines, so a key can depend on what another line drives, as
    // in bootKeyInput. A negative answer leaves the line to its outside level.
    int v = c.model(gpio, c.out, c.modelContext);
    if (v >= 0) return v ? 1 : 0;
  }
  return c.outside[gpio];
}

// Register bus windows --------------------------------------------------------------------------

// A 32-bit register seen through a narrower access (big-endian lanes).
uint32_t laneRead(uint32_t reg, uint32_t offset, int width) {
  if (width == 4) return reg;
  // Offset 0 is the top byte: for reg 0x11223344 a byte read at offset 3 shifts by 0 and gives
  // 0x44.
  int shift = width == 2 ? 16 - 8 * (offset & 2) : 24 - 8 * (offset & 3);
  return (reg >> shift) & (width == 2 ? 0xFFFFu : 0xFFu);
}

uint32_t laneWrite(uint32_t reg, uint32_t offset, uint32_t value, int width) {
  if (width == 4) return value;
  int shift = width == 2 ? 16 - 8 * (offset & 2) : 24 - 8 * (offset & 3);
  // The mask limits the write to its own lane: 0xAA written as a byte at offset 2 of 0x11223344
  // shifts by 8 and gives 0x1122AA44.
  uint32_t m = (width == 2 ? 0xFFFFu : 0xFFu) << shift;
  return (reg & ~m) | ((value << shift) & m);
}

uint32_t gpioBank(int reg, int bank) {
  Chip& c = chip();
  uint32_t v = 0;
  for (int b = 0; b < 32; b++) {
    int g = bank * 32 + b;
    bool bit = reg == 0 ? inputLevel(g) : reg == 1 ? c.out[g] : reg == 2 ? c.isInput[g] : c.isGpio[g];
    if (bit) v |= 1u << b;
  }
  return v;
}

uint32_t gpioRead(void*, uint32_t offset, int width) {
  std::lock_guard<std::mutex> g(chip().mu);
  uint32_t word = offset & ~3u;
  return laneRead(gpioBank(word >> 3, (word >> 2) & 1), offset, width);
}

void gpioWrite(void*, uint32_t offset, uint32_t value, int width) {
  Chip& c = chip();
  std::lock_guard<std::mutex> g(c.mu);
  uint32_t word = offset & ~3u;
  int reg = word >> 3, bank = (word >> 2) & 1;
  if (reg == 0) return;  // the input register is read-only
  // A narrow write is first merged with the current register, so lines in the other lanes keep
  // their state and add nothing to the change log.
  uint32_t v = laneWrite(gpioBank(reg, bank), offset, value, width);
  for (int b = 0; b < 32; b++) {
    int line = bank * 32 + b;
    bool bit = (v >> b) & 1;
    if (reg == 1) driveOutput(line, bit);
    if (reg == 2) c.isInput[line] = bit;
    if (reg == 3) c.isGpio[line] = bit;
  }
}

uint32_t pinFuncRead(void*, uint32_t offset, int width) {
  std::lock_guard<std::mutex> g(chip().mu);
  // pinFunc is sized from the same constant as the bus window, so an offset within the window
  // gives an index within the array.
  return laneRead(chip().pinFunc[offset / 4], offset, width);
}

void pinFuncWrite(void*, uint32_t offset, uint32_t value, int width) {
  Chip& c = chip();
  std::lock_guard<std::mutex> g(c.mu);
  uint32_t& reg = c.pinFunc[offset / 4];
  reg = laneWrite(reg, offset, value, width);
  // Logged after the merge, so a narrow write shows the whole resulting register.
  logCall("pinfunc[0x%x]=0x%08x", offset & ~3u, reg);
}

uint32_t cfgRead(void*, uint32_t offset, int width) {
  std::lock_guard<std::mutex> g(chip().mu);
  return laneRead(chip().straps, offset, width);
}

void cfgWrite(void*, uint32_t offset, uint32_t value, int width) {
  std::lock_guard<std::mutex> g(chip().mu);
  logCall("chipcfg write 0x%x (ignored)", value);  // straps are set by the board
}

int gpioWindowTag, pinFuncTag, cfgTag;  // the models' identities on the bus

}  // namespace

bool chipMap() {
  // The chain stops at the first window that fails, and the ones already mapped are then taken
  // down, so the result is all three or none.
  bool ok = busMap({"soc-gpio", kGpioBase, kGpioWindow, &gpioWindowTag, gpioRead, gpioWrite, nullptr}) &&
            busMap({"soc-pinfunc", kPinFuncBase, kPinFuncWindow, &pinFuncTag, pinFuncRead, pinFuncWrite, nullptr}) &&
            busMap({"soc-chipcfg", kChipCfgReg, 4, &cfgTag, cfgRead, cfgWrite, nullptr});
  if (!ok) chipUnmap();
  return ok;
}

void chipUnmap() {
  busUnmap(&gpioWindowTag);
  busUnmap(&pinFuncTag);
  busUnmap(&cfgTag);
}

void chipReset() {
  Chip& c = chip();
  std::lock_guard<std::mutex> g(c.mu);
  // Only the state goes back to power-on; the bus windows stay mapped.
  c.powerOn();
}

void setChipType(int type) {
  std::lock_guard<std::mutex> g(chip().mu);
  // Takes effect at the next tnetv1050_type_init; until then tnetv1050_type_get keeps its earlier
  // answer.
  chip().typeSetting = type;
}

void setChipStraps(uint32_t value) {
  std::lock_guard<std::mutex> g(chip().mu);
  chip().straps = value;
}

void gpioSetInput(int gpio, int level) {
  if (!validGpio(gpio)) return;
  std::lock_guard<std::mutex> g(chip().mu);
  // Stored even while the line is an output or the model answers for it, and seen once neither
  // applies.
  chip().outside[gpio] = level ? 1 : 0;
}

void gpioSetInputModel(GpioInputModel model, void* context) {
  std::lock_guard<std::mutex> g(chip().mu);
  // Both fields change under one lock, so a read cannot pair a new model with an old context.
  chip().model = model;
  chip().modelContext = context;
}

int gpioOutput(int gpio) {
  if (!validGpio(gpio)) return -1;
  std::lock_guard<std::mutex> g(chip().mu);
  // This is the stored output level, which an input line also has, so check gpioIsOutput to know
  // whether it is driven.
  return chip().out[gpio];
}

bool gpioIsOutput(int gpio) {
  if (!validGpio(gpio)) return false;
  std::lock_guard<std::mutex> g(chip().mu);
  return !chip().isInput[gpio];
}

std::vector<GpioChange> gpioChanges() {
  std::lock_guard<std::mutex> g(chip().mu);
  return {chip().changes.begin(), chip().changes.end()};
}

void gpioClearChanges() {
  std::lock_guard<std::mutex> g(chip().mu);
  chip().changes.clear();
}

int resetLineState(int line) {
  if (line < 0 || line >= kResetLines) return -1;
  std::lock_guard<std::mutex> g(chip().mu);
  return chip().resetState[line];
}

bool pinGroupOn(int group) {
  if (group < 0 || group >= kPinGroups) return false;
  std::lock_guard<std::mutex> g(chip().mu);
  return chip().pinGroup[group];
}

bool cpmacEnabled() {
  std::lock_guard<std::mutex> g(chip().mu);
  return chip().cpmac;
}

void setResetLineListener(ResetLineListener fn, void* context) {
  std::lock_guard<std::mutex> g(chip().mu);
  // There is one slot: a new listener replaces the old one, and null removes it.
  chip().resetListener = fn;
  chip().resetContext = context;
}

std::vector<std::string> socCalls() {
  std::lock_guard<std::mutex> g(chip().mu);
  return {chip().calls.begin(), chip().calls.end()};
}

void socClearCalls() {
  std::lock_guard<std::mutex> g(chip().mu);
  chip().calls.clear();
}

}  // namespace sim::soc

using sim::soc::chip;
using sim::soc::logCall;
using Guard = std::lock_guard<std::mutex>;

void tnetv1050_type_init() {
  Guard g(chip().mu);
  chip().type = chip().typeSetting;
  logCall("tnetv1050_type_init() type %d", chip().type);
}

int tnetv1050_type_get() {
  Guard g(chip().mu);
  return chip().type;
}

void tnetv1050_clkc_init(UINT32 afeClkHz, UINT32 refClkHz, UINT32 xtal3Hz) {
  Guard g(chip().mu);
  auto& c = chip();
  c.clkIn[0] = afeClkHz;
  c.clkIn[1] = refClkHz;
  c.clkIn[2] = xtal3Hz;
  // The controller's PLLs: processor clocks from the reference, the codec clock from the AFE input.
  c.clkOut[0] = refClkHz * 5;
  // A 25000000 Hz reference gives 125000000 on output 0 and 150000000 here.
  c.clkOut[1] = refClkHz * 6;
  c.clkOut[2] = afeClkHz * 2;
  // Output 3 has no source of its own and reads 0 until tnetv1050_clkc_set_output gives it a rate.
  // A later init overwrites such settings.
  c.clkOut[3] = 0;
  logCall("tnetv1050_clkc_init(%u,%u,%u)", afeClkHz, refClkHz, xtal3Hz);
}

UINT32 tnetv1050_clkc_get_freq(int output) {
  if (output < 0 || output >= sim::soc::kClockOutputs) return 0;
  Guard g(chip().mu);
  return chip().clkOut[output];
}

int tnetv1050_clkc_set_output(int output, UINT32 mhz) {
  Guard g(chip().mu);
  // Logged before the range check, so a refused call still shows in the log.
  logCall("tnetv1050_clkc_set_output(%d,%u)", output, mhz);
  if (output < 0 || output >= sim::soc::kClockOutputs) return -1;
  // The argument is in MHz but the stored rate is in Hz; the product fits 32 bits up to 4294 MHz.
  chip().clkOut[output] = mhz * 1000000u;
  return 0;
}

void tnetv1050_set_mips_freq(UINT32 hz) {
  Guard g(chip().mu);
  // Kept apart from the clock outputs: setting it changes no output, and tnetv1050_clkc_init does
  // not fill it in, so it reads 0 until set.
  chip().mipsHz = hz;
  logCall("tnetv1050_set_mips_freq(%u)", hz);
}

void tnetv1050_set_vbus_freq(UINT32 hz) {
  Guard g(chip().mu);
  chip().vbusHz = hz;
  logCall("tnetv1050_set_vbus_freq(%u)", hz);
}

UINT32 tnetv1050_mips_freq() {
  Guard g(chip().mu);
  return chip().mipsHz;
}

UINT32 tnetv1050_vbus_freq() {
  Guard g(chip().mu);
  return chip().vbusHz;
}

int tnetv1050_reset_ctrl(int line, int state) {
  sim::soc::ResetLineListener listener = nullptr;
  void* context = nullptr;
  bool changed = false;
  {
    Guard g(chip().mu);
    logCall("tnetv1050_reset_ctrl(%d,%d)", line, state);
    if (line < 0 || line >= sim::soc::kResetLines) return -1;
    int s = state ? 1 : 0;
    // Compared before the store, so setting a line to the state it already has is logged but not
    // reported to the listener.
    changed = chip().resetState[line] != s;
    chip().resetState[line] = s;
    listener = chip().resetListener;
    context = chip().resetContext;
  }
  // Called from copies after the lock is released, so the listener may use the other functions
  // here. It also means a listener can still run once just after it has been replaced.
  if (changed && listener) listener(line, state ? 1 : 0, context);
  return 0;
}

int tnetv1050_pin_group(int group, int on) {
  Guard g(chip().mu);
  logCall("tnetv1050_pin_group(%d,%d)", group, on);
  if (group < 0 || group >= sim::soc::kPinGroups) return -1;
  chip().pinGroup[group] = on != 0;
  return 0;
}

int tnetv1050_gpio_init(int gpio) {
  Guard g(chip().mu);
  logCall("tnetv1050_gpio_init(%d)", gpio);
  if (!sim::soc::validGpio(gpio)) return -1;
  // Marks the pin as GPIO and leaves its direction alone. After power-on that is input, so a line
  // meant to drive also needs tnetv1050_gpio_dir.
  chip().isGpio[gpio] = true;
  return 0;
}

int tnetv1050_gpio_dir(int gpio, int dir) {
  Guard g(chip().mu);
  logCall("tnetv1050_gpio_dir(%d,%d)", gpio, dir);
  if (!sim::soc::validGpio(gpio) || (dir != TNETV1050_GPIO_OUTPUT && dir != TNETV1050_GPIO_INPUT)) return -1;
  // Turning a line to output exposes the level already stored for it. The switch itself adds no
  // entry to the change log.
  chip().isInput[gpio] = dir == TNETV1050_GPIO_INPUT;
  return 0;
}

// Output changes go to the change log rather than the call log: the lamps and the watchdog
// refresh drive lines many times a second.
int tnetv1050_gpio_out(int gpio, int value) {
  Guard g(chip().mu);
  if (!sim::soc::validGpio(gpio)) return -1;
  sim::soc::driveOutput(gpio, value);
  return 0;
}

int tnetv1050_gpio_in(int gpio) {
  Guard g(chip().mu);
  if (!sim::soc::validGpio(gpio)) return -1;
  // For an output line this reads back the driven level.
  return sim::soc::inputLevel(gpio);
}

int tnetv1050_int_connect(int vector) {
  Guard g(chip().mu);
  // The call is only recorded: any vector is accepted, and no routine is attached here.
  logCall("tnetv1050_int_connect(%d)", vector);
  return 0;
}

void sysDisableESwitchEnableCPMAC() {
  Guard g(chip().mu);
  // Stays set until chipReset.
  chip().cpmac = true;
  logCall("sysDisableESwitchEnableCPMAC()");
}

void tnetv1050_sys_reset(int type) {
  {
    Guard g(chip().mu);
    logCall("tnetv1050_sys_reset(%d)", type);
  }
  // Only type 1 resets the board; other values are logged, reported and ignored.
  if (type != 1) {
    std::printf("[SIM] tnetv1050_sys_reset(%d): no such reset, ignored\n", type);
    return;
  }
  // The chip lock must be free here, because boardReset runs the power-off hooks and these may
  // call back into this code. With a reset handler set the call returns; otherwise it ends the
  // process.
  sim::soc::boardReset(sim::soc::kExitBoardReset, "whole-chip reset");
}
