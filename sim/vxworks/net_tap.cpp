// The `tap` back end: the Linux stack of the phone's own network namespace stands in for the
// target's IP stack. Each loaded END unit is a TAP device of its name ("esw3") with the unit's
// MAC address; addresses, masks, routes and the ARP table are mirrored there through rtnetlink;
// received frames are written into the TAP device, and what the kernel sends on it goes out
// through the unit's driver (its send routine, in "tNetTask", as the stack's output does).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "intLib.h"
#include "net_internal.h"
#include "netLib.h"
#include "simKernel.h"

namespace sim::net::detail {
namespace {

// ---- rtnetlink ----------------------------------------------------------------------------------

// A request under construction: header, fixed part, attributes.
struct NlRequest {
  alignas(nlmsghdr) char buf[512];
  nlmsghdr* h() { return reinterpret_cast<nlmsghdr*>(buf); }
  NlRequest(uint16_t type, uint16_t flags, const void* fixed, size_t fixedLen) {
    memset(buf, 0, sizeof buf);
    h()->nlmsg_type = type;
    h()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    h()->nlmsg_len = NLMSG_LENGTH(fixedLen);
    memcpy(NLMSG_DATA(h()), fixed, fixedLen);
  }
  void attr(uint16_t type, const void* data, size_t len) {
    size_t at = NLMSG_ALIGN(h()->nlmsg_len);
    auto* a = reinterpret_cast<rtattr*>(buf + at);
    a->rta_type = type;
    a->rta_len = static_cast<uint16_t>(RTA_LENGTH(len));
    memcpy(RTA_DATA(a), data, len);
    h()->nlmsg_len = static_cast<uint32_t>(at + RTA_ALIGN(a->rta_len));
  }
  void attr32(uint16_t type, uint32_t v) { attr(type, &v, sizeof v); }
};

// Non-blocking: the calls run in tasks with the stack's lock held, so they must not give the
// simulated CPU up; the kernel answers a request (and each part of a dump) within the call that
// asks for it.
int nlOpen() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -errno;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    int err = errno;
    close(fd);
    return -err;
  }
  return fd;
}

// Sends a request and reads until its answer is complete. Each message of a dump is handed to
// `each`. Answers 0 or -errno of the kernel's acknowledgement.
template <typename Each>
int nlTalk(NlRequest& req, Each each) {
  int fd = nlOpen();
  if (fd < 0) return fd;
  req.h()->nlmsg_seq = 1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, req.buf, req.h()->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    int err = errno;
    close(fd);
    return -err;
  }
  alignas(nlmsghdr) char in[16384];
  int result = 1;  // still waiting
  int empty = 0;
  while (result == 1) {
    ssize_t n = recv(fd, in, sizeof in, MSG_DONTWAIT);
    if (n < 0) {
      if ((errno == EAGAIN || errno == EINTR) && ++empty < 100000) {
        sched_yield();
        continue;
      }
      result = -errno;
      break;
    }
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(in); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_ERROR) {
        result = reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
        break;
      }
      if (h->nlmsg_type == NLMSG_DONE) {
        result = 0;
        break;
      }
      each(h);
    }
  }
  close(fd);
  return result;
}

int nlDo(NlRequest& req) {
  req.h()->nlmsg_flags |= NLM_F_ACK;
  return nlTalk(req, [](nlmsghdr*) {});
}

int prefixOf(uint32_t mask) { return __builtin_popcount(mask); }

int addressChange(int type, int index, uint32_t address, uint32_t mask) {
  ifaddrmsg m{};
  m.ifa_family = AF_INET;
  m.ifa_prefixlen = static_cast<uint8_t>(prefixOf(mask));
  m.ifa_scope = RT_SCOPE_UNIVERSE;
  m.ifa_index = static_cast<uint32_t>(index);
  NlRequest req(static_cast<uint16_t>(type), type == RTM_NEWADDR ? NLM_F_CREATE | NLM_F_REPLACE : 0, &m, sizeof m);
  uint32_t a = htonl(address);
  req.attr32(IFA_LOCAL, a);
  req.attr32(IFA_ADDRESS, a);
  if (type == RTM_NEWADDR && m.ifa_prefixlen < 31) req.attr32(IFA_BROADCAST, htonl(address | ~mask));
  return nlDo(req);
}

// ---- TAP devices ----------------------------------------------------------------------------------

int ifFlags(const std::string& name, short set, short clear) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -errno;
  ifreq r{};
  snprintf(r.ifr_name, IFNAMSIZ, "%s", name.c_str());
  int err = ioctl(s, SIOCGIFFLAGS, &r) == 0 ? 0 : -errno;
  if (err == 0) {
    r.ifr_flags = static_cast<short>((r.ifr_flags | set) & ~clear);
    if (ioctl(s, SIOCSIFFLAGS, &r) != 0) err = -errno;
  }
  close(s);
  return err;
}

int setHardwareAddress(const std::string& name, const UINT8* mac) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -errno;
  ifreq r{};
  snprintf(r.ifr_name, IFNAMSIZ, "%s", name.c_str());
  r.ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
  memcpy(r.ifr_hwaddr.sa_data, mac, END_MAC_LEN);
  int err = ioctl(s, SIOCSIFHWADDR, &r) == 0 ? 0 : -errno;
  close(s);
  return err;
}

// ---- What the kernel sends on the TAP devices -------------------------------------------------------

// A host thread watches the TAP devices; when one has frames it has "tNetTask" take them (one
// job at a time) through the unit's driver.
struct Output {
  std::mutex mu;
  std::condition_variable cv;
  bool jobPending = false;
  bool started = false;
  int wake[2] = {-1, -1};
};
Output& out() {
  static Output* o = new Output;  // never destroyed: its thread runs to the process's end
  return *o;
}

constexpr int kFramesPerJob = 32;

long outputJob(long, long, long, long, long) {
  struct Dev {
    END_OBJ* obj;
    int fd;
  };
  std::vector<Dev> devs;
  {
    std::lock_guard<std::mutex> g(S().mu);
    for (const Unit& u : S().units)
      if (u.obj && u.started && u.hostFd >= 0) devs.push_back({u.obj, u.hostFd});
  }
  UINT8 frame[END_FRAME_MAX + 64];
  for (const Dev& d : devs) {
    for (int i = 0; i < kFramesPerJob; i++) {
      ssize_t n = read(d.fd, frame, sizeof frame);
      if (n <= 0) break;
      if (n > END_FRAME_MAX) continue;  // larger than the wire takes: the kernel keeps to the MTU
      M_BLK m{nullptr, frame, static_cast<int>(n), M_PKTHDR, static_cast<int>(sizeof frame)};
      d.obj->pFuncTable->send(d.obj, &m);
    }
  }
  std::lock_guard<std::mutex> g(out().mu);
  out().jobPending = false;
  out().cv.notify_all();
  return 0;
}

void outputThread() {
  sim::enterInterruptThread();  // it posts to "tNetTask" as a device interrupt does
  Output& o = out();
  for (;;) {
    std::vector<pollfd> fds{{o.wake[0], POLLIN, 0}};
    {
      std::lock_guard<std::mutex> g(S().mu);
      for (const Unit& u : S().units)
        if (u.obj && u.started && u.hostFd >= 0) fds.push_back({u.hostFd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      char drain[64];
      while (read(o.wake[0], drain, sizeof drain) > 0) {
      }
    }
    bool ready = false;
    for (size_t i = 1; i < fds.size(); i++) ready |= (fds[i].revents & POLLIN) != 0;
    if (!ready) continue;
    std::unique_lock<std::mutex> g(o.mu);
    o.jobPending = true;
    g.unlock();
    int key = intLock();
    STATUS posted = netJobAdd(reinterpret_cast<FUNCPTR>(outputJob));
    intUnlock(key);
    g.lock();
    if (posted != OK) {
      o.jobPending = false;
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the network task is not up yet
      continue;
    }
    while (o.jobPending) o.cv.wait_for(g, std::chrono::milliseconds(100));
  }
}

void wakeOutput() {
  Output& o = out();
  std::lock_guard<std::mutex> g(o.mu);
  if (!o.started) {
    if (pipe2(o.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    o.started = true;
    std::thread(outputThread).detach();
    return;
  }
  char c = 0;
  (void)!write(o.wake[1], &c, 1);
}

// ---- The back end's operations ----------------------------------------------------------------------

int tapLoad(Unit& u) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -errno;
  ifreq r{};
  snprintf(r.ifr_name, IFNAMSIZ, "%s", u.name.c_str());
  r.ifr_flags = IFF_TAP | IFF_NO_PI;
  int err = ioctl(fd, TUNSETIFF, &r) == 0 ? 0 : -errno;
  if (err == 0) err = setHardwareAddress(u.name, u.obj->enetAddr);
  // IPv6 only once the stack attaches it; no reverse-path filter, so that DHCP replies turned
  // into broadcasts are taken before the interface has an address or a route.
  if (err == 0) err = stackSettingWrite("/proc/sys/net/ipv6/conf/" + u.name + "/disable_ipv6", "1");
  if (err == 0) err = stackSettingWrite("/proc/sys/net/ipv4/conf/" + u.name + "/rp_filter", "0");
  if (err != 0) {
    close(fd);
    return err;
  }
  u.hostFd = fd;
  u.hostIndex = static_cast<int>(if_nametoindex(u.name.c_str()));
  return 0;
}

int tapStart(Unit& u) {
  int err = ifFlags(u.name, IFF_UP, 0);
  if (err == 0) wakeOutput();
  return err;
}

void tapRelease(Unit& u) {
  if (u.hostFd >= 0) close(u.hostFd);  // the kernel removes the device with its last descriptor
  u.hostFd = -1;
  wakeOutput();
}

int tapIpv6(Unit& u) { return stackSettingWrite("/proc/sys/net/ipv6/conf/" + u.name + "/disable_ipv6", "0"); }

int tapAddressSet(const Unit& u, uint32_t address, uint32_t mask) {
  if (u.address != 0) {
    int err = addressChange(RTM_DELADDR, u.hostIndex, u.address, u.mask);
    if (err < 0 && err != -EADDRNOTAVAIL) return err;
  }
  return address != 0 ? addressChange(RTM_NEWADDR, u.hostIndex, address, mask) : 0;
}

int tapRouteChange(bool add, const Route& r) {
  const Unit* via = unitByName(r.ifName.c_str());
  rtmsg m{};
  m.rtm_family = AF_INET;
  m.rtm_dst_len = static_cast<uint8_t>(prefixOf(r.mask));
  m.rtm_table = RT_TABLE_MAIN;
  m.rtm_protocol = RTPROT_STATIC;
  m.rtm_scope = RT_SCOPE_UNIVERSE;
  m.rtm_type = RTN_UNICAST;
  NlRequest req(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_REPLACE : 0, &m, sizeof m);
  if (m.rtm_dst_len) req.attr32(RTA_DST, htonl(r.destination));
  req.attr32(RTA_GATEWAY, htonl(r.gateway));
  if (via && via->hostIndex) req.attr32(RTA_OIF, static_cast<uint32_t>(via->hostIndex));
  int err = nlDo(req);
  // The kernel drops the routes through an address that goes; the record keeps them until asked.
  return !add && err == -ESRCH ? 0 : err;
}

int tapArpFlush() {
  std::vector<int> ours;
  for (const Unit& u : S().units)
    if (u.obj && u.hostIndex) ours.push_back(u.hostIndex);
  ndmsg q{};
  q.ndm_family = AF_INET;
  NlRequest dump(RTM_GETNEIGH, NLM_F_DUMP, &q, sizeof q);
  struct Entry {
    int index;
    uint32_t address;
  };
  std::vector<Entry> entries;
  int err = nlTalk(dump, [&](nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWNEIGH) return;
    auto* n = reinterpret_cast<ndmsg*>(NLMSG_DATA(h));
    if (n->ndm_state & (NUD_NOARP | NUD_PERMANENT)) return;
    bool mine = false;
    for (int i : ours) mine |= n->ndm_ifindex == i;
    if (!mine) return;
    int len = static_cast<int>(RTM_PAYLOAD(h));
    for (auto* a = RTM_RTA(n); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
        uint32_t v;
        memcpy(&v, RTA_DATA(a), 4);
        entries.push_back({n->ndm_ifindex, v});
      }
    }
  });
  for (const Entry& e : entries) {
    ndmsg d{};
    d.ndm_family = AF_INET;
    d.ndm_ifindex = e.index;
    NlRequest del(RTM_DELNEIGH, 0, &d, sizeof d);
    del.attr32(NDA_DST, e.address);
    nlDo(del);
  }
  return err;
}

int tapDeliver(const Unit& u, const uint8_t* frame, size_t length) {
  if (u.hostFd < 0) return -ENXIO;
  return write(u.hostFd, frame, length) < 0 ? -errno : 0;
}

std::string nsLink(const char* path) {
  char buf[128];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

const Backend kTapBackend = {"tap",          false,         tapLoad,        tapStart,    tapRelease,
                             tapIpv6,        tapAddressSet, tapRouteChange, tapArpFlush, tapDeliver};

bool tapUsable(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "the tap back end " + why;
    return false;
  };
  if (geteuid() != 0) return fail("needs root (it makes TAP devices and sets their addresses)");
  // Process 1's namespace where it may be read; the kernel's first namespace always (its inode
  // number is fixed), for where it may not.
  const std::string kInitial = "net:[4026531833]";
  std::string mine = nsLink("/proc/self/ns/net"), first = nsLink("/proc/1/ns/net");
  if (mine.empty()) return fail("cannot tell which network namespace it runs in");
  if (mine == first || mine == kInitial)
    return fail("runs only in a network namespace made for the phone, not in that of process 1 (see scripts/bench)");
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return fail("needs /dev/net/tun");
  return true;
}

}  // namespace sim::net::detail

namespace sim::net {

int stackSettingWrite(const std::string& path, const char* value) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  ssize_t n = write(fd, value, strlen(value));
  int err = n < 0 ? -errno : 0;
  close(fd);
  return err;
}

}  // namespace sim::net
