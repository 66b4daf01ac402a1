// Programs the system tests run as a user runs them: the phone (or another program) with its
// console on two pipes, and a line to the phone's panel.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "test_net.h"
#include "tftpd_server.h"

extern char** environ;

// A running program with its standard input on one pipe and its output (both streams) on
// another, collected on a thread. With `group`, the program runs in a process group of its own and
// ending it ends and waits for the whole group: a supervised phone's child too, which comes to
// this process when its supervisor ends first.
class Process {
 public:
  Process(const std::string& path, const std::vector<std::string>& args, bool group = false) : group_(group) {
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
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (group_) {
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, 0);
    }
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(stdout_, buf, sizeof buf);
        if (n <= 0) {
          std::lock_guard<std::mutex> g(mu_);
          closed_ = true;
          cv_.notify_all();
          break;
        }
        std::lock_guard<std::mutex> g(mu_);
        output_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    });
  }
  ~Process() {
    end();
    close(stdin_);
    if (reader_.joinable()) reader_.join();
    close(stdout_);
  }

  void send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // Sends a line without failing the test when the process has gone (a power cut in between).
  bool trySend(const std::string& line) {
    std::string l = line + "\n";
    return write(stdin_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }

  // Waits until `text` appears after what earlier waits consumed; moves past it. Gives up early
  // when the process has closed its output (it ended).
  bool waitFor(const std::string& text, int seconds = 20) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(seconds),
                 [&] { return closed_ || output_.find(text, consumed_) != std::string::npos; });
    size_t at = output_.find(text, consumed_);
    if (at == std::string::npos) return false;
    consumed_ = at + text.size();
    return true;
  }

  int exitCode(int seconds = 20) {
    for (int i = 0; i < seconds * 20; i++) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Its last lines may still be in the pipe: read them before the caller looks.
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(20), [&] { return closed_; });
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  pid_t pid() const { return pid_; }
  std::string output() {
    std::lock_guard<std::mutex> g(mu_);
    return output_;
  }

  // Ends the process at once, as a power cut ends the board: nothing of it runs any more. Returns
  // once everything it wrote has been read.
  void powerCut() {
    if (pid_ <= 0 || exited_) return;
    end();
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(20), [&] { return closed_; });
  }

 private:
  // Ends the process (with its group) and waits for it.
  void end() {
    if (pid_ <= 0) return;
    if (!exited_) {
      kill(group_ ? -pid_ : pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
    if (group_) testsupport::endGroup(pid_);
  }

  bool group_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1, stdout_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  size_t consumed_ = 0;
  bool closed_ = false;
};

// A running phone, in a group of its own.
struct PhoneProcess : Process {
  explicit PhoneProcess(const std::vector<std::string>& args) : Process(PHONE_PATH, args, true) {}
};

// The last line of start-up.
inline constexpr const char* kBootDone = "[BOOTMSG] Shell priority set to low !!!";

// The mkflash command of a new phone on the loop back end: the phone at `phoneIp`, its call server
// at `serverIp`, phone id 2001; `options` go before the flash file, `settings` after the others.
inline std::string loopbackFlashCommand(const std::string& options, const std::string& flash, const std::string& phoneIp,
                                        const std::string& serverIp, const std::string& settings = "") {
  return std::string(MKFLASH_PATH) + " " + (options.empty() ? "" : options + " ") + flash + " IPA=" + phoneIp +
         " SYSTEM_IP=" + serverIp + " 'BLINE_ESWITCH=esw(3,0)host:file h=127.0.0.1 e=" + phoneIp +
         ":FF000000 g=127.0.0.1' PHONE_ID=2001" + (settings.empty() ? "" : " " + settings) + " >/dev/null";
}

// A new phone's flash in a folder of the test's own, with the phone and its server on loopback
// addresses of the test's own.
class Phone : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    flash_ = dir_ + "/phone.flash";
    phoneIp_ = net_.host(2);
    serverIp_ = net_.host(3);
    // A MAC whose start delay is 1 s (the factory one waits 4 s before the first registration).
    ASSERT_EQ(std::system(loopbackFlashCommand("", flash_, phoneIp_, serverIp_, "HWA_0=00:e0:a6:70:75:75").c_str()), 0);
  }
  TestNet net_;  // the phone's and its servers' loopback addresses, for this test alone
  TempDir tmp_{"phone_process"};
  std::string dir_, flash_, phoneIp_, serverIp_;
};

// A line to the panel's control socket, answered up to its "ok" or "error" line.
inline std::string panel(const std::string& path, const std::string& command) {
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

// A number after "name=" on the last console line that begins with `line`; -1 when none.
inline long counter(const std::string& out, const std::string& line, const std::string& name) {
  const size_t start = out.rfind(line);
  if (start == std::string::npos) return -1;
  const std::string l = out.substr(start, out.find('\n', start) - start);
  const size_t at = l.find(" " + name + "=");
  return at == std::string::npos ? -1 : std::strtol(l.c_str() + at + name.size() + 2, nullptr, 0);
}
