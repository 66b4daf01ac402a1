// The network multiplexer and the stack's attach: which END units are loaded, started and
// attached, the call record, and the back-end table.
#include "muxLib.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ipProto.h"
#include "endLib.h"
#include "net_internal.h"
#include "shellFunc.h"

namespace sim::net::detail {
namespace {

// The loop operations touch nothing on the host; they only answer 0, so all interface and route
// state stays in NetState.
int loopAddressSet(const Unit&, uint32_t, uint32_t) { return 0; }
int loopRouteChange(bool, const Route&) { return 0; }
int loopArpFlush() { return 0; }
int loopFrameSend(const Unit&, const uint8_t*, size_t) { return 0; }  // counted by the caller, dropped

// The back ends of this build. A `tap` row joins here with the same operations.
constexpr Backend kBackends[] = {
    {"loop", true, loopAddressSet, loopRouteChange, loopArpFlush, loopFrameSend},
};

// Assigns fresh Unit values, so whatever load, start or attach had set on the old ones is gone
// afterwards.
void initUnits(NetState& s) {
  s.units = {Unit{"esw", 3, kLanPort, eSwitch_END_load}, Unit{"cpmac", 0, kLanPort, cpmac_END_load},
             Unit{"cpmac", 1, kPcPort, cpmac_END_load}};
  for (Unit& u : s.units) {
    snprintf(u.obj.devName, sizeof u.obj.devName, "%s", u.dev);
    u.obj.unit = u.unit;
  }
}

}  // namespace

std::atomic<bool> loopbackRule{true};

NetState& S() {
  // The initializer runs once even when several threads arrive together, and it sets the back end
  // before returning, so backendName() can follow the pointer without a null check.
  static NetState* s = [] {
    auto* n = new NetState;  // never destroyed: tasks may still call in while the process ends
    initUnits(*n);
    n->backend = &kBackends[0];
    return n;
  }();
  return *s;
}

// Takes no lock itself: the callers here already hold `mu`, and taking it again would deadlock. At
// kMaxRecords the oldest entry makes room for the new one.
void record(const std::string& text, bool ok) {
  NetState& s = S();
  if (s.records.size() == kMaxRecords) s.records.pop_front();
  s.records.push_back(ok ? text : text + " ERROR");
}

Unit* unitByName(const char* ifName, int unit) {
  if (!ifName) return nullptr;
  std::string name(ifName);
  // The unit is appended only to a name without a trailing digit: "esw" with 3 becomes "esw3",
  // while "esw3" with 3 stays as it is. A negative unit leaves the name alone.
  if (unit >= 0 && !name.empty() && !isdigit(static_cast<unsigned char>(name.back())))
    name += std::to_string(unit);
  for (Unit& u : S().units)
    if (u.ifName() == name) return &u;
  return nullptr;
}

// Compares addresses and never reads through obj, so an unknown or null cookie simply finds no
// unit.
Unit* unitByObj(const void* obj) {
  for (Unit& u : S().units)
    if (&u.obj == obj) return &u;
  return nullptr;
}

std::string dotted(uint32_t a) {
  char b[INET_ADDRSTRLEN];
  snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return b;
}

// The result is in host byte order, the form dotted() takes. On failure *out keeps its old value.
bool parseDotted(const char* text, uint32_t* out) {
  in_addr a;
  if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

}  // namespace sim::net::detail

using namespace sim::net::detail;

void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, BOOL loaning, void* pBSP) {
  if (!endLoad) return nullptr;
  // The load routine runs outside the lock: it is driver code and may call back in.
  char init[128];
  // The driver gets the unit number in front of its own string: unit 3 with "abc" gives "3:abc".
  // Text beyond 127 characters is cut off.
  snprintf(init, sizeof init, "%d:%s", unit, initString ? initString : "");
  END_OBJ* obj = endLoad(init, pBSP);
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = obj ? unitByObj(obj) : nullptr;
  std::string name = u ? u->ifName() : "unit " + std::to_string(unit);
  // The driver must answer the `obj` embedded in one of our units, and that unit's number must
  // match the one requested. A unit that is already loaded gives EEXIST, every other mismatch
  // ENODEV.
  if (!u || u->loaded || u->unit != unit) {
    errno = u && u->loaded ? EEXIST : ENODEV;
    record("muxDevLoad " + name, false);
    return nullptr;
  }
  u->loaded = true;
  u->obj.loaning = loaning;
  u->obj.pBSP = pBSP;
  record("muxDevLoad " + name, true);
  return &u->obj;
}

namespace {
// Needs a loaded unit. Repeating a start or stop succeeds and is recorded again.
STATUS startStop(void* cookie, bool start) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByObj(cookie);
  const char* call = start ? "muxDevStart " : "muxDevStop ";
  if (!u || !u->loaded) {
    errno = ENXIO;
    record(std::string(call) + (u ? u->ifName() : "?"), false);
    return ERROR;
  }
  u->started = start;
  record(call + u->ifName(), true);
  return OK;
}
}  // namespace

STATUS muxDevStart(void* pCookie) { return startStop(pCookie, true); }
STATUS muxDevStop(void* pCookie) { return startStop(pCookie, false); }

END_OBJ* endFindByName(const char* name, int unit) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByName(name, unit);
  // "esw" with unit 3 only: a name that already carries digits is no device name.
  if (!u || !name || u->unit != unit || strcmp(u->dev, name) != 0 || !u->loaded) return nullptr;
  return &u->obj;
}

STATUS ipAttach(int unit, const char* pDevice) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = pDevice ? unitByName(pDevice, unit) : nullptr;
  std::string name = std::string(pDevice ? pDevice : "?") + std::to_string(unit);
  // unitByName() also accepts "esw3", so the strcmp insists on the bare device name: "esw3" with
  // unit 3 fails and is recorded as "esw33".
  bool ok = u && u->loaded && !strcmp(u->dev, pDevice);
  if (!ok) errno = ENXIO;
  if (ok) u->attached = true;
  record("ipAttach " + name, ok);
  return ok ? OK : ERROR;
}

STATUS usrNetIpv6Attach(const char* pDevice, int unit) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = pDevice ? unitByName(pDevice, unit) : nullptr;
  std::string name = std::string(pDevice ? pDevice : "?") + std::to_string(unit);
  // Requires `attached`, so ipAttach() has to succeed first, which in turn needs muxDevLoad().
  bool ok = u && u->attached && !strcmp(u->dev, pDevice);
  if (!ok) errno = ENXIO;
  if (ok) u->ipv6 = true;
  record("usrNetIpv6Attach " + name, ok);
  return ok ? OK : ERROR;
}

namespace sim::net {

bool selectBackend(const char* name, std::string* error) {
  for (const Backend& b : kBackends) {
    if (name && !strcmp(b.name, name)) {
      std::lock_guard<std::mutex> g(S().mu);
      S().backend = &b;
      // The rule is atomic because the send guards read it without taking `mu`.
      loopbackRule = b.loopbackOnly;
      return true;
    }
  }
  if (error) {
    *error = std::string("no network back end \"") + (name ? name : "") + "\" in this build (have: loop)";
  }
  return false;
}

const char* backendName() {
  std::lock_guard<std::mutex> g(S().mu);
  // The name belongs to the constant table, so the pointer stays valid after the lock is released.
  return S().backend->name;
}

std::vector<std::string> records() {
  std::lock_guard<std::mutex> g(S().mu);
  return {S().records.begin(), S().records.end()};
}

void clearRecords() {
  std::lock_guard<std::mutex> g(S().mu);
  S().records.clear();
}

bool interfaceInfo(const char* ifName, InterfaceInfo* info) {
  std::lock_guard<std::mutex> g(S().mu);
  // No unit is passed, so callers give the full name, such as "esw3".
  Unit* u = unitByName(ifName);
  if (!u || !info) return false;
  *info = InterfaceInfo{u->loaded, u->started, u->attached, u->ipv6, u->up, u->address, u->mask, 0};
  for (const Route& r : S().routes)
    if (r.destination == 0 && r.mask == 0 && r.ifName == u->ifName()) {
      // The first default route on this interface wins; without one the gateway stays 0.
      info->gateway = r.gateway;
      break;
    }
  return true;
}

std::vector<Route> routes() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().routes;
}

// Returns units, routes, records, frames and links to their starting state but keeps the selected
// back end and its loopback rule. Units must be loaded and attached again afterwards.
void netReset() {
  std::lock_guard<std::mutex> g(S().mu);
  NetState& s = S();
  initUnits(s);
  s.routes.clear();
  s.records.clear();
  s.frames.clear();
  for (PortLink& l : s.links) l = PortLink{};
  cpmac_link_stat = 0x80 | 0x8000;
}

}  // namespace sim::net

// Console: the call record, oldest first.
void netRecordShow() {
  // Works on a copy, so `mu` is not held while printing.
  for (const std::string& r : sim::net::records()) std::printf("%s\n", r.c_str());
}
SHELL_FUNC(netRecordShow);
