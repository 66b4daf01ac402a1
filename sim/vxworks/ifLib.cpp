// Interface addresses, routes and the ARP table. The stack's view is kept here and every change
// goes through the back end (the `loop` one only records it).
#include "ifLib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "arpLib.h"
#include "net_internal.h"
#include "routeLib.h"
#include "shellFunc.h"

using namespace sim::net::detail;
using sim::net::Route;

namespace {

// The longest text is "0x" with eight digits and a NUL, 11 bytes, so the buffer cannot cut a value
// short.
std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

uint32_t classMask(uint32_t a) {
  if ((a >> 31) == 0) return 0xFF000000u;
  if ((a >> 30) == 2) return 0xFFFF0000u;
  return 0xFFFFFF00u;
}

// True when the one bits all stand above the zero bits, since adding 1 to the inverted mask then
// shares no bit with it. 0xFFFFFF00 inverts to 0xFF, and 0xFF & 0x100 is 0; 0xFF00FF00 leaves
// 0x00FF0000 and is refused. Masks of all zeros and all ones both pass.
bool contiguous(uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

// An attached interface, or null with errno ENXIO. The caller holds the lock.
Unit* attachedUnit(const char* ifName, int unit = -1) {
  Unit* u = unitByName(ifName, unit);
  if (!u || !u->attached) {
    errno = ENXIO;
    return nullptr;
  }
  return u;
}

// Asks the back end first and changes the unit only once it agrees, so a refusal leaves the old
// address, mask and state in place. The caller holds the lock. A unit with address 0 never comes
// up, whatever `up` says.
bool applyAddress(Unit& u, uint32_t address, uint32_t mask, bool up) {
  int err = S().backend->addressSet(u, address, mask);
  if (err < 0) {
    errno = -err;
    return false;
  }
  u.address = address;
  u.mask = mask;
  u.up = up && address != 0;
  return true;
}

// The interface whose subnet holds a gateway; the caller holds the lock.
const Unit* unitForGateway(uint32_t gateway) {
  for (const Unit& u : S().units)
    if (u.attached && u.address != 0 && (gateway & u.mask) == (u.address & u.mask)) return &u;
  return nullptr;
}

// Takes hexadecimal with a 0x prefix or dotted form. `*mask` may already be written when the
// answer is false, so callers must go by the result.
bool parseMask(const std::string& text, uint32_t* mask) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Ten characters are the prefix and eight digits, the most 32 bits hold; the digit check is
    // needed because strtoul would quietly stop at a bad character.
    if (text.size() > 10 || strspn(text.c_str() + 2, "0123456789abcdefABCDEF") != text.size() - 2) return false;
    *mask = static_cast<uint32_t>(strtoul(text.c_str() + 2, nullptr, 16));
  } else if (!parseDotted(text.c_str(), mask)) {
    return false;
  }
  return contiguous(*mask);
}

// Shared by routeAdd and mRouteAdd. A failure does not return early: `ok` turns false, the later
// steps are skipped, and the attempt still reaches record. dest and gw may be unset after a failed
// parse, so they are read only while `ok` holds.
STATUS addRoute(const std::string& text, const char* destText, const char* gwText, bool hasMask, long maskArg) {
  std::lock_guard<std::mutex> g(S().mu);
  uint32_t dest, gw;
  bool ok = parseDotted(destText, &dest) && parseDotted(gwText, &gw);
  if (!ok) errno = EINVAL;
  uint32_t mask = 0;
  if (ok) {
    mask = hasMask ? static_cast<uint32_t>(maskArg) : dest == 0 ? 0 : (dest & ~classMask(dest)) ? 0xFFFFFFFFu : classMask(dest);
    if (hasMask && !contiguous(mask)) {
      ok = false;
      errno = EINVAL;
    }
  }
  const Unit* via = ok ? unitForGateway(gw) : nullptr;
  std::string viaName = via ? via->ifName() : std::string();
  // A gateway in no unit's subnet can still be the far end of a point-to-point link. If several
  // links share that peer, the last in the list gives the name.
  for (const PointToPoint& p : S().pointToPoint)
    if (ok && !via && p.peer == gw) viaName = p.ifName;
  if (ok && viaName.empty()) {
    ok = false;
    errno = ENETUNREACH;
  }
  if (ok) {
    // Only the same destination, mask and gateway together make a duplicate; a second gateway to
    // the same destination is accepted.
    for (const Route& r : S().routes)
      if (r.destination == (dest & mask) && r.mask == mask && r.gateway == gw) {
        ok = false;
        errno = EEXIST;
      }
  }
  if (ok) {
    Route r{dest & mask, mask, gw, viaName};
    int err = S().backend->routeChange(true, r);
    if (err < 0) {
      ok = false;
      errno = -err;
    } else {
      S().routes.push_back(r);
    }
  }
  record(text, ok);
  return ok ? OK : ERROR;
}

// Deletes the routes that `match` picks; the caller holds the lock. Answers how many went.
template <typename Match>
int dropRoutes(Match match) {
  int n = 0;
  auto& rs = S().routes;
  for (auto it = rs.begin(); it != rs.end();) {
    if (match(*it)) {
      S().backend->routeChange(false, *it);
      // erase answers the element after the removed one, so the iterator is advanced only in the
      // other branch.
      it = rs.erase(it);
      n++;
    } else {
      ++it;
    }
  }
  return n;
}

}  // namespace

namespace sim::net::detail {
// The caller must already hold the lock; it is a plain std::mutex, so taking it again here would
// deadlock.
int dropRoutesOf(const std::string& ifName) {
  return dropRoutes([&](const Route& r) { return r.ifName == ifName; });
}
}  // namespace sim::net::detail

// Reads the whole command before applying anything, so a bad word late in the text changes
// nothing. The first word names the interface; a bare address means the same as "add".
int ifconfig(const char* command) {
  std::lock_guard<std::mutex> g(S().mu);
  std::string text = command ? command : "";
  std::istringstream in(text);
  std::string name, word;
  in >> name;
  Unit* u = attachedUnit(name.c_str());
  bool ok = u != nullptr;
  bool add = false, del = false, haveMask = false, wantUp = true, upDown = false;
  uint32_t address = 0, mask = 0;
  auto nextAddress = [&](uint32_t* a) {
    std::string t;
    return static_cast<bool>(in >> t) && parseDotted(t.c_str(), a);
  };
  while (ok && in >> word) {
    if (word == "inet") continue;
    if (word == "add" || word == "alias") {
      ok = nextAddress(&address);
      add = true;
    } else if (word == "delete" || word == "-alias") {
      ok = nextAddress(&address);
      del = true;
    } else if (word == "netmask") {
      std::string t;
      ok = static_cast<bool>(in >> t) && parseMask(t, &mask);
      haveMask = true;
    } else if (word == "up" || word == "down") {
      wantUp = word == "up";
      upDown = true;
    } else if (parseDotted(word.c_str(), &address)) {
      add = true;
    } else {
      ok = false;
    }
    if (!ok) errno = EINVAL;
  }
  // Both forms store into the one `address`, so a command can either add or delete, not both.
  if (ok && add && del) {
    ok = false;
    errno = EINVAL;
  }
  if (ok && add) {
    // A netmask in this command comes first, then one set explicitly earlier, and the class mask
    // last.
    if (!haveMask) mask = u->maskSet ? u->mask : classMask(address);
    ok = applyAddress(*u, address, mask, wantUp);
    if (ok && haveMask) u->maskSet = true;
  } else if (ok && del) {
    // A unit has a single address, so only that one can be deleted. The mask stays and is used
    // again by a later add if it was set explicitly.
    if (address != u->address) {
      ok = false;
      errno = EADDRNOTAVAIL;
    } else {
      ok = applyAddress(*u, 0, u->mask, false);
    }
  } else if (ok && haveMask) {
    ok = applyAddress(*u, u->address, mask, u->up);
    if (ok) u->maskSet = true;
  } else if (ok && upDown) {
    // "up" on a unit without an address succeeds but leaves it down.
    u->up = wantUp && u->address != 0;
  }
  record("ifconfig " + text, ok);
  return ok ? OK : ERROR;
}

// Always asks for the unit to be up, and picks the mask as ifconfig does when no netmask is given.
STATUS ifAddrSet(const char* interfaceName, const char* interfaceAddress) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = attachedUnit(interfaceName);
  uint32_t a = 0;
  bool ok = u != nullptr;
  if (ok && !parseDotted(interfaceAddress, &a)) {
    ok = false;
    errno = EINVAL;
  }
  if (ok) ok = applyAddress(*u, a, u->maskSet ? u->mask : classMask(a), true);
  record(std::string("ifAddrSet ") + (interfaceName ? interfaceName : "?") + " " +
             (interfaceAddress ? interfaceAddress : "?"),
         ok);
  return ok ? OK : ERROR;
}

STATUS ifAddrGet(const char* interfaceName, char* interfaceAddress) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = attachedUnit(interfaceName);
  if (!u || !interfaceAddress) return ERROR;
  // The caller's buffer must hold INET_ADDR_LEN bytes.
  snprintf(interfaceAddress, INET_ADDR_LEN, "%s", dotted(u->address).c_str());
  return OK;
}

STATUS ifMaskSet(const char* interfaceName, int netMask) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = attachedUnit(interfaceName);
  // The cast keeps the bits: 0xFFFFFF00 arrives as -256 in an int.
  uint32_t m = static_cast<uint32_t>(netMask);
  bool ok = u != nullptr;
  if (ok && !contiguous(m)) {
    ok = false;
    errno = EINVAL;
  }
  if (ok) ok = applyAddress(*u, u->address, m, u->up);
  // Marks the mask as chosen, so later address changes keep it instead of falling back to the
  // class mask.
  if (ok) u->maskSet = true;
  record(std::string("ifMaskSet ") + (interfaceName ? interfaceName : "?") + " " + hex(m), ok);
  return ok ? OK : ERROR;
}

STATUS ifMaskGet(const char* interfaceName, int* netMask) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = attachedUnit(interfaceName);
  if (!u || !netMask) return ERROR;
  *netMask = static_cast<int>(u->mask);
  return OK;
}

// Answers how many routes went, so 0 is a success. The unit need not be attached, only known.
int ifRouteDelete(const char* ifName, int unit) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByName(ifName, unit);
  // Routes are matched by the unit's full name, which `ifName` alone may not be when the number is
  // passed separately.
  std::string name = u ? u->ifName() : std::string(ifName ? ifName : "?");
  if (!u) {
    errno = ENXIO;
    record("ifRouteDelete " + name, false);
    return ERROR;
  }
  int n = dropRoutesOf(name);
  record("ifRouteDelete " + name, true);
  return n;
}

STATUS ifShow(const char* ifName) {
  std::lock_guard<std::mutex> g(S().mu);
  bool any = false;
  for (const Unit& u : S().units) {
    // A null or empty name shows every unit that has an `obj`, attached or not; ERROR means none
    // matched.
    if (!u.obj || (ifName && *ifName && u.ifName() != ifName)) continue;
    any = true;
    const UINT8* m = u.obj->enetAddr;
    std::printf("%s (%s back end) loaded%s%s%s, ether %02x:%02x:%02x:%02x:%02x:%02x\n", u.ifName().c_str(),
                S().backend->name, u.started ? ", started" : "", u.attached ? ", attached" : "", u.up ? ", UP" : "", m[0],
                m[1], m[2], m[3], m[4], m[5]);
    if (u.attached)
      std::printf("     inet %s  netmask %s%s\n", dotted(u.address).c_str(), hex(u.mask).c_str(), u.ipv6 ? "  inet6 on" : "");
    std::printf("     frames sent %lu, refused %lu; packets received %lu\n", u.sent, u.refused, u.delivered);
  }
  return any ? OK : ERROR;
}
SHELL_FUNC(ifShow);

STATUS routeAdd(const char* destination, const char* gateway) {
  return addRoute(std::string("routeAdd ") + (destination ? destination : "?") + " " + (gateway ? gateway : "?"),
                  destination, gateway, false, 0);
}

STATUS routeDelete(const char* destination, const char* gateway) {
  std::lock_guard<std::mutex> g(S().mu);
  uint32_t dest, gw;
  bool ok = parseDotted(destination, &dest) && parseDotted(gateway, &gw);
  int n = 0;
  if (ok) {
    uint32_t mask = dest == 0 ? 0 : (dest & ~classMask(dest)) ? 0xFFFFFFFFu : classMask(dest);
    n = dropRoutes([&](const Route& r) { return r.destination == dest && r.mask == mask && r.gateway == gw; });
  }
  if (!ok) errno = EINVAL;
  if (ok && n == 0) {
    ok = false;
    errno = ESRCH;
  }
  record(std::string("routeDelete ") + (destination ? destination : "?") + " " + (gateway ? gateway : "?"), ok);
  return ok ? OK : ERROR;
}

// `tos` and `flags` appear only in the recorded text; they do not affect the route.
STATUS mRouteAdd(const char* destination, const char* gateway, long mask, int tos, int flags) {
  return addRoute(std::string("mRouteAdd ") + (destination ? destination : "?") + " " + (gateway ? gateway : "?") +
                      " " + hex(static_cast<uint32_t>(mask)) + " " + std::to_string(tos) + " " + std::to_string(flags),
                  destination, gateway, true, mask);
}

STATUS mRouteDelete(const char* destination, long mask, int tos, int flags) {
  std::lock_guard<std::mutex> g(S().mu);
  uint32_t dest;
  uint32_t m = static_cast<uint32_t>(mask);
  bool ok = parseDotted(destination, &dest);
  if (!ok) errno = EINVAL;
  // The gateway is not compared, so one call removes the routes through every gateway to this
  // destination and mask.
  if (ok && dropRoutes([&](const Route& r) { return r.destination == (dest & m) && r.mask == m; }) == 0) {
    ok = false;
    errno = ESRCH;
  }
  record(std::string("mRouteDelete ") + (destination ? destination : "?") + " " + hex(m) + " " + std::to_string(tos) +
             " " + std::to_string(flags),
         ok);
  return ok ? OK : ERROR;
}

void routeShow() {
  std::lock_guard<std::mutex> g(S().mu);
  std::printf("%-16s %-12s %-16s %s\n", "Destination", "Mask", "Gateway", "Interface");
  for (const Route& r : S().routes)
    std::printf("%-16s %-12s %-16s %s\n", dotted(r.destination).c_str(), hex(r.mask).c_str(), dotted(r.gateway).c_str(),
                r.ifName.c_str());
}
SHELL_FUNC(routeShow);

// With no return value, a failure shows only in errno and in the record.
void arpFlush() {
  std::lock_guard<std::mutex> g(S().mu);
  int err = S().backend->arpFlush();
  if (err < 0) errno = -err;
  record("arpFlush", err == 0);
}

namespace sim::net {

// Makes `peer` usable as a gateway in addRoute even when no unit's subnet holds it. Routes already
// in the table are left alone.
void pointToPointSet(const char* ifName, uint32_t local, uint32_t peer) {
  std::lock_guard<std::mutex> g(S().mu);
  auto& list = S().pointToPoint;
  // Removing the old entry first keeps one link per name.
  std::erase_if(list, [&](const PointToPoint& p) { return p.ifName == ifName; });
  list.push_back({ifName, local, peer});
  record("pointToPointSet " + std::string(ifName) + " " + dotted(local) + " " + dotted(peer), true);
}

void pointToPointClear(const char* ifName) {
  std::lock_guard<std::mutex> g(S().mu);
  std::erase_if(S().pointToPoint, [&](const PointToPoint& p) { return p.ifName == ifName; });
  // The routes go with the link, as their gateway may have been reachable only through it.
  dropRoutesOf(ifName);
  record("pointToPointClear " + std::string(ifName), true);
}

}  // namespace sim::net
