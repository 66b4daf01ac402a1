// The flash model as the flash writer sees it: command sequences on the bus, status polling,
// persistence, injected faults and power cuts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "socBoard.h"
#include "socBus.h"
#include "socFlash.h"
#include "temp_dir.h"

namespace {

using sim::soc::FlashFault;
using sim::soc::kFlashBase;
using sim::soc::kFlashSize;
using sim::soc::NorFlash;

// Drives the simulated NOR flash through bus cycles at its mapped addresses. programWord() and
// eraseBlock() only send a command sequence; settles() then polls the address and tells success
// from failure, so tests that need the outcome call both. Calls on flash_ itself set block sizes,
// faults and power cuts. The fixture gives each test its own image file and keeps the order open,
// map, unmap, close. The Bus and Board tests make their own mappings and take them down before
// they end.
constexpr uint32_t kUnlock1 = kFlashBase + 0xAAA;
// Byte addresses on a 16-bit part: 0xAAA and 0x554 are word addresses 0x555 and 0x2AA shifted left
// by one.
constexpr uint32_t kUnlock2 = kFlashBase + 0x554;

void programWord(uint32_t address, uint16_t word) {
  busWrite16(kUnlock1, 0xAA);
  busWrite16(kUnlock2, 0x55);
  busWrite16(kUnlock1, 0xA0);
  busWrite16(address, word);
}

void eraseBlock(uint32_t address) {
  // 0x55 goes to the second unlock address and the rest to the first, so the cycles are AA, 55,
  // 80, AA, 55; the confirm below is the sixth and picks the block by any address in it.
  for (uint16_t c : {0xAA, 0x55, 0x80, 0xAA, 0x55}) busWrite16(c == 0x55 ? kUnlock2 : kUnlock1, c);
  busWrite16(address, 0x30);
}

// Polls as the writer does until the status reads settle; true when the word reads as expected.
bool settles(uint32_t address, uint16_t expected) {
  for (int i = 0; i < 100; ++i) {
    uint16_t v = busRead16(address);
    if (v == expected) return true;
    // While an operation runs, bit 7 reads as the complement of the target's bit 7, and bit 5 goes
    // high when the device gives up. For an erase, which expects 0xFFFF, bit 7 low with bit 5 high
    // means failure.
    if ((v & 0x80) != (expected & 0x80) && (v & 0x20)) {
      bool ok = busRead16(address) == expected;
      // Puts a failed device back in read mode; otherwise later reads of the array would return
      // status.
      busWrite16(address, 0xF0);
      return ok;
    }
  }
  return false;
}

class FlashModel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = dir_ + "/flash.img";
    open();
  }
  void TearDown() override {
    sim::soc::flashUnmap(&flash_);
    flash_.close();
  }
  void open() {
    std::string error;
    ASSERT_TRUE(flash_.open(path_, &error)) << error;
    ASSERT_TRUE(sim::soc::flashMap(&flash_));
  }
  void reopen() {
    sim::soc::flashUnmap(&flash_);
    flash_.close();
    open();
  }
  TempDir tmp_{"flash_test"};
  std::string dir_, path_;
  NorFlash flash_;
};

TEST_F(FlashModel, ProgramOnlyClearsBitsAndReadsBigEndian) {
  programWord(kFlashBase + 0x100, 0x1234);
  EXPECT_TRUE(settles(kFlashBase + 0x100, 0x1234));
  EXPECT_EQ(busRead8(kFlashBase + 0x100), 0x12);
  EXPECT_EQ(busRead8(kFlashBase + 0x101), 0x34);
  EXPECT_EQ(busRead32(kFlashBase + 0x100), 0x1234FFFFu);
  EXPECT_EQ(busRead16(sim::soc::kFlashCachedBase + 0x100), 0x1234);  // cached alias
  // Setting a bit back needs an erase: the program fails and only the clearable bits change.
  programWord(kFlashBase + 0x100, 0xFF00);
  EXPECT_FALSE(settles(kFlashBase + 0x100, 0xFF00));
  // 0x1234 AND 0xFF00 is 0x1200. The read sees the array because the failed settles() has already
  // sent the reset command.
  EXPECT_EQ(busRead16(kFlashBase + 0x100), 0x1200);
}

struct EraseCase {
  const char* name;
  bool doubled;
  uint32_t address;   // inside the block to erase
  uint32_t start;     // the block the device erases
  uint32_t size;
};

class FlashErase : public FlashModel, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(FlashErase, ErasesExactlyTheBlock) {
  const EraseCase& c = GetParam();
  flash_.setDoubleBlocks(c.doubled);
  // Zeroes the words just outside and just inside both edges, since an unprogrammed word reads
  // 0xFFFF whether or not it was erased. For the small case they lie at 0x1FFE, 0x2000, 0x3FFE and
  // 0x4000.
  for (uint32_t a : {c.start - 2, c.start, c.start + c.size - 2, c.start + c.size}) {
    programWord(kFlashBase + a, 0x0000);
    ASSERT_TRUE(settles(kFlashBase + a, 0x0000));
  }
  eraseBlock(kFlashBase + c.address);
  EXPECT_TRUE(settles(kFlashBase + c.address, 0xFFFF));
  EXPECT_EQ(busRead16(kFlashBase + c.start - 2), 0x0000);
  EXPECT_EQ(busRead16(kFlashBase + c.start), 0xFFFF);
  EXPECT_EQ(busRead16(kFlashBase + c.start + c.size - 2), 0xFFFF);
  EXPECT_EQ(busRead16(kFlashBase + c.start + c.size), 0x0000);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FlashErase,
                         ::testing::Values(EraseCase{"small", false, 0x2345, 0x2000, 0x2000},
                                           EraseCase{"large", false, 0x3C1234, 0x3C0000, 0x10000},
                                           EraseCase{"smallDoubled", true, 0x4567, 0x4000, 0x4000},
                                           EraseCase{"largeDoubled", true, 0x3A1234, 0x3A0000, 0x20000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashModel, ImagePersistsAcrossReopen) {
  programWord(kFlashBase + 0x3D0000, 0x4646);
  ASSERT_TRUE(settles(kFlashBase + 0x3D0000, 0x4646));
  reopen();
  EXPECT_EQ(busRead16(kFlashBase + 0x3D0000), 0x4646);
  EXPECT_EQ(busRead16(kFlashBase + 0x3D0002), 0xFFFF);
}

TEST_F(FlashModel, InjectedFailuresLeaveTheFlashAsItWas) {
  flash_.failOperation(FlashFault::Program, 1);
  programWord(kFlashBase, 0x1111);
  EXPECT_TRUE(settles(kFlashBase, 0x1111));
  programWord(kFlashBase + 2, 0x2222);
  EXPECT_FALSE(settles(kFlashBase + 2, 0x2222));
  EXPECT_EQ(busRead16(kFlashBase + 2), 0xFFFF);
  flash_.failOperation(FlashFault::Erase);
  eraseBlock(kFlashBase);
  EXPECT_FALSE(settles(kFlashBase, 0xFFFF));
  EXPECT_EQ(busRead16(kFlashBase), 0x1111);
  // Keyed by offset: only the operation at that word fails.
  flash_.failOperation(FlashFault::Program, 0, 6);
  programWord(kFlashBase + 4, 0x4444);
  EXPECT_TRUE(settles(kFlashBase + 4, 0x4444));
  programWord(kFlashBase + 7, 0x6666);  // the word at 6
  EXPECT_FALSE(settles(kFlashBase + 6, 0x6666));
  programWord(kFlashBase + 6, 0x6666);
  EXPECT_TRUE(settles(kFlashBase + 6, 0x6666)) << "once";
}

TEST_F(FlashModel, PowerCutKeepsWhatWasWrittenAndRefusesTheRest) {
  flash_.powerCutAfter(2);
  for (uint16_t i = 0; i < 4; ++i) {
    programWord(kFlashBase + 2 * i, static_cast<uint16_t>(0x1000 + i));
    EXPECT_EQ(settles(kFlashBase + 2 * i, static_cast<uint16_t>(0x1000 + i)), i < 2) << i;
  }
  eraseBlock(kFlashBase);
  EXPECT_FALSE(settles(kFlashBase, 0xFFFF));
  EXPECT_TRUE(flash_.dead());
  reopen();  // a new board over the same file
  EXPECT_FALSE(flash_.dead());
  EXPECT_EQ(busRead16(kFlashBase), 0x1000);
  EXPECT_EQ(busRead16(kFlashBase + 2), 0x1001);
  EXPECT_EQ(busRead16(kFlashBase + 4), 0xFFFF);
}

TEST_F(FlashModel, RefusesAnImageOfTheWrongSize) {
  // Only a missing file is a new, erased flash; an existing file must be a whole image.
  struct Case {
    const char* what;
    long size;  // -1: no file
    const char* error;
  } const cases[] = {
      {"text", 11, "not a 4 MB flash image (11 bytes)"},
      {"empty file", 0, "not a 4 MB flash image (0 bytes)"},
      {"3 MB", 3 << 20, "not a 4 MB flash image (3145728 bytes)"},
      {"4 MB and one byte", kFlashSize + 1, "not a 4 MB flash image (4194305 bytes)"},
      {"no file", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_ + "/other.img";
    unlink(path.c_str());
    if (c.size >= 0) {
      std::ofstream(path).close();
      ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    }
    NorFlash other;
    std::string error;
    EXPECT_EQ(other.open(path, &error), c.error == nullptr);
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, c.size) << "a refused image is left as it was";
    } else {
      EXPECT_EQ(other.peek(0), 0xFF);
      EXPECT_EQ(other.peek(kFlashSize - 1), 0xFF);
    }
  }
}

TEST(Bus, WindowsDoNotOverlapAndMissesReadAsOnes) {
  uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78};
  sim::soc::BusRam ram{0x80001000, sizeof bytes, bytes};
  ASSERT_TRUE(sim::soc::busMapRam("ram", &ram));
  // Covers 0x80001004 to 0x8000100B, so its first four bytes fall in the window that ends at
  // 0x80001007.
  sim::soc::BusRam overlap{0x80001004, 8, bytes};
  EXPECT_FALSE(sim::soc::busMapRam("overlap", &overlap));
  EXPECT_EQ(busRead32(0x80001000), 0x12345678u);
  busWrite16(0x80001004, 0xABCD);
  EXPECT_EQ(bytes[4], 0xAB);
  EXPECT_EQ(bytes[5], 0xCD);
  unsigned long errors = sim::soc::busErrorCount();
  EXPECT_EQ(busRead16(0x80002000), 0xFFFF);
  EXPECT_EQ(sim::soc::busErrorCount(), errors + 1);
  // ram and bytes live on this stack frame and must leave the bus before it goes.
  sim::soc::busUnmap(&ram);
}

// An access that starts inside a window but ends past it is refused whole, like a miss: it never
// reaches the model (the flash's last word read 32 bits wide would run past its mapping).
TEST_F(FlashModel, AccessesThatLeaveTheirWindowAreRefused) {
  uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  sim::soc::BusRam ram{0x80001000, sizeof bytes, bytes};
  ASSERT_TRUE(sim::soc::busMapRam("ram", &ram));
  programWord(kFlashBase + kFlashSize - 2, 0x1234);
  ASSERT_TRUE(settles(kFlashBase + kFlashSize - 2, 0x1234));
  struct Case {
    const char* what;
    uint32_t address;
    int width;
    uint32_t value;  // what a read answers
    bool refused;
  } const cases[] = {
      {"flash: last word, 32 bits", kFlashBase + kFlashSize - 2, 4, 0xFFFFFFFF, true},
      {"flash: last byte, 16 bits", kFlashBase + kFlashSize - 1, 2, 0xFFFF, true},
      {"flash: last word, 16 bits", kFlashBase + kFlashSize - 2, 2, 0x1234, false},
      {"flash: last byte", kFlashBase + kFlashSize - 1, 1, 0x34, false},
      {"cached alias: last word, 32 bits", sim::soc::kFlashCachedBase + kFlashSize - 2, 4, 0xFFFFFFFF, true},
      {"ram: last two bytes, 32 bits", 0x80001006, 4, 0xFFFFFFFF, true},
      {"ram: last byte, 16 bits", 0x80001007, 2, 0xFFFF, true},
      {"ram: last word", 0x80001004, 4, 0x9ABCDEF0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned long errors = sim::soc::busErrorCount();
    uint32_t v = c.width == 4 ? busRead32(c.address) : c.width == 2 ? busRead16(c.address) : busRead8(c.address);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(sim::soc::busErrorCount(), errors + (c.refused ? 1 : 0));
  }
  // Refused writes change nothing.
  busWrite32(0x80001006, 0);
  busWrite16(0x80001007, 0);
  EXPECT_EQ(bytes[6], 0xDE);
  EXPECT_EQ(bytes[7], 0xF0);
  sim::soc::busUnmap(&ram);
}

TEST(Board, LeavesTheBootLoaderLengthAndBlockSizeRegister) {
  TempDir dir("board_test");
  std::string path = dir.file("flash.img");
  {
    std::string error;
    ASSERT_TRUE(sim::soc::boardPowerOn({path, true}, &error)) << error;
    EXPECT_EQ(busRead32(sim::soc::kBootLoaderLengthWord), sim::soc::kDefaultBootLoaderLength);
    EXPECT_EQ(busRead32(sim::soc::kSocFlashCfgReg) & 0x2, 0x2u);
    programWord(kFlashBase, 0x5053);
    programWord(kFlashBase + 2, 0x424C);
    programWord(kFlashBase + 4, 0x0000);
    programWord(kFlashBase + 6, 0x6000);
    sim::soc::boardPowerOff();
  }
  std::string error;
  ASSERT_TRUE(sim::soc::boardPowerOn({path, false}, &error)) << error;
  EXPECT_EQ(busRead32(sim::soc::kBootLoaderLengthWord), 0x6000u);
  EXPECT_EQ(busRead32(sim::soc::kSocFlashCfgReg) & 0x2, 0u);
  sim::soc::boardPowerOff();
}

}  // namespace
