#include "ppp_tun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "simNet.h"
#include "taskLib.h"

namespace sim::windnet {
namespace {

bool tapBackEnd() { return strcmp(sim::net::backendName(), "tap") == 0; }

int ifIoctl(unsigned long request, ifreq* r) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -errno;
  int err = ioctl(s, request, r) == 0 ? 0 : -errno;
  close(s);
  return err;
}

int setAddress(unsigned long request, uint32_t hostOrder) {
  ifreq r{};
  snprintf(r.ifr_name, IFNAMSIZ, "%s", kPppIfName);
  auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(hostOrder);
  return ifIoctl(request, &r);
}

int setFlags(bool up) {
  ifreq r{};
  snprintf(r.ifr_name, IFNAMSIZ, "%s", kPppIfName);
  int err = ifIoctl(SIOCGIFFLAGS, &r);
  if (err) return err;
  r.ifr_flags = static_cast<short>(up ? (r.ifr_flags | IFF_UP | IFF_POINTOPOINT) : (r.ifr_flags & ~IFF_UP));
  return ifIoctl(SIOCSIFFLAGS, &r);
}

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
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq r{};
    snprintf(r.ifr_name, IFNAMSIZ, "%s", kPppIfName);
    r.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (fd < 0 || ioctl(fd, TUNSETIFF, &r) != 0) {
      printf("[SIM] PPP: cannot make the interface %s: %s\n", kPppIfName, strerror(errno));
      if (fd >= 0) close(fd);
      return;
    }
    t.fd = fd;
    t.readerTid = taskSpawn("tPfwTun", 45, 0, 0x4000, reinterpret_cast<FUNCPTR>(tunReader), reinterpret_cast<long>(&t));
  }
  ifreq m{};
  snprintf(m.ifr_name, IFNAMSIZ, "%s", kPppIfName);
  m.ifr_mtu = mtu;
  int err = setAddress(SIOCSIFADDR, local);
  if (!err) err = setAddress(SIOCSIFDSTADDR, peer);
  if (!err) err = setAddress(SIOCSIFNETMASK, 0xFFFFFFFFu);
  if (!err) err = ifIoctl(SIOCSIFMTU, &m);
  if (!err) err = setFlags(true);
  if (err) printf("[SIM] PPP: cannot configure %s: %s\n", kPppIfName, strerror(-err));
  t.up = err == 0;
}

void tunDown(Tun& t) {
  t.up = false;
  if (t.fd >= 0) setFlags(false);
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
