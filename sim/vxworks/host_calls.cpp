// Host calls the simulated target answers itself, linked with --wrap (the list is
// SIM_WRAPPED_CALLS in cmake/system.cmake): the real-time clock is the sim's own settable clock,
// and every call that can block gives the simulated CPU up while it waits.
//
// The blocking calls, as system code and the libraries it links make them from tasks:
//   waiting for descriptors  select, poll, ppoll, epoll_wait, epoll_pwait
//   receiving                read (of anything but a regular file), recv, recvfrom, recvmsg,
//                            accept, accept4, fgets (the console's lines)
//   sending                  write (to anything but a regular file), send, sendto, sendmsg
//                            (net_guard.cpp checks their destination first)
//   connecting               connect
//   sleeping                 nanosleep, clock_nanosleep, usleep, sleep
// Each waits in one place, waitReady: a ppoll on the call's descriptors and the task's wake-up
// descriptor, without the CPU. The real call runs with the CPU and does not block: sockets take
// MSG_DONTWAIT (or are non-blocking for the call), other descriptors are known ready. A task that
// is deleted or restarted finds its wake-up descriptor readable, whether the call to leave came
// before or during the wait, and leaves from the wait. Threads that are no task pass through.
//
// Descriptors: system code puts its sockets in fd_sets, so a task never gets one at FD_SETSIZE or
// above (socket, accept and accept4 refuse it with EMFILE); the kernel keeps its own descriptors
// above that range where the process may open them.
//
// Not CPU-aware: stdio's own writes to the console (printf and the like). The stream's lock is
// held across them, so a hand-over inside one would stop the next writer while it holds the CPU;
// console output is short and its reader keeps up. System code makes no other blocking call: no
// pipes or child processes of its own, and the one host lock it takes (the stubs' notices) is
// never held across a kernel call, so no task waits on it. --wrap reaches the objects linked into
// an executable, not a shared library's own calls; of the shared libraries linked today, libsrtp
// makes no blocking call but takes long in its start (srtp_host.cpp).
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "host_io.h"
#include "kernel_internal.h"
#include "simKernel.h"
#include "simNet.h"

extern "C" {
int __real_clock_gettime(clockid_t, struct timespec*);
int __real_clock_settime(clockid_t, const struct timespec*);
time_t __real_time(time_t*);
int __real_select(int, fd_set*, fd_set*, fd_set*, struct timeval*);
int __real_poll(struct pollfd*, nfds_t, int);
int __real_ppoll(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
int __real_epoll_wait(int, struct epoll_event*, int, int);
int __real_epoll_pwait(int, struct epoll_event*, int, int, const sigset_t*);
ssize_t __real_recvfrom(int, void*, size_t, int, struct sockaddr*, socklen_t*);
ssize_t __real_recv(int, void*, size_t, int);
ssize_t __real_recvmsg(int, struct msghdr*, int);
ssize_t __real_sendto(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
ssize_t __real_sendmsg(int, const struct msghdr*, int);
ssize_t __real_send(int, const void*, size_t, int);
int __real_accept(int, struct sockaddr*, socklen_t*);
int __real_accept4(int, struct sockaddr*, socklen_t*, int);
int __real_connect(int, const struct sockaddr*, socklen_t);
int __real_socket(int, int, int);
ssize_t __real_read(int, void*, size_t);
ssize_t __real_write(int, const void*, size_t);
char* __real_fgets(char*, int, FILE*);
int __real_nanosleep(const struct timespec*, struct timespec*);
int __real_clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec*);
int __real_usleep(useconds_t);
unsigned __real_sleep(unsigned);
}

namespace {

constexpr int64_t kNsPerS = 1000000000LL;

// ---- The real-time clock ----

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

// ---- Waiting ----

int64_t hostNowNs() {
  timespec t;
  __real_clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * kNsPerS + t.tv_nsec;
}

// A point on the host's monotonic clock; `forever` has none.
struct Deadline {
  bool forever = true;
  int64_t atNs = 0;

  static Deadline after(int64_t ns) { return {false, hostNowNs() + std::max<int64_t>(0, ns)}; }
  static Deadline ofTimespec(const timespec* t) {
    return t ? after(int64_t(t->tv_sec) * kNsPerS + t->tv_nsec) : Deadline{};
  }
  static Deadline ofMs(int ms) { return ms < 0 ? Deadline{} : after(int64_t(ms) * 1000000); }
  int64_t leftNs() const { return forever ? INT64_MAX : std::max<int64_t>(0, atNs - hostNowNs()); }
  // The time left for ppoll; null for ever.
  const timespec* left(timespec* ts) const {
    if (forever) return nullptr;
    int64_t ns = leftNs();
    ts->tv_sec = ns / kNsPerS;
    ts->tv_nsec = ns % kNsPerS;
    return ts;
  }
};

bool inTask() { return sim::k::currentWakeFd() >= 0; }

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

bool nonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl != -1 && (fl & O_NONBLOCK);
}

enum class Kind { File, Socket, Fifo, Other };

Kind kindOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Kind::Other;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) return Kind::File;
  if (S_ISSOCK(st.st_mode)) return Kind::Socket;
  if (S_ISFIFO(st.st_mode)) return Kind::Fifo;
  return Kind::Other;
}

// A socket's own time-out for the direction (SO_RCVTIMEO, SO_SNDTIMEO); none waits for ever.
Deadline socketDeadline(int fd, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0)) return {};
  return Deadline::after(int64_t(tv.tv_sec) * kNsPerS + int64_t(tv.tv_usec) * 1000);
}

// Waits without the CPU until one of fds is ready, the deadline passes or the calling task is
// told to leave; answers as ppoll does. A task told to leave leaves from here; only a task that is
// already leaving (its unwinding made the call) comes back, with -1 and EINTR.
int waitReady(pollfd* fds, nfds_t n, const Deadline& d, const sigset_t* mask) {
  timespec ts;
  int wake = sim::k::currentWakeFd();
  if (wake < 0) return __real_ppoll(fds, n, d.left(&ts), mask);
  constexpr nfds_t kInline = 16;
  std::array<pollfd, kInline + 1> inlineSet;
  std::vector<pollfd> bigSet;
  pollfd* all = inlineSet.data();
  if (n > kInline) {
    bigSet.resize(n + 1);
    all = bigSet.data();
  }
  std::copy(fds, fds + n, all);
  all[n] = {wake, POLLIN, 0};
  int r, err;
  {
    sim::BlockingSection bs;
    r = __real_ppoll(all, n + 1, d.left(&ts), mask);
    err = errno;
  }
  if (r > 0 && all[n].revents) {
    errno = EINTR;
    return -1;
  }
  for (nfds_t i = 0; i < n; i++) fds[i].revents = all[i].revents;
  errno = err;
  return r;
}

int waitFd(int fd, short events, const Deadline& d) {
  pollfd p{fd, events, 0};
  return waitReady(&p, 1, d, nullptr);
}

// A socket call that may block: tried at once without waiting, then after each wait until the
// socket is ready. op(flags) makes the real call.
template <typename Op>
ssize_t socketCall(int fd, int flags, short events, int timeoOption, Op op) {
  if (!inTask() || (flags & MSG_DONTWAIT) || nonBlocking(fd)) return op(flags);
  Deadline d;
  bool haveDeadline = false;
  for (;;) {
    ssize_t r = op(flags | MSG_DONTWAIT);
    if (r >= 0 || !wouldBlock(errno)) return r;
    if (!haveDeadline) {
      d = socketDeadline(fd, timeoOption);
      haveDeadline = true;
    }
    int w = waitFd(fd, events, d);
    if (w < 0) return -1;
    if (w == 0) {
      errno = EAGAIN;  // the socket's own time-out
      return -1;
    }
  }
}

bool streamSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

// A blocking send on a stream socket sends everything (or fails with nothing sent).
template <typename Op>
ssize_t sendAll(int fd, size_t len, int flags, Op op) {
  size_t done = 0;
  for (;;) {
    ssize_t r = socketCall(fd, flags, POLLOUT, SO_SNDTIMEO, [&](int f) { return op(done, f); });
    if (r < 0) return done > 0 ? static_cast<ssize_t>(done) : r;
    done += static_cast<size_t>(r);
    if (done >= len || r == 0 || !inTask() || (flags & MSG_DONTWAIT) || !streamSocket(fd)) return done;
  }
}

// Waits until a pipe, terminal or device can be read or written without blocking. A pipe shared by
// tasks is checked for bytes left after the wait, so a reader that lost the race waits again.
int waitDevice(int fd, short events, Kind kind) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = __real_poll(&p, 1, 0);
    if (r == 0) r = waitReady(&p, 1, Deadline{}, nullptr);
    if (r < 0) return -1;
    if (events != POLLIN || kind != Kind::Fifo || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return 0;
    int avail = 0;
    if (ioctl(fd, FIONREAD, &avail) != 0 || avail > 0) return 0;
  }
}

// A call that cannot take MSG_DONTWAIT runs with the descriptor non-blocking for its length. Only
// the task holding the CPU makes real calls, so no other task sees the flag.
template <typename Op>
int withNonBlocking(int fd, Op op) {
  int fl = fcntl(fd, F_GETFL);
  if (fl == -1) return op();
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  int r = op();
  int err = errno;
  fcntl(fd, F_SETFL, fl);
  errno = err;
  return r;
}

int sleepFor(int64_t ns, timespec* rem) {
  Deadline d = Deadline::after(ns);
  int r = waitReady(nullptr, 0, d, nullptr);
  if (r >= 0) return 0;
  if (rem) {
    int64_t left = d.leftNs();
    rem->tv_sec = left / kNsPerS;
    rem->tv_nsec = left % kNsPerS;
  }
  return -1;
}

bool validTimespec(const timespec* t) { return t && t->tv_nsec >= 0 && t->tv_nsec < kNsPerS && t->tv_sec >= 0; }

// A descriptor made for a task: one that an fd_set cannot hold is closed and refused.
int forTask(int fd) {
  if (fd < FD_SETSIZE || !inTask()) return fd;
  close(fd);
  errno = EMFILE;
  return -1;
}

// ---- The console ----
// Standard input is read by the console's line reader (the target shell, the debug shell), raw
// and a byte at a time, so nothing is held back in a buffer and a NUL inside a line is a byte
// like any other.

// Reads the next line (through its line feed, at most `max` bytes) into `out`; false at the end
// of input with nothing read.
bool consoleTake(std::string& out, size_t max) {
  out.clear();
  Kind kind = kindOf(0);
  while (out.size() < max) {
    if (kind != Kind::File && waitDevice(0, POLLIN, kind) < 0) break;
    char c;
    ssize_t n = __real_read(0, &c, 1);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || wouldBlock(errno)) continue;
      break;
    }
    out += c;
    if (c == '\n') return true;
  }
  return !out.empty();
}

}  // namespace

namespace sim {
void rtcReset() {
  std::lock_guard<std::mutex> g(rtcMu);
  rtcBaseNs = 0;
  rtcMonoAtSet = 0;
}

bool consoleReadLine(std::string& line) {
  if (!consoleTake(line, SIZE_MAX)) return false;
  // A NUL ends the line's text; the rest of the line up to its line feed is dropped with it.
  line.resize(std::min(line.find('\n'), line.find('\0')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
}  // namespace sim

namespace sim::host {

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  const char* p = static_cast<const char*>(buf);
  return sendAll(fd, len, flags, [&](size_t done, int f) { return __real_send(fd, p + done, len - done, f); });
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t toLen) {
  const char* p = static_cast<const char*>(buf);
  return sendAll(fd, len, flags,
                 [&](size_t done, int f) { return __real_sendto(fd, p + done, len - done, f, to, toLen); });
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
  return socketCall(fd, flags, POLLOUT, SO_SNDTIMEO, [&](int f) { return __real_sendmsg(fd, msg, f); });
}

}  // namespace sim::host

extern "C" {

int __wrap_clock_gettime(clockid_t id, struct timespec* ts) {
  if (id != CLOCK_REALTIME) return __real_clock_gettime(id, ts);
  if (!ts) {
    errno = EINVAL;
    return -1;
  }
  int64_t ns = rtcNowNs();
  ts->tv_sec = ns / kNsPerS;
  ts->tv_nsec = ns % kNsPerS;
  return 0;
}

int __wrap_clock_settime(clockid_t id, const struct timespec* ts) {
  if (id != CLOCK_REALTIME || !ts || ts->tv_nsec < 0 || ts->tv_nsec >= kNsPerS) {
    errno = EINVAL;
    return -1;
  }
  int64_t mono = sim::monotonicNs();
  std::lock_guard<std::mutex> g(rtcMu);
  rtcBaseNs = int64_t(ts->tv_sec) * kNsPerS + ts->tv_nsec;
  rtcMonoAtSet = mono;
  return 0;
}

time_t __wrap_time(time_t* t) {
  time_t now = static_cast<time_t>(rtcNowNs() / kNsPerS);
  if (t) *t = now;
  return now;
}

int __wrap_select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
  if (n < 0 || n > FD_SETSIZE) {
    errno = EINVAL;
    return -1;
  }
  if (!inTask() || (tv && tv->tv_sec == 0 && tv->tv_usec == 0)) return __real_select(n, r, w, e, tv);
  if (tv && (tv->tv_sec < 0 || tv->tv_usec < 0)) {
    errno = EINVAL;
    return -1;
  }
  Deadline d = tv ? Deadline::after(int64_t(tv->tv_sec) * kNsPerS + int64_t(tv->tv_usec) * 1000) : Deadline{};
  fd_set want[3];
  fd_set* sets[3] = {r, w, e};
  std::vector<pollfd> fds;
  for (int fd = 0; fd < n; fd++) {
    short ev = (r && FD_ISSET(fd, r) ? POLLIN : 0) | (w && FD_ISSET(fd, w) ? POLLOUT : 0) |
               (e && FD_ISSET(fd, e) ? POLLPRI : 0);
    if (ev) fds.push_back({fd, ev, 0});
  }
  for (int i = 0; i < 3; i++)
    if (sets[i]) want[i] = *sets[i];
  for (;;) {
    // The answer comes from select itself, asked without waiting; the wait only finds the moment.
    for (int i = 0; i < 3; i++)
      if (sets[i]) *sets[i] = want[i];
    timeval zero{0, 0};
    int k = __real_select(n, r, w, e, &zero);
    if (k != 0) {
      if (tv) {
        int64_t left = d.leftNs();
        tv->tv_sec = left / kNsPerS;
        tv->tv_usec = (left % kNsPerS) / 1000;
      }
      return k;
    }
    int got = waitReady(fds.data(), fds.size(), d, nullptr);
    if (got < 0) return -1;
    if (got == 0) {
      for (fd_set* s : sets)
        if (s) FD_ZERO(s);
      if (tv) *tv = {0, 0};
      return 0;
    }
  }
}

int __wrap_poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (!inTask() || timeout == 0) return __real_poll(fds, n, timeout);
  int k = __real_poll(fds, n, 0);
  if (k != 0) return k;
  return waitReady(fds, n, Deadline::ofMs(timeout), nullptr);
}

int __wrap_ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  if (!inTask() || (timeout && timeout->tv_sec == 0 && timeout->tv_nsec == 0))
    return __real_ppoll(fds, n, timeout, mask);
  timespec zero{0, 0};
  int k = __real_ppoll(fds, n, &zero, mask);
  if (k != 0) return k;
  return waitReady(fds, n, Deadline::ofTimespec(timeout), mask);
}

int __wrap_epoll_pwait(int ep, struct epoll_event* events, int max, int timeout, const sigset_t* mask) {
  if (!inTask() || timeout == 0) return __real_epoll_pwait(ep, events, max, timeout, mask);
  Deadline d = Deadline::ofMs(timeout);
  for (;;) {
    int k = __real_epoll_pwait(ep, events, max, 0, mask);
    if (k != 0) return k;
    pollfd p{ep, POLLIN, 0};
    int got = waitReady(&p, 1, d, mask);
    if (got <= 0) return got;
  }
}

int __wrap_epoll_wait(int ep, struct epoll_event* events, int max, int timeout) {
  return __wrap_epoll_pwait(ep, events, max, timeout, nullptr);
}

ssize_t __wrap_recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* from, socklen_t* fromLen) {
  return socketCall(fd, flags, POLLIN, SO_RCVTIMEO,
                    [&](int f) { return __real_recvfrom(fd, buf, len, f, from, fromLen); });
}

ssize_t __wrap_recv(int fd, void* buf, size_t len, int flags) {
  return socketCall(fd, flags, POLLIN, SO_RCVTIMEO, [&](int f) { return __real_recv(fd, buf, len, f); });
}

ssize_t __wrap_recvmsg(int fd, struct msghdr* msg, int flags) {
  return socketCall(fd, flags, POLLIN, SO_RCVTIMEO, [&](int f) { return __real_recvmsg(fd, msg, f); });
}

int __wrap_accept4(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
  if (!inTask() || nonBlocking(fd)) return forTask(__real_accept4(fd, addr, len, flags));
  Deadline d = socketDeadline(fd, SO_RCVTIMEO);
  for (;;) {
    int c = withNonBlocking(fd, [&] { return __real_accept4(fd, addr, len, flags); });
    if (c >= 0 || !wouldBlock(errno)) return c >= 0 ? forTask(c) : c;
    int got = waitFd(fd, POLLIN, d);
    if (got < 0) return -1;
    if (got == 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

int __wrap_accept(int fd, struct sockaddr* addr, socklen_t* len) { return __wrap_accept4(fd, addr, len, 0); }

int __wrap_socket(int domain, int type, int protocol) { return forTask(__real_socket(domain, type, protocol)); }

int __wrap_connect(int fd, const struct sockaddr* addr, socklen_t len) {
  if (!sim::net::allowDestination(addr, len, "connect")) {
    errno = ENETUNREACH;
    return -1;
  }
  if (!inTask() || nonBlocking(fd)) return __real_connect(fd, addr, len);
  Deadline d = socketDeadline(fd, SO_SNDTIMEO);
  for (;;) {
    int r = withNonBlocking(fd, [&] { return __real_connect(fd, addr, len); });
    if (r == 0) return 0;
    int got;
    if (errno == EINPROGRESS) {
      // Under way: done when the socket turns writable, with its outcome in SO_ERROR.
      got = waitFd(fd, POLLOUT, d);
      if (got > 0) {
        int err = 0;
        socklen_t l = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
        if (err == 0) return 0;
        errno = err;
        return -1;
      }
    } else if (wouldBlock(errno)) {
      // A local listener's backlog is full: nothing to wait on but time, so look again shortly.
      got = waitReady(nullptr, 0, Deadline::after(std::min<int64_t>(d.leftNs(), 10000000)), nullptr);
      if (got == 0 && d.leftNs() > 0) continue;
    } else {
      return -1;
    }
    if (got < 0) return -1;
    errno = ETIMEDOUT;
    return -1;
  }
}

ssize_t __wrap_read(int fd, void* buf, size_t len) {
  if (!inTask() || len == 0) return __real_read(fd, buf, len);
  Kind kind = kindOf(fd);
  if (kind == Kind::File || nonBlocking(fd)) return __real_read(fd, buf, len);
  if (kind == Kind::Socket) return __wrap_recv(fd, buf, len, 0);
  if (waitDevice(fd, POLLIN, kind) < 0) return -1;
  return __real_read(fd, buf, len);
}

ssize_t __wrap_write(int fd, const void* buf, size_t len) {
  if (!inTask() || len == 0) return __real_write(fd, buf, len);
  Kind kind = kindOf(fd);
  if (kind == Kind::File || nonBlocking(fd)) return __real_write(fd, buf, len);
  if (kind == Kind::Socket) return sim::host::send(fd, buf, len, 0);
  // A pipe or terminal: waits until there is room; a write larger than the room left may still
  // wait in the host (with the CPU), as pipes give no measure of their room.
  if (waitDevice(fd, POLLOUT, kind) < 0) return -1;
  return __real_write(fd, buf, len);
}

char* __wrap_fgets(char* s, int n, FILE* f) {
  if (f != stdin) {
    if (kindOf(fileno(f)) == Kind::File) return __real_fgets(s, n, f);
    sim::BlockingSection bs;
    return __real_fgets(s, n, f);
  }
  if (!s || n <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  std::string line;
  if (n == 1 || !consoleTake(line, static_cast<size_t>(n - 1))) {
    if (n == 1) *s = '\0';
    return n == 1 ? s : nullptr;
  }
  std::memcpy(s, line.data(), line.size());
  s[line.size()] = '\0';
  return s;
}

int __wrap_nanosleep(const struct timespec* req, struct timespec* rem) {
  if (!inTask()) return __real_nanosleep(req, rem);
  if (!validTimespec(req)) {
    errno = EINVAL;
    return -1;
  }
  return sleepFor(int64_t(req->tv_sec) * kNsPerS + req->tv_nsec, rem);
}

int __wrap_clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
  if (!inTask()) return __real_clock_nanosleep(clock, flags, req, rem);
  if (!validTimespec(req)) return EINVAL;
  int64_t ns = int64_t(req->tv_sec) * kNsPerS + req->tv_nsec;
  if (flags & TIMER_ABSTIME) {
    timespec now;
    if (__wrap_clock_gettime(clock, &now) != 0) return errno;
    ns -= int64_t(now.tv_sec) * kNsPerS + now.tv_nsec;
    rem = nullptr;  // an absolute sleep leaves no remainder
  }
  return sleepFor(ns, rem) == 0 ? 0 : errno;
}

int __wrap_usleep(useconds_t us) {
  if (!inTask()) return __real_usleep(us);
  return sleepFor(int64_t(us) * 1000, nullptr);
}

unsigned __wrap_sleep(unsigned seconds) {
  if (!inTask()) return __real_sleep(seconds);
  timespec rem{};
  if (sleepFor(int64_t(seconds) * kNsPerS, &rem) == 0) return 0;
  return static_cast<unsigned>(rem.tv_sec + (rem.tv_nsec > 0 ? 1 : 0));
}

}  // extern "C"
