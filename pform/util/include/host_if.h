// The host's network interfaces, for the simulated target's devices and the tools beside the phone
// (never the system itself): a TUN device and a point-to-point interface's addresses, MTU and
// flags, set by ioctl in the caller's network namespace. Each answers 0 (or a descriptor) or
// -errno.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

inline int hostIfIoctl(unsigned long request, ifreq* r) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -errno;
  int err = ioctl(s, request, r) == 0 ? 0 : -errno;
  close(s);
  return err;
}

inline ifreq hostIfRequest(const char* name) {
  ifreq r{};
  snprintf(r.ifr_name, IFNAMSIZ, "%s", name);
  return r;
}

// SIOCSIFADDR, SIOCSIFDSTADDR or SIOCSIFNETMASK with a host-order address.
inline int hostIfAddressSet(const char* name, unsigned long request, uint32_t address) {
  ifreq r = hostIfRequest(name);
  auto* in = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(address);
  return hostIfIoctl(request, &r);
}

inline int hostIfUpSet(const char* name, bool up) {
  ifreq r = hostIfRequest(name);
  int err = hostIfIoctl(SIOCGIFFLAGS, &r);
  if (err) return err;
  r.ifr_flags = static_cast<short>(up ? (r.ifr_flags | IFF_UP | IFF_POINTOPOINT) : (r.ifr_flags & ~IFF_UP));
  return hostIfIoctl(SIOCSIFFLAGS, &r);
}

// A point-to-point link's end: its address, the peer's, a /32 mask, the MTU, and up.
inline int hostIfPointToPoint(const char* name, uint32_t local, uint32_t peer, int mtu) {
  int err = hostIfAddressSet(name, SIOCSIFADDR, local);
  if (!err) err = hostIfAddressSet(name, SIOCSIFDSTADDR, peer);
  if (!err) err = hostIfAddressSet(name, SIOCSIFNETMASK, 0xFFFFFFFFu);
  ifreq m = hostIfRequest(name);
  m.ifr_mtu = mtu;
  if (!err) err = hostIfIoctl(SIOCSIFMTU, &m);
  if (!err) err = hostIfUpSet(name, true);
  return err;
}

// A TUN device (IP packets, no header) by name or pattern ("ppp%d"); *name gets the name the kernel
// gave. The descriptor is non-blocking.
inline int hostTunOpen(const char* pattern, std::string* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -errno;
  ifreq r = hostIfRequest(pattern);
  r.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (ioctl(fd, TUNSETIFF, &r) != 0) {
    int err = -errno;
    close(fd);
    return err;
  }
  if (name) *name = r.ifr_name;
  return fd;
}
