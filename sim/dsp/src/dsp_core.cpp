// The stand-in's core: what it runs at the boot address, the check of its image at the entry, the
// HPI descriptor and the boot handshake, and the watch over host writes into memory it owns.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "dsp_internal.h"
#include "socHpi.h"
#include "sysLib.h"
#include "tnetv1050_timer.h"

namespace sim::dsp {

using soc::dspRead16;
using soc::dspRead32;
using soc::dspWrite16;
using soc::dspWrite32;

Firmware& fw() {
  static Firmware* f = new Firmware;
  return *f;
}

namespace {

constexpr uint32_t kParkWords[3] = {0x20202020, 0x6A000100, 0x20202020};
constexpr uint32_t kBootBranch = 0x6A001400;
constexpr uint16_t kIndexUnset = 0xA5A5;  // what the index words hold until the host resets them
constexpr size_t kErrorsKept = 200;

std::string text(const char* format, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b, c);
  return line;
}

void handshake(const std::string& event) { fw().report.handshake.push_back(event); }

void refuse(const std::string& why) {
  Firmware& f = fw();
  f.state = DspState::Silent;
  f.report.state = f.state;
  f.report.refusal = why;
  std::fprintf(stderr, "sim/dsp: image refused: %s\n", why.c_str());
}

// The header and the blocks it lists; false (silent) on any mismatch.
bool checkImage(uint32_t* headerLength) {
  Firmware& f = fw();
  if (dspRead32(kFwEntry) != kFwSignature) {
    refuse(text("no firmware signature at 0x%05x (found 0x%08x)", kFwEntry, dspRead32(kFwEntry)));
    return false;
  }
  uint16_t version = dspRead16(kFwEntry + 4);
  uint32_t length = dspRead16(kFwEntry + 6);
  uint16_t blocks = dspRead16(kFwEntry + 8), fifos = dspRead16(kFwEntry + 0x0A);
  uint16_t capWords = dspRead16(kFwEntry + 0x1C);
  if (version != kFwVersion) {
    refuse(text("firmware format %u, not %u", version, kFwVersion));
    return false;
  }
  if (blocks > kFwMaxBlocks || fifos == 0 || fifos > kFwMaxFifos || capWords > kFwMaxCapWords ||
      length != kFwFixedBytes + 2u * capWords + kFwBlockBytes * blocks + kFwFifoBytes * fifos + 4 ||
      kFwEntry + length > soc::kDspMemSize) {
    refuse(text("firmware header of %u bytes does not hold its %u blocks and %u FIFOs", length, blocks, fifos));
    return false;
  }
  std::vector<uint8_t> header(length);
  soc::dspReadBytes(kFwEntry, header.data(), length);
  uint32_t crc = fwCrc32(header.data(), length - 4);
  if (crc != dspRead32(kFwEntry + length - 4)) {
    refuse(text("firmware header checksum 0x%08x, its own says 0x%08x", crc, dspRead32(kFwEntry + length - 4)));
    return false;
  }
  uint32_t at = kFwEntry + kFwFixedBytes + 2u * capWords;
  f.report.blocksVerified = 0;
  f.report.bytesVerified = 0;
  for (int b = 0; b < blocks; ++b, at += kFwBlockBytes) {
    uint32_t address = dspRead32(at), size = dspRead32(at + 4), want = dspRead32(at + 8);
    if (address >= soc::kDspMemSize || size > soc::kDspMemSize - address) {
      refuse(text("block %u at 0x%05x runs past the memory", static_cast<uint32_t>(b), address));
      return false;
    }
    std::vector<uint8_t> bytes(size);
    soc::dspReadBytes(address, bytes.data(), size);
    uint32_t got = fwCrc32(bytes.data(), size);
    if (got != want) {
      refuse(text("core block %u at 0x%05x is not what was built (checksum 0x%08x)", static_cast<uint32_t>(b),
                  address, got));
      return false;
    }
    f.report.blocksVerified++;
    f.report.bytesVerified += size;
  }
  *headerLength = length;
  return true;
}

uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

// Lays out the descriptor, the index area and the rings in the working area and publishes them.
bool publish(uint32_t headerLength) {
  Firmware& f = fw();
  DspReport& r = f.report;
  const uint16_t capWords = dspRead16(kFwEntry + 0x1C), blocks = dspRead16(kFwEntry + 8);
  const uint16_t fifoCount = dspRead16(kFwEntry + 0x0A);
  f.workStart = dspRead32(kFwEntry + 0x0C);
  f.workEnd = dspRead32(kFwEntry + 0x10);
  const uint16_t variant = dspRead16(kFwEntry + 0x14);
  const uint16_t version = dspRead16(kFwEntry + 0x16), kind = dspRead16(kFwEntry + 0x18);
  f.flags = dspRead16(kFwEntry + 0x1A);
  f.stalled = (f.flags & kFwFlagStalled) != 0;
  if (!f.capsOverridden) {
    f.caps.clear();
    for (uint16_t i = 0; i < capWords; ++i) f.caps.push_back(dspRead16(kFwEntry + kFwFixedBytes + 2u * i));
  }
  if ((f.workStart & 3) || f.workEnd > soc::kDspMemSize || f.workStart >= f.workEnd || variant >= kDescVariants) {
    refuse(text("working area 0x%05x to 0x%05x or descriptor variant %u is not usable", f.workStart, f.workEnd, variant));
    return false;
  }

  std::vector<DspFifo> fifos;
  uint32_t at = kFwEntry + kFwFixedBytes + 2u * capWords + kFwBlockBytes * blocks;
  for (int k = 0; k < fifoCount; ++k, at += kFwFifoBytes) {
    DspFifo q{};
    q.toHost = dspRead16(at) == kFwToHost;
    q.type = dspRead16(at + 2);
    q.cls = dspRead16(at + 4);
    q.size = dspRead16(at + 6);
    q.options = dspRead16(at + 8);
    if (q.size < 8 || (q.size & 1)) {
      refuse(text("FIFO %u has %u words; rings take an even number of at least 8", static_cast<uint32_t>(k), q.size));
      return false;
    }
    fifos.push_back(q);
  }
  // The DSP-to-host FIFOs come first in the descriptor.
  std::stable_partition(fifos.begin(), fifos.end(), [](const DspFifo& q) { return q.toHost; });
  auto has = [&](bool toHost, uint16_t cls) {
    for (const DspFifo& q : fifos)
      if (q.toHost == toHost && (q.cls & cls)) return true;
    return false;
  };
  if (!has(true, kFifoClassNormal) || !has(false, kFifoClassNormal) || !has(true, kFifoClassVoice) ||
      !has(false, kFifoClassVoice)) {
    refuse("the FIFO table lacks a normal or a voice FIFO in one direction");
    return false;
  }
  int toHost = 0;
  for (const DspFifo& q : fifos) toHost += q.toHost ? 1 : 0;
  // Padding FIFOs of the refused descriptor variants: empty rings.
  while (variant == kDescSevenToHost && toHost < 7) {
    fifos.insert(fifos.begin() + toHost, DspFifo{true, 0, 0, 0, 0, 0, 0, 0, 0});
    toHost++;
  }
  while (variant == kDescTooManyFifos && fifos.size() < 17) fifos.push_back(DspFifo{false, 0, 0, 0, 0, 0, 0, 0, 0});

  const uint32_t desc = f.workStart;
  const uint32_t n = static_cast<uint32_t>(fifos.size());
  f.descEnd = desc + 14 + 12 * n;
  uint32_t area = align4(f.descEnd) + (variant == kDescMisalignedIndex ? 2 : 0);
  uint32_t ring = align4(area + 8 * n + 4);
  for (uint32_t k = 0; k < n; ++k) {
    DspFifo& q = fifos[k];
    q.inAddress = area + 8 * k + 4;
    q.outAddress = area + 8 * k + 8;
    if (q.size == 0) continue;
    q.base = ring;
    q.start = (ring - desc) / 2;
    ring = align4(ring + 2u * q.size);
  }
  if (ring > f.workEnd) {
    refuse(text("descriptor and rings need up to 0x%05x, past the working area's end 0x%05x", ring, f.workEnd));
    return false;
  }

  dspWrite16(desc, variant == kDescFirstWord ? 65 : 7);
  dspWrite16(desc + 2, version);
  dspWrite16(desc + 4, static_cast<uint16_t>(toHost));
  dspWrite16(desc + 6, static_cast<uint16_t>(n - toHost));
  dspWrite32(desc + 8, (area - desc) / 2);
  dspWrite16(desc + 12, kind);
  for (uint32_t k = 0; k < n; ++k) {
    const DspFifo& q = fifos[k];
    uint32_t e = desc + 14 + 12 * k;
    dspWrite16(e, q.type);
    dspWrite16(e + 2, q.cls);
    dspWrite32(e + 4, q.start);
    dspWrite16(e + 8, q.size);
    dspWrite16(e + 10, q.options);
    dspWrite16(q.inAddress, kIndexUnset);
    dspWrite16(q.outAddress, kIndexUnset);
  }
  f.toHostNormal = f.toDspNormal = f.toHostVoice = f.toDspVoice = -1;
  for (uint32_t k = 0; k < n; ++k) {
    const DspFifo& q = fifos[k];
    int& normal = q.toHost ? f.toHostNormal : f.toDspNormal;
    int& voice = q.toHost ? f.toHostVoice : f.toDspVoice;
    if (normal < 0 && (q.cls & kFifoClassNormal)) normal = static_cast<int>(k);
    if (voice < 0 && (q.cls & kFifoClassVoice)) voice = static_cast<int>(k);
  }
  r.descriptorAddress = desc;
  r.indexArea = area;
  r.fifos = fifos;

  const uint32_t word = desc / 2;
  dspWrite16(kHsDescHigh, static_cast<uint16_t>(word >> 16));
  dspWrite16(kHsDescLow, static_cast<uint16_t>(word));
  dspWrite16(kHsThird, variant == kDescHandshake3 ? 1 : 0);
  dspWrite16(kHsFourth, variant == kDescHandshake4 || f.fault == DspFault::BadHandshake ? 0x0101 : 0x0100);
  dspWrite16(kHsReady, kReadyValue);
  handshake(text("descriptor published at word 0x%05x, ready word 5", word));
  (void)headerLength;
  return true;
}

void boot() {
  Firmware& f = fw();
  DspReport& r = f.report;
  r.boots++;
  r.handshake.clear();
  r.refusal.clear();
  r.fifos.clear();
  f.outbox.clear();
  for (Channel& c : f.ch) c = Channel{};
  const uint16_t config = dspRead16(kHsConfig), ready = dspRead16(kHsReady);
  handshake(text("boot words taken: 0x10ffc=%u, ready word=%u", config, ready));
  r.handshakeInOrder = config == kReadyValue && ready == 0;
  uint32_t headerLength = 0;
  if (!checkImage(&headerLength)) {
    r.handshakeInOrder = false;
    return;
  }
  if (dspRead16(kFwEntry + 0x1A) & kFwFlagSilent) {
    refuse("built to stay silent");  // a dead DSP: its image is sound, it never answers
    return;
  }
  if (f.fault == DspFault::Silent) {  // as a dead DSP, without a line per boot
    f.state = DspState::Silent;
    f.report.state = f.state;
    return;
  }
  if (!publish(headerLength)) {
    r.handshakeInOrder = false;
    return;
  }
  f.state = DspState::Ready;
}

// Ready: waits for the host to clear the ready word, then goes into service.
void awaitHost() {
  Firmware& f = fw();
  DspReport& r = f.report;
  uint16_t ready = dspRead16(kHsReady);
  if (ready == kReadyValue) return;
  if (ready != 0) {
    handshake(text("ready word set to %u", ready));
    r.handshakeInOrder = false;
    return;
  }
  for (size_t k = 0; k < r.fifos.size(); ++k) {
    if (dspRead16(r.fifos[k].inAddress) != 0 || dspRead16(r.fifos[k].outAddress) != 0) {
      handshake(text("ready word cleared with FIFO %u's indexes not reset", static_cast<uint32_t>(k)));
      r.handshakeInOrder = false;
    }
  }
  handshake("ready word cleared: in service");
  f.state = DspState::InService;
  queueMessage(0x0064, 0, f.caps);
  queueMessage(0x0050, 0, {});
  serveRings();
}

void runCore() {
  Firmware& f = fw();
  soc::DspCoreLines lines = soc::dspCoreLines();
  if (lines.inReset) {
    f.state = DspState::Reset;
    return;
  }
  if (lines.bootEpoch != f.epoch || f.state == DspState::Reset) {
    f.epoch = lines.bootEpoch;
    f.state = DspState::AtBoot;
  }
  if (!lines.run) return;
  switch (f.state) {
    case DspState::AtBoot: {
      uint32_t w0 = dspRead32(kBootWords);
      if (w0 == kBootBranch) {
        boot();
      } else if (w0 == kParkWords[0] && dspRead32(kBootWords + 4) == kParkWords[1] &&
                 dspRead32(kBootWords + 8) == kParkWords[2]) {
        f.report.parkedSteps++;
      } else {
        f.state = DspState::Lost;
        noteError(text("the core ran into 0x%08x at the boot address", w0));
      }
      break;
    }
    case DspState::Ready: awaitHost(); break;
    case DspState::InService: serveRings(); break;
    default: break;
  }
}

// Host writes that change memory the running firmware owns.
bool dspOwned(uint32_t a, bool* hostMayResetIndex) {
  Firmware& f = fw();
  const DspReport& r = f.report;
  *hostMayResetIndex = false;
  if (a >= kHsDescHigh && a < kHsConfig) return true;
  if (a < f.workStart || a >= f.workEnd) return false;
  if (a >= r.descriptorAddress && a < f.descEnd) return true;
  for (const DspFifo& q : r.fifos) {
    if (a >= q.inAddress && a < q.inAddress + 2) {
      *hostMayResetIndex = true;
      return q.toHost;
    }
    if (a >= q.outAddress && a < q.outAddress + 2) {
      *hostMayResetIndex = true;
      return !q.toHost;
    }
    if (q.size && a >= q.base && a < q.base + 2u * q.size) return q.toHost;
  }
  return true;  // the firmware's own state
}

void watchHostWrite(void*, uint32_t address, const uint8_t* before, const uint8_t* after) {
  Firmware& f = fw();
  if (f.state != DspState::Ready && f.state != DspState::InService) return;
  for (uint32_t i = 0; i < 4; ++i) {
    if (before[i] == after[i]) continue;
    bool index = false;
    if (!dspOwned(address + i, &index)) continue;
    if (index && f.state == DspState::Ready && after[i] == 0) continue;  // the host's index reset
    noteError(text("host wrote 0x%02x over 0x%02x at 0x%05x, memory the DSP owns", after[i], before[i], address + i));
    return;
  }
  if (f.state == DspState::InService) takeOnHostWrite(address);
}

constexpr int kIdleWaitMs = 500;
std::atomic<bool> stopThread{false};
std::thread& runner = *new std::thread;  // never destroyed: a process may end with it running
soc::HwEvent stepEvent;

// One step per tick of the kernel's clock.
int64_t stepNs() { return 1000000000LL / std::max(1, sysClkRateGet()); }

void stepFire(void*, int64_t now) {
  dspStep();
  soc::hwSchedule(&stepEvent, now + stepNs());
}

}  // namespace

void noteError(const std::string& line) {
  Firmware& f = fw();
  if (f.report.errors.size() < kErrorsKept) f.report.errors.push_back(line);
  if (f.report.errors.size() <= 8) std::fprintf(stderr, "sim/dsp: %s\n", line.c_str());
}

const char* dspStateName(DspState state) {
  static const char* const names[] = {"reset", "at boot", "lost", "silent", "ready", "in service"};
  return names[static_cast<int>(state)];
}

bool dspStart(DspRun run) {
  {
    soc::DspLockScope lock;
    Firmware& f = fw();
    if (f.started) return false;
    f = Firmware{};
    voiceRestart();
    toneRestart();
    f.started = true;
    soc::DspCoreLines lines = soc::dspCoreLines();
    f.epoch = lines.bootEpoch;
    f.state = lines.inReset ? DspState::Reset : DspState::AtBoot;
    soc::setHpiWriteObserver(watchHostWrite, nullptr);
  }
  if (run == DspRun::Thread) {
    stopThread = false;
    // Everything the firmware does follows from something the host wrote: it steps, then
    // sleeps until the host writes again (or a while has passed).
    runner = std::thread([] {
      while (!stopThread) {
        const uint64_t seen = soc::hpiHostWrites();
        dspStep();
        soc::hpiWaitHostWrite(seen, voiceWaitMs(kIdleWaitMs));
      }
    });
    pthread_setname_np(runner.native_handle(), "tDspCore");
  } else if (run == DspRun::Clock) {
    stepEvent.fire = stepFire;
    soc::hwSchedule(&stepEvent, soc::hwNowNs() + stepNs());
  }
  return true;
}

void dspStop() {
  stopThread = true;
  soc::hpiPoke();
  if (runner.joinable()) runner.join();
  soc::hwCancel(&stepEvent);
  soc::DspLockScope lock;
  soc::setHpiWriteObserver(nullptr, nullptr);
  fw().started = false;
}

void dspStep() {
  soc::DspLockScope lock;
  runCore();
  fw().report.state = fw().state;
}

void dspSetStall(bool stalled) {
  soc::DspLockScope lock;
  fw().stalled = stalled;
}

void dspSetFault(DspFault fault) {
  soc::DspLockScope lock;
  fw().fault = fault;
}

void dspSetRestartCapabilities(const std::vector<uint16_t>& words) {
  soc::DspLockScope lock;
  fw().caps = words;
  fw().capsOverridden = true;
}

DspReport dspReport() {
  soc::DspLockScope lock;
  DspReport r = fw().report;
  r.state = fw().state;
  return r;
}

void dspSendToHost(uint16_t id, uint16_t channelWord, const std::vector<uint16_t>& payload) {
  {
    soc::DspLockScope lock;
    queueMessage(id, channelWord, payload);
  }
  soc::hpiPoke();  // a stand-in on its own thread steps at once
}

void dspSendRawToHost(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> b = bytes;
  b.resize((b.size() + 3) & ~size_t{3}, 0);
  {
    soc::DspLockScope lock;
    fw().outbox.push_back(std::move(b));
  }
  soc::hpiPoke();
}

std::vector<DspHostMessage> dspTakeMessages() {
  soc::DspLockScope lock;
  std::vector<DspHostMessage> m;
  m.swap(fw().report.messages);
  return m;
}

void dspClearLog() {
  soc::DspLockScope lock;
  DspReport& r = fw().report;
  r.messages.clear();
  r.sent.clear();
  r.errors.clear();
}

}  // namespace sim::dsp
