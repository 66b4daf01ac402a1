#include "ppp_tun.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_if.h"
#include "simNet.h"
#include "taskLib.h"

namespace sim::windnet {
namespace {

bool tapBackEnd() { return strcmp(sim::net::backendName(), "tap") == 0; }

// The reader: what the host's stack sends over the link goes to the framework.
long tunReader(long tunAddress) {
  auto* t = reinterpret_cast<Tun*>(tunAddress);
  uint8_t packet[2048];
  for (;;) {
    int fd = t->fd;
    if (fd < 0) return 0;
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    timeval wait{0, 200000};
    if (select(fd + 1, &in, nullptr, nullptr, &wait) <= 0) continue;
    ssize_t n = read(fd, packet, sizeof packet);
    if (n <= 0) continue;
    if (t->up && t->onPacket) t->onPacket(packet, static_cast<size_t>(n));
    else t->dropped++;
  }
}

}  // namespace

void tunUp(Tun& t, uint32_t local, uint32_t peer, int mtu) {
  if (!tapBackEnd()) return;
  if (t.fd < 0) {
    int fd = hostTunOpen(kPppIfName, nullptr);
    if (fd < 0) {
      printf("[SIM] PPP: cannot make the interface %s: %s\n", kPppIfName, strerror(-fd));
      return;
    }
    t.fd = fd;
    t.readerTid = taskSpawn("tPfwTun", 45, 0, 0x4000, reinterpret_cast<FUNCPTR>(tunReader), reinterpret_cast<long>(&t));
  }
  int err = hostIfPointToPoint(kPppIfName, local, peer, mtu);
  if (err) printf("[SIM] PPP: cannot configure %s: %s\n", kPppIfName, strerror(-err));
  t.up = err == 0;
}

void tunDown(Tun& t) {
  t.up = false;
  if (t.fd >= 0) hostIfUpSet(kPppIfName, false);
}

void tunWrite(Tun& t, const uint8_t* packet, size_t length) {
  if (t.fd < 0 || !t.up || write(t.fd, packet, length) < 0) t.dropped++;
}

void tunClose(Tun& t) {
  t.up = false;
  if (t.readerTid > 0) taskDelete(t.readerTid);
  t.readerTid = 0;
  if (t.fd >= 0) close(t.fd);
  t.fd = -1;
}

}  // namespace sim::windnet
