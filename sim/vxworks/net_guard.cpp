// The `loop` network's loopback-only rule, and the send calls that enforce it (linked with
// --wrap). A refused call fails before the host sees it, so nothing leaves the machine. The sends
// themselves are CPU-aware like the other blocking calls (host_calls.cpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_io.h"
#include "net_internal.h"
#include "simKernel.h"

namespace {

std::atomic<unsigned long> refused{0};
std::atomic<unsigned long> guarded{0};

bool loopbackV4(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

bool loopbackV6(const in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&a)) return false;
  in_addr v4;
  memcpy(&v4, a.s6_addr + 12, 4);
  return loopbackV4(v4);
}

void refuse(const char* what, const char* where) {
  refused++;
  std::printf("[SIM] loop network: %s to %s refused (loopback only)\n", what, where);
  std::fflush(stdout);
}

// Checks the peer of a socket that was connected before (or without) the guarded connect.
bool allowPeer(int fd, const char* what) {
  sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return true;  // not connected: the host fails it
  return sim::net::allowDestination(reinterpret_cast<sockaddr*>(&peer), len, what);
}

}  // namespace

namespace sim::net {

bool loopbackOnly() { return detail::loopbackRule.load(); }
unsigned long refusedCount() { return refused.load(); }
unsigned long guardedCalls() { return guarded.load(); }

bool allowDestination(const sockaddr* addr, socklen_t len, const char* what) {
  if (!addr || !detail::loopbackRule.load()) return true;
  if (len < sizeof(sa_family_t)) return true;  // the host refuses it as invalid
  char text[INET6_ADDRSTRLEN + 16];
  switch (addr->sa_family) {
    case AF_UNSPEC:  // dissolves a datagram socket's association
    case AF_UNIX:
    case AF_NETLINK:
      return true;
    case AF_INET: {
      if (len < sizeof(sockaddr_in)) return true;
      const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
      if (loopbackV4(in->sin_addr)) return true;
      char a[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &in->sin_addr, a, sizeof a);
      snprintf(text, sizeof text, "%s port %u", a, ntohs(in->sin_port));
      break;
    }
    case AF_INET6: {
      if (len < sizeof(sockaddr_in6)) return true;
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
      if (loopbackV6(in6->sin6_addr)) return true;
      char a[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, &in6->sin6_addr, a, sizeof a);
      snprintf(text, sizeof text, "%s port %u", a, ntohs(in6->sin6_port));
      break;
    }
    default:  // raw frames (AF_PACKET) and anything else have no place on the loop network
      snprintf(text, sizeof text, "an address of family %d", addr->sa_family);
      break;
  }
  refuse(what, text);
  return false;
}

}  // namespace sim::net

extern "C" {

ssize_t __wrap_sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t toLen) {
  guarded++;
  if (!(to ? sim::net::allowDestination(to, toLen, "sendto") : !sim::net::loopbackOnly() || allowPeer(fd, "sendto"))) {
    errno = ENETUNREACH;
    return -1;
  }
  return sim::host::sendto(fd, buf, len, flags, to, toLen);
}

ssize_t __wrap_sendmsg(int fd, const struct msghdr* msg, int flags) {
  guarded++;
  const auto* to = msg ? static_cast<const sockaddr*>(msg->msg_name) : nullptr;
  socklen_t toLen = msg ? msg->msg_namelen : 0;
  if (!(to ? sim::net::allowDestination(to, toLen, "sendmsg") : !sim::net::loopbackOnly() || allowPeer(fd, "sendmsg"))) {
    errno = ENETUNREACH;
    return -1;
  }
  return sim::host::sendmsg(fd, msg, flags);
}

ssize_t __wrap_send(int fd, const void* buf, size_t len, int flags) {
  guarded++;
  if (sim::net::loopbackOnly() && !allowPeer(fd, "send")) {
    errno = ENETUNREACH;
    return -1;
  }
  return sim::host::send(fd, buf, len, flags);
}

}  // extern "C"
