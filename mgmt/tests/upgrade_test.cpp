// The firmware upgrade: the parsers on their own, then whole downloads against tftpd-hpa on
// loopback, on the manual clock (the display pauses pass in simulated time).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_mcb.h"
#include "bootEnv.h"
#include "flashMgr.h"
#include "kqs.h"
#include "mkimage_lib.h"
#include "simBoot.h"
#include "simKernel.h"
#include "simTftp.h"
#include "socBoard.h"
#include "storageSeams.h"
#include "taskLib.h"
#include "temp_dir.h"
#include "tickLib.h"
#include "tftpd_server.h"
#include "upgrade.h"
#include "upgrade_fakes.h"

namespace {

std::vector<uint8_t> program(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 8)) & 0xFF);
  return v;
}

std::vector<uint8_t> downloadFile(const std::vector<uint8_t>& code, int type = 1, const char* version = "0123",
                                  unsigned breaks = 0) {
  mkimage::Options o;
  o.type = type;
  o.version = version;
  o.date = "2026/03/14";
  o.breaks = breaks;
  std::string error;
  auto f = mkimage::build(code, o, &error);
  EXPECT_FALSE(f.empty()) << error;
  return f;
}

// ---- Parsers ------------------------------------------------------------------------------------

TEST(UpgradeParse, CheckIpValid) {
  struct Case {
    const char* text;
    int valid;
  } cases[] = {
      {"127.0.0.1", 1}, {"10.1.2.3", 1},  {"1.2.3", 0},      {"1.2.3.", 0},     {"127.0.0.1a", 0},
      {"1..2.3", 0},    {"1.2.3.4.5", 0}, {"", 0},           {"1.2.3.4", 1},    {"12.3.45", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(check_ip_valid(c.text), c.valid) << c.text;
}

TEST(UpgradeParse, CleaningDropsCommentLinesBlanksAndTabs) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[A] = x\n", "[A]=x\n"},
      {"# whole line\n[A]=x\n", "[A]=x\n"},            // "#" as the first character starts a comment
      {"[A]=x\n#c1\n#c2\n[B]=y", "[A]=x\n[B]=y"},
      {"[A]=x #not a comment\n", "[A]=x#notacomment\n"},  // only after a line feed
      {"\t[A]\t=\tx\r\n", "[A]=x\r\n"},
      {"#only", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    SharpToReturnSkip(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char small[5];
  SharpToReturnSkip("abcdefgh", small, sizeof small);  // bounded by the destination
  EXPECT_STREQ(small, "abcd");
}

TEST(UpgradeParse, TagSearch) {
  std::string longValue(300, 'v');
  struct Case {
    std::string text;
    const char* tag;
    bool found;
    std::string value;
  } cases[] = {
      {"[MAINAPP]=app.img\n[DSP]=dsp.img\n", "[DSP]", true, "dsp.img"},
      {"[MAINAPP]\n=app.img\n", "[MAINAPP]", true, "app.img"},  // the first "=" after the tag
      {"x#[DSP]=dsp.img\n", "[DSP]", false, ""},                // preceded directly by "#"
      {"[DSP]\n", "[DSP]", false, ""},                          // no "="
      {"[DSP]=a\rb", "[DSP]", true, "a"},
      {"[DSP]= spaced", "[DSP]", true, "spaced"},
      {"[DSP]=" + longValue, "[DSP]", true, std::string(199, 'v')},  // at most 199 characters
      {"nothing", "[DSP]", false, ""},
  };
  for (const auto& c : cases) {
    char value[UPG_TAG_VALUE + 50];
    EXPECT_EQ(nmmp_util_string_search(c.text.c_str(), c.tag, value, sizeof value), c.found) << c.text;
    EXPECT_EQ(std::string(value), c.value) << c.text;
  }
}

TEST(UpgradeParse, ProgramListSetsTheWantFlags) {
  struct Case {
    const char* program;
    UINT32 main, dsp, boot, string;
  } cases[] = {
      {"MAINAPP,DSP", 1, 1, 0, 0},
      {"STRING", 0, 0, 0, 1},
      {"BOOTROM+MAINAPP", 1, 0, 1, 0},
      {"none", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    UpgradeParam p{};
    p.want_boot = p.want_string = 1;
    std::string text = std::string("[PROGRAM]=") + c.program + "\n[MAINAPP]=m.img\n";
    upgrade_take_tags(text.c_str(), UPG_DESC_FILES, &p, nullptr);
    EXPECT_EQ(p.want_main, c.main) << c.program;
    EXPECT_EQ(p.want_dsp, c.dsp) << c.program;
    EXPECT_EQ(p.want_boot, c.boot) << c.program;
    EXPECT_EQ(p.want_string, c.string) << c.program;
    EXPECT_STREQ(p.mainapp_file, "m.img");
  }
  UpgradeParam p{};
  strcpy(p.dsp_file, "kept.img");
  upgrade_take_tags("[MAINAPP]=m.img\n", UPG_DESC_FILES, &p, nullptr);  // a tag not found leaves its field
  EXPECT_STREQ(p.dsp_file, "kept.img");
}

TEST(UpgradeParse, TheChecksInTheirOrder) {
  auto code = program(20000, 1);
  struct Case {
    const char* name;
    int fileType;
    int askedType;
    unsigned breaks;
    bool ok;
    UINT8 reason;
  } cases[] = {
      {"good application", 1, 1, 0, true, UPG_FAIL_NONE},
      {"good DSP", 9, 9, 0, true, UPG_FAIL_NONE},
      {"good boot loader", 0, 0, 0, true, UPG_FAIL_NONE},
      {"application asked as DSP", 1, 9, 0, false, UPG_FAIL_CODE_ID},
      {"unknown type", 1, 2, 0, false, UPG_FAIL_CODE_ID},
      {"type bit", 1, 1, mkimage::kBreakTypeBit, false, UPG_FAIL_CODE_ID},
      {"header sum", 1, 1, mkimage::kBreakHeaderSum, false, UPG_FAIL_BROKEN},
      {"code sum", 1, 1, mkimage::kBreakCodeSum, false, UPG_FAIL_BROKEN},
      {"offset", 1, 1, mkimage::kBreakOffset, false, UPG_FAIL_BROKEN},
      {"code length past the end", 1, 1, mkimage::kBreakCodeLength, false, UPG_FAIL_BROKEN},
      {"long", 1, 1, mkimage::kBreakLong, false, UPG_FAIL_LENGTH},
      // the length check comes before the type bit
      {"long and type bit", 1, 1, mkimage::kBreakLong | mkimage::kBreakTypeBit, false, UPG_FAIL_LENGTH},
      // the type bit before the sums
      {"type bit and sums", 1, 1, mkimage::kBreakTypeBit | mkimage::kBreakHeaderSum, false, UPG_FAIL_CODE_ID},
  };
  for (const auto& c : cases) {
    auto file = downloadFile(code, c.fileType, "0001", c.breaks);
    UpgradeCheck r = upgrade_check_image(file.data() + UPG_IMAGE_AT, file.size() - UPG_IMAGE_AT,
                                         static_cast<UINT32>(file.size()), c.askedType, nullptr);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
  }
  // Fewer bytes than a header: nothing is read past them.
  std::vector<uint8_t> tiny(10, 0);
  EXPECT_EQ(upgrade_check_image(tiny.data(), tiny.size(), 35, 1, nullptr).reason, UPG_FAIL_BROKEN);
}

// ---- Against tftpd-hpa --------------------------------------------------------------------------

struct TaskCtx {
  std::function<void()> fn;
  std::atomic<bool> done{false};
};

long taskEntry(long arg) {
  auto* ctx = reinterpret_cast<TaskCtx*>(arg);
  ctx->fn();
  ctx->done = true;
  return 0;
}

class UpgradeBench : public ::testing::Test {
 protected:
  void SetUp() override {
    upfake::reset();
    memset(&upgrade_param, 0, sizeof upgrade_param);
    upgrade_progress = 0;
    ASSERT_TRUE(server.ok()) << server.error();
    sim::tftp::setDefaultPort(server.port());
    sim::tftp::setTiming(1000, 5);
    sim::tftp::clearRequests();
    dir_ = tmp_.path();
    sim::kernelStart({.manualClock = true, .clockRate = 500});
    sim::runInTask([] { kqvCreate(); });
    powerOn();
    sim::runInTask([] {
      sys_initenv();
      FormatEnv();
    });
  }
  void TearDown() override {
    for (int i = 0; i < 500 && sim::tftp::activeTransfers() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim::runInTask([] { kqvDeleteEnv(); });
    sim::soc::boardPowerOff();
    sim::kernelStop();
    sim::tftp::setDefaultPort(sim::tftp::kStandardPort);
  }

  void powerOn() {
    std::string error;
    ASSERT_TRUE(sim::soc::boardPowerOn({dir_ + "/flash.img"}, &error)) << error;
    sim::runInTask([] { storage_reset_ram(); });
  }
  // A reboot over the same flash: what the file keeps is all that is left.
  void powerCycle() {
    sim::soc::boardPowerOff();
    powerOn();
    sim::runInTask([] { sys_initenv(); });
  }

  // Runs fn as a task and steps the manual clock until it returns (its transfers run in real time).
  void run(std::function<void()> fn) {
    TaskCtx ctx;
    ctx.fn = std::move(fn);
    ASSERT_NE(taskSpawn("tUpgTest", 100, 0, 0x20000, reinterpret_cast<FUNCPTR>(taskEntry), reinterpret_cast<long>(&ctx)),
              ERROR);
    for (int i = 0; i < 100000 && !ctx.done; i++) {
      sim::tickAdvance(25);
      if (!ctx.done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(ctx.done) << "the upgrade did not return";
  }

  // Steps the manual clock until pred holds; false when it did not within `seconds` simulated.
  bool tickUntil(const std::function<bool()>& pred, int seconds) {
    for (int i = 0; i < seconds * 20 && !pred(); i++) {
      sim::tickAdvance(25);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return pred();
  }

  void setenv(const char* key, const char* value) {
    sim::runInTask([&] { value ? sys_setenv(key, value) : sys_unsetenv(key); });
  }
  std::string getenv(const char* key) {
    std::string out = "<none>";
    sim::runInTask([&] {
      EnvValue v = sys_getenv(key);
      if (v) out = v.c_str();
    });
    return out;
  }
  struct Sect {
    UINT32 offset = 0, size = 0;
  };
  Sect section(const char* name) {
    Sect s;
    sim::runInTask([&] {
      UINT32 base = 0;
      FMMGetSectionInfo(name, &base, &s.size);
      s.offset = base - FLASH_BASE;
    });
    return s;
  }
  std::vector<uint8_t> flash() { return sim::soc::boardFlash().snapshot(); }
  std::vector<uint8_t> bytesOf(const char* name, size_t n) {
    Sect s = section(name);
    auto f = flash();
    return std::vector<uint8_t>(f.begin() + s.offset, f.begin() + s.offset + n);
  }
  // The flash outside the boot environment.
  std::vector<uint8_t> flashWithoutEnv() {
    Sect env = section("ENV");
    auto f = flash();
    f.erase(f.begin() + env.offset, f.begin() + env.offset + env.size);
    return f;
  }

  int dl(const std::string& type, const std::string& file, const std::string& host = "127.0.0.1") {
    std::vector<std::string> words = {"dl", "tftp", type, host, file};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    run([&] { sw_upgrade_dbg_cmd(static_cast<int>(words.size()), argv.data()); });
    return upgrade_param.fail_reason;
  }
  int download(int type, const std::string& file, int reboot = 0) {
    int written = 0;
    run([&] { written = upgrade_by_tftp(type, "127.0.0.1", file.c_str(), reboot, 0); });
    return written;
  }

  testsupport::TftpdServer server;
  TempDir tmp_{"upgrade_test"};
  std::string dir_;
};

TEST_F(UpgradeBench, DlWritesTheApplicationIntoTheOtherImageAndRestarts) {
  auto app = mkimage::applicationImage(program(30000, 2));
  server.put("fw/app.img", downloadFile(program(30000, 2), 1, "0123"));
  setenv("IMAGE_INDEX", "1");
  auto img1Before = bytesOf("IMG1", 4096);
  sim::runInTask([] { sw_upgrade_init(); });

  dl("1", "fw/app.img");

  EXPECT_EQ(bytesOf("IMG2", app.size()), app);  // exactly the bytes the code sum covered
  Sect img2 = section("IMG2");
  EXPECT_EQ(flash()[img2.offset + app.size()], 0xFF);  // and nothing after them
  EXPECT_EQ(bytesOf("IMG1", 4096), img1Before);
  EXPECT_EQ(getenv("IMAGE_INDEX"), "2");
  EXPECT_EQ(getenv("IMAGE2_VER"), "0123");
  EXPECT_EQ(getenv("IMAGE2_SIZE"), std::to_string(app.size()));
  EXPECT_EQ(getenv("IMAGE2_DATE"), "2026/03/14");
  EXPECT_EQ(getenv("IMAGE2_NAME"), "");  // no description file was read since start-up
  EXPECT_EQ(getenv("UPGRADE"), "SUCCESS");
  EXPECT_EQ(getenv("IPA_SVR"), "127.0.0.1");
  EXPECT_EQ(upfake::callsOf("reset"), std::vector<std::string>{"reset Upgrade"});
  EXPECT_EQ(upgrade_param.running, 0u);
  // Display: downloading from 0 up, erasing, writing in tens, finished.
  auto lcd = upfake::callsOf("lcd 8");
  ASSERT_FALSE(lcd.empty());
  EXPECT_EQ(lcd.front(), "lcd 8 2 0");
  EXPECT_NE(std::find(lcd.begin(), lcd.end(), "lcd 8 3 10"), lcd.end());  // the eraser's, after its first blocks
  EXPECT_NE(std::find(lcd.begin(), lcd.end(), "lcd 8 3 100"), lcd.end());
  EXPECT_NE(std::find(lcd.begin(), lcd.end(), "lcd 8 4 50"), lcd.end());
  EXPECT_EQ(lcd.back(), "lcd 8 7 0");
  EXPECT_EQ(upfake::callsOf("lcd 0").front(), "lcd 0 13 0");  // clock off first

  // The boot loader starts it after the restart.
  powerCycle();
  testing::internal::CaptureStdout();
  sim::boot::Result b = sim::boot::startApplication();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.image, 2);
  EXPECT_EQ(b.lines, std::vector<std::string>{"boot: IMG2 version 0123"});
}

TEST_F(UpgradeBench, TheUploadClientHearsThePercentsOfItsDownload) {
  server.put("a.img", downloadFile(program(12000, 12), 1));
  int written = 0;
  run([&] { written = upgrade_by_tftp(1, "127.0.0.1", "a.img", 0, 1); });
  EXPECT_EQ(written, 1);
  EXPECT_EQ(upfake::callsOf("upload"), (std::vector<std::string>{"upload 0", "upload 40", "upload 50", "upload 60",
                                                                 "upload 70", "upload 80", "upload 90", "upload 100"}));
  upfake::reset();
  run([&] { written = upgrade_by_tftp(1, "127.0.0.1", "a.img", 0, 0); });  // not from the upload service
  EXPECT_TRUE(upfake::callsOf("upload").empty());
  EXPECT_EQ(upfake::callsOf("lock"), std::vector<std::string>{"lock 0"});  // released without a restart
  EXPECT_EQ(upfake::callsOf("lcd 0").back(), "lcd 0 12 0");
}

TEST_F(UpgradeBench, TheImageIndexChoosesTheSection) {
  struct Case {
    const char* index;  // null: missing
    const char* section;
    const char* after;
  } cases[] = {{"1", "IMG2", "2"}, {"2", "IMG1", "1"}, {"7", "IMG1", "1"}, {nullptr, "IMG2", "2"}};
  unsigned seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index ? c.index : "missing");
    auto code = program(12000, ++seed);
    server.put("a.img", downloadFile(code, 1, "0200"));
    setenv("IMAGE_INDEX", c.index);
    ASSERT_EQ(download(1, "a.img"), 1);
    auto app = mkimage::applicationImage(code);
    EXPECT_EQ(bytesOf(c.section, app.size()), app);
    EXPECT_EQ(getenv("IMAGE_INDEX"), c.after);
  }
}

TEST_F(UpgradeBench, DspAndBootLoaderImagesGoToTheirSections) {
  auto dsp = program(50000, 3);
  server.put("dsp.img", downloadFile(dsp, 9, "0042"));
  ASSERT_EQ(download(9, "dsp.img"), 1);
  EXPECT_EQ(bytesOf("DSP", dsp.size()), dsp);
  EXPECT_EQ(getenv("DSP_SIZE"), std::to_string(dsp.size()));
  EXPECT_EQ(getenv("DSP_VER"), "0042");
  EXPECT_EQ(getenv("DSP_DATE"), "2026/03/14");

  auto boot = program(20000, 4);
  server.put("boot.img", downloadFile(boot, 0, "0007"));
  ASSERT_EQ(download(0, "boot.img"), 1);
  EXPECT_EQ(bytesOf("PSBL", boot.size()), boot);  // the bytes after the header, not 32 further
  EXPECT_EQ(getenv("BOOT_VER"), "0007");
}

TEST_F(UpgradeBench, BrokenFilesLeaveTheFlashAsItWasAndShowTheirOwnReason) {
  setenv("IMAGE_INDEX", "1");
  auto code = program(30000, 5);
  server.put("good.img", downloadFile(code, 1, "0100"));
  std::vector<uint8_t> bigDsp = downloadFile(program(0x50000 + 100, 6), 9);
  server.put("big_dsp.img", bigDsp);
  struct Case {
    const char* name;
    int type;
    std::vector<uint8_t> file;  // empty: not on the server
    UINT8 reason;
    std::string line2;
  };
  std::vector<Case> cases = {
      {"vendor", 1, downloadFile(code, 1, "0100", mkimage::kBreakVendor), UPG_FAIL_VENDOR, "WRONG VENDER NAME"},
      {"header-sum", 1, downloadFile(code, 1, "0100", mkimage::kBreakHeaderSum), UPG_FAIL_BROKEN, "DOWNLOAD IMAGE BROKEN"},
      {"code-sum", 1, downloadFile(code, 1, "0100", mkimage::kBreakCodeSum), UPG_FAIL_BROKEN, "DOWNLOAD IMAGE BROKEN"},
      {"type-bit", 1, downloadFile(code, 1, "0100", mkimage::kBreakTypeBit), UPG_FAIL_CODE_ID, "MISMATCH CODE ID"},
      {"dsp as application", 1, downloadFile(code, 9), UPG_FAIL_CODE_ID, "MISMATCH CODE ID"},
      {"short", 1, downloadFile(code, 1, "0100", mkimage::kBreakShort), UPG_FAIL_SHORT, "NOT ENOUGH IMAGE SIZE"},
      {"tiny", 1, std::vector<uint8_t>(700, 'Q'), UPG_FAIL_VENDOR, "WRONG VENDER NAME"},
      {"long", 1, downloadFile(code, 1, "0100", mkimage::kBreakLong), UPG_FAIL_LENGTH, "WRONG IMAGE LENGTH"},
      {"offset", 1, downloadFile(code, 1, "0100", mkimage::kBreakOffset), UPG_FAIL_BROKEN, "DOWNLOAD IMAGE BROKEN"},
      {"code-length", 1, downloadFile(code, 1, "0100", mkimage::kBreakCodeLength), UPG_FAIL_BROKEN,
       "DOWNLOAD IMAGE BROKEN"},
      {"larger than its section", 9, bigDsp, UPG_FAIL_TOO_LARGE, "IMAGE TOO LARGE"},
      {"missing", 1, {}, UPG_FAIL_SERVER, "FILE NOT FOUND"},
  };
  auto before = flashWithoutEnv();
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string file = "broken" + std::to_string(i) + ".img";
    if (!c.file.empty()) server.put(file, c.file);
    upfake::reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(dl(std::to_string(c.type), file), c.reason);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("[UPGRADE]Upgrade fail: " + c.line2), std::string::npos) << console;
    EXPECT_EQ(upfake::s.line[1], c.line2);
    EXPECT_EQ(flashWithoutEnv(), before);
    EXPECT_EQ(getenv("UPGRADE"), "FAIL");
    EXPECT_EQ(getenv("IMAGE_INDEX"), "1");
    EXPECT_EQ(getenv("IMAGE2_VER"), "<none>");
    EXPECT_EQ(upfake::callsOf("lock"), std::vector<std::string>{"lock 0"});
    EXPECT_EQ(upfake::callsOf("lcd 0").back(), "lcd 0 12 0");  // the clock is back
    EXPECT_TRUE(upfake::callsOf("reset").empty());
    EXPECT_EQ(upgrade_param.running, 0u);
  }
  // And a good file still goes in after all of them.
  EXPECT_EQ(dl("1", "good.img"), UPG_FAIL_NONE);
  EXPECT_EQ(getenv("IMAGE_INDEX"), "2");
}

TEST_F(UpgradeBench, AFileLargerThanTheDownloadBufferIsRefusedWithoutWritingPastIt) {
  std::vector<uint8_t> huge = downloadFile(program(UPG_DOWNLOAD_BUFFER, 7), 1);
  server.put("huge.img", huge);
  auto before = flashWithoutEnv();
  EXPECT_EQ(download(1, "huge.img"), 0);
  EXPECT_EQ(upgrade_param.fail_reason, UPG_FAIL_TOO_LARGE);
  EXPECT_EQ(flashWithoutEnv(), before);
}

TEST_F(UpgradeBench, ASecondUpgradeIsRefusedWhileOneRuns) {
  server.put("a.img", downloadFile(program(12000, 8), 1));
  upgrade_set_running(1);
  dl("1", "a.img");
  EXPECT_TRUE(sim::tftp::requests().empty());
  EXPECT_EQ(upgrade_param.running, 1u);
  upgrade_set_running(0);
}

TEST_F(UpgradeBench, TheResetTaskRestartsAfterOneSecond) {
  long t0 = static_cast<long>(tickGet());
  run([] { EXPECT_EQ(reset_task_init(), 0); });
  ASSERT_TRUE(tickUntil([] { return !upfake::callsOf("reset").empty(); }, 5));
  EXPECT_EQ(upfake::callsOf("reset"), std::vector<std::string>{"reset SNMP Reset"});
  EXPECT_GE(static_cast<long>(tickGet()) - t0, 500);
}

TEST_F(UpgradeBench, DlUsage) {
  const char* lines[][5] = {
      {"dl", "tftp", "2", "127.0.0.1", "a.img"},  // no such type
      {"dl", "ftp", "1", "127.0.0.1", "a.img"},
      {"dl", "tftp", "1", "127.0.1", "a.img"},  // two dots followed by digits
      {"dl", "tftp", "1", "127.0.0.1", "a"},    // a name of one character
  };
  for (auto& l : lines) {
    std::vector<char*> argv;
    for (const char* w : l) argv.push_back(const_cast<char*>(w));
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    run([&] { sw_upgrade_dbg_cmd(5, argv.data()); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Software upgrade commands:"), std::string::npos) << l[1] << " " << l[2] << " " << l[3];
  }
  EXPECT_TRUE(sim::tftp::requests().empty());
}

// A power cut at any point of the erase or the write leaves the old image the one the environment
// names, and the boot loader starts it.
TEST_F(UpgradeBench, APowerCutDuringTheWriteLeavesTheOtherImageBootable) {
  auto oldCode = program(20000, 9);
  server.put("old.img", downloadFile(oldCode, 1, "0100"));
  setenv("IMAGE_INDEX", "2");
  ASSERT_EQ(download(1, "old.img"), 1);  // into IMG1
  ASSERT_EQ(getenv("IMAGE_INDEX"), "1");
  server.put("new.img", downloadFile(program(20000, 10), 1, "0200"));

  // Count the flash operations of the erase and of the write in a run without a cut.
  auto& f = sim::soc::boardFlash();
  std::string image = dir_ + "/flash.img", saved = dir_ + "/saved.img";
  ASSERT_EQ(system(("cp " + image + " " + saved).c_str()), 0);
  Sect img2 = section("IMG2");
  long firstOp = 0, lastOp = 0;
  f.setOperationHook([&](long n, sim::soc::FlashFault, uint32_t offset) {
    if (offset >= img2.offset && offset < img2.offset + img2.size) {
      if (!firstOp) firstOp = n;
      lastOp = n;
    }
  });
  long start = f.operations();
  ASSERT_EQ(download(1, "new.img"), 1);
  f.setOperationHook(nullptr);
  ASSERT_GT(lastOp, firstOp);

  const double at[] = {0.0, 0.01, 0.3, 0.5, 0.9, 1.0};
  for (double frac : at) {
    SCOPED_TRACE(frac);
    sim::soc::boardPowerOff();
    ASSERT_EQ(system(("cp " + saved + " " + image).c_str()), 0);
    powerOn();
    sim::runInTask([] { sys_initenv(); });
    long cut = firstOp + static_cast<long>(frac * static_cast<double>(lastOp - firstOp)) - start;
    sim::soc::boardFlash().powerCutAfter(cut);
    EXPECT_EQ(download(1, "new.img"), 0);
    powerCycle();
    EXPECT_EQ(getenv("IMAGE_INDEX"), "1");
    testing::internal::CaptureStdout();
    sim::boot::Result b = sim::boot::startApplication();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(b.lines, std::vector<std::string>{"boot: IMG1 version 0100"});
  }
}

TEST_F(UpgradeBench, TheBootLoaderFallsBackFromABrokenImage) {
  auto code = program(20000, 11);
  server.put("a.img", downloadFile(code, 1, "0100"));
  setenv("IMAGE_INDEX", "2");
  ASSERT_EQ(download(1, "a.img"), 1);  // IMG1, index 1
  setenv("IMAGE_INDEX", "2");          // pointing at an empty section
  testing::internal::CaptureStdout();
  sim::boot::Result b = sim::boot::startApplication();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.lines, (std::vector<std::string>{"boot: IMG2 no application image, falling back to IMG1",
                                               "boot: IMG1 version 0100"}));

  auto app = mkimage::applicationImage(code);
  struct Case {
    const char* name;
    size_t at;
    const char* why;
  } cases[] = {{"header", 12, "bad header checksum"}, {"code", 100, "bad code checksum"}};
  for (const auto& c : cases) {
    auto broken = app;
    broken[c.at] ^= 0x01;
    broken.resize(0x1B6000, 0xFF);
    EXPECT_EQ(sim::boot::checkApplication(broken), c.why) << c.name;
  }
}

// ---- Description-file upgrade -------------------------------------------------------------------

class DescriptionBench : public UpgradeBench {
 protected:
  void serve(const std::string& program) {
    server.put("loadrun.ini", std::string("# series\n[ZVH86XX] = proj\n"));
    server.put("proj/zvhpath.ini", std::string("[COMPANY]=acme\n#[ZVH8630B]=wrong\n[ZVH8630B]\n  = model\n"));
    server.put("proj/model/zvhfile.ini", "[PROGRAM]=" + program +
                                             "\n[MAINAPP]=app.img\n[DSP]=dsp.img\n[BOOTROM]=boot.img\n[STRING]=str.img\n");
    server.put("proj/model/app.img", downloadFile(program_(1), 1, "0300"));
    server.put("proj/model/dsp.img", downloadFile(program_(2), 9, "0301"));
    server.put("proj/model/boot.img", downloadFile(program_(3), 0, "0302"));
  }
  static std::vector<uint8_t> program_(unsigned seed) { return program(10000, 20 + seed); }
  int upgradeFrom(const char* server) {
    int r = -1;
    run([&] { r = kp_upgrade_by_tftp(server); });
    return r;
  }
  std::string req(const std::string& file) { return "get 127.0.0.1:" + std::to_string(server.port()) + " " + file; }
};

TEST_F(DescriptionBench, FetchesTheThreeFilesThenTheImagesInOrder) {
  serve("MAINAPP,DSP");
  setenv("IMAGE_INDEX", "1");
  EXPECT_EQ(upgradeFrom("127.0.0.1"), 1);
  EXPECT_EQ(sim::tftp::requests(),
            (std::vector<std::string>{req("loadrun.ini"), req("proj/zvhpath.ini"), req("proj/model/zvhfile.ini"),
                                      req("proj/model/dsp.img"), req("proj/model/app.img")}));
  EXPECT_EQ(getenv("PROJECT_DIR"), "proj");
  EXPECT_EQ(getenv("UPGRADE_DIR"), "model");
  EXPECT_STREQ(upgrade_param.company, "acme");
  EXPECT_EQ(upgrade_param.done_main, 1u);
  EXPECT_EQ(upgrade_param.done_dsp, 1u);
  EXPECT_EQ(upgrade_param.done_boot, 0u);
  EXPECT_EQ(getenv("IMAGE2_NAME"), "app.img");
  EXPECT_EQ(getenv("DSP_NAME"), "dsp.img");
  EXPECT_EQ(getenv("IMAGE_INDEX"), "2");
  EXPECT_EQ(upgrade_param.running, 0u);
  EXPECT_TRUE(upfake::callsOf("reset").empty());  // the caller restarts
  auto screens = upfake::screens();
  auto has = [&](const std::string& s) { return std::find(screens.begin(), screens.end(), s) != screens.end(); };
  EXPECT_TRUE(has("COMPLETE-DSP | AFTER 3 SEC, NEXT STEP"));
  EXPECT_TRUE(has("COMPLETE-MAINAPP | AFTER 3 SEC, NEXT STEP"));
  EXPECT_TRUE(has("UPGRADE FINISH | TRY IMAGE :MAIN DSP "));
  EXPECT_TRUE(has("SUCCESS : MAIN DSP  | FAIL : "));
}

TEST_F(DescriptionBench, AFailedImageShowsItsReasonAndTheRunGoesOn) {
  serve("MAINAPP,DSP,BOOTROM");
  upfake::s.lcdType = 1;
  server.put("proj/model/dsp.img", downloadFile(program_(2), 9, "0301", mkimage::kBreakCodeSum));
  EXPECT_EQ(upgradeFrom("127.0.0.1"), 1);
  EXPECT_EQ(upgrade_param.done_dsp, 0u);
  EXPECT_EQ(upgrade_param.done_boot, 1u);
  EXPECT_EQ(upgrade_param.done_main, 1u);
  auto screens = upfake::screens();
  auto has = [&](const std::string& s) { return std::find(screens.begin(), screens.end(), s) != screens.end(); };
  EXPECT_TRUE(has("DSP IMAGE UPGRADE FAIL | DOWNLOAD IMAGE BROKEN"));
  EXPECT_TRUE(has("BOOT IMAGE UPGRADE FINISH | AFTER 3 SEC, PROCESS NEXT STEP"));
  EXPECT_TRUE(has("SUCCESS : MAIN BOOT  | FAIL : DSP "));
}

TEST_F(DescriptionBench, AFailedDescriptionFileEndsTheRunWithoutTheLastRunsNames) {
  serve("MAINAPP");
  ASSERT_EQ(upgradeFrom("127.0.0.1"), 1);
  sim::tftp::clearRequests();
  // The server loses the path file: nothing of the last run is fetched again.
  unlink((server.root() + "/proj/zvhpath.ini").c_str());
  upfake::reset();
  EXPECT_EQ(upgradeFrom("127.0.0.1"), 0);
  EXPECT_EQ(sim::tftp::requests(), (std::vector<std::string>{req("loadrun.ini"), req("proj/zvhpath.ini")}));
  EXPECT_TRUE(std::find(upfake::screens().begin(), upfake::screens().end(), "UPGRADE FAIL | FILE NOT FOUND") !=
              upfake::screens().end());
}

TEST_F(DescriptionBench, RefusalsThatFetchNothingOrNoImage) {
  serve("STRING");
  struct Case {
    const char* name;
    const char* server;
    bool running;
    std::vector<std::string> requests;
    std::string screen;
  } cases[] = {
      {"empty server", "", false, {}, "UPGRADE FAIL | PLEASE CHECK SERVER ADDR"},
      {"already running", "127.0.0.1", true, {}, ""},
      {"only the string image", "127.0.0.1", false,
       {req("loadrun.ini"), req("proj/zvhpath.ini"), req("proj/model/zvhfile.ini")}, "UPGRADE FINISH | TRY IMAGE :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::tftp::clearRequests();
    upfake::reset();
    upgrade_set_running(c.running ? 1 : 0);
    EXPECT_EQ(upgradeFrom(c.server), 0);
    EXPECT_EQ(sim::tftp::requests(), c.requests);
    auto screens = upfake::screens();
    if (!c.screen.empty()) EXPECT_NE(std::find(screens.begin(), screens.end(), c.screen), screens.end());
    else EXPECT_TRUE(screens.empty());
    EXPECT_EQ(upgrade_param.running, c.running ? 1u : 0u);
    upgrade_set_running(0);
  }
}

TEST_F(DescriptionBench, TheSnmpUpgradeTaskRestartsWhenAnImageWasWritten) {
  serve("MAINAPP");
  setenv("IPA_SVR", "127.0.0.1");
  run([] { EXPECT_EQ(upgrade_task_init(), 0); });
  ASSERT_TRUE(tickUntil([] { return !upfake::callsOf("reset").empty(); }, 60));
  EXPECT_EQ(upfake::callsOf("reset"), std::vector<std::string>{"reset SNMP Upgrade"});
  EXPECT_EQ(upgrade_param.done_main, 1u);
}

TEST_F(DescriptionBench, ADescriptionFileLongerThanItsBufferIsRefused) {
  serve("MAINAPP");
  server.put("loadrun.ini", "[ZVH86XX]=proj\n" + std::string(1100, '#') + "\n");
  EXPECT_EQ(upgradeFrom("127.0.0.1"), 0);
  EXPECT_EQ(sim::tftp::requests(), std::vector<std::string>{req("loadrun.ini")});
}

}  // namespace
