// NOR flash model: decodes the unlock, program and block-erase sequences and answers the status
// polls (DQ7 data polling, DQ6 toggle, DQ5 time-out) that the flash writer issues.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socBus.h"
#include "socFlash.h"

namespace sim::soc {
namespace {

// Simulates a NOR flash chip on top of a memory-mapped image file. Command writes step mode_
// through the unlock cycles; the last one changes the array at once, and startStatus then makes
// reads return status words until the set number of polls is used up. Failures can be injected by
// operation count or as a power cut. The bus reaches the chip through two windows with the same
// model, and mu_ guards the state across threads.
constexpr uint32_t kUnlockAddr1 = 0xAAA;  // byte offsets on the 16-bit bus
// The chip's word addresses 0x555 and 0x2AA, doubled to byte offsets.
constexpr uint32_t kUnlockAddr2 = 0x554;

}  // namespace

NorFlash::~NorFlash() { close(); }

bool NorFlash::open(const std::string& path, std::string* error) {
  close();
  std::lock_guard<std::mutex> g(mu_);
  // Only a file made here is a new, erased flash: an existing one of any other size (an empty
  // file included) is some other file, or a damaged image, and is left as it is.
  bool fresh = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST) {
    fresh = false;
    fd = ::open(path.c_str(), O_RDWR);
  }
  if (fd < 0) {
    if (error) *error = path + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || (!fresh && st.st_size != kFlashSize) || (fresh && ftruncate(fd, kFlashSize) != 0)) {
    if (error) *error = path + ": not a 4 MB flash image (" + std::to_string(st.st_size) + " bytes)";
    ::close(fd);
    if (fresh) unlink(path.c_str());
    return false;
  }
  // A shared mapping: every program and erase is in the file the moment it happens, so a run that
  // ends abruptly leaves exactly what was written.
  void* map = mmap(nullptr, kFlashSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    if (error) *error = path + ": " + strerror(errno);
    ::close(fd);
    return false;
  }
  data_ = static_cast<uint8_t*>(map);
  if (fresh) memset(data_, 0xFF, kFlashSize);
  fd_ = fd;
  mode_ = Mode::Array;
  ops_ = 0;
  cutAfter_ = -1;
  dead_ = false;
  failSkip_[0] = failSkip_[1] = -1;
  return true;
}

// May be called repeatedly: data_ and fd_ are cleared, so a second call, or the destructor's, does
// nothing.
void NorFlash::close() {
  std::lock_guard<std::mutex> g(mu_);
  if (data_) {
    msync(data_, kFlashSize, MS_SYNC);
    munmap(data_, kFlashSize);
    data_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void NorFlash::setDoubleBlocks(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  doubled_ = on;
}

// Small blocks fill the first 64 KB in steps of 8 KB, followed by 64 KB blocks. Doubled, it is 128
// KB in steps of 16 KB, then 128 KB blocks.
uint32_t NorFlash::blockSize(uint32_t offset) const {
  int d = doubled_ ? 1 : 0;
  return offset < (0x10000u << d) ? (0x2000u << d) : (0x10000u << d);
}

// The mask works because sizes are powers of two and each region starts on a multiple of its block
// size: with single blocks 0x3456 gives 0x2000 and 0x12345 gives 0x10000.
uint32_t NorFlash::blockStart(uint32_t offset) const { return offset & ~(blockSize(offset) - 1); }

bool NorFlash::takeFault(FlashFault kind, uint32_t offset) {
  int k = kind == FlashFault::Program ? 0 : 1;
  long& skip = failSkip_[k];
  if (skip < 0 || (failOffset_[k] != kAnyOffset && failOffset_[k] != offset)) return false;
  if (skip-- == 0) return true;
  return false;
}

// True when the operation may go ahead; a dead board refuses it.
bool NorFlash::countOperation() {
  if (dead_) return false;
  // The cut is noticed by the first operation beyond the limit; from then on dead_ refuses each
  // one until open() clears it.
  if (cutAfter_ >= 0 && ops_ >= cutAfter_) {
    dead_ = true;
    return false;
  }
  ++ops_;
  return true;
}

void NorFlash::startStatus(uint16_t expected, bool failed) {
  mode_ = Mode::Status;
  statusExpected_ = expected;
  statusFailed_ = failed;
  statusBusyLeft_ = busyPolls_;
}

uint16_t NorFlash::read16(uint32_t offset) {
  std::lock_guard<std::mutex> g(mu_);
  offset &= ~1u;
  if (mode_ == Mode::Status) {
    toggle_ = !toggle_;
    // DQ7 shows the complement of the expected data's bit 7 while busy. After programming 0x1234
    // bit 7 is 0, so polls alternate between 0x80 and 0xC0, and a failed operation gives 0xA0 and
    // 0xE0.
    uint16_t dq7 = static_cast<uint16_t>(~statusExpected_ & 0x80);
    if (statusBusyLeft_ > 0) {
      --statusBusyLeft_;
      return static_cast<uint16_t>(dq7 | (toggle_ ? 0x40 : 0));
    }
    // The mode stays Status here, so further reads never bring a failed operation back to array
    // data.
    if (statusFailed_) return static_cast<uint16_t>(dq7 | 0x20 | (toggle_ ? 0x40 : 0));
    mode_ = Mode::Array;
  }
  return static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]);
}

// Goes through read16, so a byte read in status mode uses up one poll too. The even offset is the
// high byte.
uint8_t NorFlash::read8(uint32_t offset) {
  uint16_t w = read16(offset);
  return static_cast<uint8_t>((offset & 1) ? w : w >> 8);
}

// Copies array data even in status mode and uses up no polls. The caller must keep the range
// inside the chip.
void NorFlash::readArray(uint32_t offset, void* buffer, size_t length) {
  std::lock_guard<std::mutex> g(mu_);
  memcpy(buffer, data_ + offset, length);
}

void NorFlash::write16(uint32_t offset, uint16_t value) {
  std::lock_guard<std::mutex> g(mu_);
  uint8_t cmd = static_cast<uint8_t>(value);
  if (cmd == 0xF0 && mode_ != Mode::Program) {  // reset: back to reading the array
    mode_ = Mode::Array;
    return;
  }
  switch (mode_) {
    case Mode::Array:
    case Mode::Status:
      mode_ = (offset == kUnlockAddr1 && cmd == 0xAA) ? Mode::Unlock1 : mode_;
      return;
    case Mode::Unlock1:
      mode_ = (offset == kUnlockAddr2 && cmd == 0x55) ? Mode::Unlock2 : Mode::Array;
      return;
    case Mode::Unlock2:
      if (offset == kUnlockAddr1 && cmd == 0xA0) {
        mode_ = Mode::Program;
      } else if (offset == kUnlockAddr1 && cmd == 0x80) {
        mode_ = Mode::EraseSetup;
      } else {
        mode_ = Mode::Array;
      }
      return;
    case Mode::Program: {
      offset &= ~1u;
      if (!countOperation() || takeFault(FlashFault::Program, offset)) {
        startStatus(value, true);
        return;
      }
      if (hook_) hook_(ops_, FlashFault::Program, offset);
      uint8_t hi = data_[offset] & static_cast<uint8_t>(value >> 8);
      uint8_t lo = data_[offset + 1] & static_cast<uint8_t>(value);
      data_[offset] = hi;
      data_[offset + 1] = lo;
      startStatus(value, (hi << 8 | lo) != value);
      return;
    }
    case Mode::EraseSetup:
      mode_ = (offset == kUnlockAddr1 && cmd == 0xAA) ? Mode::EraseUnlock1 : Mode::Array;
      return;
    case Mode::EraseUnlock1:
      mode_ = (offset == kUnlockAddr2 && cmd == 0x55) ? Mode::EraseUnlock2 : Mode::Array;
      return;
    case Mode::EraseUnlock2: {
      uint32_t start = 0, length = 0;
      if (cmd == 0x30) {
        start = blockStart(offset);
        length = blockSize(offset);
      } else if (cmd == 0x10 && offset == kUnlockAddr1) {
        length = kFlashSize;
      } else {
        mode_ = Mode::Array;
        return;
      }
      if (!countOperation() || takeFault(FlashFault::Erase, start)) {
        startStatus(0xFFFF, true);
        return;
      }
      if (hook_) hook_(ops_, FlashFault::Erase, start);
      memset(data_ + start, 0xFF, length);
      startStatus(0xFFFF, false);
      return;
    }
  }
}

void NorFlash::failOperation(FlashFault kind, long skip, uint32_t offset) {
  std::lock_guard<std::mutex> g(mu_);
  failSkip_[kind == FlashFault::Program ? 0 : 1] = skip;
  failOffset_[kind == FlashFault::Program ? 0 : 1] = offset;
}

void NorFlash::powerCutAfter(long operations) {
  std::lock_guard<std::mutex> g(mu_);
  // Counted from now: with 5 operations done, a value of 3 sets the limit to 8, so three more
  // succeed.
  cutAfter_ = operations < 0 ? -1 : ops_ + operations;
}

bool NorFlash::dead() const {
  std::lock_guard<std::mutex> g(mu_);
  return dead_;
}

long NorFlash::operations() const {
  std::lock_guard<std::mutex> g(mu_);
  return ops_;
}

void NorFlash::setOperationHook(OperationHook hook) {
  std::lock_guard<std::mutex> g(mu_);
  hook_ = std::move(hook);
}

// Takes effect with the next operation, since startStatus copies the count.
void NorFlash::setBusyPolls(int polls) {
  std::lock_guard<std::mutex> g(mu_);
  busyPolls_ = polls;
}

// Empty when no image is open, so callers that index into it must open one first.
std::vector<uint8_t> NorFlash::snapshot() const {
  std::lock_guard<std::mutex> g(mu_);
  return data_ ? std::vector<uint8_t>(data_, data_ + kFlashSize) : std::vector<uint8_t>();
}

uint8_t NorFlash::peek(uint32_t offset) const {
  std::lock_guard<std::mutex> g(mu_);
  return data_ && offset < kFlashSize ? data_[offset] : 0xFF;
}

namespace {

uint32_t flashBusRead(void* model, uint32_t offset, int width) {
  auto* f = static_cast<NorFlash*>(model);
  if (width == 1) return f->read8(offset);
  if (width == 2) return f->read16(offset);
  return uint32_t(f->read16(offset)) << 16 | f->read16(offset + 2);
}

// The bus is 16 bits wide, so a 32-bit write becomes two command cycles, upper half at the lower
// address first.
void flashBusWrite(void* model, uint32_t offset, uint32_t value, int width) {
  auto* f = static_cast<NorFlash*>(model);
  if (width == 4) {
    f->write16(offset, static_cast<uint16_t>(value >> 16));
    f->write16(offset + 2, static_cast<uint16_t>(value));
  } else {
    f->write16(offset, static_cast<uint16_t>(value));
  }
}

void flashBusReadBlock(void* model, uint32_t offset, void* buffer, size_t length) {
  static_cast<NorFlash*>(model)->readArray(offset, buffer, length);
}

// The cached alias answers reads only; the writer always folds addresses into the uncached window.
void cachedBusWrite(void*, uint32_t, uint32_t, int) {}

}  // namespace

bool flashMap(NorFlash* flash) {
  if (!busMap({"flash", kFlashBase, kFlashSize, flash, flashBusRead, flashBusWrite, flashBusReadBlock})) return false;
  if (!busMap({"flash-cached", kFlashCachedBase, kFlashSize, flash, flashBusRead, cachedBusWrite, flashBusReadBlock})) {
    // Takes the first window back out, so a failed call leaves nothing mapped.
    busUnmap(flash);
    return false;
  }
  return true;
}

void flashUnmap(NorFlash* flash) { busUnmap(flash); }

}  // namespace sim::soc
