// The panel's control socket: one host thread accepts, one host thread per connection reads
// command lines and answers them.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "lcdBlock.h"
#include "simPanel.h"

namespace sim::panel {
namespace {

// Bounds what a connection may pile up while its newline is still to come.
constexpr size_t kMaxLine = 4096;

// Owned by the server's list through a pointer, so its address holds while serve() uses it. The
// descriptor is closed only after the thread is joined; closed earlier, its number could be reused
// under a running recv().
struct Connection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Server {
  std::mutex mu;  // everything below
  bool running = false;
  std::string path;
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};
  std::thread acceptThread;
  std::list<std::unique_ptr<Connection>> connections;
  // Atomic because the accept loop and a waiting cmdWait() read it without the lock.
  std::atomic<bool> stopping{false};
};

Server& server() {
  static Server* s = new Server;  // never destroyed: its threads may outlive static teardown
  return *s;
}

std::mutex commandsMu;
std::map<std::string, CommandHandler>& commands() {
  static auto* m = new std::map<std::string, CommandHandler>;
  return *m;
}

// ---- Built-in commands -----------------------------------------------------------------------

void cmdDisplay(const std::string&, Reply& r) {
  const soc::LcdView v = soc::lcdBlockView();
  r.lines.push_back("1 " + v.row[0]);
  r.lines.push_back("2 " + v.row[1]);
  // The view counts rows from 0 and the protocol from 1, while columns stay from 0: row 0, column
  // 5 gives "cursor 1 5".
  r.lines.push_back("cursor " + std::to_string(v.cursorRow + 1) + " " + std::to_string(v.cursorColumn) +
                    (v.cursorOn ? " on" : " off"));
}

void cmdLamps(const std::string&, Reply& r) {
  for (const LampState& s : lampStates())
    if (s.mode != LampMode::Off) r.lines.push_back(lampText(s));
}

bool shows(const soc::LcdView& v, const std::string& text) {
  return v.row[0].find(text) != std::string::npos || v.row[1].find(text) != std::string::npos;
}

// Looks at the display before the clock, so "wait 0 Hello" still succeeds when the text already
// shows.
void cmdWait(const std::string& args, Reply& r) {
  const char* p = args.c_str();
  char* end = nullptr;
  // strtod() sets errno on a range error but does not clear it, so an old value would refuse a
  // good number.
  errno = 0;
  const double seconds = std::strtod(p, &end);
  // Written so that a NaN, which fails every comparison, is refused too.
  const bool inRange = std::isfinite(seconds) && seconds >= 0 && seconds <= 3600;
  // For "2.5 Hello" end stops at the blank and the text is "Hello". A missing number, another
  // separator or an empty text is refused; further blanks belong to the text.
  if (end == p || errno != 0 || !inRange || *end != ' ' || end[1] == '\0') {
    r.error = "usage: wait <seconds> <text>";
    return;
  }
  const std::string text(end + 1);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  // Woken by the display's change counter: each change is looked at as soon as it is made.
  for (;;) {
    const soc::LcdView v = soc::lcdBlockView();
    if (shows(v, text)) return;
    // A stopping server ends the wait early, with the same "timeout" answer, so that stop() can
    // join this thread.
    if (std::chrono::steady_clock::now() >= until || server().stopping) break;
    soc::lcdBlockWaitChange(v.version, until, &server().stopping);
  }
  r.error = "timeout";
}

struct BuiltIn {
  const char* name;
  void (*fn)(const std::string&, Reply&);
};
constexpr BuiltIn kBuiltIns[] = {{"display", cmdDisplay}, {"lamps", cmdLamps}, {"wait", cmdWait}};

const BuiltIn* builtIn(const std::string& name) {
  for (const BuiltIn& b : kBuiltIns)
    if (name == b.name) return &b;
  return nullptr;
}

// ---- Connections -------------------------------------------------------------------------------

bool writeAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    // Without MSG_NOSIGNAL a client that has gone would raise SIGPIPE, which by default ends the
    // process. A short send goes on from off.
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string format(const Reply& r) {
  std::string out;
  for (const std::string& l : r.lines) out += l + "\n";
  out += r.error.empty() ? "ok\n" : "error " + r.error + "\n";
  return out;
}

// Runs until the client closes, an answer cannot be written or stop() shuts the socket down. It
// leaves the descriptor open for whoever joins the thread.
void serve(Connection* c) {
  std::string pending;
  char buf[512];
  for (;;) {
    ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    bool ok = true;
    // One read may hold several commands or a part of one: "display\nlam" runs display and keeps
    // "lam" for the next read.
    while (ok && (nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      ok = writeAll(c->fd, format(execute(line)));
    }
    if (!ok) break;
    if (pending.size() > kMaxLine) {
      writeAll(c->fd, "error line too long\n");
      break;
    }
  }
  // Must stay the last act: from here on reap() may join the thread and free the connection.
  c->done = true;
}

// Joins the threads of connections that have ended; the caller holds the server lock.
void reap(Server& s) {
  for (auto it = s.connections.begin(); it != s.connections.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = s.connections.erase(it);
    } else {
      ++it;
    }
  }
}

void acceptLoop() {
  Server& s = server();
  for (;;) {
    pollfd fds[2] = {{s.listenFd, POLLIN, 0}, {s.wakePipe[0], POLLIN, 0}};
    // The timeout lets ended connections be reaped within about a second even when no new client
    // comes.
    int n = ::poll(fds, 2, 1000);
    if (s.stopping) return;
    if (n < 0 && errno != EINTR) return;
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return;  // stop() may have shut the connections down meanwhile
    reap(s);
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ended connections were reaped above, so they do not count against the limit.
    if (s.connections.size() >= static_cast<size_t>(kMaxClients)) {
      // Bounded threads and descriptors: the process's descriptors must stay few (the firmware puts
      // its own in fd_sets).
      writeAll(fd, "error too many clients\n");
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    Connection* raw = c.get();
    c->thread = std::thread(serve, raw);
    s.connections.push_back(std::move(c));
  }
}

}  // namespace

Reply execute(const std::string& lineIn) {
  std::string line = lineIn;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  Reply r;
  const size_t sp = line.find(' ');
  const std::string name = line.substr(0, sp);
  const std::string args = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (name.empty()) {
    r.error = "empty command";
    return r;
  }
  if (const BuiltIn* b = builtIn(name)) {
    b->fn(args, r);
    return r;
  }
  // The handler is copied and called without the lock, so a slow one holds up no other connection
  // and it may itself add or remove commands.
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> g(commandsMu);
    auto it = commands().find(name);
    if (it != commands().end()) handler = it->second;
  }
  if (!handler) {
    r.error = "unknown command " + name;
    return r;
  }
  handler(args, r);
  return r;
}

bool addCommand(const std::string& name, CommandHandler handler) {
  // execute() cuts the name at the first blank, so a name containing one could never be reached.
  if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos || builtIn(name) || !handler) return false;
  std::lock_guard<std::mutex> g(commandsMu);
  commands()[name] = std::move(handler);
  return true;
}

// A copy already taken by execute() may still run after this returns, so what the handler refers
// to has to outlive that call.
void removeCommand(const std::string& name) {
  std::lock_guard<std::mutex> g(commandsMu);
  commands().erase(name);
}

bool start(const std::string& path, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.running) return fail("the panel already runs");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, hence >= and not >.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("bad socket path " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  // bind() fails on an existing file, so an old socket is removed first. lstat() judges a symbolic
  // link itself, so a link to a socket is refused like any other file.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is no socket");
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    // The reason is taken before close(), which may change errno.
    std::string why = std::string("bind ") + path + ": " + std::strerror(errno);
    ::close(fd);
    return fail(why);
  }
  if (::pipe2(s.wakePipe, O_CLOEXEC) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  s.listenFd = fd;
  s.path = path;
  // Still true after an earlier stop(), so it has to be cleared before the accept thread starts,
  // or that thread would return at once.
  s.stopping = false;
  s.running = true;
  s.acceptThread = std::thread(acceptLoop);
  return true;
}

// Waits for every connection's thread, so a handler that does not return holds it up, and a
// handler must not call it: its thread would join itself.
void stop() {
  Server& s = server();
  std::unique_lock<std::mutex> g(s.mu);
  if (!s.running) return;
  s.stopping = true;
  soc::lcdBlockWakeWaiters();
  char b = 1;
  (void)!::write(s.wakePipe[1], &b, 1);
  // Shutting down makes a blocked recv() return while the descriptor stays valid for its thread.
  for (auto& c : s.connections) ::shutdown(c->fd, SHUT_RDWR);
  // The accept loop takes this lock, so joining it with the lock held could wait for ever. Once it
  // has ended, no connection is added or reaped.
  g.unlock();
  s.acceptThread.join();
  g.lock();
  for (auto& c : s.connections) {
    c->thread.join();
    ::close(c->fd);
  }
  s.connections.clear();
  ::close(s.listenFd);
  ::close(s.wakePipe[0]);
  ::close(s.wakePipe[1]);
  s.listenFd = s.wakePipe[0] = s.wakePipe[1] = -1;
  ::unlink(s.path.c_str());
  s.path.clear();
  // Stays true until all is closed, so a start() that gets the lock during the join is refused.
  s.running = false;
}

bool running() {
  Server& s = server();
  std::lock_guard<std::mutex> g(s.mu);
  return s.running;
}

}  // namespace sim::panel
