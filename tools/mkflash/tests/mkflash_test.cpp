// mkflash makes a flash that a later start-up reads: run the tool, then open its file with the
// flash model and read the environment, the sections and the first record back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "appConfig.h"
#include "bootEnv.h"
#include "ffs.h"
#include "flashMgr.h"
#include "simKernel.h"
#include "socBoard.h"
#include "srtp_keys.h"
#include "storageSeams.h"

#include "temp_dir.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs the real mkflash program as a child process in a temporary directory, then opens the flash
// file it made inside the test process. The image does not exist when a test begins.
class Mkflash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    image_ = dir_ + "/phone.img";
  }
  // Powers the board off while the temporary directory with its flash file still exists.
  void TearDown() override {
    boot_.reset();
  }
  // Gives the tool's exit code, or -1 if it did not exit normally: 2 stands for a bad command
  // line, 1 for work that failed. Both output streams go to out.txt, which each run overwrites, so
  // it shows the last run only.
  int run(const std::string& args) {
    std::string cmd = std::string(MKFLASH_PATH) + " " + args + " >" + dir_ + "/out.txt 2>&1";
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Powers the board on the made flash and runs the board start of the storage.
  struct Boot {
    // Optional, so that the scope can begin after power-on and end before power-off instead of
    // following the lifetime of the struct.
    std::optional<sim::CpuScope> cpu;
    // Follows the order of mkflash's own second pass: kernel, board, CPU scope, storage RAM,
    // environment. The sections and keys can be read only after this.
    explicit Boot(const std::string& image) {
      sim::kernelStart({.manualClock = true});
      std::string error;
      EXPECT_TRUE(sim::soc::boardPowerOn({image}, &error)) << error;
      cpu.emplace();
      storage_reset_ram();
      sys_initenv();
    }
    // Undoes the constructor's steps in reverse; the CPU scope has to go before the board does.
    ~Boot() {
      cpu.reset();
      sim::soc::boardPowerOff();
      sim::kernelStop();
    }
  };
  TempDir tmp_{"mkflash_test"};
  std::string dir_, image_;
  std::optional<Boot> boot_;
};

TEST_F(Mkflash, MakesAFlashThatStartUpReads) {
  std::vector<char> dsp(5000);
  // The pattern runs through all 256 byte values before it repeats, because 7 is odd; byte 37 is
  // 259, stored as 3. Shifted or missing data therefore shows up in the comparison.
  for (size_t i = 0; i < dsp.size(); ++i) dsp[i] = static_cast<char>(i * 7);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it.
  std::ofstream(dir_ + "/dsp.bin", std::ios::binary).write(dsp.data(), static_cast<std::streamsize>(dsp.size()));
  ASSERT_EQ(run("--dsp " + dir_ + "/dsp.bin --boot-length 0x9000 " + image_ + " IPA=127.0.0.9 PHONE_ID=2001 ADSL_ID="), 0);

  boot_.emplace(image_);
  EXPECT_TRUE(sys_getenv("IPA").equals("127.0.0.9")) << "override";
  EXPECT_TRUE(sys_getenv("PHONE_ID").equals("2001")) << "override";
  EXPECT_FALSE(sys_getenv("ADSL_ID")) << "KEY= leaves the key out";
  EXPECT_TRUE(sys_getenv("SYSFREQ").equals("125000000")) << "read-only keys come from the boot loader";
  EXPECT_TRUE(sys_getenv("NETWORK_MODE").equals("STATIC"));
  EXPECT_TRUE(sys_getenv("DSP_SIZE").equals("5000"));
  UINT32 base = 0, size = 0;
  ASSERT_EQ(FMMGetSectionInfo("PSBL", &base, &size), 0);
  // The boot loader section takes its size from the length word in the stub, so this shows that
  // --boot-length reached the flash.
  EXPECT_EQ(size, 0x9000u);
  ASSERT_EQ(FMMGetSectionInfo("DSP", &base, &size), 0);
  std::vector<char> back(dsp.size());
  flash_read(base, back.data(), back.size());
  EXPECT_EQ(back, dsp);

  // Capture starts before ffs_init(), so the console text checked below covers both calls.
  CaptureStdout();
  ffs_init();
  // mkflash stored no configuration record, so the restore falls back to the defaults and says so
  // on the console.
  EXPECT_EQ(appConfigRestore(), 1);
  std::string console = GetCapturedStdout();
  EXPECT_NE(console.find("Calculated Flash size: 4 MB\n"), std::string::npos) << console;
  EXPECT_NE(console.find("APPCONFIG: default setting.\n"), std::string::npos) << console;
  EXPECT_STREQ(appConfig_get_config_record()->web_admin_id, "admin");
  EXPECT_STREQ(appConfig_get_config_record()->web_user_id, "user");
}

// A new phone carries the stand-in DSP firmware unless told otherwise.
TEST_F(Mkflash, ANewPhoneCarriesTheDspImage) {
  std::ifstream in(MKFLASH_DSP_DEFAULT, std::ios::binary);
  ASSERT_TRUE(in) << MKFLASH_DSP_DEFAULT;
  std::vector<char> standin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(standin.empty());
  // The image from the first turn still exists in the second, hence --force. In the first turn it
  // has nothing to replace.
  for (bool none : {false, true}) {
    SCOPED_TRACE(none ? "--dsp none" : "default");
    ASSERT_EQ(run(std::string(none ? "--dsp none " : "") + "--force " + image_), 0);
    // Destroyed at the end of each turn, also through the continue, so the board is off before the
    // tool runs again.
    Boot b(image_);
    if (none) {
      EXPECT_FALSE(sys_getenv("DSP_SIZE"));
      continue;
    }
    EXPECT_TRUE(sys_getenv("DSP_SIZE").equals(std::to_string(standin.size()).c_str()));
    UINT32 base = 0, size = 0;
    ASSERT_EQ(FMMGetSectionInfo("DSP", &base, &size), 0);
    std::vector<char> back(standin.size());
    flash_read(base, back.data(), back.size());
    EXPECT_EQ(back, standin);
  }
}

TEST_F(Mkflash, KeepsAnExistingPhoneUnlessForced) {
  ASSERT_EQ(run(image_), 0);
  // The arguments are well formed, so the refusal is exit code 1 and not 2.
  ASSERT_EQ(run(image_ + " IPA=127.0.0.7"), 1);
  {
    // The braces power the board off before the tool replaces the file below.
    Boot b(image_);
    // Still the factory file's address: the refused run changed nothing.
    EXPECT_TRUE(sys_getenv("IPA").equals("127.0.0.2"));
  }
  ASSERT_EQ(run("--force " + image_ + " IPA=127.0.0.7"), 0);
  Boot b(image_);
  EXPECT_TRUE(sys_getenv("IPA").equals("127.0.0.7"));
}

TEST_F(Mkflash, RefusesBadArguments) {
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run(image_ + " NOT_AN_ASSIGNMENT"), 2);
  // 0x20000 is above the 0xFFFF limit, so parsing fails before any file is touched.
  EXPECT_EQ(run("--boot-length 0x20000 " + image_), 2);
  // The command line itself is valid here; the unreadable factory file makes it 1.
  EXPECT_EQ(run("--factory " + dir_ + "/missing.env " + image_), 1);
  EXPECT_NE(access(image_.c_str(), F_OK), 0) << "no half-made phone is left";
}

// A file that cannot be opened gives an empty string, so callers check the size or look for text
// they expect.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The key file: made new by gen_master_key, stored by mkflash only when it has exactly the two
// tables' bytes, read back row by row by the media session, and never printed by either tool.
TEST_F(Mkflash, StoresTheSrtpKeyTablesAndPrintsNoKey) {
  const std::string keys = dir_ + "/keys.bin";
  std::string cmd = std::string(GEN_MASTER_KEY_PATH) + " " + keys + " >" + dir_ + "/gen.txt 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  const std::string tables = slurp(keys);
  ASSERT_EQ(tables.size(), static_cast<size_t>(SRTP_KEY_FILE_LEN));
  ASSERT_EQ(system((std::string(GEN_MASTER_KEY_PATH) + " " + keys + ".2 >/dev/null").c_str()), 0);
  EXPECT_NE(tables, slurp(keys + ".2")) << "a new file holds new keys";

  // Empty, half, one byte short and one byte long. For 32769 the min() keeps all 32768 bytes and
  // one 'x' is added.
  for (size_t size : {size_t{0}, size_t{16384}, size_t{32767}, size_t{32769}}) {
    SCOPED_TRACE(size);
    std::ofstream(dir_ + "/bad.bin", std::ios::binary) << tables.substr(0, std::min(size, tables.size()))
                                                      << std::string(size > tables.size() ? 1 : 0, 'x');
    EXPECT_EQ(run("--force --srtp-keys " + dir_ + "/bad.bin " + image_), 1);
    EXPECT_NE(slurp(dir_ + "/out.txt").find("exactly 32768"), std::string::npos);
    // The length is checked before the board is powered on, so no image was created.
    EXPECT_NE(access(image_.c_str(), F_OK), 0);
  }
  ASSERT_EQ(run("--srtp-keys " + keys + " " + image_), 0);
  // No key or salt bytes in what either tool printed, as text or in hex.
  char hex[8];
  // The first two bytes as four hex digits, for example "ab01" for 0xAB and 0x01.
  snprintf(hex, sizeof hex, "%02x%02x", static_cast<uint8_t>(tables[0]), static_cast<uint8_t>(tables[1]));
  for (const std::string& out : {slurp(dir_ + "/out.txt"), slurp(dir_ + "/gen.txt")}) {
    EXPECT_EQ(out.find(tables.substr(0, 8)), std::string::npos);
    EXPECT_EQ(out.find(hex), std::string::npos);
  }
  boot_.emplace(image_);
  ffs_init();
  struct Row {
    int index;
    int result;
  };
  // Rows 0 and 127 are the two ends of the tables and 77 lies between them; 128 and -1 are the
  // nearest indexes outside.
  for (Row r : {Row{0, SRTP_KEY_OK}, Row{77, SRTP_KEY_OK}, Row{127, SRTP_KEY_OK}, Row{128, SRTP_KEY_BAD_INDEX},
                Row{-1, SRTP_KEY_BAD_INDEX}}) {
    SCOPED_TRACE(r.index);
    UINT8 key[SRTP_CALL_KEY_BYTES] = {};
    ASSERT_EQ(srtp_call_key(r.index, key), r.result);
    if (r.result != SRTP_KEY_OK) continue;
    // The same offset serves both tables. A call key is 16 bytes from the key row followed by 14
    // from the salt row of the same index, which starts SRTP_KEY_TABLE_LEN further on.
    const size_t row = static_cast<size_t>(r.index) * SRTP_KEY_ROW;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), tables.substr(row, 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key) + 16, 14), tables.substr(SRTP_KEY_TABLE_LEN + row, 14));
  }
}

// A phone made without a key file has none: its SRTP calls get no key.
TEST_F(Mkflash, WithoutAKeyFileNoCallHasAKey) {
  ASSERT_EQ(run(image_), 0);
  boot_.emplace(image_);
  ffs_init();
  UINT8 key[SRTP_CALL_KEY_BYTES];
  // Index 0 is valid, so the result can only be due to the absent file and not to the index.
  EXPECT_EQ(srtp_call_key(0, key), SRTP_KEY_NO_FILE);
}

// The factory file stays on the loopback network and the firmware carries no secrets itself.
TEST(FactorySettings, AddressesStayOnLoopback) {
  std::ifstream in(MKFLASH_FACTORY_DEFAULT);
  ASSERT_TRUE(in);
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    for (const char* k : {"IPA", "IPA_GATEWAY", "IPA_SVR", "SYSTEM_IP"}) {
      if (key != k) continue;
      in_addr a{};
      ASSERT_EQ(inet_pton(AF_INET, value.c_str(), &a), 1) << key;
      EXPECT_EQ(ntohl(a.s_addr) >> 24, 127u) << key << "=" << value;
      ++checked;
    }
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    if (key.rfind("BLINE_", 0) == 0) {
      EXPECT_NE(value.find("e=127."), std::string::npos) << key;
      EXPECT_EQ(value.find("192.168."), std::string::npos) << key;
    }
  }
  // Without this count, a factory file lacking these keys would pass with nothing checked. Four
  // matches are expected in total.
  EXPECT_EQ(checked, 4);
}

}  // namespace
