// The voice DSP's memory behind the host port, its control registers and the codec registers.
// One recursive lock guards the memory and the core's lines: every window access and every DSP
// step takes it, and a host hold keeps it across a read-modify-write.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "socBus.h"
#include "socHpi.h"
#include "tnetv1050.h"
#include "tnetv1050_hpi.h"

namespace sim::soc {
namespace {

constexpr size_t kFaultsKept = 256;
constexpr size_t kRegWritesKept = 4096;

struct Hpi {
  std::recursive_mutex mu;
  std::array<uint8_t, kDspMemSize> mem{};
  std::array<uint32_t, kDspRegWindow / 4> regs{};
  DspCoreLines lines;
  HpiWriteObserver observer = nullptr;
  void* observerContext = nullptr;
  std::vector<DspRegWrite> regWrites;
  std::vector<std::string> faults;
  unsigned long accesses = 0;
  bool mapped = false;
  int holds = 0;  // host holds of the port
  struct Race {
    bool armed = false, pending = false;
    uint32_t address = 0;
    uint16_t value = 0;
  } race;
};

Hpi& hpi() {
  static Hpi* h = new Hpi;  // never destroyed: a DSP thread may still be stopping at exit
  return *h;
}

// The count of host writes, apart from the window lock: a DSP waits on it without holding that.
struct HostWrites {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
};

HostWrites& hostWrites() {
  static HostWrites* w = new HostWrites;
  return *w;
}

void countHostWrite() {
  HostWrites& w = hostWrites();
  {
    std::lock_guard<std::mutex> g(w.mu);
    w.count++;
  }
  w.cv.notify_all();
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Window tags: one model per window so the bus tells them apart.
int lowTag, highReadTag, highWriteTag, regTag;

void fault(const char* format, uint32_t value) {
  Hpi& h = hpi();
  char line[96];
  std::snprintf(line, sizeof line, format, value);
  if (h.faults.size() < kFaultsKept) h.faults.emplace_back(line);
  if (h.faults.size() <= 8) std::fprintf(stderr, "sim/soc: HPI %s\n", line);
}

uint32_t memWord(uint32_t a) {
  const auto& m = hpi().mem;
  return uint32_t(m[a]) << 24 | uint32_t(m[a + 1]) << 16 | uint32_t(m[a + 2]) << 8 | m[a + 3];
}

void applyRace() {
  Hpi::Race& r = hpi().race;
  r.pending = false;
  dspWrite16(r.address, r.value);
}

uint32_t hostRead(uint32_t dspAddress, uint32_t hostAddress, int width) {
  Hpi& h = hpi();
  Lock g(h.mu);
  h.accesses++;
  if (width != 4 || (dspAddress & 3) != 0) {
    fault("read of the wrong width or alignment at 0x%08x", hostAddress);
    return 0xFFFFFFFFu;
  }
  uint32_t v = memWord(dspAddress);
  if (h.race.armed) {
    h.race.armed = false;
    h.race.pending = true;
    if (h.holds == 0) applyRace();
  }
  return v;
}

void hostWrite(uint32_t dspAddress, uint32_t hostAddress, uint32_t value, int width) {
  Hpi& h = hpi();
  Lock g(h.mu);
  h.accesses++;
  if (width != 4 || (dspAddress & 3) != 0) {
    fault("write of the wrong width or alignment at 0x%08x", hostAddress);
    return;
  }
  uint8_t before[4], after[4];
  std::memcpy(before, &h.mem[dspAddress], 4);
  for (int i = 0; i < 4; ++i) after[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  std::memcpy(&h.mem[dspAddress], after, 4);
  if (h.observer) h.observer(h.observerContext, dspAddress, before, after);
  countHostWrite();
}

uint32_t lowRead(void*, uint32_t offset, int width) { return hostRead(offset, kHpiLowBase + offset, width); }
void lowWrite(void*, uint32_t offset, uint32_t value, int width) { hostWrite(offset, kHpiLowBase + offset, value, width); }

uint32_t highRead(void*, uint32_t offset, int width) {
  return hostRead(kHpiSplit + offset, kHpiHighReadBase + kHpiSplit + offset, width);
}
void highReadOnlyWrite(void*, uint32_t offset, uint32_t, int) {
  Lock g(hpi().mu);
  hpi().accesses++;
  fault("write through the read window at 0x%08x", kHpiHighReadBase + kHpiSplit + offset);
}
void highWrite(void*, uint32_t offset, uint32_t value, int width) {
  hostWrite(kHpiSplit + offset, kHpiHighWriteBase + kHpiSplit + offset, value, width);
}
uint32_t highWriteOnlyRead(void*, uint32_t offset, int) {
  Lock g(hpi().mu);
  hpi().accesses++;
  fault("read through the write window at 0x%08x", kHpiHighWriteBase + kHpiSplit + offset);
  return 0xFFFFFFFFu;
}

uint32_t regRead(void*, uint32_t offset, int width) {
  Hpi& h = hpi();
  Lock g(h.mu);
  if (width != 4 || (offset & 3) != 0) {
    fault("register read of the wrong width or alignment at 0x%08x", kDspRegBase + offset);
    return 0xFFFFFFFFu;
  }
  return h.regs[offset / 4];
}

void regWrite(void*, uint32_t offset, uint32_t value, int width) {
  Hpi& h = hpi();
  Lock g(h.mu);
  if (width != 4 || (offset & 3) != 0) {
    fault("register write of the wrong width or alignment at 0x%08x", kDspRegBase + offset);
    return;
  }
  h.regs[offset / 4] = value;
  if (h.regWrites.size() < kRegWritesKept) h.regWrites.push_back({kDspRegBase + offset, value});
  if (kDspRegBase + offset == kDspCtrlReg) h.lines.run = (value & kDspCtrlRun) != 0;
  if (kDspRegBase + offset == kDspIfReg && (value & kDspIfHpiBoot)) h.lines.bootEpoch++;
  countHostWrite();
}

void resetLine(int line, int state, void*) {
  if (line != kDspResetLine) return;
  Hpi& h = hpi();
  Lock g(h.mu);
  bool held = state == 0;
  if (h.lines.inReset && !held) h.lines.bootEpoch++;
  h.lines.inReset = held;
  countHostWrite();
}

}  // namespace

bool hpiMap() {
  Hpi& h = hpi();
  {
    Lock g(h.mu);
    h.mem.fill(0);
    h.regs.fill(0);
    h.lines = DspCoreLines{};
    h.lines.inReset = resetLineState(kDspResetLine) == 0;
    h.regWrites.clear();
    h.faults.clear();
    h.accesses = 0;
  }
  const uint32_t highSize = kDspMemSize - kHpiSplit;
  bool ok = busMap({"hpi-low", kHpiLowBase, kHpiSplit, &lowTag, lowRead, lowWrite, nullptr}) &&
            busMap({"hpi-high-read", kHpiHighReadBase + kHpiSplit, highSize, &highReadTag, highRead,
                    highReadOnlyWrite, nullptr}) &&
            busMap({"hpi-high-write", kHpiHighWriteBase + kHpiSplit, highSize, &highWriteTag, highWriteOnlyRead,
                    highWrite, nullptr}) &&
            busMap({"dsp-regs", kDspRegBase, kDspRegWindow, &regTag, regRead, regWrite, nullptr});
  if (!ok) {
    hpiUnmap();
    return false;
  }
  setResetLineListener(resetLine, nullptr);
  Lock g(h.mu);
  h.mapped = true;
  return true;
}

void hpiUnmap() {
  setResetLineListener(nullptr, nullptr);
  busUnmap(&lowTag);
  busUnmap(&highReadTag);
  busUnmap(&highWriteTag);
  busUnmap(&regTag);
  Lock g(hpi().mu);
  hpi().mapped = false;
}

void dspLock() { hpi().mu.lock(); }
void dspUnlock() { hpi().mu.unlock(); }

uint16_t dspRead16(uint32_t address) {
  Lock g(hpi().mu);
  address &= ~1u;
  if (address + 2 > kDspMemSize) return 0;
  return static_cast<uint16_t>(hpi().mem[address] << 8 | hpi().mem[address + 1]);
}

void dspWrite16(uint32_t address, uint16_t value) {
  Lock g(hpi().mu);
  address &= ~1u;
  if (address + 2 > kDspMemSize) return;
  hpi().mem[address] = static_cast<uint8_t>(value >> 8);
  hpi().mem[address + 1] = static_cast<uint8_t>(value);
}

uint32_t dspRead32(uint32_t address) {
  Lock g(hpi().mu);
  return uint32_t(dspRead16(address)) << 16 | dspRead16(address + 2);
}

void dspWrite32(uint32_t address, uint32_t value) {
  Lock g(hpi().mu);
  dspWrite16(address, static_cast<uint16_t>(value >> 16));
  dspWrite16(address + 2, static_cast<uint16_t>(value));
}

void dspReadBytes(uint32_t address, void* buffer, size_t length) {
  Lock g(hpi().mu);
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < length; ++i) out[i] = address + i < kDspMemSize ? hpi().mem[address + i] : 0;
}

void dspWriteBytes(uint32_t address, const void* buffer, size_t length) {
  Lock g(hpi().mu);
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < length && address + i < kDspMemSize; ++i) hpi().mem[address + i] = in[i];
}

DspCoreLines dspCoreLines() {
  Lock g(hpi().mu);
  return hpi().lines;
}

void setHpiWriteObserver(HpiWriteObserver observer, void* context) {
  Lock g(hpi().mu);
  hpi().observer = observer;
  hpi().observerContext = context;
}

std::vector<DspRegWrite> dspRegWrites() {
  Lock g(hpi().mu);
  return hpi().regWrites;
}

void dspClearRegWrites() {
  Lock g(hpi().mu);
  hpi().regWrites.clear();
}

uint32_t dspRegister(uint32_t address) {
  Lock g(hpi().mu);
  if (address < kDspRegBase || address - kDspRegBase >= kDspRegWindow) return 0;
  return hpi().regs[(address - kDspRegBase) / 4];
}

std::vector<std::string> hpiFaults() {
  Lock g(hpi().mu);
  return hpi().faults;
}

void hpiClearFaults() {
  Lock g(hpi().mu);
  hpi().faults.clear();
}

unsigned long hpiAccesses() {
  Lock g(hpi().mu);
  return hpi().accesses;
}

uint64_t hpiHostWrites() {
  std::lock_guard<std::mutex> g(hostWrites().mu);
  return hostWrites().count;
}

void hpiWaitHostWrite(uint64_t seen, int timeoutMs) {
  HostWrites& w = hostWrites();
  std::unique_lock<std::mutex> lock(w.mu);
  w.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.count != seen; });
}

void hpiPoke() { countHostWrite(); }

void hpiRaceOnNextRead(uint32_t address, uint16_t value) {
  Lock g(hpi().mu);
  hpi().race = {true, false, address, value};
}

}  // namespace sim::soc

void tnetv1050_hpi_hold() {
  sim::soc::dspLock();
  sim::soc::hpi().holds++;
}

void tnetv1050_hpi_release() {
  sim::soc::Hpi& h = sim::soc::hpi();
  if (--h.holds == 0 && h.race.pending) sim::soc::applyRace();
  sim::soc::dspUnlock();
}
