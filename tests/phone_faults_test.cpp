// Bad input from outside against the running phone: console calls, panel commands and flash
// images that once crashed, hung or silently misled it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "phone_process.h"

namespace {

TEST_F(Phone, ARegisterReadPastTheFlashWindowIsRefused) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  // The flash window's last word read 32 bits wide ends past the 4 MB window.
  phone.send("register_read 0xB03FFFFE");
  ASSERT_TRUE(phone.waitFor("bus error at 0xb03ffffe")) << phone.output();
  ASSERT_TRUE(phone.waitFor("value = 4294967295 = 0xffffffff")) << phone.output();
  phone.send("register_read 0xB03FFFFC");
  ASSERT_TRUE(phone.waitFor("value = ")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}

}  // namespace

TEST_F(Phone, AFlashImageOfTheWrongSizeIsRefused) {
  struct Case {
    const char* what;
    long size;
  } const cases[] = {{"empty file", 0}, {"3 MB", 3 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = dir_ + "/bad.flash";
    std::FILE* f = std::fopen(image.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate(image.c_str(), c.size), 0);
    PhoneProcess phone({"--flash", image});
    EXPECT_EQ(phone.exitCode(), 1) << phone.output();
    std::string expected = "phone: " + image + ": not a 4 MB flash image (" + std::to_string(c.size) + " bytes)";
    EXPECT_NE(phone.output().find(expected), std::string::npos) << phone.output();
    EXPECT_EQ(phone.output().find("Calculated Flash size"), std::string::npos) << phone.output();
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.size) << "the file is left as it was";
  }
}

TEST_F(Phone, ThePanelRefusesAWaitOfNoFiniteTime) {
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  for (const char* line : {"wait nan NEVER", "wait inf NEVER", "wait -0.5 NEVER"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(panel(sock, line), "error usage: wait <seconds> <text>\n");
  }
  EXPECT_EQ(panel(sock, "wait 0.1 NEVER"), "error timeout\n");
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}
