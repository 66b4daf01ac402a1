// The terminal view: the display lines and the lamps, written again whenever they change.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "lcdBlock.h"
#include "simPanel.h"

namespace sim::panel {
namespace {

// Polls the display and lamp models on one host thread and writes a text frame to the given
// descriptor when it differs from the last one. The first frame is always written, since it is
// compared with an empty string. startTerminalView() and stopTerminalView() share one View under
// its lock; the caller keeps ownership of the descriptor and must leave it open until
// stopTerminalView() has returned.
constexpr int kPollMs = 100;

struct View {
  std::mutex mu;
  std::thread thread;
  std::atomic<bool> stop{false};
  bool running = false;
};

View& view() {
  static View* v = new View;  // never destroyed: the thread may outlive static teardown
  return *v;
}

std::string frame() {
  const soc::LcdView v = soc::lcdBlockView();
  std::string lamps;
  for (const LampState& s : lampStates())
    if (s.mode != LampMode::Off) lamps += (lamps.empty() ? "" : ", ") + lampText(s);
  std::string out = "[panel] |" + v.row[0] + "\n[panel] |" + v.row[1] + "\n";
  if (v.cursorOn)
    out += "[panel] cursor " + std::to_string(v.cursorRow + 1) + " " + std::to_string(v.cursorColumn) + "\n";
  out += "[panel] lamps: " + (lamps.empty() ? std::string("none") : lamps) + "\n";
  return out;
}

void loop(int fd) {
  std::string last;
  while (!view().stop) {
    std::string now = frame();
    if (now != last) {
      last = now;
      size_t off = 0;
      while (off < now.size()) {
        ssize_t n = ::write(fd, now.data() + off, now.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // A failed write drops the rest of this frame; it is already stored in last, so output
        // resumes only with the next change.
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

}  // namespace

bool startTerminalView(int fd) {
  View& v = view();
  std::lock_guard<std::mutex> g(v.mu);
  if (v.running || fd < 0) return false;
  v.stop = false;
  v.running = true;
  v.thread = std::thread(loop, fd);
  return true;
}

void stopTerminalView() {
  View& v = view();
  std::lock_guard<std::mutex> g(v.mu);
  if (!v.running) return;
  v.stop = true;
  // Joining under the lock works because loop() never takes it; the wait is normally at most one
  // poll interval.
  v.thread.join();
  v.running = false;
}

}  // namespace sim::panel
