// Host calls the simulated target answers itself (linked with --wrap): the real-time clock is the
// sim's own settable clock, and blocking calls give up the simulated CPU while they wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "simKernel.h"
#include "simNet.h"

extern "C" {
// Stands between the program and libc: the linker sends a call of read to __wrap_read, and
// __real_read reaches the libc one. The clock calls compute real time from a base value and the
// monotonic clock, with the base guarded by rtcMu. Most I/O calls first find out whether they
// could wait, and if so hold a sim::BlockingSection until the real call returns.
int __real_clock_gettime(clockid_t, struct timespec*);
int __real_clock_settime(clockid_t, const struct timespec*);
time_t __real_time(time_t*);
int __real_select(int, fd_set*, fd_set*, fd_set*, struct timeval*);
int __real_poll(struct pollfd*, nfds_t, int);
ssize_t __real_recvfrom(int, void*, size_t, int, struct sockaddr*, socklen_t*);
ssize_t __real_recv(int, void*, size_t, int);
int __real_accept(int, struct sockaddr*, socklen_t*);
int __real_connect(int, const struct sockaddr*, socklen_t);
ssize_t __real_read(int, void*, size_t);
char* __real_fgets(char*, int, FILE*);
}

namespace {

std::mutex rtcMu;
int64_t rtcBaseNs = 0;  // the clock's value when it was last set; it starts at the epoch
int64_t rtcMonoAtSet = 0;

int64_t rtcNowNs() {
  std::lock_guard<std::mutex> g(rtcMu);
  // Time goes on from the set value: set to 100 s at monotonic 5 s, the clock reads 102 s at
  // monotonic 7 s. Both variables are read under one lock so that a new base is not paired with an
  // old starting point.
  return rtcBaseNs + (sim::monotonicNs() - rtcMonoAtSet);
}

bool wouldNotBlock(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl != -1 && (fl & O_NONBLOCK);
}

bool isRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace sim {
void rtcReset() {
  std::lock_guard<std::mutex> g(rtcMu);
  // With both at 0 the clock reads the same as sim::monotonicNs(), as it does at program start.
  rtcBaseNs = 0;
  rtcMonoAtSet = 0;
}
}  // namespace sim

extern "C" {

int __wrap_clock_gettime(clockid_t id, struct timespec* ts) {
  if (id != CLOCK_REALTIME) return __real_clock_gettime(id, ts);
  if (!ts) {
    errno = EINVAL;
    return -1;
  }
  int64_t ns = rtcNowNs();
  ts->tv_sec = ns / 1000000000LL;
  ts->tv_nsec = ns % 1000000000LL;
  return 0;
}

int __wrap_clock_settime(clockid_t id, const struct timespec* ts) {
  if (id != CLOCK_REALTIME || !ts || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000L) {
    errno = EINVAL;
    return -1;
  }
  int64_t mono = sim::monotonicNs();
  std::lock_guard<std::mutex> g(rtcMu);
  rtcBaseNs = int64_t(ts->tv_sec) * 1000000000LL + ts->tv_nsec;
  rtcMonoAtSet = mono;
  return 0;
}

time_t __wrap_time(time_t* t) {
  time_t now = static_cast<time_t>(rtcNowNs() / 1000000000LL);
  if (t) *t = now;
  return now;
}

int __wrap_select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
  // A zero timeout only looks and returns at once, so the CPU is kept; a null tv waits without
  // limit and must take the path below.
  if (tv && tv->tv_sec == 0 && tv->tv_usec == 0) return __real_select(n, r, w, e, tv);
  sim::BlockingSection bs;
  return __real_select(n, r, w, e, tv);
}

int __wrap_poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (timeout == 0) return __real_poll(fds, n, timeout);
  sim::BlockingSection bs;
  return __real_poll(fds, n, timeout);
}

ssize_t __wrap_recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromLen) {
  if ((flags & MSG_DONTWAIT) || wouldNotBlock(fd)) return __real_recvfrom(fd, buf, len, flags, from, fromLen);
  sim::BlockingSection bs;
  return __real_recvfrom(fd, buf, len, flags, from, fromLen);
}

ssize_t __wrap_recv(int fd, void* buf, size_t len, int flags) {
  if ((flags & MSG_DONTWAIT) || wouldNotBlock(fd)) return __real_recv(fd, buf, len, flags);
  sim::BlockingSection bs;
  return __real_recv(fd, buf, len, flags);
}

int __wrap_accept(int fd, struct sockaddr* addr, socklen_t* len) {
  if (wouldNotBlock(fd)) return __real_accept(fd, addr, len);
  sim::BlockingSection bs;
  return __real_accept(fd, addr, len);
}

int __wrap_connect(int fd, const struct sockaddr* addr, socklen_t len) {
  // Asked before the descriptor's mode, so a refused destination fails for non-blocking sockets
  // too and does not reach libc.
  if (!sim::net::allowDestination(addr, len, "connect")) {
    errno = ENETUNREACH;
    return -1;
  }
  if (wouldNotBlock(fd)) return __real_connect(fd, addr, len);
  sim::BlockingSection bs;
  return __real_connect(fd, addr, len);
}

ssize_t __wrap_read(int fd, void* buf, size_t len) {
  // Reads of a regular file do not wait for another party, so they keep the CPU even without
  // O_NONBLOCK.
  if (isRegularFile(fd) || wouldNotBlock(fd)) return __real_read(fd, buf, len);
  sim::BlockingSection bs;
  return __real_read(fd, buf, len);
}

char* __wrap_fgets(char* s, int n, FILE* f) {
  sim::BlockingSection bs;
  return __real_fgets(s, n, f);
}

}  // extern "C"

namespace sim {
// Joins pieces until a newline arrives: a 600-character line comes as 511 characters, then 89 and
// the newline.
bool consoleReadLine(std::string& line) {
  line.clear();
  char buf[512];
  for (;;) {
    char* r;
    {
      BlockingSection bs;
      // Calls the real fgets, since __wrap_fgets would open a second BlockingSection inside this
      // one.
      r = __real_fgets(buf, sizeof buf, stdin);
    }
    // At end of input a last line without a newline still counts; false means nothing was left to
    // read.
    if (!r) return !line.empty();
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }
}
}  // namespace sim
