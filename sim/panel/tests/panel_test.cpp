// The panel's control socket and terminal view, on the LCD block and GPIO models driven directly.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lcdBlock.h"
#include "simKernel.h"
#include "simPanel.h"
#include "socBus.h"
#include "temp_dir.h"
#include "tnetv1050.h"

namespace {

using Lines = std::vector<std::string>;

// Drives the LCD and GPIO models directly and checks what the panel reports through a real socket
// or a pipe. The fixture brings up a manually clocked kernel, the chip, the display and then the
// panel, and takes them down in reverse. Client sends one command and collects its answer;
// lcdText() and the GPIO calls set up what that answer should show. The lines listed here are
// those the board's lamps are wired to.
constexpr int kLampLines[] = {2, 3, 4, 5, 6, 7, 32, 33, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};

void lcdCommand(uint8_t c) { busWrite32(sim::soc::kLcdBase + sim::soc::kLcdInstReg, c); }
void lcdData(uint8_t c) { busWrite32(sim::soc::kLcdBase + sim::soc::kLcdDataReg, c); }
// The address goes into a command byte with the top bit set: 0x40, the start of the second row, is
// sent as 0xC0.
void lcdText(int address, const char* text) {
  lcdCommand(static_cast<uint8_t>(0x80 | address));
  for (const char* p = text; *p; p++) lcdData(static_cast<uint8_t>(*p));
}

class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // An answer that never comes fails the test instead of hanging it.
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends one line and reads the answer up to its "ok" or "error ..." line.
  Lines ask(const std::string& line) {
    std::string out = line + "\n";
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return {"<send>"};
    return readAnswer();
  }
  // Reads lines up to an "ok" or "error ..." line; what came before the end of the stream.
  Lines readAnswer() {
    Lines answer;
    for (;;) {
      size_t nl;
      while ((nl = buf_.find('\n')) == std::string::npos) {
        char b[256];
        ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n <= 0) return answer;
        buf_.append(b, static_cast<size_t>(n));
      }
      answer.push_back(buf_.substr(0, nl));
      buf_.erase(0, nl + 1);
      if (answer.back() == "ok" || answer.back().rfind("error", 0) == 0) return answer;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = dir_ + "/panel.sock";
    sim::kernelStart({.manualClock = true, .clockRate = 500});
    sim::soc::chipReset();
    for (int line : kLampLines) {
      tnetv1050_gpio_init(line);
      tnetv1050_gpio_dir(line, TNETV1050_GPIO_OUTPUT);
      tnetv1050_gpio_out(line, 1);
    }
    ASSERT_TRUE(sim::soc::lcdBlockStart(0));
    for (uint8_t c : {0x38, 0x01, 0x06, 0x0C}) lcdCommand(c);
    std::string err;
    ASSERT_TRUE(sim::panel::start(path_, &err)) << err;
  }
  void TearDown() override {
    sim::panel::stop();
    EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the socket file stays behind";
    sim::soc::lcdBlockStop();
    sim::kernelStop();
  }
  TempDir tmp_{"panel_test"};
  std::string dir_, path_;
};

TEST_F(Panel, Display) {
  struct Case {
    const char* what;
    int type;
    void (*draw)();
    Lines answer;
  };
  const Case cases[] = {
      {"single-byte display with the cursor", 0,
       [] {
         lcdText(0x00, "HELLO   ");
         // Five characters from the start of the second row leave the cursor at row 2, column 5.
         // The blanks after HELLO do not appear in the answer.
         lcdText(0x40, "WORLD");
         lcdCommand(0x0E);
       },
       {"1 HELLO", "2 WORLD", "cursor 2 5 on", "ok"}},
      {"empty display", 0, [] {}, {"1 ", "2 ", "cursor 1 0 off", "ok"}},
      {"Korean display: codes decoded", 1,
       [] {
         const uint8_t bytes[] = {0x00, 0x04, 0xA0, 0xAC, 0x0D};  // 가, a blank cell, A
         lcdCommand(9);
         for (uint8_t b : bytes) lcdData(b);
       },
       {"1 가 A", "2 ", "cursor 1 5 off", "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sim::soc::lcdBlockStart(c.type));
    if (c.type == 0)
      for (uint8_t b : {0x38, 0x01, 0x06, 0x0C}) lcdCommand(b);
    c.draw();
    Client cl(path_);
    ASSERT_TRUE(cl.connected());
    EXPECT_EQ(cl.ask("display"), c.answer);
  }
}

TEST_F(Panel, LampsAsTheLinesShowThem) {
  tnetv1050_gpio_out(3, 0);  // lamp 0, colour 1
  tnetv1050_gpio_out(44, 0);  // lamp 5, colour 2
  tnetv1050_gpio_out(48, 0);  // lamp 38, but the line is an input: pulled high, dark
  tnetv1050_gpio_dir(48, TNETV1050_GPIO_INPUT);
  // Lamp 1 flickers every 250 ticks (500 ms); the ring lamp follows an uneven cadence.
  const int ringSteps[] = {100, 100, 100, 100, 100, 1000};
  int ringStep = 0, ringNext = 0, ringLevel = 1;
  for (int t = 0; t <= 3000; t++) {
    if (t % 250 == 0) tnetv1050_gpio_out(5, (t / 250) % 2);
    if (t == ringNext) {
      ringLevel = 1 - ringLevel;
      tnetv1050_gpio_out(32, ringLevel);
      ringNext += ringSteps[ringStep];
      ringStep = (ringStep + 1) % 6;
    }
    // No tick follows the last pass, so both lamps are read at the very moment of their latest
    // change, at tick 3000, which left them lit.
    if (t < 3000) sim::tickAdvance(1);
  }
  Client cl(path_);
  ASSERT_TRUE(cl.connected());
  EXPECT_EQ(cl.ask("lamps"), (Lines{"0 on 1", "1 flicker 500 1", "5 on 2", "94 ring 1", "ok"}));
  // Once the pattern stops for longer than any of its steps, the lamp reads steady.
  sim::tickAdvance(1100);
  // The 1100 ticks are 2200 ms, more than the ring's longest gap of 2000 ms plus its tolerance of
  // 20 ms. Both patterns therefore count as stopped, and the lamps read as steadily lit.
  EXPECT_EQ(cl.ask("lamps"), (Lines{"0 on 1", "1 on 1", "5 on 2", "94 on 1", "ok"}));
}

// A change out of step with what the lamp did before reads steady at once: a lamp switched on
// or off is not taken for a rhythm until its steps repeat.
TEST_F(Panel, ALampSwitchedOutOfStepReadsSteadyAtOnce) {
  struct Change {
    int tick;
    int level;  // of lamp 1's first line: 0 lit
  };
  auto flickerUntil = [](int last) {
    std::vector<Change> c;
    for (int t = 0; t <= last; t += 250) c.push_back({t, (t / 250) % 2});
    return c;
  };
  auto with = [](std::vector<Change> c, std::initializer_list<Change> more) {
    c.insert(c.end(), more);
    return c;
  };
  struct Case {
    const char* what;
    std::vector<Change> changes;
    int readAt;
    Lines answer;
  } const cases[] = {
      {"switched on", {{10, 0}}, 11, {"1 on 1", "ok"}},
      {"on, off and on again by hand", {{0, 0}, {500, 1}, {750, 0}}, 751, {"1 on 1", "ok"}},
      {"a flicker switched on between its steps", with(flickerUntil(1750), {{1850, 0}}), 1851, {"1 on 1", "ok"}},
      {"a flicker switched off between its steps", with(flickerUntil(2000), {{2100, 1}}), 2101, {"ok"}},
      {"a flicker between its steps", flickerUntil(2000), 2100, {"1 flicker 500 1", "ok"}},
      // A new rhythm shows once its steps have repeated.
      {"a flicker's third change", flickerUntil(500), 501, {"1 on 1", "ok"}},
      {"a flicker's fourth change", flickerUntil(750), 751, {"1 flicker 500 1", "ok"}},
  };
  int tick = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case far enough after the last that nothing of it is remembered.
    sim::tickAdvance(10000);
    tick = 0;
    for (const Change& ch : c.changes) {
      sim::tickAdvance(ch.tick - tick);
      tick = ch.tick;
      tnetv1050_gpio_out(5, ch.level);
    }
    sim::tickAdvance(c.readAt - tick);
    Client cl(path_);
    ASSERT_TRUE(cl.connected());
    EXPECT_EQ(cl.ask("lamps"), c.answer);
    tnetv1050_gpio_out(5, 1);
  }
}

TEST_F(Panel, WaitForText) {
  lcdText(0x00, "BOOTING");
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lcdText(0x40, "READY NOW");
  });
  Client cl(path_);
  ASSERT_TRUE(cl.connected());
  EXPECT_EQ(cl.ask("wait 0 BOOTING"), Lines{"ok"});
  EXPECT_EQ(cl.ask("wait 5 READY NOW"), Lines{"ok"});
  later.join();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cl.ask("wait 0.2 NOT THERE"), Lines{"error timeout"});
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  // Anything but a finite time from 0 to 3600 s is refused at once.
  for (const char* line : {"wait soon ABSENT", "wait 1", "wait nan ABSENT", "wait NAN ABSENT", "wait -nan ABSENT",
                           "wait inf ABSENT", "wait infinity ABSENT", "wait -1 ABSENT", "wait 3600.5 ABSENT",
                           "wait 1e400 ABSENT", "wait 1e-400 ABSENT"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cl.ask(line), Lines{"error usage: wait <seconds> <text>"});
  }
}

TEST_F(Panel, AWaitingConnectionDoesNotHoldUpOthers) {
  Client waiting(path_), other(path_);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(other.connected());
  std::thread t([&] { EXPECT_EQ(waiting.ask("wait 1 LATER"), Lines{"ok"}); });
  lcdText(0x00, "NOW");
  EXPECT_EQ(other.ask("display").front(), "1 NOW");
  // LATER is written only after the other client has its answer. If a pending wait blocked other
  // connections, it would run into its one-second timeout and the thread's check would fail.
  lcdText(0x40, "LATER");
  t.join();
}

// Waiters sleep on the display's change counter: a change, the deadline or a cancel wakes them.
TEST_F(Panel, DisplayChangesWakeWaiters) {
  using Clock = std::chrono::steady_clock;
  const uint64_t seen = sim::soc::lcdBlockVersion();
  EXPECT_EQ(sim::soc::lcdBlockWaitChange(seen - 1, Clock::now() + std::chrono::hours(1)), seen) << "already changed";
  EXPECT_EQ(sim::soc::lcdBlockWaitChange(seen, Clock::now() + std::chrono::milliseconds(20)), seen) << "deadline";
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lcdText(0x00, "X");
  });
  EXPECT_NE(sim::soc::lcdBlockWaitChange(seen, Clock::now() + std::chrono::seconds(60)), seen) << "a change";
  writer.join();
  std::atomic<bool> cancel{false};
  const uint64_t now = sim::soc::lcdBlockVersion();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
    sim::soc::lcdBlockWakeWaiters();
  });
  EXPECT_EQ(sim::soc::lcdBlockWaitChange(now, Clock::now() + std::chrono::seconds(60), &cancel), now) << "cancelled";
  canceller.join();
}

TEST_F(Panel, StoppingEndsAWaitAtOnce) {
  Client waiting(path_);
  ASSERT_TRUE(waiting.connected());
  Lines answer{"<none>"};
  std::thread t([&] { answer = waiting.ask("wait 3600 NEVER"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // mostly inside the wait by now
  // Stopping wakes the wait instead of waiting out the hour, and closes the connection (the
  // wait's answer may get out before the close).
  sim::panel::stop();
  t.join();
  EXPECT_TRUE(answer == Lines{} || answer == Lines{"error timeout"}) << answer.size();
  std::string err;
  ASSERT_TRUE(sim::panel::start(path_, &err)) << err;
}

TEST_F(Panel, CommandsAndErrors) {
  std::string seen;
  // The handler captures a local by reference and the command map outlives the fixture, so the
  // command is removed before the test ends.
  ASSERT_TRUE(sim::panel::addCommand("press", [&](const std::string& args, sim::panel::Reply& r) {
    seen = args;
    if (args.empty()) r.error = "which key?";
  }));
  EXPECT_FALSE(sim::panel::addCommand("display", [](const std::string&, sim::panel::Reply&) {}));
  EXPECT_FALSE(sim::panel::addCommand("two words", [](const std::string&, sim::panel::Reply&) {}));
  Client cl(path_);
  ASSERT_TRUE(cl.connected());
  EXPECT_EQ(cl.ask("press 5 100"), Lines{"ok"});
  EXPECT_EQ(seen, "5 100");
  EXPECT_EQ(cl.ask("press"), Lines{"error which key?"});
  EXPECT_EQ(cl.ask("frobnicate now"), Lines{"error unknown command frobnicate"});
  EXPECT_EQ(cl.ask(""), Lines{"error empty command"});
  EXPECT_EQ(cl.ask("display\r").back(), "ok");
  sim::panel::removeCommand("press");
  EXPECT_EQ(cl.ask("press 5"), Lines{"error unknown command press"});
}

TEST_F(Panel, ConnectionsBeyondTheCapAreRefusedWithAnErrorLine) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < sim::panel::kMaxClients; i++) {
    held.push_back(std::make_unique<Client>(path_));
    ASSERT_TRUE(held.back()->connected());
    ASSERT_EQ(held.back()->ask("lamps"), Lines{"ok"}) << i;
  }
  {
    Client refused(path_);
    ASSERT_TRUE(refused.connected());
    EXPECT_EQ(refused.readAnswer(), Lines{"error too many clients"});
    EXPECT_EQ(refused.readAnswer(), Lines{}) << "and closed";
  }
  EXPECT_EQ(held.front()->ask("lamps"), Lines{"ok"}) << "the ones served go on";
  // A place that frees up is given to the next connection (once the panel has seen the close).
  held.pop_back();
  Lines answer;
  for (int tries = 0; tries < 200 && answer != Lines{"ok"}; tries++) {
    Client next(path_);
    answer = next.ask("lamps");
    if (answer != Lines{"ok"}) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answer, Lines{"ok"});
}

TEST_F(Panel, OneAtATimeAndRestartable) {
  std::string err;
  EXPECT_FALSE(sim::panel::start(path_, &err));
  sim::panel::stop();
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
  ASSERT_TRUE(sim::panel::start(path_, &err)) << err;
  Client cl(path_);
  EXPECT_EQ(cl.ask("lamps"), Lines{"ok"});
}

TEST_F(Panel, TerminalViewRedrawsOnChange) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  lcdText(0x00, "FIRST");
  ASSERT_TRUE(sim::panel::startTerminalView(p[1]));
  // Gathers output until the wanted text appears, giving up after 30 polls of 100 ms, about 3 s.
  // The lamps line is the last of a frame, so waiting for text in it also brings in the display
  // rows above.
  auto readFrame = [&](const std::string& want) {
    std::string got;
    for (int i = 0; i < 30 && got.find(want) == std::string::npos; i++) {
      pollfd pf{p[0], POLLIN, 0};
      if (::poll(&pf, 1, 100) != 1) continue;
      char b[512];
      ssize_t n = ::read(p[0], b, sizeof b);
      if (n > 0) got.append(b, static_cast<size_t>(n));
    }
    return got;
  };
  EXPECT_NE(readFrame("lamps: none").find("[panel] |FIRST\n"), std::string::npos);
  lcdText(0x40, "SECOND");
  tnetv1050_gpio_out(3, 0);
  std::string next = readFrame("0 on 1");
  // The view is stopped before the pipe is closed, so its thread cannot write to a closed
  // descriptor.
  sim::panel::stopTerminalView();
  EXPECT_NE(next.find("[panel] |SECOND"), std::string::npos);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
