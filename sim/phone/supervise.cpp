// The launcher: one child at a time, started again after each board reset.
#include "supervise.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "socReset.h"

namespace sim {
namespace {

// Runs the phone as a child process and forks a new one only when the last ended with the
// board-reset code. Other endings stop the loop and become the supervisor's own result. While it
// waits, SIGINT, SIGTERM and SIGHUP go on to the child through childPid, where 0 means there is
// none.
volatile sig_atomic_t childPid = 0;

void passOn(int sig) {
  pid_t pid = childPid;
  // kill with pid 0 would signal the supervisor's whole process group.
  if (pid > 0) kill(pid, sig);
}

struct SignalsPassedOn {
  struct sigaction old[3];
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  SignalsPassedOn() {
    struct sigaction sa{};
    sa.sa_handler = passOn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; i++) sigaction(kSignals[i], &sa, &old[i]);
  }
  ~SignalsPassedOn() {
    for (int i = 0; i < 3; i++) sigaction(kSignals[i], &old[i], nullptr);
  }
};

// Starts one child; -1 when it cannot be forked.
pid_t startChild(std::vector<char*>& args, int (*phoneMain)(int, char**), int boot) {
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = fork();
  // Covers the parent and a failed fork (-1). The child never returns from here: its paths end in
  // _exit.
  if (pid != 0) return pid;
  // The child: its own signal dispositions, the boot number, then the phone.
  signal(SIGINT, SIG_DFL);
  // With phoneMain no exec resets the inherited handlers, and passOn would swallow the signal,
  // since childPid is 0 in the child.
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  char count[16];
  snprintf(count, sizeof count, "%d", boot);
  setenv("SIM_BOOT_COUNT", count, 1);
  if (phoneMain) {
    // The count leaves out the closing null pointer.
    int rc = phoneMain(static_cast<int>(args.size()) - 1, args.data());
    std::fflush(nullptr);
    // _exit skips the exit handlers copied from the parent, hence the flush by hand.
    _exit(rc);
  }
  execv("/proc/self/exe", args.data());
  std::fprintf(stderr, "phone --supervise: cannot start %s: %s\n", args[0], strerror(errno));
  _exit(127);
}

}  // namespace

int superviseMain(int argc, char** argv, int (*phoneMain)(int, char**), int maxBoots) {
  std::vector<char*> args;
  // Drops --supervise, or the executed child would become a supervisor itself.
  for (int i = 0; i < argc; i++)
    if (i == 0 || strcmp(argv[i], "--supervise") != 0) args.push_back(argv[i]);
  args.push_back(nullptr);

  SignalsPassedOn signals;
  for (int boot = 1;; boot++) {
    pid_t pid = startChild(args, phoneMain, boot);
    if (pid < 0) {
      std::fprintf(stderr, "phone --supervise: fork: %s\n", strerror(errno));
      return 1;
    }
    childPid = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        childPid = 0;
        std::fprintf(stderr, "phone --supervise: waitpid: %s\n", strerror(errno));
        return 1;
      }
    }
    // The pid is reaped and may be reused, so signals must no longer go to it.
    childPid = 0;
    if (WIFSIGNALED(status)) {
      std::printf("[SIM] supervisor: the phone ended by signal %d\n", WTERMSIG(status));
      // The shell's convention: SIGTERM (15) gives 143.
      return 128 + WTERMSIG(status);
    }
    int code = WEXITSTATUS(status);
    if (code == soc::kExitToMonitor) {
      std::printf("[SIM] supervisor: the phone returned to the boot loader; stopping\n");
      return code;
    }
    if (code != soc::kExitBoardReset) return code;
    // 0 means no limit; with 4, a phone that keeps resetting stops after its fourth boot.
    if (maxBoots > 0 && boot >= maxBoots) {
      std::printf("[SIM] supervisor: %d boots, stopping\n", boot);
      return code;
    }
    std::printf("[SIM] supervisor: board reset, starting the phone again (boot %d)\n", boot + 1);
    std::fflush(stdout);
  }
}

}  // namespace sim
