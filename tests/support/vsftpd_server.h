// A real FTP server for tests: Debian's vsftpd on 127.0.0.1 and a port of the test's own, with
// anonymous downloads and uploads in a directory of its own; stopped with its children when the
// object goes.
#pragma once
#include <sys/types.h>

#include <string>

#include "temp_dir.h"

namespace testsupport {

class VsftpdServer {
 public:
  VsftpdServer();
  ~VsftpdServer();
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  bool ok() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& root() const { return root_; }  // the anonymous user's directory

 private:
  TempDir dir_{"vsftpd"};
  std::string root_, error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
