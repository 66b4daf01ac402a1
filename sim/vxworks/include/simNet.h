// Host-side control of the simulated network: the back end chosen at start, the record of every
// interface, route and ARP call, the raw frames the drivers were given, the ports' link state,
// and the loopback-only guard of the `loop` back end.
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::net {

// Back ends, chosen once before the system starts ("--net loop|tap"). `loop` (the default):
// the phone's sockets use the host's own stack on loopback; interface and route calls are
// recorded only, received frames are counted and dropped, and every send or connect to an
// address outside 127.0.0.0/8 is refused. `tap` (root, in a network namespace of the phone's
// own, never that of process 1): each loaded END unit is a TAP device of its name carrying its
// MAC address; addresses, masks, routes and the ARP table go to the kernel through rtnetlink as
// well as into the record, received frames go into the TAP device, and what the kernel sends
// on it goes out through the unit's driver. False (with *error) for a back end that is unknown
// or cannot run here.
bool selectBackend(const char* name, std::string* error);
const char* backendName();

// Every call of muxLib/ipProto/ifLib/routeLib/arpLib, in order, as text: the call's name and
// arguments ("routeAdd 0.0.0.0 192.168.1.1"), with " ERROR" appended when it failed.
std::vector<std::string> records();
void clearRecords();

// What the stack holds for one interface ("esw3"); host-order addresses. An interface that is not
// loaded reads all false and 0; false only for a null argument.
struct InterfaceInfo {
  bool loaded = false;
  bool started = false;
  bool attached = false;  // IPv4 stack attached
  bool ipv6 = false;
  bool up = false;
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;  // the default route's gateway when it lies on this interface, else 0
};
bool interfaceInfo(const char* ifName, InterfaceInfo* info);

struct Route {
  uint32_t destination;
  uint32_t mask;
  uint32_t gateway;
  std::string ifName;  // the interface whose subnet holds the gateway
};
std::vector<Route> routes();

// Raw frames handed to a driver through endFrameSend, and refused for their size (simSoc's
// socEth.h has what left the ports); received packets the drivers handed to the stack.
unsigned long framesSent(const char* ifName);
unsigned long framesRefused(const char* ifName);
unsigned long framesDelivered(const char* ifName);

// Back to power-on: nothing loaded, no addresses or routes, no records. The back end and the
// guard stay as chosen.
void netReset();

// The loopback-only rule. Answers whether a send or connect to `addr` may go on. With the rule
// in force (the `loop` back end) only AF_UNIX, AF_NETLINK, AF_UNSPEC, IPv4 127.0.0.0/8, IPv6 ::1
// and IPv4-mapped 127.0.0.0/8 pass; a refusal prints one console line naming the address and
// `what` ("sendto", "connect"), and the caller fails the call with ENETUNREACH. A null address
// (a connected socket's send) passes.
bool allowDestination(const sockaddr* addr, socklen_t len, const char* what = "send");
bool loopbackOnly();
// Refusals so far, and calls that went through the send wrappers (tests check that the wrappers
// are linked in before they rely on them).
unsigned long refusedCount();
unsigned long guardedCalls();

// Writes a setting of the network stack under /proc/sys (that of the caller's namespace): 0, or
// -errno.
int stackSettingWrite(const std::string& path, const char* value);

// A point-to-point link of the PPP framework ("ppp0"), host-order addresses: a route through its
// peer goes over it. Clearing it drops its routes.
void pointToPointSet(const char* ifName, uint32_t local, uint32_t peer);
void pointToPointClear(const char* ifName);

}  // namespace sim::net
