#include "tftpd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace testsupport {

std::string findProgram(const char* name, const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    std::string p = d + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

pid_t spawnServer(const std::vector<std::string>& args, int stdinFd, const std::string& output) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // children the server leaves behind come to us, to be waited for
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group: stopping it stops the children it forked
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& x : copy) argv.push_back(x.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void stopServer(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 100 && !ended; i++) {
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {  // a server deaf to SIGTERM
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  endGroup(pid);  // a child still serving a transfer
}

void endGroup(pid_t group) {
  for (int i = 0; i < 500; i++) {
    pid_t r = waitpid(-group, nullptr, WNOHANG);
    if (r < 0) return;  // none left
    if (r == 0) {       // one still runs: until it is waited for, the group id is still its own
      kill(-group, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

namespace {

// Every directory on the way is world-readable: the server drops to "nobody" after its chroot.
void makeDirs(const std::string& root, const std::string& rel) {
  size_t pos = 0;
  while ((pos = rel.find('/', pos)) != std::string::npos) {
    std::string dir = root + "/" + rel.substr(0, pos);
    mkdir(dir.c_str(), 0755);
    chmod(dir.c_str(), 0755);
    pos++;
  }
}

}  // namespace

TftpdServer::TftpdServer(const std::string& address) : address_(address) {
  std::string program = findProgram("in.tftpd");
  if (program.empty()) {
    error_ = "in.tftpd (tftpd-hpa) is not installed: run scripts/deps";
    return;
  }
  if (root().empty()) {
    error_ = "cannot make a folder for the server";
    return;
  }
  chmod(root().c_str(), 0755);

  // The server runs as under inetd: the bound socket is its standard input, so it never resolves
  // an address itself and listens nowhere but here.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    error_ = std::string("cannot bind ") + address_ + ": " + strerror(errno);
    if (s >= 0) close(s);
    return;
  }
  port_ = ntohs(a.sin_port);

  std::string user = geteuid() == 0 ? "nobody" : (getenv("USER") ? getenv("USER") : "nobody");
  pid_ = spawnServer({program, "--secure", "--user", user, "--timeout", "120", root()}, s);
  if (pid_ < 0) error_ = "cannot start " + program;
  close(s);
}

TftpdServer::~TftpdServer() { stopServer(pid_); }

void TftpdServer::put(const std::string& path, const std::vector<uint8_t>& bytes) {
  makeDirs(root(), path);
  std::string full = root() + "/" + path;
  std::ofstream f(full, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  chmod(full.c_str(), 0644);
}

void TftpdServer::put(const std::string& path, const std::string& text) {
  put(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace testsupport
