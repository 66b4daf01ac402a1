// Loopback addresses for tests that bind them. A TestNet holds a block 127.A.B.0/24 (A from 1: the
// factory and everyday addresses of 127.0.x.x stay out of it) for as long as it lives, by binding
// an abstract socket named after the block; the search starts at a block derived from the process
// id. The socket is inherited by the processes a test starts, so a block stays taken while a phone
// or server of its test still runs. Two test runs on one machine, and the phones and servers they
// start, never share an address.
#pragma once
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

class TestNet {
 public:
  TestNet() {
    constexpr unsigned kBlocks = 255 * 256;
    static std::atomic<unsigned> taken{0};  // blocks this process took before: the next one on
    unsigned first = (static_cast<unsigned>(getpid()) + taken++) % kBlocks;
    for (unsigned i = 0; i < kBlocks; i++) {
      unsigned k = (first + i) % kBlocks;
      std::string prefix = "127." + std::to_string(1 + k / 256) + "." + std::to_string(k % 256) + ".";
      std::string name = "deskphone test net " + prefix;
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + 1, name.data(), name.size());  // abstract: sun_path[0] stays 0
      int fd = socket(AF_UNIX, SOCK_DGRAM, 0);                 // no close-on-exec: children hold it
      if (fd < 0) break;
      auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
        fd_ = fd;
        prefix_ = prefix;
        return;
      }
      close(fd);
    }
    std::fprintf(stderr, "TestNet: no free loopback block\n");
    std::abort();
  }
  ~TestNet() { close(fd_); }
  TestNet(const TestNet&) = delete;
  TestNet& operator=(const TestNet&) = delete;

  // Host h (1-254) of the block: "127.A.B.h".
  std::string host(int h) const { return prefix_ + std::to_string(h); }

 private:
  int fd_ = -1;
  std::string prefix_;
};
