// The phone as a process: its console, a board reset under the supervisor, and what the flash
// keeps across it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "temp_dir.h"

extern char** environ;

namespace {

// A running phone with its console on two pipes. Output is collected on a thread.
class PhoneProcess {
 public:
  explicit PhoneProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    std::vector<std::string> all = {PHONE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, PHONE_PATH, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(stdout_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(mu_);
        output_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    });
  }
  ~PhoneProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdin_);
    if (reader_.joinable()) reader_.join();
    close(stdout_);
  }

  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // Waits until `text` appears after what earlier waits consumed; moves past it.
  bool waitFor(const std::string& text, int seconds = 20) {
    std::unique_lock<std::mutex> lk(mu_);
    bool found = cv_.wait_for(lk, std::chrono::seconds(seconds),
                              [&] { return output_.find(text, consumed_) != std::string::npos; });
    if (found) consumed_ = output_.find(text, consumed_) + text.size();
    return found;
  }

  int exitCode(int seconds = 20) {
    for (int i = 0; i < seconds * 20; i++) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  std::string output() {
    std::lock_guard<std::mutex> g(mu_);
    return output_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1, stdout_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  size_t consumed_ = 0;
};

class Phone : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    flash_ = dir_ + "/phone.flash";
    // Each test's phone and server on loopback addresses of their own, so tests run side by side.
    static int next = 0;
    std::string net = "127." + std::to_string(20 + getpid() % 200) + "." + std::to_string(next++ % 250) + ".";
    phoneIp_ = net + "2";
    serverIp_ = net + "3";
    std::string cmd = std::string(MKFLASH_PATH) + " " + flash_ + " IPA=" + phoneIp_ + " SYSTEM_IP=" + serverIp_ +
                      " 'BLINE_ESWITCH=esw(3,0)host:file h=127.0.0.1 e=" + phoneIp_ +
                      ":FF000000 g=127.0.0.1' PHONE_ID=2001 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
  }
  TempDir tmp_{"phone_process"};
  std::string dir_, flash_, phoneIp_, serverIp_;
};

constexpr const char* kBootDone = "[BOOTMSG] Shell priority set to low !!!";

TEST_F(Phone, BoardResetRestartsTheSupervisedPhoneOnTheSameFlash) {
  PhoneProcess phone({"--supervise", "--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("sys_setenv \"TEST_SETTING\", \"kept across the reset\"");
  ASSERT_TRUE(phone.waitFor("value = 0")) << phone.output();
  phone.send("app_hw_reset");
  ASSERT_TRUE(phone.waitFor("board reset")) << phone.output();
  ASSERT_TRUE(phone.waitFor("boot 2")) << phone.output();
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("sh_printenv");
  ASSERT_TRUE(phone.waitFor("kept across the reset")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
  EXPECT_EQ(phone.output().find("Formating Flash Disk", phone.output().find("board reset")), std::string::npos)
      << "the second boot must find the file system the first one made";
}

TEST_F(Phone, ConsoleListsTheTasksWithTheirPriorities) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("i");
  ASSERT_TRUE(phone.waitFor("tKQV_MAIN")) << phone.output();
  std::string out = phone.output();
  for (const char* row : {"tKQV_MAIN", "tKQV_XSPY", "tShell", "tLogTask"})
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

// A call-server simulator process beside the phone, logging what it receives.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& address, const std::string& script = "") {
    log_ = "/tmp/callserver_" + std::to_string(getpid()) + "_" + address + ".log";
    std::string cmd = std::string(CALLSERVER_PATH) + " --listen " + address + " --media-port off" +
                      (script.empty() ? "" : " --script " + script) + " </dev/null >" + log_ + " 2>&1 & echo $!";
    FILE* p = popen(cmd.c_str(), "r");
    if (p && fscanf(p, "%d", &pid_) != 1) pid_ = -1;
    if (p) pclose(p);
  }
  ~ServerProcess() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    std::remove(log_.c_str());
  }
  std::string log() {
    std::string out;
    FILE* f = std::fopen(log_.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  // Waits until the log holds `text` after `from`; answers where it ends, or npos.
  size_t waitFor(const std::string& text, size_t from = 0, int seconds = 30) {
    for (int i = 0; i < seconds * 20; i++) {
      std::string l = log();
      size_t at = l.find(text, from);
      if (at != std::string::npos) return at + text.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string::npos;
  }

 private:
  int pid_ = -1;
  std::string log_;
};

// A line to the panel's control socket, answered up to its "ok" or "error" line.
std::string panel(const std::string& path, const std::string& command) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  std::string out;
  for (int i = 0; i < 100 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string line = command + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "write failed";
  }
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  std::string cur;
  while (read(fd, &c, 1) == 1) {
    cur += c;
    if (c != '\n') continue;
    out += cur;
    if (cur == "ok\n" || cur.rfind("error", 0) == 0) break;
    cur.clear();
  }
  close(fd);
  return out;
}

TEST_F(Phone, KeysAndHookReachTheServerThroughThePanel) {
  ServerProcess server(serverIp_);
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  // Registered: the server answered the phone's start and the phone's link tests follow.
  size_t at = server.waitFor("WIDE_LINK_TEST");
  ASSERT_NE(at, std::string::npos) << server.log() << phone.output();
  EXPECT_EQ(panel(sock, "press 5"), "ok\n");
  at = server.waitFor("event=digit(4) value=5", at);
  EXPECT_NE(at, std::string::npos) << server.log();
  EXPECT_EQ(panel(sock, "hook off"), "ok\n");
  at = server.waitFor("event=hook-off(1)", at == std::string::npos ? 0 : at);
  EXPECT_NE(at, std::string::npos) << server.log();
  EXPECT_EQ(panel(sock, "hook on"), "ok\n");
  EXPECT_NE(server.waitFor("event=hook-on(2)", at == std::string::npos ? 0 : at), std::string::npos) << server.log();
  std::string log = server.log();
  size_t first = log.find("event=digit(4) value=5");
  EXPECT_EQ(log.find("event=digit(4) value=5", first + 1), std::string::npos) << "one report per press\n" << log;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

TEST_F(Phone, TheServersDisplayCommandShowsOnThePhone) {
  std::string script = dir_ + "/hello.cs";
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("expect -t 40 WIDE_LINK_TEST\ntext 0 0 HELLO\nwait 20\n", f);
  std::fclose(f);
  ServerProcess server(serverIp_, script);
  std::string sock = dir_ + "/panel";
  PhoneProcess phone({"--flash", flash_, "--panel", sock});
  ASSERT_NE(server.waitFor("WIDE_LINK_TEST"), std::string::npos) << server.log() << phone.output();
  EXPECT_EQ(panel(sock, "wait 10 HELLO"), "ok\n") << server.log();
  std::string display = panel(sock, "display");
  EXPECT_EQ(display.rfind("1 HELLO", 0), 0u) << display;
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

TEST_F(Phone, AStoppedWatchdogFeedResetsTheBoard) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send("Reset_by_EXWatchdog");
  ASSERT_TRUE(phone.waitFor("external watchdog")) << phone.output();
  EXPECT_EQ(phone.exitCode(), 3) << phone.output();
}

}  // namespace

// An integer given for a text or pointer parameter at the console is refused unless it points
// into the phone's own memory; the phone goes on.
TEST_F(Phone, IntegersForTextParametersAreRefusedAtTheConsole) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  const char* lines[] = {
      "sys_setenv 1,2",      "lkup 1",          "ffs_cwd 1",         "dbgcmd 1",
      "ifShow 1",            "bootParamsShow 1", "sys_unsetenv 1",    "han_display 1",
      "KPLCD_Display 1",     "ppp_set_ifName 1", "lcd_get_str_length 1, 4", "cm_check_message 1, 0",
      "hwu_set_mac_address 1", "parse_ip_addr 1", "sendSyslog 1, 2",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    phone.send(line);
    std::string name(line, std::strcspn(line, " "));
    EXPECT_TRUE(phone.waitFor(name + ": argument 1 (0x1) is not readable memory, refused")) << phone.output();
  }
  phone.send("sys_setenv \"TEST_SETTING\", 2");
  EXPECT_TRUE(phone.waitFor("sys_setenv: argument 2 (0x2) is not readable memory, refused")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}

// A NUL byte in a console line ends its text; the line feed after it still ends the line.
TEST_F(Phone, ANulByteDoesNotGlueTwoConsoleLines) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  phone.send(std::string("i\0junk", 6));
  ASSERT_TRUE(phone.waitFor("tKQV_MAIN")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
  EXPECT_EQ(phone.output().find("undefined symbol"), std::string::npos) << phone.output();
}
