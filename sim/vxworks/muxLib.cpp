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

int loopNothing(Unit&) { return 0; }
void loopRelease(Unit&) {}
int loopAddressSet(const Unit&, uint32_t, uint32_t) { return 0; }
int loopRouteChange(bool, const Route&) { return 0; }
int loopArpFlush() { return 0; }
int loopDeliver(const Unit&, const uint8_t*, size_t) { return 0; }  // counted by the caller, dropped

// Every operation answers 0 without doing anything, so units, flags and records work with no
// interface on the host. Callers go through the table without checking for null, so each entry
// needs a function.
const Backend kLoopBackend = {"loop",         true,           loopNothing,     loopNothing,  loopRelease,
                              loopNothing,    loopAddressSet, loopRouteChange, loopArpFlush, loopDeliver};

// The back ends of this build.
const Backend* const kBackends[] = {&kLoopBackend, &kTapBackend};

}  // namespace

// Atomic because the send guards read it without taking `mu`. It starts true to agree with the
// back end that S() picks first.
std::atomic<bool> loopbackRule{true};

NetState& S() {
  // A function-local static is set up once, on first use, even when several threads arrive
  // together.
  static NetState* s = [] {
    auto* n = new NetState;  // never destroyed: tasks may still call in while the process ends
    n->backend = &kLoopBackend;
    return n;
  }();
  return *s;
}

// Takes no lock itself: callers hold S().mu. At kMaxRecords the oldest entry makes room, so the
// list keeps the latest calls.
void record(const std::string& text, bool ok) {
  NetState& s = S();
  if (s.records.size() == kMaxRecords) s.records.pop_front();
  s.records.push_back(ok ? text : text + " ERROR");
}

// Callers hold S().mu, also for as long as they use the answer. The number is added only to a name
// that does not end in a digit: "esw" with unit 3 looks for "esw3", and "esw3" is looked up as it
// stands, whatever the unit.
Unit* unitByName(const char* ifName, int unit) {
  if (!ifName) return nullptr;
  std::string name(ifName);
  if (unit >= 0 && !name.empty() && !isdigit(static_cast<unsigned char>(name.back())))
    name += std::to_string(unit);
  for (Unit& u : S().units)
    if (u.obj && u.name == name) return &u;
  return nullptr;
}

Unit* unitByObj(const void* obj) {
  if (!obj) return nullptr;
  for (Unit& u : S().units)
    if (u.obj == obj) return &u;
  return nullptr;
}

std::string dotted(uint32_t a) {
  char b[INET_ADDRSTRLEN];
  snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return b;
}

// The inverse of dotted(): the result is in host byte order, and *out is left alone when the text
// is refused.
bool parseDotted(const char* text, uint32_t* out) {
  in_addr a;
  if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

}  // namespace sim::net::detail

using namespace sim::net::detail;

// The END_OBJ returned is also the cookie that muxDevStart and muxDevStop look up. Each outcome
// past the null check is recorded, failures included.
void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, BOOL loaning, void* pBSP) {
  if (!endLoad) return nullptr;
  // The load routine runs outside the lock: it is driver code and may call back in.
  char init[128];
  // The load routine gets the unit number ahead of the caller's text: unit 3 with no initString
  // gives "3:". Anything beyond 127 characters is cut off.
  snprintf(init, sizeof init, "%d:%s", unit, initString ? initString : "");
  END_OBJ* obj = endLoad(init, pBSP);
  std::lock_guard<std::mutex> g(S().mu);
  std::string name = obj ? std::string(obj->devName) + std::to_string(obj->unit) : "unit " + std::to_string(unit);
  Unit* free = nullptr;
  for (Unit& u : S().units)
    if (!u.obj && !free) free = &u;
  // A device counts as loaded again if either its object or its full name, such as "esw3", is
  // already in the table. This is reported as EEXIST even when the table is also full; the other
  // refusals give ENODEV.
  bool again = obj && (unitByObj(obj) || unitByName(name.c_str()));
  if (!obj || again || obj->unit != unit || !obj->pFuncTable || !free) {
    errno = again ? EEXIST : ENODEV;
    record("muxDevLoad " + name, false);
    return nullptr;
  }
  *free = Unit{};
  free->obj = obj;
  free->name = name;
  obj->loaning = loaning;
  obj->pBSP = pBSP;
  // The back end gets the unit with its object and name already filled in. If it fails, the slot
  // is blanked, which makes it free again.
  int err = S().backend->unitLoad(*free);
  if (err < 0) {
    std::printf("[SIM] %s back end: cannot make the interface %s: %s\n", S().backend->name, name.c_str(),
                strerror(-err));
    *free = Unit{};
    errno = -err;
    record("muxDevLoad " + name, false);
    return nullptr;
  }
  record("muxDevLoad " + name, true);
  return obj;
}

namespace {
STATUS startStop(void* cookie, bool start) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByObj(cookie);
  const char* call = start ? "muxDevStart " : "muxDevStop ";
  if (!u) {
    errno = ENXIO;
    record(std::string(call) + "?", false);
    return ERROR;
  }
  // The driver's routine runs outside the lock: it may call back in.
  END_OBJ* obj = u->obj;
  std::string name = u->name;
  // Opens the mutex under the guard. It must be locked again before any return, because the guard
  // unlocks it on the way out.
  S().mu.unlock();
  STATUS rc = start ? obj->pFuncTable->start(obj) : obj->pFuncTable->stop(obj);
  S().mu.lock();
  // The table may have changed while the lock was open, so the old Unit pointer is not relied on.
  // A unit that has gone makes the call fail.
  u = unitByObj(obj);
  // The back end is told only of a start, and only after the driver's own start succeeded.
  int err = rc == OK && u && start ? S().backend->unitStart(*u) : 0;
  if (err < 0) errno = -err;
  bool ok = rc == OK && u && err == 0;
  // Set only on success: a stop that the driver refuses leaves the unit marked as started.
  if (ok) u->started = start;
  record(call + name, ok);
  return ok ? OK : ERROR;
}
}  // namespace

STATUS muxDevStart(void* pCookie) { return startStop(pCookie, true); }
STATUS muxDevStop(void* pCookie) { return startStop(pCookie, false); }

END_OBJ* endFindByName(const char* name, int unit) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByName(name, unit);
  // "esw" with unit 3 only: a name that already carries digits is no device name.
  if (!u || !name || u->obj->unit != unit || strcmp(u->obj->devName, name) != 0) return nullptr;
  return u->obj;
}

STATUS ipAttach(int unit, const char* pDevice) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = pDevice ? unitByName(pDevice, unit) : nullptr;
  std::string name = std::string(pDevice ? pDevice : "?") + std::to_string(unit);
  // unitByName also accepts "esw3", but the device name must be given without its number.
  // Attaching twice is no error.
  bool ok = u && !strcmp(u->obj->devName, pDevice);
  if (!ok) errno = ENXIO;
  if (ok) u->attached = true;
  record("ipAttach " + name, ok);
  return ok ? OK : ERROR;
}

// Needs an earlier ipAttach of the same unit, otherwise ENXIO. A repeated call succeeds without
// going to the back end again.
STATUS usrNetIpv6Attach(const char* pDevice, int unit) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = pDevice ? unitByName(pDevice, unit) : nullptr;
  std::string name = std::string(pDevice ? pDevice : "?") + std::to_string(unit);
  bool ok = u && u->attached && !strcmp(u->obj->devName, pDevice);
  int err = ok && !u->ipv6 ? S().backend->ipv6Attach(*u) : 0;
  if (err < 0) ok = false;
  if (!ok) errno = err < 0 ? -err : ENXIO;
  if (ok) u->ipv6 = true;
  record("usrNetIpv6Attach " + name, ok);
  return ok ? OK : ERROR;
}

// An unknown or stopped unit fails with ENXIO and is not counted; a missing frame or a bad length
// on a started unit counts as refused.
STATUS endFrameSend(END_OBJ* pEnd, const void* frame, int length) {
  std::unique_lock<std::mutex> g(S().mu);
  Unit* u = unitByObj(pEnd);
  if (!u || !u->started) {
    errno = ENXIO;
    return ERROR;
  }
  if (!frame || length <= 0 || length > END_FRAME_MAX) {
    u->refused++;
    errno = EMSGSIZE;
    return ERROR;
  }
  u->sent++;
  // The driver sends without the lock, so it can hand a frame straight back through endRcvRtnCall,
  // which takes the same mutex.
  g.unlock();
  // One buffer over the caller's frame: the driver copies it out before it answers.
  M_BLK m{nullptr, static_cast<UINT8*>(const_cast<void*>(frame)), length, M_PKTHDR, length};
  return pEnd->pFuncTable->send(pEnd, &m);
}

namespace sim::net {

bool selectBackend(const char* name, std::string* error) {
  for (const Backend* b : kBackends) {
    if (name && !strcmp(b->name, name)) {
      if (b == &kTapBackend && !tapUsable(error)) return false;
      std::lock_guard<std::mutex> g(S().mu);
      S().backend = b;
      loopbackRule = b->loopbackOnly;
      return true;
    }
  }
  if (error) *error = std::string("no network back end \"") + (name ? name : "") + "\" (have: loop, tap)";
  return false;
}

const char* backendName() {
  std::lock_guard<std::mutex> g(S().mu);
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

// False means only a null argument. An unknown interface answers true with a blank *info.
bool interfaceInfo(const char* ifName, InterfaceInfo* info) {
  std::lock_guard<std::mutex> g(S().mu);
  if (!ifName || !info) return false;
  Unit* u = unitByName(ifName);
  *info = InterfaceInfo{};
  if (!u) return true;
  *info = InterfaceInfo{true, u->started, u->attached, u->ipv6, u->up, u->address, u->mask, 0};
  // The gateway is that of the interface's first default route (destination and mask 0), and stays
  // 0 without one.
  for (const Route& r : S().routes)
    if (r.destination == 0 && r.mask == 0 && r.ifName == u->ifName()) {
      info->gateway = r.gateway;
      break;
    }
  return true;
}

unsigned long framesSent(const char* ifName) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByName(ifName);
  return u ? u->sent : 0;
}

unsigned long framesRefused(const char* ifName) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByName(ifName);
  return u ? u->refused : 0;
}

// Counted before the back end answers, so frames it drops or fails are included.
unsigned long framesDelivered(const char* ifName) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByName(ifName);
  return u ? u->delivered : 0;
}

std::vector<Route> routes() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().routes;
}

// Each unit is stopped and released before its slot is blanked, since both steps need its
// contents. The selected back end stays.
void netReset() {
  std::lock_guard<std::mutex> g(S().mu);
  NetState& s = S();
  for (Unit& u : s.units) {
    if (u.obj && u.started) u.obj->pFuncTable->stop(u.obj);
    if (u.obj) s.backend->unitRelease(u);
    u = Unit{};
  }
  s.routes.clear();
  s.pointToPoint.clear();
  s.records.clear();
}

}  // namespace sim::net

// Console: the call record, oldest first.
void netRecordShow() {
  for (const std::string& r : sim::net::records()) std::printf("%s\n", r.c_str());
}
SHELL_FUNC(netRecordShow);
