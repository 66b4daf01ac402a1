/*
 * Runs vsftpd for the lifetime of one object: the constructor picks a loopback port, writes a
 * configuration into the temporary folder, spawns the program and polls until it accepts
 * connections. Each failure is left in error_, which makes ok() false, so a test checks that
 * before using port() or root().
 */
#include "vsftpd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tftpd_server.h"

extern char** environ;

namespace testsupport {

namespace {

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back; 0 means that
// failed. The socket is closed so that vsftpd can bind the port itself.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool accepting(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

VsftpdServer::VsftpdServer() {
  std::string program = findProgram("vsftpd");
  if (program.empty()) {
    error_ = "vsftpd is not installed: run scripts/deps";
    return;
  }
  if (dir_.path().empty()) {
    error_ = "cannot make a folder for the server";
    return;
  }
  root_ = dir_.file("root");
  mkdir(root_.c_str(), 0777);
  // mkdir's mode is cut by the umask (0777 under 022 gives 0755); chmod is not.
  chmod(root_.c_str(), 0777);
  port_ = freePort();
  std::string conf = dir_.file("vsftpd.conf");
  std::ofstream c(conf);
  c << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port_
    << "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" << root_
    << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\nlocal_enable=NO\n"
       "pasv_enable=YES\npasv_address=127.0.0.1\nport_enable=NO\nseccomp_sandbox=NO\nsecure_chroot_dir="
    << dir_.path() << "\nxferlog_enable=NO\nvsftpd_log_file=" << dir_.file("vsftpd.log") << "\n";
  // Flushes the settings to disk before vsftpd reads them.
  c.close();

  pid_ = spawnServer({program, conf}, -1);
  if (pid_ < 0) error_ = "cannot start " + program;
  // Up to 200 tries 10 ms apart, so about 2 s.
  for (int i = 0; pid_ > 0 && i < 200 && !accepting(port_); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (pid_ > 0 && !accepting(port_)) error_ = "vsftpd did not start listening on port " + std::to_string(port_);
}

// The body runs before dir_ is destroyed, so the server is stopped while its folder still exists.
VsftpdServer::~VsftpdServer() { stopServer(pid_); }

}  // namespace testsupport
