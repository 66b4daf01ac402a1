// What an idle phone costs the host: the phone process registered with the call-server simulator
// on loopback, doing nothing, measured from /proc over a window. A wake-up is a voluntary context
// switch of one of the phone's threads (each sleep ends in one); CPU is user plus system time.
//
//   idle_bench [--seconds N] [--settle N]
//
// Prints the wake-ups per second, per thread and in all, and the CPU share of one core; exits 2
// when the phone wakes the host more often than the goal, 1 when it cannot run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "test_net.h"

extern char** environ;

namespace {

// The terminal's own polls (the keyphone receive poll every 2 ticks, the keypad scan, the hook
// sampling, the watchdog toggle) take about 400 a second, the DSP read task drains the DSP's
// ring every 10 ms, 100 more, and the RTP transmit task drains the DSP's voice FIFO every 100 ms
// while no session runs, 10 more.
constexpr double kGoalWakeupsPerSecond = 450 + 100 + 10;

struct Child {
  pid_t pid = -1;
  int stdinFd = -1;  // the phone's console, kept open so its shell waits for lines
};

Child spawn(const std::vector<std::string>& args, const std::string& out, bool keepStdin) {
  Child c;
  int in[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (keepStdin) {
    if (pipe(in) != 0) return c;
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (keepStdin) {
    close(in[0]);
    c.stdinFd = in[1];
  }
  return c;
}

void stop(Child& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGKILL);
  waitpid(c.pid, nullptr, 0);
  c.pid = -1;
  if (c.stdinFd >= 0) close(c.stdinFd);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct ThreadSample {
  std::string name;
  long voluntary = 0;
  long involuntary = 0;
};

// The phone's threads by id, and its CPU time in clock ticks.
std::map<long, ThreadSample> threads(pid_t pid) {
  std::map<long, ThreadSample> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    ThreadSample s;
    std::ifstream comm(e.path() / "comm");
    std::getline(comm, s.name);
    std::ifstream status(e.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntary = std::stol(line.substr(24));
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.involuntary = std::stol(line.substr(27));
    }
    out[std::stol(e.path().filename())] = s;
  }
  return out;
}

long cpuTicks(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream is(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && is >> field; i++) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

bool waitFor(const std::string& path, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The end of a log, for a run that failed.
void showTail(const std::string& path) {
  std::string text = readFile(path);
  std::fprintf(stderr, "---- %s (end)\n%s\n", path.c_str(), text.substr(text.size() > 2000 ? text.size() - 2000 : 0).c_str());
}

int run(int seconds, int settle) {
  TempDir tmp("idle_bench");
  if (tmp.path().empty()) {
    std::fprintf(stderr, "idle_bench: cannot make a temporary folder\n");
    return 1;
  }
  // Loopback addresses of this run's own, so it can run beside tests and other phones.
  TestNet net;
  std::string phoneIp = net.host(2), serverIp = net.host(3);
  std::string flash = tmp.file("phone.flash");
  std::string cmd = std::string(MKFLASH_PATH) + " " + flash + " IPA=" + phoneIp + " SYSTEM_IP=" + serverIp +
                    " 'BLINE_ESWITCH=esw(3,0)host:file h=127.0.0.1 e=" + phoneIp + ":FF000000 g=127.0.0.1' >/dev/null";
  int rc = 1;
  Child server, phone;
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "idle_bench: mkflash failed\n");
  } else {
    std::string serverLog = tmp.file("callserver.log"), phoneLog = tmp.file("phone.log");
    server = spawn({CALLSERVER_PATH, "--listen", serverIp, "--media-port", "off"}, serverLog, false);
    phone = spawn({PHONE_PATH, "--flash", flash}, phoneLog, true);
    if (server.pid <= 0 || phone.pid <= 0) {
      std::fprintf(stderr, "idle_bench: cannot start the phone or the call server\n");
    } else if (!waitFor(serverLog, "WIDE_LINK_TEST", 60)) {
      std::fprintf(stderr, "idle_bench: the phone did not register within 60 s\n");
      showTail(phoneLog);
      showTail(serverLog);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(settle));
      auto before = threads(phone.pid);
      long cpuBefore = cpuTicks(phone.pid);
      auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      auto after = threads(phone.pid);
      long cpuAfter = cpuTicks(phone.pid);
      double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::map<std::string, std::pair<double, double>> byName;
      double total = 0;
      for (auto& [tid, s] : after) {
        auto b = before.find(tid);
        if (b == before.end()) continue;
        double v = (s.voluntary - b->second.voluntary) / span;
        double nv = (s.involuntary - b->second.involuntary) / span;
        byName[s.name].first += v;
        byName[s.name].second += nv;
        total += v;
      }
      double cpu = 100.0 * (cpuAfter - cpuBefore) / sysconf(_SC_CLK_TCK) / span;
      std::printf("idle phone, registered, over %.1f s:\n", span);
      std::printf("  %-16s %12s %12s\n", "thread", "wake-ups/s", "preempted/s");
      for (auto& [name, r] : byName)
        if (r.first >= 0.05 || r.second >= 0.05) std::printf("  %-16s %12.1f %12.1f\n", name.c_str(), r.first, r.second);
      std::printf("wake-ups per second: %.1f (goal at most %.0f: %s)\n", total, kGoalWakeupsPerSecond,
                  total <= kGoalWakeupsPerSecond ? "met" : "missed");
      std::printf("CPU: %.2f%% of one core\n", cpu);
      rc = total <= kGoalWakeupsPerSecond ? 0 : 2;
    }
  }
  if (phone.stdinFd >= 0) {
    const char bye[] = "sysToMonitor 0\n";
    if (write(phone.stdinFd, bye, sizeof bye - 1) < 0) {
    }
  }
  for (int i = 0; i < 50 && phone.pid > 0; i++) {
    if (waitpid(phone.pid, nullptr, WNOHANG) == phone.pid) phone.pid = -1;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop(phone);
  stop(server);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, settle = 2;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--seconds" || a == "--settle") && i + 1 < argc) {
      int v = std::atoi(argv[++i]);
      if (v <= 0 && a == "--seconds") {
        std::fprintf(stderr, "idle_bench: --seconds takes a positive number\n");
        return 1;
      }
      (a == "--seconds" ? seconds : settle) = v;
    } else {
      std::fprintf(stderr, "usage: idle_bench [--seconds N] [--settle N]\n");
      return 1;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return run(seconds, settle);
}
