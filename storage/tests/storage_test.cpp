// Flash sections, writer, boot environment, flash file system and configuration record, on the
// flash model through the register bus, with restarts over the same flash file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "appConfig.h"
#include "bootEnv.h"
#include "bootEnvFactory.h"
#include "ffs.h"
#include "flashMgr.h"
#include "simKernel.h"
#include "socBoard.h"
#include "storageSeams.h"
#include "storage_fakes.h"
#include "temp_dir.h"

namespace {

using sim::soc::boardFlash;
using sim::soc::FlashFault;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// On the standard layout the environment takes the 0x10000 bytes just below the file system, whose
// three blocks of 0x10000 end at 0xB0400000, the first address past the flash. The Layout cases
// expect the same values.
constexpr UINT32 ENV_BASE = 0xB03C0000;
constexpr UINT32 FFS_BASE = 0xB03D0000;
constexpr UINT32 FFS_SIZE = 0x30000;

// Reads the flash by address instead of through the environment or file calls, so a check on raw
// bytes does not pass merely because writer and reader agree with each other.
std::vector<UINT8> flashBytes(UINT32 address, size_t n) {
  std::vector<UINT8> v(n);
  flash_read(address, v.data(), n);
  return v;
}

std::vector<UINT8> bytes(std::initializer_list<int> list) { return std::vector<UINT8>(list.begin(), list.end()); }

// Includes the terminating NUL, because environment records store their strings with it: the text
// of a one-digit value is two bytes long. Names in file system entries carry no NUL and are
// therefore spelled as single characters.
std::vector<UINT8> text(const char* s) { return std::vector<UINT8>(s, s + strlen(s) + 1); }

// Pads with 0xFF, the value of erased flash, and does not cut: parts longer than padTo keep their
// length. A record of 5 + 12 + 2 = 19 bytes padded to 32 looks as it lies in the section, with 13
// bytes still erased.
std::vector<UINT8> cat(std::vector<std::vector<UINT8>> parts, size_t padTo = 0) {
  std::vector<UINT8> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  if (out.size() < padTo) out.resize(padTo, 0xFF);
  return out;
}

// A phone on the simulated board: the kernel, the board over a flash file in a temp folder, and
// the test thread on the simulated CPU. reboot() plays a reset over the same flash.
class Phone : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = dir_ + "/flash.img";
    // The kernel is started once for the whole test and stays up over each reboot(); only the
    // board and the CPU scope are cycled.
    sim::kernelStart({.manualClock = true});
    powerOn();
  }
  // The progress list is a global that outlives the fixture, so it is emptied here, or reports of
  // one test would show up in the next.
  void TearDown() override {
    powerOff();
    sim::kernelStop();
    storagefake::progress.clear();
  }
  // The order matters: the flash must answer and the thread must be on the simulated CPU before
  // storage code runs. The modules' globals survive in the test process, so storage_reset_ram()
  // clears them as a reset would. sys_initenv() comes last; it is also where a cut environment
  // compaction is completed, with a message that EnvCut looks for.
  void powerOn(bool doubled = false) {
    std::string error;
    ASSERT_TRUE(sim::soc::boardPowerOn({path_, doubled}, &error)) << error;
    cpu_.emplace();
    storage_reset_ram();
    sys_initenv();
  }
  // The hook goes first, because the cut tests install lambdas that refer to their own local
  // variables. The rest is taken down in the reverse order of powerOn().
  void powerOff() {
    boardFlash().setOperationHook(nullptr);
    cpu_.reset();
    sim::soc::boardPowerOff();
  }
  void reboot() {
    powerOff();
    powerOn();
  }
  // What the boot loader leaves: the environment magic (and the factory file's record name).
  void newPhone() {
    // FormatEnv() answers 1 for success, the setenv calls answer 0. The two accounts set here are
    // the ones that a factory record later shows as web_admin_id and web_admin_pass.
    ASSERT_EQ(FormatEnv(), 1);
    ASSERT_EQ(env_factory_setenv("FACTORY_WEB_ADMIN_ID", "admin"), 0);
    ASSERT_EQ(env_factory_setenv("FACTORY_WEB_ADMIN_PASS", "s3cret-admin"), 0);
  }
  // First start of the flash file system and record, as board start does; returns the console.
  std::string startStorage() {
    CaptureStdout();
    ffs_init();
    // EXPECT and not ASSERT: an ASSERT returns without a value and compiles only in void
    // functions. The same holds for saveFlash().
    EXPECT_EQ(appConfigRestore(), 1);
    return GetCapturedStdout();
  }
  // A new phone whose file system holds a stored record with this handset volume.
  void newPhoneWithRecord(UINT8 volume) {
    newPhone();
    startStorage();
    // This changes the record in RAM only; appConfigStore() puts it in flash. The factory volume
    // is 3, so a caller that passes another value can tell a restored record from a fall back to
    // factory values.
    appConfig_get_config_record()->hs_txvol = volume;
    CaptureStdout();
    ASSERT_EQ(appConfigStore(), 1);
    GetCapturedStdout();
  }
  // The flash file as it is now (the board restarts over it), and back to that.
  std::string saveFlash() {
    std::string copy = path_ + ".saved";
    // The board is off while its file is copied. Switching it on again clears the modules' RAM, so
    // a caller that needs the file system must call ffs_init() again, and appConfigRestore() for
    // the record.
    powerOff();
    EXPECT_EQ(system(("cp " + path_ + " " + copy).c_str()), 0);
    powerOn();
    return copy;
  }
  // Gives the second run of a cut test the same start as the first. Operation numbers counted on
  // one run select the same step on the other only if flash content and RAM state are equal.
  void restoreFlash(const std::string& copy) {
    powerOff();
    ASSERT_EQ(system(("cp " + copy + " " + path_).c_str()), 0);
    powerOn();
  }
  // Writes bytes into the flash file while the board is off: damage of any kind, not only the
  // cleared bits that programming makes.
  void poke(UINT32 address, const std::vector<UINT8>& bytes) {
    // Call this only between powerOff() and powerOn(). The file holds the flash from FLASH_BASE
    // on, so the offset is the address less that base. Without O_CREAT a missing file fails the
    // check instead of being made.
    int fd = open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), address - FLASH_BASE), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  void writeBootStub(uint32_t length) {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Replaces the whole flash content: everything but the 8 stub bytes becomes erased. The length
    // follows the four letters with its high byte first, so 0x8000 is stored as 00 00 80 00.
    std::vector<UINT8> img(FLASH_SIZE, 0xFF);
    UINT8 stub[8] = {'P', 'S', 'B', 'L', UINT8(length >> 24), UINT8(length >> 16), UINT8(length >> 8), UINT8(length)};
    memcpy(img.data(), stub, sizeof stub);
    ASSERT_EQ(pwrite(fd, img.data(), img.size(), 0), static_cast<ssize_t>(img.size()));
    close(fd);
  }
  TempDir tmp_{"storage_test"};
  std::string dir_, path_;
  // Optional so that the scope can be ended and made anew at each power cycle inside one test.
  std::optional<sim::CpuScope> cpu_;
};

// ---- sections ------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  uint32_t bootLength;
  bool doubled;
  // IMG1 starts one block after the block that holds offset bootLength. With blocks of 0x2000,
  // 0x8000 lies in block 4, so IMG1 is at offset 0xA000, and 0x9FFF gives the same. With doubled
  // blocks of 0x4000 it lies in block 2, so IMG1 is at 0xC000. IMG1 then runs up to IMG2:
  // 0xB000A000 + 0x1B6000 = 0xB01C0000.
  UINT32 img1Base, img1Size, img2Base, envBase, ffsBase, ffsSize;  // ffsSize 0: no FFS row
};

class Layout : public Phone, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, SectionsFollowTheBootLoader) {
  const LayoutCase& c = GetParam();
  // SetUp() has already started the board over a flash without this stub, so the board is stopped,
  // the file replaced and the board started again; the sections are then asked for after a fresh
  // RAM reset.
  powerOff();
  writeBootStub(c.bootLength);
  powerOn(c.doubled);
  UINT32 base = 0, size = 0;
  ASSERT_EQ(FMMGetSectionInfo("PSBL", &base, &size), 0);
  EXPECT_EQ(base, FLASH_BASE);
  EXPECT_EQ(size, c.bootLength);
  ASSERT_EQ(FMMGetSectionInfo("IMG1", &base, &size), 0);
  EXPECT_EQ(base, c.img1Base);
  EXPECT_EQ(size, c.img1Size);
  ASSERT_EQ(FMMGetSectionInfo("IMG2", &base, &size), 0);
  EXPECT_EQ(base, c.img2Base);
  ASSERT_EQ(FMMGetSectionInfo("ENV", &base, &size), 0);
  EXPECT_EQ(base, c.envBase);
  if (c.ffsSize) {
    ASSERT_EQ(FMMGetSectionInfo("FFS", &base, &size), 0);
    EXPECT_EQ(base, c.ffsBase);
    EXPECT_EQ(size, c.ffsSize);
  } else {
    // A section that the layout lacks answers -9, the same as a name that no layout knows.
    EXPECT_EQ(FMMGetSectionInfo("FFS", &base, &size), -9);
  }
  EXPECT_EQ(FMMGetSectionInfo("NONE", &base, &size), -9);
}

INSTANTIATE_TEST_SUITE_P(
    BootLoaders, Layout,
    ::testing::Values(LayoutCase{"len8000", 0x8000, false, 0xB000A000, 0x1B6000, 0xB01C0000, ENV_BASE, FFS_BASE, FFS_SIZE},
                      LayoutCase{"len9FFF", 0x9FFF, false, 0xB000A000, 0x1B6000, 0xB01C0000, ENV_BASE, FFS_BASE, FFS_SIZE},
                      // Ending on a block boundary leaves one block unused.
                      LayoutCase{"len2000", 0x2000, false, 0xB0004000, 0x1BC000, 0xB01C0000, ENV_BASE, FFS_BASE, FFS_SIZE},
                      // Doubled blocks: the sections grow and nothing is left for the file system.
                      LayoutCase{"doubled", 0x8000, true, 0xB000C000, 0x1B4000, 0xB01C0000, 0xB03E0000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- flash writer --------------------------------------------------------------------------

struct EraseCase {
  const char* name;
  // The range checked is address to address + length - 1. For 0xB03F0000 and 0x10001 the last byte
  // is 0xB0400000, one past the flash, and that is the address the message names. A length of 0 is
  // refused without a message.
  UINT32 address, length;
  int result;
  const char* console;
};

class Erase : public Phone, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(Erase, RefusesRangesOutsideTheFlash) {
  const EraseCase& c = GetParam();
  // The operation count is compared afterwards, because a refused erase must not have erased the
  // valid part of its range first.
  long ops = boardFlash().operations();
  CaptureStdout();
  EXPECT_EQ(FWBErase(c.address, c.length, 0), c.result);
  EXPECT_EQ(GetCapturedStdout(), c.console);
  EXPECT_EQ(boardFlash().operations(), ops);
}

INSTANTIATE_TEST_SUITE_P(Ranges, Erase,
                         ::testing::Values(EraseCase{"zeroLength", FFS_BASE, 0, 0, ""},
                                           EraseCase{"firstNotFlash", 0xA0000000, 16, 0, "Invalid flash address a0000000\n"},
                                           EraseCase{"lastPastEnd", 0xB03F0000, 0x10001, 0, "invalid flash address b0400000\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Phone, UpgradeEraseReportsProgressPerThreeBlocks) {
  storagefake::progress.clear();
  CaptureStdout();
  // Five blocks give five reports, one for each block, and the percentage rises by 10 after each
  // group of three: blocks 1 to 3 report 10, blocks 4 and 5 report 20.
  EXPECT_EQ(FWBErase_upgrade(0xB0370000, 5 * 0x10000, 1), 1);
  EXPECT_EQ(GetCapturedStdout(), "");
  using Report = std::pair<int, int>;
  EXPECT_EQ(storagefake::progress, (std::vector<Report>{{3, 10}, {3, 10}, {3, 10}, {3, 20}, {3, 20}}));
}

TEST_F(Phone, WriterFailuresAreReportedAndStop) {
  EXPECT_EQ(FWBWriteByte(FFS_BASE, 0x00), 0);  // no write open
  ASSERT_EQ(FWBOpen(FFS_BASE), 1);
  // The even neighbour must stay 0xFF: a byte write to an odd address may change only its own half
  // of the 16-bit word.
  ASSERT_EQ(FWBWriteByte(FFS_BASE + 1, 0x5A), 1);  // odd address: the low lane only
  EXPECT_EQ(flashBytes(FFS_BASE, 2), bytes({0xFF, 0x5A}));
  boardFlash().failOperation(FlashFault::Program);
  CaptureStdout();
  // A failed program leaves the writer open, so the first close after it still succeeds and only
  // the second one, with nothing open, answers 0.
  EXPECT_EQ(FWBWriteByte(FFS_BASE + 2, 0x00), 0);
  EXPECT_EQ(GetCapturedStdout(), "Flash 'Write Byte' operation Failed: sts=00000020\n");
  EXPECT_EQ(FWBClose(), 1);
  EXPECT_EQ(FWBClose(), 0);

  // A failed block ends the erase; the blocks after it keep their data.
  ASSERT_EQ(flash_program(0xB0390000, "\x01", 1), 1);
  boardFlash().failOperation(FlashFault::Erase, 1);
  CaptureStdout();
  EXPECT_EQ(FWBErase(0xB0370000, 3 * 0x10000, 0), 0);
  EXPECT_EQ(GetCapturedStdout(), "Flash 'Erase Block' operation Failed: sts=00000020\n");
  EXPECT_EQ(flashBytes(0xB0390000, 1), bytes({0x01}));
}

// ---- boot environment ----------------------------------------------------------------------

TEST_F(Phone, SetWritesTheRecordsTheFormatPrescribes) {
  ASSERT_EQ(FormatEnv(), 1);
  ASSERT_EQ(sys_setenv("CURRENT_SVR", "1"), 0);
  ASSERT_EQ(sys_setenv("IPA", "127.0.0.2"), 0);
  // After the 16 bytes of magic and padding come the records. The first header byte is the number
  // of a predefined key, or 0 when the name is stored in the record. The fifth is the length in
  // units of 16 bytes: CURRENT_SVR needs 5 + 12 + 2 = 19 bytes, so 2 units, and IPA needs 5 + 10 =
  // 15, so 1 unit.
  auto expected = cat({text("TIENV0.4"), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                       cat({bytes({0x00, 0xFD, 0xFF, 0xFF, 0x02}), text("CURRENT_SVR"), text("1")}, 32),
                       cat({bytes({0x0B, 0xFF, 0xFF, 0xFF, 0x01}), text("127.0.0.2")}, 16), std::vector<UINT8>(16, 0xFF)});
  EXPECT_EQ(flashBytes(ENV_BASE, expected.size()), expected);
  reboot();
  EXPECT_TRUE(sys_getenv("CURRENT_SVR").equals("1"));
  EXPECT_TRUE(sys_getenv("IPA").equals("127.0.0.2"));
}

TEST_F(Phone, SetAndUnsetRules) {
  ASSERT_EQ(FormatEnv(), 1);
  ASSERT_EQ(sys_setenv("SYSTEM_IP", "127.0.0.1"), 0);
  long ops = boardFlash().operations();
  EXPECT_EQ(sys_setenv("SYSTEM_IP", "127.0.0.1"), 0);
  EXPECT_EQ(boardFlash().operations(), ops) << "an unchanged value writes nothing";

  ASSERT_EQ(sys_setenv("SYSTEM_IP", "127.0.0.5"), 0);
  // The first record starts at offset 16. Its second byte goes from 0xFD to 0xFC: clearing bit 0
  // marks it deleted. Programming can clear bits without an erase, so the record can be retired
  // where it lies.
  EXPECT_EQ(flashBytes(ENV_BASE + 16, 2), bytes({0x00, 0xFC})) << "the old record is marked deleted in place";
  EXPECT_TRUE(sys_getenv("SYSTEM_IP").equals("127.0.0.5"));

  // IPA is stored by number, so its value follows the header directly, at the place where a named
  // record has its name. A lookup that compared names without checking the first byte would take
  // this value for a key called HOSTX.
  ASSERT_EQ(sys_setenv("IPA", "HOSTX"), 0);
  EXPECT_FALSE(sys_getenv("HOSTX")) << "a named key never finds a predefined record";
  EXPECT_EQ(sys_unsetenv("NO_SUCH_KEY"), -1);
  EXPECT_EQ(sys_unsetenv("IPA"), 0);
  EXPECT_FALSE(sys_getenv("IPA"));
  EXPECT_EQ(sys_getenv("IPA").c_str(), nullptr);
}

// A set cut after its new record is in but before the old one is deleted leaves both live; reads
// find the old one. The next set of the key must delete both, or the first leftover would read.
TEST_F(Phone, ASetAfterACutSetIsTheOneRead) {
  ASSERT_EQ(FormatEnv(), 1);
  // One key is stored with its name and the other by its number, so both ways of matching a record
  // are covered.
  for (const char* key : {"SERVER_NAME", "IPA"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(sys_setenv(key, "old"), 0);
    // This set is only measured. Its last operation deletes the old record, so one less than the
    // total is the number of operations that completes the new record. The value is then put back,
    // and the same set is repeated with the power cut at that point.
    long before = boardFlash().operations();
    ASSERT_EQ(sys_setenv(key, "new1"), 0);
    long recordOps = boardFlash().operations() - before - 1;  // all but the old record's deletion
    ASSERT_EQ(sys_setenv(key, "old"), 0);
    boardFlash().powerCutAfter(recordOps);
    sys_setenv(key, "new1");
    reboot();
    EXPECT_TRUE(sys_getenv(key).equals("old"));
    // At this point the section holds live records for old and new1, in that order. If this set
    // deleted only the one that reads find, new1 would lie before new2 and would be read from now
    // on.
    ASSERT_EQ(sys_setenv(key, "new2"), 0);
    EXPECT_TRUE(sys_getenv(key).equals("new2"));
    // Compaction copies live records, so a leftover that was still live would survive it. The
    // value is read again after it, and once more after a restart.
    sys_defragenv();
    EXPECT_TRUE(sys_getenv(key).equals("new2"));
    reboot();
    EXPECT_TRUE(sys_getenv(key).equals("new2"));
    int records = 0;
    char name[64], value[64];
    // GetEnvBlockByNumber() answers 0 past the last record, which ends the loop.
    for (int n = 0; UINT32 rec = GetEnvBlockByNumber(n); ++n)
      if (GetNameAndValueFromEnvVar(rec, name, sizeof name, value, sizeof value) && strcmp(name, key) == 0) records++;
    EXPECT_EQ(records, 1);
  }
}

struct ReadOnlyCase {
  const char* key;
  bool unset;
};

class ReadOnly : public Phone, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnly, RefusedWithItsMessage) {
  const ReadOnlyCase& c = GetParam();
  ASSERT_EQ(FormatEnv(), 1);
  // The factory call is the way to give a read-only key its value; sys_setenv() and sys_unsetenv()
  // both answer -1 for it. The old value must still be readable afterwards.
  ASSERT_EQ(env_factory_setenv(c.key, "125000000"), 0);
  CaptureStdout();
  EXPECT_EQ(c.unset ? sys_unsetenv(c.key) : sys_setenv(c.key, "1"), -1);
  EXPECT_EQ(GetCapturedStdout(), std::string("Env: ") + c.key + " is read-only.");
  EXPECT_TRUE(sys_getenv(c.key).equals("125000000"));
}

INSTANTIATE_TEST_SUITE_P(Keys, ReadOnly,
                         ::testing::Values(ReadOnlyCase{"SYSFREQ", false}, ReadOnlyCase{"SYSFREQ", true},
                                           ReadOnlyCase{"CPUFREQ", false}, ReadOnlyCase{"CPUFREQ", true}));

// Fills the section with live keys of 255 units (4080 bytes each).
void fillEnvironment(int keys) {
  // The value is 4070 characters long: 5 header bytes, 4 for the name, 4070 and a NUL make 4080,
  // which is 255 units of 16. A longer value would need a 256th unit, more than the one-byte
  // length can count.
  std::string big(4080 - 5 - 4 - 1, 'v');  // named "Knn" with NUL, value with NUL: exactly 255 units
  for (int i = 0; i < keys; ++i) {
    char key[16];
    snprintf(key, sizeof key, "K%02d", i);
    // A different first letter per key makes the values distinct, so a mix-up of records would
    // show.
    big[0] = static_cast<char>('a' + i);
    ASSERT_EQ(sys_setenv(key, big.c_str()), 0) << key;
  }
}

TEST_F(Phone, FullSectionCompactsAndKeepsEveryLiveKeyInOrder) {
  ASSERT_EQ(FormatEnv(), 1);
  ASSERT_EQ(env_factory_setenv("SYSFREQ", "125000000"), 0);
  fillEnvironment(14);
  // Changing one key over and over runs out of room at the end; the set compacts.
  for (int round = 0; round < 3; ++round) {
    // A value of 4000 characters takes 5 + 4 + 4001 = 4010 bytes, rounded up to 4016. Fourteen
    // keys leave less than 8400 of the section's 65520 record bytes, so two rounds fit and the
    // third has to compact first.
    std::string v(4000, static_cast<char>('A' + round));
    ASSERT_EQ(sys_setenv("K03", v.c_str()), 0) << round;
  }
  std::vector<std::string> names;
  char name[64], value[ENV_VALUE_MAX + 1];
  for (int n = 0; UINT32 rec = GetEnvBlockByNumber(n); ++n) {
    ASSERT_TRUE(GetNameAndValueFromEnvVar(rec, name, sizeof name, value, sizeof value));
    names.push_back(name);
  }
  // A changed key is appended as a new record, so K03 moves behind all the others, while the rest
  // keep the order in which they were set.
  std::vector<std::string> expected = {"SYSFREQ"};
  for (int i = 0; i < 14; ++i)
    if (i != 3) expected.push_back("K" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  expected.push_back("K03");
  EXPECT_EQ(names, expected);
  // No deleted record is left after a compaction.
  UINT32 off = ENV_RECORDS_OFFSET;
  // Walks the raw headers, because the listing calls would not show a deleted record. Each step is
  // the length byte times 16, and a first byte of 0xFF is erased flash, the end of the list.
  for (UINT8 h[5]; flash_read(ENV_BASE + off, h, 5), h[0] != 0xFF; off += h[4] * 16) EXPECT_EQ(h[1] & 1, 1) << off;
  EXPECT_TRUE(sys_getenv("K03").equals(std::string(4000, 'C').c_str()));
  EXPECT_TRUE(sys_getenv("SYSFREQ").equals("125000000"));
}

TEST_F(Phone, SetThatCannotFitKeepsTheOldValue) {
  ASSERT_EQ(FormatEnv(), 1);
  ASSERT_EQ(sys_setenv("PHONE_ID", "1234"), 0);
  fillEnvironment(16);  // 224 bytes left at the end, none to reclaim but the old record's 16
  CaptureStdout();
  // Sixteen big records take 65280 of 65520 bytes, so even with the old PHONE_ID record reclaimed
  // only 240 remain. The new value needs at least 5 + 251 = 256, so compacting cannot help. The
  // old value must not be deleted before this is known.
  EXPECT_EQ(sys_setenv("PHONE_ID", std::string(250, '9').c_str()), -2);
  EXPECT_EQ(GetCapturedStdout(), "Error: Out of Environment space\n");
  EXPECT_TRUE(sys_getenv("PHONE_ID").equals("1234"));

  // Longer than a record can count: refused before anything is touched.
  long ops = boardFlash().operations();
  CaptureStdout();
  // The result is -2 again, as for a full section, so only the message tells the two refusals
  // apart.
  EXPECT_EQ(sys_setenv("PHONE_ID", std::string(ENV_VALUE_MAX, '9').c_str()), -2);
  EXPECT_EQ(GetCapturedStdout(), "Error: Environment variable too long\n");
  EXPECT_EQ(boardFlash().operations(), ops);
  EXPECT_TRUE(sys_getenv("PHONE_ID").equals("1234"));
}

TEST_F(Phone, LongestValueFitsOneRecord) {
  ASSERT_EQ(FormatEnv(), 1);
  // 255 units are 4080 bytes; less 5 for the header and 1 for the NUL, 4074 characters remain for
  // a key whose name is not stored. One more character must be refused and not cut off.
  std::string longest(ENV_VALUE_MAX, 'x');  // a predefined key: header, value and NUL in 255 units
  ASSERT_EQ(sys_setenv("PATH", longest.c_str()), 0);
  EXPECT_TRUE(sys_getenv("PATH").equals(longest.c_str()));
  EXPECT_EQ(sys_setenv("PATH", (longest + "x").c_str()), -2);
}

TEST_F(Phone, ReadsStayInsideTheirRecord) {
  ASSERT_EQ(FormatEnv(), 1);
  ASSERT_EQ(sys_setenv("FIRST", "one"), 0);
  // A named record whose value has no NUL inside its unit, followed by a readable one.
  auto broken = cat({bytes({0x00, 0xFD, 0xFF, 0xFF, 0x01}), text("BAD"), {'v', 'v', 'v', 'v', 'v', 'v', 'v'}});
  // 5 header bytes, 4 for the name and 7 letters fill the 16 bytes exactly. A reader that searched
  // for the NUL without a limit would run on into the next record.
  broken.resize(16, 'v');
  ASSERT_EQ(flash_program(ENV_BASE + 32, broken.data(), broken.size()), 1);
  ASSERT_EQ(flash_program(ENV_BASE + 48, cat({bytes({0x00, 0xFD, 0xFF, 0xFF, 0x01}), text("NEXT"), text("ok")}).data(), 13), 1);
  // The unreadable record is skipped by its length byte, so the record after it is still found.
  EXPECT_FALSE(sys_getenv("BAD"));
  EXPECT_TRUE(sys_getenv("NEXT").equals("ok"));
  char line[64];
  EXPECT_EQ(get_envstring(1, line, sizeof line), 0) << "the unreadable record is not listed";
  // A record whose length runs past the section ends the list.
  ASSERT_EQ(flash_program(ENV_BASE + 64, bytes({0x00, 0xFD, 0xFF, 0xFF, 0xFF}).data(), 5), 0 + 1);
  reboot();
  EXPECT_FALSE(sys_getenv("ANY"));
  EXPECT_TRUE(sys_getenv("FIRST").equals("one"));
}

TEST_F(Phone, ListingsMaskSecrets) {
  ASSERT_EQ(FormatEnv(), 1);
  struct {
    const char* key;
    const char* value;
    bool secret;
  } rows[] = {{"IPA", "127.0.0.2", false},     {"PHONE_PASS", "pw1", true},  {"PHONE_PASS_3", "pw3", true},
              {"ADSL_PASS", "brazmol", true},   {"REMOTE_PASS", "rp", true},  {"FTP_SERVER_PASS", "fp", true},
              {"FACTORY_WEB_ADMIN_PASS", "w", true}, {"PHONE_ID", "1000", false}};
  std::string expected;
  for (auto& r : rows) {
    ASSERT_EQ(sys_setenv(r.key, r.value), 0);
    char name[32];
    // Names are padded to 13 characters, then a tab and the value follow. The mask is the same for
    // each secret, so its length gives nothing away about the value.
    snprintf(name, sizeof name, "%-13s", r.key);
    expected += std::string("\n") + name + "\t" + (r.secret ? ENV_SECRET_MASK : r.value);
  }
  CaptureStdout();
  sh_printenv();
  EXPECT_EQ(GetCapturedStdout(), expected + "\n");
  char buf[40];
  memset(buf, '#', sizeof buf);
  // The whole line would be 13 + 1 + 5 characters and a newline, which with the NUL is 21 bytes.
  // In 20 bytes the newline is dropped and 19 characters are left. The '#' behind them proves that
  // the limit was kept.
  EXPECT_EQ(get_envstring(1, buf, 20), 19);
  EXPECT_STREQ(buf, "PHONE_PASS   \t*****");
  EXPECT_EQ(buf[20], '#') << "nothing past the given size";
  EXPECT_EQ(get_envstring(0, buf, sizeof buf), 24);
  EXPECT_STREQ(buf, "IPA          \t127.0.0.2\n");
  EXPECT_EQ(get_envstring(99, buf, sizeof buf), 0);
}

TEST_F(Phone, EchoListsPredefinedNamesInTableOrder) {
  char arg0[] = "echo", arg1[] = "envlist";
  char* argv[] = {arg0, arg1};
  CaptureStdout();
  // This runs without any format, so the names come from the built-in table and not from records
  // in flash.
  echo(2, argv);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 27), "Pre-defined Variable list:\n");
  EXPECT_NE(out.find("IPA_SVR      \nIPA_GATEWAY  \nSUBNET_MASK  \nBLINE_MAC0   \n"), std::string::npos);
}

TEST_F(Phone, EnvInitFormatsOnlyWithoutTheMagic) {
  // The first call finds no magic and writes it. The second finds it and must keep the variable
  // set in between.
  EnvInit();
  EXPECT_EQ(flashBytes(ENV_BASE, 9), text("TIENV0.4"));
  ASSERT_EQ(sys_setenv("KEEP", "1"), 0);
  EnvInit();
  EXPECT_TRUE(sys_getenv("KEEP").equals("1"));
}

// ---- flash file system ---------------------------------------------------------------------

std::vector<UINT8> rootImage() {
  // The header is the three letters, a version byte of 0 and the section's size with the low byte
  // first: 00 00 03 00 is 0x30000. With three directory entries of 20, 20 and 21 bytes, the image
  // is 8 + 61 = 69 bytes long, which is the 69 in the offsets used by the tests below.
  std::vector<UINT8> img = {'F', 'F', 'S', 0, 0x00, 0x00, 0x03, 0x00};
  struct {
    const char* name;
    UINT8 number;
  } dirs[] = {{"etc", 1}, {"bin", 2}, {"ttyS", 3}};
  for (auto& d : dirs) {
    // An entry has a 15-byte header that starts with the number of its parent directory and holds
    // the length of the name and of the data. The name follows, then the data. A directory's data
    // is its own two-byte number, and its entries name it as their parent by that number: a file
    // in etc starts with 1, 0.
    auto e = bytes({0, 0, 0xFF, 0x83, 0xDA, 0x3A, 0x34, 0x12, 0, 0, int(strlen(d.name)), 2, 0, 0, 0});
    e.insert(e.end(), d.name, d.name + strlen(d.name));
    e.push_back(d.number);
    e.push_back(0);
    img.insert(img.end(), e.begin(), e.end());
  }
  return img;
}

TEST_F(Phone, BlankFileSystemBootsWithTheFactoryRecord) {
  newPhone();
  std::string console = startStorage();
  size_t at = 0;
  for (const char* line : {"\nFormating Flash Disk...\n", "Flash Disk Mounted", "APPCONFIG: gw config file does not exist.\n",
                           "APPCONFIG: default setting.\n"}) {
    // Each search starts where the line before was found, so the lines must be there and also come
    // in this order.
    size_t found = console.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order in:\n" << console;
    at = found;
  }
  EXPECT_EQ(flashBytes(FFS_BASE, 69), rootImage());
  // The record's entry follows the root image: parent "etc", mode 0x81FF, 31284 bytes.
  auto hdr = flashBytes(FFS_BASE + 69, 21);
  EXPECT_EQ(hdr, cat({bytes({1, 0, 0xFF, 0x81, 0, 0, 0, 0, 0, 0, 6, 0x34, 0x7A, 0, 0xFF}), {'g', 'w', 'c', 'o', 'n', 'f'}}));
  auto data = flashBytes(FFS_BASE + 69 + 21, GW_CONFIG_SIZE);
  gw_config_record* r = appConfig_get_config_record();
  // The record is stored as it lies in RAM, without any conversion, so flash and memory can be
  // compared byte for byte. Its first two bytes are the magic 0x0300, high byte first.
  EXPECT_EQ(memcmp(data.data(), r, GW_CONFIG_SIZE), 0);
  EXPECT_EQ(data[0], 0x03);
  EXPECT_EQ(data[1], 0x00);
  EXPECT_EQ(r->spy_level, 3);
  EXPECT_EQ(r->codec, 3);
  EXPECT_EQ(r->ptime, 20);
  EXPECT_EQ(r->ec + r->agc + r->nlp, 3);
  EXPECT_EQ(r->hf_rxvol, 3);
  EXPECT_STREQ(r->web_admin_id, "admin");
  EXPECT_STREQ(r->web_admin_pass, "s3cret-admin");
  EXPECT_STREQ(r->web_user_id, "") << "no factory setting, no account";
  // The first start also leaves these settings in the boot environment, although the test never
  // set them.
  EXPECT_TRUE(sys_getenv("SEND_LOG_ENABLE").equals("DISABLE"));
  EXPECT_TRUE(sys_getenv("SEND_LOG_SERVER").equals("0.0.0.0"));
  EXPECT_TRUE(sys_getenv("SAVE_LOG_ENABLE").equals("ENABLE"));
  EXPECT_TRUE(sys_getenv("gwconfig").equals("/etc/gwconf"));

  reboot();
  CaptureStdout();
  ffs_init();
  EXPECT_EQ(appConfigRestore(), 1);
  EXPECT_EQ(GetCapturedStdout(), "") << "a good record restores silently";
}

struct DamageCase {
  const char* name;
  UINT32 offset;  // into the file system's header
  std::vector<UINT8> bytes;
};

class DamagedHeader : public Phone, public ::testing::WithParamInterface<DamageCase> {};

// A file system whose header cannot be mounted is formatted again, saying so, and the record is
// stored in it; before, every start found no record and could store none.
TEST_P(DamagedHeader, IsFormattedAgainAndTheRecordStored) {
  const DamageCase& c = GetParam();
  // Volume 6 differs from the factory's 3, so the check further down proves that the old record is
  // really gone and was not found again.
  newPhoneWithRecord(6);
  powerOff();
  // Done with the board off: these bytes set bits that are cleared in a good header, which
  // programming the running flash could not do.
  poke(FFS_BASE + c.offset, c.bytes);
  powerOn();
  std::string console = startStorage();
  size_t at = 0;
  for (const char* line : {"Flash Disk: damaged file system header, formatting it again\n", "\nFormating Flash Disk...\n",
                           "Flash Disk Mounted", "APPCONFIG: gw config file does not exist.\n", "APPCONFIG: default setting.\n"}) {
    size_t found = console.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order in:\n" << console;
    at = found;
  }
  EXPECT_EQ(appConfig_get_config_record()->hs_txvol, 3) << "the factory record";
  reboot();
  EXPECT_EQ(startStorage(), "") << "the next start finds the record";
}

// The version byte is at offset 3 and the size at offset 4. A size of 0x40 is 64 bytes, less than
// the 69 of the root image, so it cannot be true even for an empty file system.
INSTANTIATE_TEST_SUITE_P(Headers, DamagedHeader,
                         ::testing::Values(DamageCase{"version1", 3, {0x01, 0x00}},
                                           DamageCase{"version127", 3, {0x7F, 0x00}},
                                           DamageCase{"sizeZero", 4, {0x00, 0x00, 0x00, 0x00}},
                                           DamageCase{"sizeBelowTheRootImage", 4, {0x40, 0x00, 0x00, 0x00}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Phone, AStoreThatFailsSaysSo) {
  newPhone();
  startStorage();
  struct Case {
    const char* what;
    // Each case spoils one store and then mends what the fault left. The cases run one after
    // another on the same phone, so each must leave it able to store again.
    void (*spoil)();
    void (*mend)();
    const char* line;
  } const cases[] = {
      {"a byte of the new copy fails", [] { boardFlash().failOperation(FlashFault::Program, 100); }, [] {},
       "APPCONFIG: Flash configuration write failed in gw_config_record.\n"},
      {"the last byte, which makes the copy whole, fails",
       [] {
         // After the compaction the list holds one record and ends at 69 + 21 + GW_CONFIG_SIZE.
         // The new copy begins there, and its first bytes are programmed last, so a fault at this
         // address hits the very end of the write.
         defragffs();
         boardFlash().failOperation(FlashFault::Program, 0, FFS_BASE - FLASH_BASE + 69 + 21 + GW_CONFIG_SIZE);
       },
       [] {}, "APPCONFIG: Flash configuration write failed in gw_config_record.\n"},
      // The list's rewrite fails after its erase; the next mount completes it from the copy.
      {"the compaction's rewrite fails", [] { boardFlash().failOperation(FlashFault::Program, 0, FFS_BASE - FLASH_BASE); },
       [] { ffs_init(); }, "APPCONFIG: Flash configuration write failed in gw_config_record.\n"},
      {"no file system mounted", [] { ffs_RemoveSlotMount(0); }, [] { ffs_init(); },
       "APPCONFIG: Flash configuration open failed in gw_config_record.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    CaptureStdout();
    // The failure must reach the caller as 0, besides the line on the console; without it a lost
    // configuration would look like a stored one.
    EXPECT_EQ(appConfig_FactorySet(), 0);
    std::string console = GetCapturedStdout();
    EXPECT_NE(console.find(c.line), std::string::npos) << console;
    CaptureStdout();
    c.mend();
    EXPECT_EQ(appConfigStore(), 1) << "once mended, the next store works";
    GetCapturedStdout();
  }
}

// A record file written as given (older firmware, another size or magic).
void writeRecordFile(const std::vector<UINT8>& content) {
  // ffs_fopen() refuses to open an existing file for writing, so the old file has to be removed
  // first. On a phone without the file the result does not matter and is not checked.
  ffs_remove("/etc/gwconf");
  FFS_FILE* f = ffs_fopen("/etc/gwconf", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ffs_fwrite(content.data(), 1, content.size(), f), content.size());
  ASSERT_EQ(ffs_fclose(f), 0);
}

struct RestoreCase {
  const char* name;
  size_t size;
  UINT16 magic;
  std::vector<const char*> console;
  bool keepsOldFields;  // the codec byte written in the file survives
};

class Restore : public Phone, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(Restore, WrongSizeOrMagicIsReplaced) {
  const RestoreCase& c = GetParam();
  newPhone();
  startStorage();
  std::vector<UINT8> old(c.size, 0);
  // The magic is stored high byte first: 0x0300 becomes 03, 00.
  old[0] = UINT8(c.magic >> 8);
  old[1] = UINT8(c.magic);
  old[2] = 5;  // trace level
  old[3] = GW_CODEC_G729A;
  // A file of 20000 or 100 bytes ends before this offset, so the switch is 0 after those restores.
  // Only the full-size file carries it, and there it must survive although the codec is replaced.
  if (c.size > 25281) old[25281] = 1;  // IPv6 switch: the factory values leave it
  CaptureStdout();
  writeRecordFile(old);
  GetCapturedStdout();
  reboot();
  CaptureStdout();
  ffs_init();
  EXPECT_EQ(appConfigRestore(), 1);
  std::string console = GetCapturedStdout();
  for (const char* line : c.console) EXPECT_NE(console.find(line), std::string::npos) << line << " in:\n" << console;
  gw_config_record* r = appConfig_get_config_record();
  EXPECT_EQ(gwcfg_magic(r), GW_CONFIG_MAGIC);
  EXPECT_EQ(r->codec, c.keepsOldFields ? GW_CODEC_G729A : GW_CODEC_G711U);
  EXPECT_EQ(r->spy_level, c.keepsOldFields ? 5 : 3);
  EXPECT_STREQ(r->web_admin_id, "admin") << "beyond the short file, or replaced: factory value";
  EXPECT_EQ(r->ipv6_enable, c.size > 25281 ? 1 : 0) << "fields outside the factory values are kept";
  // Stored again at full size: the next start reads it silently.
  reboot();
  CaptureStdout();
  ffs_init();
  EXPECT_EQ(appConfigRestore(), 1);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(appConfig_get_config_record()->codec, c.keepsOldFields ? GW_CODEC_G729A : GW_CODEC_G711U);
}

// The magic decides whether old fields are kept, and the size alone does not. The short file with
// 0x0300 keeps its codec and trace level and has the missing part filled in. The others get the
// factory values, even the one of full size. In the messages 0x4e20 is 20000 and 0x64 is 100.
INSTANTIATE_TEST_SUITE_P(
    Records, Restore,
    ::testing::Values(RestoreCase{"shortOldMagic", 20000, 0x0300,
                                  {"APPCONFIG: Size different, (0x4e20 != 0x7a34)\n",
                                   "APPCONFIG: Size different, but MagicNumber is same\n"},
                                  true},
                      RestoreCase{"fullOtherMagic", GW_CONFIG_SIZE, 0x0301,
                                  {"APPCONFIG: magic number invalid. default setting.\n"}, false},
                      RestoreCase{"shortOtherMagic", 100, 0x0200,
                                  {"APPCONFIG: Size different, (0x64 != 0x7a34)\n",
                                   "APPCONFIG: magic number invalid. default setting.\n"},
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A mounted file system with just its three directories. The configuration record is not restored
// here, so the first file a test writes starts directly behind the 69-byte root image.
class Files : public Phone {
 protected:
  void SetUp() override {
    Phone::SetUp();
    newPhone();
    CaptureStdout();
    ffs_init();
    GetCapturedStdout();
  }
  // Writes a file and answers the close's result; console output is dropped.
  int put(const char* path, const std::string& content, const char* mode = "wb") {
    FFS_FILE* f = ffs_fopen(path, mode);
    // -99 tells a refused open from a failed close, which answers -1. The write's result is not
    // looked at, because the answer of the close is the one that tells whether the file was
    // stored.
    if (!f) return -99;
    ffs_fwrite(content.data(), 1, content.size(), f);
    CaptureStdout();
    int r = ffs_fclose(f);
    GetCapturedStdout();
    return r;
  }
  std::string get(const char* path) {
    FFS_FILE* f = ffs_fopen(path, "rb");
    // The marker separates a file that is not there from an empty one. At most 256 bytes are
    // returned, so longer files cannot be compared with this.
    if (!f) return "<none>";
    char buf[256];
    size_t n = ffs_fread2(buf, 1, sizeof buf, f);
    ffs_fclose(f);
    return std::string(buf, n);
  }
};

TEST_F(Files, OpenReadWriteRemove) {
  EXPECT_EQ(put("/etc/options.conf", "a=1"), 0);
  EXPECT_EQ(get("/etc/options.conf"), "a=1");
  EXPECT_EQ(get("/slot0/etc/options.conf"), "a=1") << "slot 0's prefix names the same file";
  // Files are replaced by removing and writing them again, as the end of this test does.
  EXPECT_EQ(ffs_fopen("/etc/options.conf", "w"), nullptr) << "an existing file is not opened for writing";
  EXPECT_EQ(ffs_fopen("/etc/missing", "r"), nullptr);
  EXPECT_EQ(ffs_fopen("/nodir/file", "w"), nullptr);
  EXPECT_EQ(ffs_fopen("/etc/x", "a"), nullptr);
  EXPECT_EQ(ffs_fopen("/etc/x", "b"), nullptr);
  EXPECT_EQ(ffs_fopen("/", "r"), nullptr);
  EXPECT_EQ(ffs_fopen(("/etc/" + std::string(150, 'n')).c_str(), "w"), nullptr);
  EXPECT_EQ(ffs_remove("/etc"), -1) << "directories stay";
  EXPECT_EQ(ffs_remove("/etc/options.conf"), 0);
  EXPECT_EQ(ffs_remove("/etc/options.conf"), -1);
  EXPECT_EQ(get("/etc/options.conf"), "<none>");
  EXPECT_EQ(put("/etc/options.conf", "a=2"), 0);
  EXPECT_EQ(get("/etc/options.conf"), "a=2");
}

TEST_F(Files, AttributeOpenAndListing) {
  // The digit in the open mode becomes the attribute of the file and is shown in the listing as a:
  // 7.
  ASSERT_EQ(put("/bin/tool", "xyz", "wX7"), 0);
  CaptureStdout();
  ffs_ls(0);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("\n a    rwxrwxrwx 0:0 a:  7 i:2 Jan  1, 1970 12:00:00am       3 tool"), std::string::npos) << out;
  EXPECT_NE(out.find("\n     drwxrwxrwx 0:0 a:  0 i:0 Jul 27, 1999  2:17:40am       2 etc"), std::string::npos) << out;
  ASSERT_EQ(ffs_remove("/bin/tool"), 0);
  CaptureStdout();
  // The argument 1 makes the listing include deleted entries, marked with a b in the first column.
  ffs_ls(1);
  EXPECT_NE(GetCapturedStdout().find("\nba    rwxrwxrwx"), std::string::npos);
}

TEST_F(Files, ReadEdges) {
  ASSERT_EQ(put("/etc/f", "0123456789"), 0);
  FFS_FILE* f = ffs_fopen("/etc/f", "r");
  ASSERT_NE(f, nullptr);
  char buf[16];
  EXPECT_EQ(ffs_fread(buf, 0, 5, f), 0u) << "size 0 reads nothing";
  // Results count whole items and not bytes: two items of 4 use 8 of the 10 bytes. The next call
  // finds 2 bytes, too few for an item, and answers 0. It has still used them up, since the
  // single-byte read after it gets nothing.
  EXPECT_EQ(ffs_fread(buf, 4, 2, f), 2u);
  EXPECT_EQ(ffs_fread(buf, 4, 2, f), 0u) << "two bytes left: no whole item";
  EXPECT_EQ(ffs_fread2(buf, 1, 16, f), 0u);
  EXPECT_EQ(ffs_feof(f), 0);
  EXPECT_NE(f->flags & FCB_EOF, 0u);
  EXPECT_EQ(ffs_fclose(f), 0);
  // The handle is looked at again after its close on purpose: a read must answer 0 and ffs_feof()
  // 1.
  EXPECT_EQ(ffs_fread2(buf, 1, 1, f), 0u) << "closed";
  EXPECT_EQ(ffs_feof(f), 1);
}

struct SeekCase {
  const char* name;
  bool write;
  long offset;
  int origin;
  int result;
  // Position after the call. A refused seek must leave it where it was, so it is 0 for the refused
  // reads and 10 for the refused write.
  UINT32 position;
};

class Seek : public Files, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, MovesInsideAndGrowsOnlyWrites) {
  const SeekCase& c = GetParam();
  ASSERT_EQ(put("/etc/s", "0123456789"), 0);
  FFS_FILE* f = c.write ? ffs_fopen("/etc/w", "w") : ffs_fopen("/etc/s", "r");
  ASSERT_NE(f, nullptr);
  // The write leaves the position at 10, the end of the data. The read of zero items leaves it at
  // 0.
  if (c.write) ffs_fwrite("0123456789", 1, 10, f);
  else ffs_fread2(nullptr, 0, 0, f);
  EXPECT_EQ(ffs_fseek(f, c.offset, c.origin), c.result);
  EXPECT_EQ(f->position, c.position);
  CaptureStdout();
  ffs_fclose(f);
  GetCapturedStdout();
  // A seek past the end of a file being written makes it longer, and the gap reads as 0xFF: four
  // bytes past 10 give 14, so four bytes of 0xFF follow the digits.
  if (c.write && c.result == 0 && c.position > 10) {
    EXPECT_EQ(get("/etc/w"), std::string("0123456789") + std::string(c.position - 10, '\xFF'));
  }
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end: -3 from the end
// of 10 bytes is 7, and -10 from position 10 is 0. A file open for reading cannot be left at
// either side.
INSTANTIATE_TEST_SUITE_P(Origins, Seek,
                         ::testing::Values(SeekCase{"readStart", false, 4, 0, 0, 4}, SeekCase{"readEnd", false, -3, 2, 0, 7},
                                           SeekCase{"readPastEnd", false, 11, 0, -1, 0},
                                           SeekCase{"readBeforeStart", false, -1, 1, -1, 0},
                                           SeekCase{"writeGrows", true, 4, 2, 0, 14},
                                           SeekCase{"writeBack", true, -10, 1, 0, 0},
                                           SeekCase{"badOrigin", true, 0, 3, -1, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The result is the length of the new path, 8 for /etc/sub and 4 for /etc, or -1 when the call is
// refused. A refused call leaves the directory as it was, which is why the relative name at the
// end still lands in /etc.
TEST_F(Files, CurrentDirectory) {
  ffs_cwd("/etc");
  EXPECT_EQ(ffs_cwd("sub"), 8);
  EXPECT_STREQ(cwd, "/etc/sub");
  EXPECT_EQ(ffs_cwd(".."), 4);
  EXPECT_STREQ(cwd, "/etc");
  EXPECT_EQ(ffs_cwd("./x"), 4);
  EXPECT_EQ(ffs_cwd(nullptr), -1);
  EXPECT_EQ(ffs_cwd(("/" + std::string(511, 'd')).c_str()), -1);
  ASSERT_EQ(put("rel", "r"), 0);
  EXPECT_EQ(get("/etc/rel"), "r");
}

TEST_F(Files, TornEntryEndsTheListAndCompactionCleansIt) {
  ASSERT_EQ(put("/etc/keep", "k"), 0);
  // The file keep takes 15 bytes of header, 4 of name and 1 of data behind the 69-byte root image,
  // so the list ends at offset 89.
  UINT32 end = FFS_BASE + 69 + 15 + 4 + 1;
  // A header cut after its first bytes by older firmware: name and data lengths still erased.
  ASSERT_EQ(flash_program(end, bytes({0x01, 0x00, 0xFF, 0x81}).data(), 4), 1);
  EXPECT_EQ(get("/etc/keep"), "k");
  // The torn bytes stop the list but are not erased, so an entry written over them would be
  // corrupt. The write fails until a compaction has rewritten the list on erased blocks.
  EXPECT_EQ(put("/etc/new", "n"), -1) << "appends go to erased flash only";
  CaptureStdout();
  defragffs();
  GetCapturedStdout();
  EXPECT_EQ(flashBytes(end, 2), bytes({0xFF, 0xFF}));
  EXPECT_EQ(put("/etc/new", "n"), 0);
  EXPECT_EQ(get("/etc/new"), "n");
  EXPECT_EQ(get("/etc/keep"), "k");
}

TEST_F(Files, CompactionDropsDeletedCopies) {
  CaptureStdout();
  ASSERT_EQ(appConfigRestore(), 1);
  for (int i = 0; i < 3; ++i) {
    // The volumes are 5, 6 and 7. Each store writes a new copy and deletes the one before, so only
    // the copy with 7 may be left in the end.
    appConfig_get_config_record()->hs_txvol = static_cast<UINT8>(5 + i);
    ASSERT_EQ(appConfigStore(), 1);
  }
  ASSERT_EQ(defragffs(), 1);
  GetCapturedStdout();
  // Root image, then the only copy of the record, then the end marker.
  EXPECT_EQ(flashBytes(FFS_BASE, 69), rootImage());
  auto hdr = flashBytes(FFS_BASE + 69, 4);
  EXPECT_EQ(hdr, bytes({1, 0, 0xFF, 0x81}));
  // Erased bytes directly behind the first copy prove that no second one follows.
  EXPECT_EQ(flashBytes(FFS_BASE + 69 + 21 + GW_CONFIG_SIZE, 2), bytes({0xFF, 0xFF}));
  reboot();
  CaptureStdout();
  ffs_init();
  EXPECT_EQ(appConfigRestore(), 1);
  GetCapturedStdout();
  EXPECT_EQ(appConfig_get_config_record()->hs_txvol, 7);
}

TEST_F(Files, FileThatDoesNotFitIsRefused) {
  // 0x20000 bytes are less than the whole section, but the last block, from 0x20000 on, is the one
  // where a compaction stages its copy. With the root image and its own header the file would
  // reach into it.
  std::string big(0x20000, 'b');
  FFS_FILE* f = ffs_fopen("/etc/big", "w");
  ASSERT_NE(f, nullptr);
  ffs_fwrite(big.data(), 1, big.size(), f);
  CaptureStdout();
  EXPECT_EQ(ffs_fclose(f), -1);
  EXPECT_NE(GetCapturedStdout().find("\nInsufficient Flash Disk Space!\nCompression may be in order.\n"), std::string::npos);
  EXPECT_EQ(get("/etc/big"), "<none>");
}

// ---- power cuts ----------------------------------------------------------------------------

// Where in a store the cut comes: a landmark operation found on a dry run, plus a few more.
enum class Mark { Start, CopyErase, CopyTrailerMagic, BaseErase, AppendBody, AppendParent, OldDeleted, End };

// Operation numbers, indexed by Mark and counted from 1 at the begin of the store. Start is never
// recorded and stays 0, which is why the check of the landmarks begins at index 1.
struct Landmarks {
  long at[8] = {};
};

struct CutCase {
  const char* name;
  Mark mark;
  long plus;
  UINT8 expectVolume;  // the restored record's volume: 4 old, 9 new
  bool recovers;       // the mount finishes a compaction that the cut interrupted
};

class StoreCut : public Phone, public ::testing::WithParamInterface<CutCase> {
 protected:
  // A phone whose flash holds one stored record (volume 4) and one deleted copy, so that the next
  // store compacts; the record in memory then gets volume 9.
  void prepare() {
    newPhoneWithRecord(4);
    appConfig_get_config_record()->hs_txvol = 9;
  }
};

TEST_P(StoreCut, EveryCutLeavesARecord) {
  const CutCase& c = GetParam();
  // Dry run on a copy of the flash to find the landmarks of this store.
  prepare();
  std::string copy = saveFlash();
  CaptureStdout();
  // The copy of the flash was made over a power cycle, so the mount, the restore and the new
  // volume in RAM are needed again. The real run repeats the same three steps, which keeps its
  // operation numbers equal to those of this run.
  ffs_init();
  ASSERT_EQ(appConfigRestore(), 1);
  GetCapturedStdout();
  appConfig_get_config_record()->hs_txvol = 9;
  Landmarks lm;
  UINT32 ffsOff = FFS_BASE - FLASH_BASE;
  // After the compaction the old record is the first entry behind the 69-byte root image, and the
  // new one is appended directly behind it.
  UINT32 oldEntry = ffsOff + 69;
  UINT32 newEntry = ffsOff + 69 + 21 + GW_CONFIG_SIZE;
  long base = boardFlash().operations();
  boardFlash().setOperationHook([&](long n, FlashFault kind, uint32_t off) {
    long k = n - base;
    auto first = [&](Mark m) {
      if (!lm.at[int(m)]) lm.at[int(m)] = k;
    };
    // 0x20000 is the offset of the staging block within the section. Its first erase starts the
    // copy.
    if (kind == FlashFault::Erase && off == ffsOff + 0x20000) first(Mark::CopyErase);
    // The trailer's last magic byte completes the copy: the last program of its word.
    if (kind == FlashFault::Program && off == ffsOff + FFS_SIZE - 2 && !lm.at[int(Mark::BaseErase)])
      lm.at[int(Mark::CopyTrailerMagic)] = k;
    // From here on each landmark counts only after the one before it. This ties the search to the
    // expected sequence: copy, erase, rewrite, append the body, append the parent number, delete
    // the old entry. A store that changed this order would leave a landmark at 0 and fail the
    // check below.
    if (kind == FlashFault::Erase && off == ffsOff && lm.at[int(Mark::CopyErase)]) first(Mark::BaseErase);
    if (kind == FlashFault::Program && off == ((newEntry + 2) & ~1u) && lm.at[int(Mark::BaseErase)]) first(Mark::AppendBody);
    if (kind == FlashFault::Program && off == (newEntry & ~1u) && lm.at[int(Mark::AppendBody)]) first(Mark::AppendParent);
    // The deletion programs the word that holds the fourth header byte of the old entry. It must
    // come after the parent number of the new one, or a cut between them would leave no live
    // record at all.
    if (kind == FlashFault::Program && off == ((oldEntry + 3) & ~1u) && lm.at[int(Mark::AppendParent)]) first(Mark::OldDeleted);
    lm.at[int(Mark::End)] = k;
  });
  CaptureStdout();
  ASSERT_EQ(appConfigStore(), 1);
  GetCapturedStdout();
  boardFlash().setOperationHook(nullptr);
  for (int m = 1; m < 8; ++m) ASSERT_GT(lm.at[m], 0) << "landmark " << m;

  // The real run over the prepared flash, cut at the chosen operation.
  restoreFlash(copy);
  CaptureStdout();
  ffs_init();
  ASSERT_EQ(appConfigRestore(), 1);
  appConfig_get_config_record()->hs_txvol = 9;
  // With plus 0 the landmark operation itself is the one cut off; with plus 1 it is the last to
  // complete. Start with plus 1 allows 0 - 1 + 1 = 0 operations, and End with plus 1 allows all of
  // them.
  long allowed = lm.at[int(c.mark)] - 1 + c.plus;
  boardFlash().powerCutAfter(allowed);
  appConfigStore();
  GetCapturedStdout();
  // The flash is dead only if the store had more operations to do than were allowed.
  EXPECT_EQ(boardFlash().dead(), allowed < lm.at[int(Mark::End)]);

  reboot();
  CaptureStdout();
  ffs_init();
  EXPECT_EQ(appConfigRestore(), 1);
  std::string console = GetCapturedStdout();
  // Neither line may appear: both would mean that the record was lost and replaced by factory
  // values, which a check of the volume alone would not explain.
  EXPECT_EQ(console.find("does not exist"), std::string::npos) << console;
  EXPECT_EQ(console.find("default setting"), std::string::npos) << console;
  EXPECT_EQ(console.find("completing an interrupted compaction") != std::string::npos, c.recovers) << console;
  EXPECT_EQ(appConfig_get_config_record()->hs_txvol, c.expectVolume);
  // And the phone goes on: the next store works.
  CaptureStdout();
  EXPECT_EQ(appConfigStore(), 1);
  GetCapturedStdout();
}

// The staged copy holds only the old record, so recovering a compaction gives volume 4. The
// compaction is over before the new entry is appended, so later cuts need no recovery. With both
// copies live the older one comes first in the list and is read; 9 appears once the old entry is
// deleted.
INSTANTIATE_TEST_SUITE_P(
    Cuts, StoreCut,
    ::testing::Values(CutCase{"beforeAnything", Mark::Start, 1, 4, false},
                      CutCase{"atCopyErase", Mark::CopyErase, 0, 4, false},
                      CutCase{"inCopy", Mark::CopyErase, 5000, 4, false},
                      CutCase{"beforeTrailerMagic", Mark::CopyTrailerMagic, 0, 4, false},
                      CutCase{"afterTrailerMagic", Mark::CopyTrailerMagic, 1, 4, true},
                      CutCase{"afterBaseErase", Mark::BaseErase, 1, 4, true},
                      CutCase{"inBaseRewrite", Mark::BaseErase, 3000, 4, true},
                      CutCase{"inAppendBody", Mark::AppendBody, 10000, 4, false},
                      CutCase{"beforeParent", Mark::AppendParent, 0, 4, false},
                      CutCase{"bothCopiesLive", Mark::AppendParent, 1, 4, false},
                      CutCase{"afterOldDeleted", Mark::OldDeleted, 1, 9, false},
                      CutCase{"noCut", Mark::End, 1, 9, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Where in a compacting set the cut comes: a landmark operation found on a dry run, plus a few.
enum class EnvMark { Start, StageErase, StageMagic, EnvErase, MarkCleared, StageDrop, End, Count };

struct EnvCutCase {
  const char* name;
  EnvMark mark;
  long plus;
  bool expectNew;  // the key being set reads its new value (else its old one)
  bool recovers;   // the next start finishes the compaction from the staged copy
};

class EnvCut : public Phone, public ::testing::WithParamInterface<EnvCutCase> {
 protected:
  // A phone with a stored record and an environment so full that the next set of K03 compacts.
  void prepare() {
    newPhoneWithRecord(9);
    fillEnvironment(15);
    ASSERT_EQ(sys_setenv("K03", std::string(4000, 'A').c_str()), 0);  // 96 bytes are left
  }
  // Every variable but K03, in order.
  static std::vector<std::string> others() {
    // The caller compares two such lists, so a lost, changed, doubled or reordered variable each
    // shows as a difference.
    std::vector<std::string> out;
    char name[64], value[ENV_VALUE_MAX + 1];
    for (int n = 0; UINT32 rec = GetEnvBlockByNumber(n); ++n) {
      if (!GetNameAndValueFromEnvVar(rec, name, sizeof name, value, sizeof value)) continue;
      if (strcmp(name, "K03") != 0) out.push_back(std::string(name) + "=" + value);
    }
    return out;
  }
};

TEST_P(EnvCut, EveryCutLeavesEveryVariable) {
  const EnvCutCase& c = GetParam();
  const std::string oldValue(4000, 'A'), newValue(4000, 'B');
  prepare();
  const std::vector<std::string> before = others();
  // Fourteen of the big keys are left without K03, and the two factory accounts bring the count to
  // at least 16.
  ASSERT_GT(before.size(), 15u);
  std::string copy = saveFlash();

  // Dry run: the landmarks of this set.
  long lm[int(EnvMark::Count)] = {};
  const UINT32 ffsOff = FFS_BASE - FLASH_BASE, envOff = ENV_BASE - FLASH_BASE;
  // The magic is the last 4 bytes of the trailer, which ends with the file system's section. It is
  // written last, so its final word, 2 bytes further on, completes the copy.
  const UINT32 stageBlock = ffsOff + 0x20000, trailerMagic = ffsOff + FFS_SIZE - 4;
  long base = boardFlash().operations();
  boardFlash().setOperationHook([&](long n, FlashFault kind, uint32_t off) {
    long k = n - base;
    auto first = [&](EnvMark m) {
      if (!lm[int(m)]) lm[int(m)] = k;
    };
    bool envErased = lm[int(EnvMark::EnvErase)] != 0;
    // The staging block is erased twice in one set: before the copy is written and after the
    // environment is rewritten. Whether the environment has been erased in between tells the two
    // apart.
    if (kind == FlashFault::Erase && off == stageBlock) envErased ? first(EnvMark::StageDrop) : first(EnvMark::StageErase);
    // Overwritten at each match instead of keeping the first, so that it ends at the last program
    // of this word, the one that makes the magic whole.
    if (kind == FlashFault::Program && off == trailerMagic + 2 && !envErased) lm[int(EnvMark::StageMagic)] = k;
    if (kind == FlashFault::Erase && off == envOff) first(EnvMark::EnvErase);
    if (kind == FlashFault::Program && off >= trailerMagic && envErased) first(EnvMark::MarkCleared);
    lm[int(EnvMark::End)] = k;
  });
  ASSERT_EQ(sys_setenv("K03", newValue.c_str()), 0);
  boardFlash().setOperationHook(nullptr);
  for (int m = 1; m < int(EnvMark::Count); ++m) ASSERT_GT(lm[m], 0) << "landmark " << m;
  // The copy must be complete before the section is erased; otherwise a cut right after the erase
  // would find neither the section nor a usable copy.
  ASSERT_LT(lm[int(EnvMark::StageMagic)], lm[int(EnvMark::EnvErase)]);
  // The magic is cleared before the block is erased, so a copy no longer needed stops counting as
  // complete before its content begins to go.
  ASSERT_LT(lm[int(EnvMark::MarkCleared)], lm[int(EnvMark::StageDrop)]);

  // The real run over the prepared flash, cut at the chosen operation.
  restoreFlash(copy);
  long allowed = lm[int(c.mark)] - 1 + c.plus;
  boardFlash().powerCutAfter(allowed);
  CaptureStdout();
  sys_setenv("K03", newValue.c_str());
  GetCapturedStdout();
  EXPECT_EQ(boardFlash().dead(), allowed < lm[int(EnvMark::End)]);

  powerOff();
  // Recovery happens inside powerOn(), when the environment is read, so the capture has to
  // surround the restart and not a later call.
  CaptureStdout();
  powerOn();
  std::string console = GetCapturedStdout();
  EXPECT_EQ(console.find("Env: completing an interrupted compaction") != std::string::npos, c.recovers) << console;
  EXPECT_TRUE(sys_getenv("K03").equals((c.expectNew ? newValue : oldValue).c_str()));
  EXPECT_EQ(others(), before) << "every other variable, in order";
  // The staging blocks lie in the file system: its record is untouched.
  CaptureStdout();
  ffs_init();
  EXPECT_EQ(appConfigRestore(), 1);
  console = GetCapturedStdout();
  // A restored record prints nothing, so any line of this module would mean that staging damaged
  // the file system.
  EXPECT_EQ(console.find("APPCONFIG"), std::string::npos) << console;
  EXPECT_EQ(appConfig_get_config_record()->hs_txvol, 9);
  // And the phone goes on: the next set compacts again and the record is still stored.
  EXPECT_EQ(sys_setenv("K03", std::string(4000, 'C').c_str()), 0);
  EXPECT_EQ(sys_setenv("K03", std::string(4000, 'D').c_str()), 0);
  EXPECT_EQ(others(), before);
  CaptureStdout();
  EXPECT_EQ(appConfigStore(), 1);
  GetCapturedStdout();
}

// A file system written by other firmware that fills the staging blocks: the compaction is
// refused before anything is erased, and the set says so.
TEST_F(EnvCut, NoRoomToStageKeepsTheSection) {
  prepare();
  const std::vector<std::string> before = others();
  UINT32 end = FFS_BASE + 69 + 21 + GW_CONFIG_SIZE;
  // The length bytes 00 F0 01 are 0x1F000, low byte first. The entry starts 31374 bytes into the
  // section, so it ends at 31374 + 18 + 126976 = 158368, or 0x26AA0, well inside the staging block
  // that begins at 0x20000.
  std::vector<UINT8> big = cat({bytes({1, 0, 0xFF, 0x81, 0, 0, 0, 0, 0, 0, 3, 0x00, 0xF0, 0x01, 0xFF}), {'b', 'i', 'g'}});
  big.resize(big.size() + 0x1F000, 'x');
  powerOff();
  poke(end, big);
  powerOn();
  long ops = boardFlash().operations();
  CaptureStdout();
  // The key keeps its old value here, because the refusal comes before the old record is deleted
  // or the section is touched.
  EXPECT_EQ(sys_setenv("K03", std::string(4000, 'B').c_str()), -2);
  std::string console = GetCapturedStdout();
  EXPECT_NE(console.find("Error: no room to stage the environment's compaction\n"), std::string::npos) << console;
  EXPECT_EQ(boardFlash().operations(), ops) << "nothing written";
  EXPECT_TRUE(sys_getenv("K03").equals(std::string(4000, 'A').c_str()));
  EXPECT_EQ(others(), before);
}

// Here the staged image already holds the new value, unlike in StoreCut, so each cut after its
// magic reads the new one. Before the magic the section is still whole and the old value is read.
// Once the section is rewritten no recovery is reported, even if the copy still has its magic.
INSTANTIATE_TEST_SUITE_P(Cuts, EnvCut,
                         ::testing::Values(EnvCutCase{"beforeAnything", EnvMark::Start, 1, false, false},
                                           EnvCutCase{"atStageErase", EnvMark::StageErase, 0, false, false},
                                           EnvCutCase{"inStage", EnvMark::StageErase, 5000, false, false},
                                           EnvCutCase{"beforeStageMagic", EnvMark::StageMagic, 0, false, false},
                                           EnvCutCase{"afterStageMagic", EnvMark::StageMagic, 1, true, true},
                                           EnvCutCase{"afterEnvErase", EnvMark::EnvErase, 1, true, true},
                                           EnvCutCase{"inEnvRewrite", EnvMark::EnvErase, 3000, true, true},
                                           EnvCutCase{"beforeMarkCleared", EnvMark::MarkCleared, 0, true, false},
                                           EnvCutCase{"afterMarkCleared", EnvMark::MarkCleared, 1, true, false},
                                           EnvCutCase{"beforeStageDrop", EnvMark::StageDrop, 0, true, false},
                                           EnvCutCase{"noCut", EnvMark::End, 1, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
