// The Ethernet ports' host adapter: veth ends of the phone's network namespace read and written
// through AF_PACKET sockets, their carrier, and what a real veth hands a packet socket that the
// wire would not (checksums left to offload, VLAN tags beside the frame).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "eth_port_priv.h"
#include "inet_sum.h"
#include "simNet.h"

namespace sim::soc::adapt {
namespace {

int withSocket(const std::string& ifName, unsigned long request, ifreq* r) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -errno;
  snprintf(r->ifr_name, IFNAMSIZ, "%s", ifName.c_str());
  int err = ioctl(s, request, r) == 0 ? 0 : -errno;
  close(s);
  return err;
}

int readSetting(const std::string& path, int* value) {
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return -errno;
  int ok = fscanf(f, "%d", value) == 1;
  fclose(f);
  return ok ? 0 : -EINVAL;
}

}  // namespace

int portPrepare(const std::string& ifName, std::string* why) {
  auto fail = [&](int err, const std::string& what) {
    if (why) *why = ifName + ": " + what + (err ? std::string(": ") + strerror(-err) : std::string());
    return err ? err : -EINVAL;
  };
  if (ifName.empty() || ifName.size() >= IFNAMSIZ) return fail(-EINVAL, "no interface name");
  int index = static_cast<int>(if_nametoindex(ifName.c_str()));
  if (index == 0) return fail(-errno, "no such interface in this network namespace");
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq r{};
  r.ifr_data = reinterpret_cast<char*>(&info);
  int err = withSocket(ifName, SIOCETHTOOL, &r);
  if (err < 0 || strcmp(info.driver, "veth") != 0) return fail(0, "is not a veth end (the phone's ports are veth ends)");
  const std::string v4 = "/proc/sys/net/ipv4/conf/", v6 = "/proc/sys/net/ipv6/conf/";
  // A reverse-path filter of 2 namespace-wide would loosen the port's; the phone's namespace is
  // its own, so it is cleared there (the TAP devices rely on none).
  int all = 0;
  if (readSetting(v4 + "all/rp_filter", &all) == 0 && all != 0) err = sim::net::stackSettingWrite(v4 + "all/rp_filter", "0");
  if (err == 0) err = sim::net::stackSettingWrite(v4 + ifName + "/rp_filter", "1");
  if (err == 0) err = sim::net::stackSettingWrite(v6 + ifName + "/disable_ipv6", "1");
  if (err < 0) return fail(err, "cannot keep the namespace's stack off the port");
  r = ifreq{};
  err = withSocket(ifName, SIOCGIFFLAGS, &r);
  if (err == 0) {
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_NOARP);
    err = withSocket(ifName, SIOCSIFFLAGS, &r);
  }
  if (err < 0) return fail(err, "cannot bring the port up");
  return index;
}

int portOpen(int ifIndex) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
  if (fd < 0) return -errno;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = ifIndex;
  int on = 1;
  packet_mreq promisc{};
  promisc.mr_ifindex = ifIndex;
  promisc.mr_type = PACKET_MR_PROMISC;
  int err = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc, sizeof promisc) != 0)
    err = -errno;
  // Not fatal where the kernel lacks it: portReceive skips outgoing frames too.
  setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
  if (err < 0) {
    close(fd);
    return err;
  }
  return fd;
}

int portReceive(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    sockaddr_ll from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    iovec v{buffer, size};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return errno == EINTR ? -EAGAIN : -errno;
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    if (static_cast<size_t>(n) > size - 4 || n < ETH_HLEN) continue;  // cut, or no frame
    size_t length = static_cast<size_t>(n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
      tpacket_auxdata aux;
      memcpy(&aux, CMSG_DATA(c), sizeof aux);
      // Offload first: the checksum covers the frame as it is without the tag.
      if (aux.tp_status & TP_STATUS_CSUMNOTREADY) finishChecksum(buffer, length);
      if (aux.tp_status & TP_STATUS_VLAN_VALID) {
        uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q;
        insertVlanTag(buffer, &length, size, tpid, aux.tp_vlan_tci);
      }
    }
    return static_cast<int>(length);
  }
}

int portSend(int fd, const uint8_t* frame, size_t length) {
  ssize_t n = send(fd, frame, length, MSG_DONTWAIT);
  return n < 0 ? -errno : 0;
}

int controlOpen() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return s < 0 ? -errno : s;
}

int portCarrier(int controlFd, const std::string& ifName) {
  ifreq r{};
  snprintf(r.ifr_name, IFNAMSIZ, "%s", ifName.c_str());
  if (ioctl(controlFd, SIOCGIFFLAGS, &r) != 0) return -errno;
  return (r.ifr_flags & IFF_UP) && (r.ifr_flags & IFF_RUNNING) ? 1 : 0;
}

int linkEventsOpen() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -errno;
  sockaddr_nl at{};
  at.nl_family = AF_NETLINK;
  at.nl_groups = RTMGRP_LINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    int err = -errno;
    close(fd);
    return err;
  }
  return fd;
}

void linkEventsDrain(int fd) {
  char buf[8192];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

bool finishChecksum(uint8_t* f, size_t length) {
  if (length < ETH_HLEN) return false;
  uint16_t type = be16(f + 12);
  uint32_t sum = 0;
  uint8_t proto;
  size_t l4, l4Len;
  if (type == ETH_P_IP) {
    const uint8_t* ip = f + ETH_HLEN;
    if (length < ETH_HLEN + 20 || (ip[0] >> 4) != 4) return false;
    size_t ihl = static_cast<size_t>(ip[0] & 0x0F) * 4;
    size_t total = be16(ip + 2);
    if (ihl < 20 || total < ihl || ETH_HLEN + total > length || (be16(ip + 6) & 0x3FFF) != 0) return false;
    proto = ip[9];
    l4 = ETH_HLEN + ihl;
    l4Len = total - ihl;
    sum = inet_sum(ip + 12, 8, 0);
  } else if (type == ETH_P_IPV6) {
    const uint8_t* ip = f + ETH_HLEN;
    if (length < ETH_HLEN + 40) return false;
    proto = ip[6];
    l4 = ETH_HLEN + 40;
    l4Len = be16(ip + 4);
    if (l4 + l4Len > length) return false;
    sum = inet_sum(ip + 8, 32, 0);
  } else {
    return false;
  }
  size_t at;
  if (proto == IPPROTO_UDP && l4Len >= 8) {
    at = l4 + 6;
  } else if (proto == IPPROTO_TCP && l4Len >= 20) {
    at = l4 + 16;
  } else {
    return false;
  }
  sum += proto + static_cast<uint32_t>(l4Len);
  put_be16(f + at, 0);
  uint16_t c = inet_fold(inet_sum(f + l4, l4Len, sum));
  if (proto == IPPROTO_UDP && c == 0) c = 0xFFFF;  // 0 would mean "no checksum"
  put_be16(f + at, c);
  return true;
}

bool insertVlanTag(uint8_t* f, size_t* length, size_t size, uint16_t tpid, uint16_t tci) {
  if (*length < 12 || *length + 4 > size) return false;
  memmove(f + 16, f + 12, *length - 12);
  put_be16(f + 12, tpid);
  put_be16(f + 14, tci);
  *length += 4;
  return true;
}

}  // namespace sim::soc::adapt
