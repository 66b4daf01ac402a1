// Blocking host calls made from tasks: each gives the simulated CPU up while it waits, and a task
// deleted while it waits in one leaves at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simKernel.h"
#include "taskLib.h"

namespace {

// What the tasks did; written by tasks and read by the test thread, so guarded.
std::mutex stepsMu;
std::vector<std::string> steps;
void step(const std::string& s) {
  std::lock_guard<std::mutex> g(stepsMu);
  steps.push_back(s);
}
bool hasStep(const std::string& s) {
  std::lock_guard<std::mutex> g(stepsMu);
  for (const std::string& x : steps)
    if (x == s) return true;
  return false;
}

// Waits (bounded) until pred holds; the host may be slow, so the bound is generous.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; i++) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

void setNonBlocking(int fd, bool on) {
  int fl = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
}

// Fills a pipe or a stream socket until a write would block.
void fill(int fd) {
  setNonBlocking(fd, true);
  char buf[4096] = {};
  while (write(fd, buf, sizeof buf) > 0) {
  }
  while (write(fd, buf, 1) > 0) {
  }
  setNonBlocking(fd, false);
}

void drain(int fd) {
  setNonBlocking(fd, true);
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// A listening Unix socket in the abstract namespace (no file left behind).
sockaddr_un abstractAddress(const char* tag) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "sim-host-calls-%d-%s", getpid(), tag);
  return a;
}

struct Fds {
  int a[2] = {-1, -1};
  int ep = -1;
  std::vector<int> extra;
  sockaddr_un addr{};
  void closeAll() {
    for (int fd : {a[0], a[1], ep})
      if (fd >= 0) close(fd);
    for (int fd : extra) close(fd);
    a[0] = a[1] = ep = -1;
    extra.clear();
  }
};

// f.a[0] listens on a Unix socket of its own.
void listenOn(Fds& f, const char* tag, int backlog) {
  f.a[0] = socket(AF_UNIX, SOCK_STREAM, 0);
  f.addr = abstractAddress(tag);
  ASSERT_EQ(bind(f.a[0], reinterpret_cast<sockaddr*>(&f.addr), sizeof f.addr), 0);
  ASSERT_EQ(listen(f.a[0], backlog), 0);
}

struct BlockingCall {
  const char* name;
  std::function<void(Fds&)> setup;    // on the test thread
  std::function<long(Fds&)> call;     // in the task: blocks until released
  std::function<void(Fds&)> release;  // on the test thread; null: only a delete ends the call
};

constexpr unsigned kLongSleepS = 3600;

const std::vector<BlockingCall>& blockingCalls() {
  static const std::vector<BlockingCall> calls = {
      {"read of a pipe", [](Fds& f) { ASSERT_EQ(pipe(f.a), 0); },
       [](Fds& f) {
         char c;
         return long(read(f.a[0], &c, 1));
       },
       [](Fds& f) { ASSERT_EQ(write(f.a[1], "x", 1), 1); }},
      {"write to a full pipe",
       [](Fds& f) {
         ASSERT_EQ(pipe(f.a), 0);
         fill(f.a[1]);
       },
       [](Fds& f) { return long(write(f.a[1], "x", 1)); }, [](Fds& f) { drain(f.a[0]); }},
      {"write to a full socket",
       [](Fds& f) {
         ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, f.a), 0);
         fill(f.a[0]);
       },
       [](Fds& f) { return long(write(f.a[0], "x", 1)); }, [](Fds& f) { drain(f.a[1]); }},
      {"send to a full socket",
       [](Fds& f) {
         ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, f.a), 0);
         fill(f.a[0]);
       },
       [](Fds& f) { return long(send(f.a[0], "x", 1, 0)); }, [](Fds& f) { drain(f.a[1]); }},
      {"recvmsg", [](Fds& f) { ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, f.a), 0); },
       [](Fds& f) {
         char c;
         iovec iov{&c, 1};
         msghdr m{};
         m.msg_iov = &iov;
         m.msg_iovlen = 1;
         return long(recvmsg(f.a[0], &m, 0));
       },
       [](Fds& f) { ASSERT_EQ(send(f.a[1], "x", 1, 0), 1); }},
      {"recvfrom", [](Fds& f) { ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, f.a), 0); },
       [](Fds& f) {
         char c;
         return long(recvfrom(f.a[0], &c, 1, 0, nullptr, nullptr));
       },
       [](Fds& f) { ASSERT_EQ(send(f.a[1], "x", 1, 0), 1); }},
      {"recv", [](Fds& f) { ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, f.a), 0); },
       [](Fds& f) {
         char c;
         return long(recv(f.a[0], &c, 1, 0));
       },
       [](Fds& f) { ASSERT_EQ(send(f.a[1], "x", 1, 0), 1); }},
      {"accept",
       [](Fds& f) { listenOn(f, "accept", 4); },
       [](Fds& f) {
         int c = accept(f.a[0], nullptr, nullptr);
         if (c >= 0) close(c);
         return long(c >= 0 ? 1 : -1);
       },
       [](Fds& f) {
         f.a[1] = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(connect(f.a[1], reinterpret_cast<sockaddr*>(&f.addr), sizeof f.addr), 0);
       }},
      {"connect to a full backlog",
       [](Fds& f) {
         listenOn(f, "connect", 0);
         for (int i = 0; i < 64; i++) {
           int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
           f.extra.push_back(c);
           if (connect(c, reinterpret_cast<sockaddr*>(&f.addr), sizeof f.addr) != 0) break;
         }
         f.a[1] = socket(AF_UNIX, SOCK_STREAM, 0);
       },
       [](Fds& f) { return long(connect(f.a[1], reinterpret_cast<sockaddr*>(&f.addr), sizeof f.addr) == 0 ? 1 : -1); },
       [](Fds& f) {
         setNonBlocking(f.a[0], true);
         for (int c; (c = accept(f.a[0], nullptr, nullptr)) >= 0;) f.extra.push_back(c);
       }},
      {"select", [](Fds& f) { ASSERT_EQ(pipe(f.a), 0); },
       [](Fds& f) {
         fd_set r;
         FD_ZERO(&r);
         FD_SET(f.a[0], &r);
         return long(select(f.a[0] + 1, &r, nullptr, nullptr, nullptr) == 1 && FD_ISSET(f.a[0], &r));
       },
       [](Fds& f) { ASSERT_EQ(write(f.a[1], "x", 1), 1); }},
      {"poll", [](Fds& f) { ASSERT_EQ(pipe(f.a), 0); },
       [](Fds& f) {
         pollfd p{f.a[0], POLLIN, 0};
         return long(poll(&p, 1, -1) == 1 && (p.revents & POLLIN));
       },
       [](Fds& f) { ASSERT_EQ(write(f.a[1], "x", 1), 1); }},
      {"epoll_wait",
       [](Fds& f) {
         ASSERT_EQ(pipe(f.a), 0);
         f.ep = epoll_create1(0);
         epoll_event ev{};
         ev.events = EPOLLIN;
         ev.data.fd = f.a[0];
         ASSERT_EQ(epoll_ctl(f.ep, EPOLL_CTL_ADD, f.a[0], &ev), 0);
       },
       [](Fds& f) {
         epoll_event ev{};
         return long(epoll_wait(f.ep, &ev, 1, -1) == 1 && ev.data.fd == f.a[0]);
       },
       [](Fds& f) { ASSERT_EQ(write(f.a[1], "x", 1), 1); }},
      {"nanosleep", [](Fds&) {},
       [](Fds&) {
         timespec ts{kLongSleepS, 0};
         return long(nanosleep(&ts, nullptr));
       },
       nullptr},
      {"clock_nanosleep", [](Fds&) {},
       [](Fds&) {
         timespec ts{kLongSleepS, 0};
         return long(clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr));
       },
       nullptr},
      {"usleep", [](Fds&) {}, [](Fds&) { return long(usleep(4000000000u)); }, nullptr},
      {"sleep", [](Fds&) {}, [](Fds&) { return long(sleep(kLongSleepS)); }, nullptr},
  };
  return calls;
}

const BlockingCall* current;
Fds fds;
std::atomic<bool> leftCall{false};

// Marks, when the task's stack is unwound, that the task has left.
struct LeaveMark {
  ~LeaveMark() { leftCall = true; }
};

long blockedTask(long) {
  LeaveMark mark;
  step("calling");
  long r = current->call(fds);
  step("returned " + std::to_string(r));
  return 0;
}

long otherTask(long) {
  step("other ran");
  return 0;
}

class HostCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    steps.clear();
    leftCall = false;
    sim::kernelStart({.manualClock = true});
  }
  void TearDown() override {
    sim::kernelStop();
    fds.closeAll();
  }
};

TEST_F(HostCalls, ABlockedCallGivesTheCpuUp) {
  for (const BlockingCall& c : blockingCalls()) {
    SCOPED_TRACE(c.name);
    if (!c.release) continue;
    steps.clear();
    current = &c;
    c.setup(fds);
    int tid = taskSpawn("tBlocked", 10, 0, 4096, reinterpret_cast<FUNCPTR>(blockedTask));
    taskSpawn("tOther", 100, 0, 4096, reinterpret_cast<FUNCPTR>(otherTask));
    // The urgent task waits in the host; the other one runs meanwhile.
    EXPECT_TRUE(sim::runUntilIdle(3000));
    EXPECT_TRUE(hasStep("other ran"));
    EXPECT_FALSE(hasStep("returned 1"));
    c.release(fds);
    EXPECT_TRUE(eventually([] { return hasStep("returned 1"); }));
    sim::runUntilIdle(3000);
    taskDelete(tid);
    sim::runUntilIdle(3000);
    fds.closeAll();
  }
}

TEST_F(HostCalls, ATaskDeletedInABlockedCallLeavesAtOnce) {
  for (const BlockingCall& c : blockingCalls()) {
    SCOPED_TRACE(c.name);
    steps.clear();
    leftCall = false;
    current = &c;
    c.setup(fds);
    int tid = taskSpawn("tBlocked", 10, 0, 4096, reinterpret_cast<FUNCPTR>(blockedTask));
    EXPECT_TRUE(sim::runUntilIdle(3000));
    ASSERT_EQ(taskDelete(tid), OK);
    EXPECT_TRUE(eventually([] { return leftCall.load(); }));
    if (!leftCall && c.release) c.release(fds);  // lets a stuck task go before the kernel stops
    sim::runUntilIdle(3000);
    EXPECT_FALSE(hasStep("returned 1"));
    fds.closeAll();
  }
}

// A delete that lands after the task gave the CPU up but before its call began must not be lost.
std::atomic<bool> mayCall{false};
long deletedBeforeTheCall(long) {
  LeaveMark mark;
  sim::BlockingSection outside;  // the CPU is given up here, the call comes later
  while (!mayCall) std::this_thread::yield();
  char c;
  long r = read(fds.a[0], &c, 1);
  step("returned " + std::to_string(r));
  return 0;
}

TEST_F(HostCalls, ADeleteBeforeTheCallBeginsIsNotLost) {
  ASSERT_EQ(pipe(fds.a), 0);
  mayCall = false;
  int tid = taskSpawn("tLate", 10, 0, 4096, reinterpret_cast<FUNCPTR>(deletedBeforeTheCall));
  EXPECT_TRUE(sim::runUntilIdle(3000));
  ASSERT_EQ(taskDelete(tid), OK);
  mayCall = true;
  EXPECT_TRUE(eventually([] { return leftCall.load(); }));
  if (!leftCall) {
    ASSERT_EQ(write(fds.a[1], "x", 1), 1);
  }
  sim::runUntilIdle(3000);
  EXPECT_FALSE(hasStep("returned 1"));
}

}  // namespace

// Descriptors the system puts in an fd_set stay below FD_SETSIZE: with every lower one taken, a
// task's new socket is refused with EMFILE, while the simulator's own threads are not limited.
class FdSetRange : public HostCalls {
 protected:
  void SetUp() override {
    HostCalls::SetUp();
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < FD_SETSIZE + 64)
      GTEST_SKIP() << "the process may not open FD_SETSIZE descriptors";
    rlimit more = saved_;
    more.rlim_cur = FD_SETSIZE + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &more), 0);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof addr_;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr_), &len);
    for (;;) {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      fillers_.push_back(fd);
      if (fd >= FD_SETSIZE - 1) break;
    }
  }
  void TearDown() override {
    for (int fd : fillers_) close(fd);
    if (listener_ >= 0) close(listener_);
    setrlimit(RLIMIT_NOFILE, &saved_);
    HostCalls::TearDown();
  }
  rlimit saved_{};
  int listener_ = -1;
  sockaddr_in addr_{};
  std::vector<int> fillers_;
};

TEST_F(FdSetRange, ASocketAtFdSetSizeIsRefused) {
  sockaddr_in to = addr_;
  // From a task: refused with EMFILE.
  int fd = 0, err = 0;
  sim::runInTask([&] {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    err = errno;
  });
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(err, EMFILE);
  int c = socket(AF_INET, SOCK_STREAM, 0);  // a thread that is no task is not limited
  EXPECT_GE(c, FD_SETSIZE);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  fillers_.push_back(c);
  sim::runInTask([&] {
    fd = accept(listener_, nullptr, nullptr);
    err = errno;
  });
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(err, EMFILE);
  // With a descriptor free below the limit, the task gets it.
  close(fillers_.front());
  fillers_.erase(fillers_.begin());
  sim::runInTask([&] { fd = socket(AF_INET, SOCK_DGRAM, 0); });
  EXPECT_GE(fd, 0);
  EXPECT_LT(fd, FD_SETSIZE);
  if (fd >= 0) close(fd);
}
