// The board's 4 MB NOR flash: AMD/JEDEC command set on a 16-bit bus, bottom-boot block layout,
// backed by an image file that persists across runs. Erase sets a block to 0xFF; programming
// only clears bits, and a program that would need a bit set back to 1 fails as on the device.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim::soc {

constexpr uint32_t kFlashBase = 0xB0000000;        // uncached window
constexpr uint32_t kFlashCachedBase = 0x90000000;  // cached alias: reads only
constexpr uint32_t kFlashSize = 0x400000;

enum class FlashFault { Program, Erase };

class NorFlash {
 public:
  NorFlash() = default;
  ~NorFlash();
  NorFlash(const NorFlash&) = delete;
  NorFlash& operator=(const NorFlash&) = delete;

  // Opens the image file, creating it fully erased when it does not exist. False (with the reason
  // in *error) when it cannot be opened or has the wrong size.
  bool open(const std::string& path, std::string* error);
  void close();
  bool isOpen() const { return data_ != nullptr; }

  // Geometry: 8 small blocks of 8 KB then 64 KB blocks; doubled, every size (and the small-block
  // region) doubles. The board model sets this together with the SoC register that reports it.
  void setDoubleBlocks(bool on);
  uint32_t blockStart(uint32_t offset) const;
  uint32_t blockSize(uint32_t offset) const;

  // Bus side (offsets from the window base).
  uint16_t read16(uint32_t offset);
  uint8_t read8(uint32_t offset);
  void write16(uint32_t offset, uint16_t value);
  void readArray(uint32_t offset, void* buffer, size_t length);

  // Fault injection. The (skip + 1)-th next operation of the kind fails once, leaving the flash as
  // it was and reporting the failure through the status bits. With `offset`, only operations at
  // that offset (a program's word, an erase's block start) count.
  static constexpr uint32_t kAnyOffset = 0xFFFFFFFF;
  void failOperation(FlashFault kind, long skip = 0, uint32_t offset = kAnyOffset);
  // Power cut: after `operations` more program or erase operations the board is dead: the file
  // keeps what was written up to then and every later operation fails. Negative: no cut.
  void powerCutAfter(long operations);
  bool dead() const;
  // Program and erase operations carried out since open.
  long operations() const;
  // Status reads that show "busy" before an operation completes (exercises the writer's polling).
  void setBusyPolls(int polls);

  // Watches every program or erase that goes ahead: its number (from 1), kind and offset. Tests
  // use it to find the operations where a power cut is worth trying. Runs under the model's lock.
  using OperationHook = std::function<void(long number, FlashFault kind, uint32_t offset)>;
  void setOperationHook(OperationHook hook);

  // Host-side access for tools and tests.
  std::vector<uint8_t> snapshot() const;
  uint8_t peek(uint32_t offset) const;

 private:
  enum class Mode { Array, Unlock1, Unlock2, Program, EraseSetup, EraseUnlock1, EraseUnlock2, Status };
  void startStatus(uint16_t expected, bool failed);
  bool takeFault(FlashFault kind, uint32_t offset);
  bool countOperation();

  mutable std::mutex mu_;
  int fd_ = -1;
  uint8_t* data_ = nullptr;  // the image file, mapped
  bool doubled_ = false;
  Mode mode_ = Mode::Array;
  uint16_t statusExpected_ = 0;
  bool statusFailed_ = false;
  int statusBusyLeft_ = 0;
  bool toggle_ = false;
  int busyPolls_ = 2;
  long ops_ = 0;
  long cutAfter_ = -1;
  bool dead_ = false;
  long failSkip_[2] = {-1, -1};
  uint32_t failOffset_[2] = {kAnyOffset, kAnyOffset};
  OperationHook hook_;
};

// Maps a flash model on the bus at the uncached window and, for reads, at the cached alias.
bool flashMap(NorFlash* flash);
void flashUnmap(NorFlash* flash);

}  // namespace sim::soc
