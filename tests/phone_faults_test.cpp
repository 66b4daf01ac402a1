// Bad input from outside against the running phone: console calls, panel commands and flash
// images that once crashed, hung or silently misled it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

// Many panel clients held from start-up once pushed the firmware's own sockets past what an
// fd_set holds. The panel serves a few at once and tells the rest so.
TEST_F(Phone, ThePanelCapsItsClientsAndTellsTheRefusedOnes) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);  // the phone inherits it
  const int clients = static_cast<int>(std::min<rlim_t>(1500, lim.rlim_cur - 100));
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  for (int i = 0; i < 200 && access(sock.c_str(), F_OK) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int> fds;
  for (int i = 0; i < clients; i++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    fds.push_back(fd);
  }
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  // Every connection past the cap was answered with the error line and closed.
  int refused = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) continue;
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == "error too many clients\n") refused++;
  }
  EXPECT_EQ(refused, clients - 32) << "the panel serves 32 at once";
  // The keyphone tasks run on: the first registration goes out after the start delay.
  EXPECT_TRUE(phone.waitFor("PHONE_START : server")) << phone.output();
  for (int fd : fds) close(fd);
  EXPECT_EQ(panel(sock, "display").rfind("1 ", 0), 0u);
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}

// Writes bytes into the phone's flash file while the phone is off.
void damage(const std::string& flash, long offset, const std::string& bytes) {
  std::FILE* f = std::fopen(flash.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, offset, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST_F(Phone, AFileSystemThatCannotBeMountedIsFormattedAgain) {
  constexpr long kFfsOffset = 0x3D0000;  // the file system's section in a factory flash
  {
    PhoneProcess phone({"--flash", flash_});
    ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
    phone.send("sysToMonitor 0");
    ASSERT_EQ(phone.exitCode(), 4) << phone.output();
  }
  damage(flash_, kFfsOffset + 3, "\x05");  // a version this firmware cannot read
  {
    PhoneProcess phone({"--flash", flash_});
    ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
    std::string out = phone.output();
    EXPECT_NE(out.find("Flash Disk: damaged file system header, formatting it again"), std::string::npos) << out;
    EXPECT_NE(out.find("APPCONFIG: default setting."), std::string::npos) << out;
    EXPECT_EQ(out.find("Configuration Record not good"), std::string::npos) << out;
    phone.send("sysToMonitor 0");
    ASSERT_EQ(phone.exitCode(), 4) << phone.output();
  }
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  std::string out = phone.output();
  EXPECT_EQ(out.find("Formating Flash Disk"), std::string::npos) << out;
  EXPECT_EQ(out.find("APPCONFIG:"), std::string::npos) << "the record stored last time is found\n" << out;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}
