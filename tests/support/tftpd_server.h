// A real TFTP server for tests: Debian's tftpd-hpa, started on a loopback address and a port of
// the test's own and serving the files of a directory of its own; stopped (with every child it
// forked) when the object goes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace testsupport {

class TftpdServer {
 public:
  // Binds `address` with a free port and starts the server on it. ok() tells whether it runs.
  explicit TftpdServer(const std::string& address = "127.0.0.1");
  ~TftpdServer();
  TftpdServer(const TftpdServer&) = delete;
  TftpdServer& operator=(const TftpdServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  const std::string& root() const { return dir_.path(); }

  // A file the server offers, at a path under its root ("a/b/c.img"); directories are made.
  void put(const std::string& path, const std::vector<uint8_t>& bytes);
  void put(const std::string& path, const std::string& text);

 private:
  TempDir dir_{"tftpd_root"};
  std::string address_;
  int port_ = 0;
  std::string error_;
  pid_t pid_ = -1;
};

// The path of a Debian program, or empty when it is not installed.
std::string findProgram(const char* name, const std::vector<std::string>& dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
// Starts a server in a process group of its own, its output (both streams) written to `output`
// and `stdinFd` (or /dev/null when negative) as its input; its pid, or -1.
pid_t spawnServer(const std::vector<std::string>& args, int stdinFd, const std::string& output = "/dev/null");
// Stops the server (SIGTERM, SIGKILL when it has not ended within a few seconds) and every child it
// forked, and waits for them.
void stopServer(pid_t pid);
// Ends and waits for what is left of process group `group` once its leader has been waited for:
// the members that became this process's children when the leader ended (the processes that
// start servers and phones take their orphans).
void endGroup(pid_t group);

}  // namespace testsupport
