// The voice DSP's side of the SoC: its memory behind the host port window, its control and
// interface registers, the codec registers the host sets itself, and reset line 20.
//
// Host windows on the register bus (aligned 32-bit accesses only; anything else is refused and
// recorded as a window fault):
//   DSP byte A below 0x20000: host address kHpiLowBase + A, both directions
//   DSP byte A from 0x20000:  read at kHpiHighReadBase + A, written at kHpiHighWriteBase + A
// A window word carries four DSP bytes, the lowest address in the most significant byte.
//
// DSP control register (kDspCtrlReg): bit 7 (kDspCtrlRun) lets the core run. A write of the DSP
// interface setting register (kDspIfReg) with bit 6 (kDspIfHpiBoot) set starts the port in its
// boot mode: the core goes back to the boot address 0x100 and runs from there once it may run, as
// after the release of the reset line. Every register write is recorded with its value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::soc {

constexpr uint32_t kDspMemSize = 0x40000;
constexpr uint32_t kHpiSplit = 0x20000;
constexpr uint32_t kHpiLowBase = 0xA4000000;
constexpr uint32_t kHpiHighReadBase = 0xB3E00000;
constexpr uint32_t kHpiHighWriteBase = 0xB3C00000;

constexpr uint32_t kDspRegBase = 0xA5080000;
constexpr uint32_t kDspRegWindow = 0x400;
constexpr uint32_t kDspCtrlReg = 0xA5080000;
constexpr uint32_t kDspIfReg = 0xA5080014;
constexpr uint32_t kCodecMicBias1 = 0xA5080304, kCodecSidetone1 = 0xA5080344, kCodecSpeaker1 = 0xA5080354;
constexpr uint32_t kCodecMicBias2 = 0xA5080384, kCodecSidetone2 = 0xA50803C4, kCodecSpeaker2 = 0xA50803D4;
constexpr uint32_t kDspCtrlRun = 0x80;
constexpr uint32_t kDspIfHpiBoot = 0x40;
constexpr int kDspResetLine = 20;

// Maps the windows and registers (memory zero, registers 0) and follows reset line 20 (its state
// is read from the chip). False when a window overlaps.
bool hpiMap();
void hpiUnmap();

// ---- The DSP's side (its firmware) ----

// The window lock: held by every window access and by a host hold (tnetv1050_hpi_hold); the DSP
// takes it for each of its own steps. Recursive.
void dspLock();
void dspUnlock();
struct DspLockScope {
  DspLockScope() { dspLock(); }
  ~DspLockScope() { dspUnlock(); }
  DspLockScope(const DspLockScope&) = delete;
  DspLockScope& operator=(const DspLockScope&) = delete;
};

// The DSP's own memory accesses (each takes the lock). Addresses are DSP byte addresses; a 16-bit
// word is at an even address. Accesses outside the memory read as 0 and are dropped.
uint16_t dspRead16(uint32_t address);
void dspWrite16(uint32_t address, uint16_t value);
uint32_t dspRead32(uint32_t address);  // two words, the first the high half
void dspWrite32(uint32_t address, uint32_t value);
void dspReadBytes(uint32_t address, void* buffer, size_t length);
void dspWriteBytes(uint32_t address, const void* buffer, size_t length);

// What the core may do: held in reset, allowed to run (released and run bit set), and a count
// that moves on each return to the boot address (reset release, boot-mode write of the interface register).
struct DspCoreLines {
  bool inReset = true;
  bool run = false;
  uint32_t bootEpoch = 0;
};
DspCoreLines dspCoreLines();

// The host's writes (memory, registers, the reset line) counted, so the DSP can sleep until the
// host has done something: hpiWaitHostWrite returns once the count differs from `seen` or after
// timeoutMs. hpiPoke counts one more without a write (to wake a waiting DSP).
uint64_t hpiHostWrites();
void hpiWaitHostWrite(uint64_t seen, int timeoutMs);
void hpiPoke();

// Called for every host write into DSP memory, under the lock, with the four bytes before and
// after (the window word at `address`, a multiple of 4).
using HpiWriteObserver = void (*)(void* context, uint32_t address, const uint8_t* before, const uint8_t* after);
void setHpiWriteObserver(HpiWriteObserver observer, void* context);

// ---- Test and model controls ----

struct DspRegWrite {
  uint32_t address;
  uint32_t value;
};
std::vector<DspRegWrite> dspRegWrites();  // oldest first
void dspClearRegWrites();
uint32_t dspRegister(uint32_t address);  // the value a register holds
// Window faults: accesses of the wrong width or alignment, reads through the write window and
// writes through the read window. Each is one line of text.
std::vector<std::string> hpiFaults();
void hpiClearFaults();
// Host window accesses so far (reads and writes), for tests that count traffic.
unsigned long hpiAccesses();
// A race for tests: the DSP writes `value` at `address` right after the host's next window read,
// as a DSP would between a host's read and its write-back, or, while the host holds the port,
// as soon as it releases it.
void hpiRaceOnNextRead(uint32_t address, uint16_t value);

}  // namespace sim::soc
