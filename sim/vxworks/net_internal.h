// Internals of the simulated network stack, shared by its own sources only.
//
// One mutex guards the record below. The back end is the seam between the stack's calls and
// what carries them: `loop` only records and drops; a `tap` back end (rtnetlink on TAP devices,
// frames on AF_PACKET sockets) fills the same table later.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "endLib.h"
#include "simNet.h"

namespace sim::net::detail {

// One END unit of the board, with what the stack keeps for its interface.
struct Unit {
  const char* dev;
  int unit;
  int port;               // the physical port its frames use (kLanPort, kPcPort)
  END_LOAD_FUNC driver;   // the load routine that owns the unit
  END_OBJ obj{};
  bool loaded = false;
  bool started = false;
  bool attached = false;
  bool ipv6 = false;
  bool up = false;
  bool maskSet = false;  // ifMaskSet ran: ifAddrSet keeps the mask
  uint32_t address = 0;
  uint32_t mask = 0;
  unsigned long sent = 0;
  unsigned long refused = 0;

  std::string ifName() const { return std::string(dev) + std::to_string(unit); }
};

struct Backend {
  const char* name;
  bool loopbackOnly;
  // Each answers 0 or -errno.
  int (*addressSet)(const Unit& u, uint32_t address, uint32_t mask);
  int (*routeChange)(bool add, const Route& r);
  int (*arpFlush)();
  int (*frameSend)(const Unit& u, const uint8_t* frame, size_t length);
};

struct PortLink {
  bool up = true;
  bool speed100 = true;
  bool fullDuplex = true;
};

constexpr size_t kMaxRecords = 2000;
constexpr size_t kMaxFrames = 64;

struct NetState {
  std::mutex mu;
  std::array<Unit, 3> units;
  std::vector<Route> routes;
  std::deque<std::string> records;
  std::deque<SentFrame> frames;
  PortLink links[2];
  const Backend* backend = nullptr;
  LinkListener linkListener = nullptr;
};

NetState& S();
// Appends a record; the caller holds S().mu.
void record(const std::string& text, bool ok);
// Units by interface name ("esw3", or a device name with `unit` >= 0) or END object; the caller
// holds S().mu. Null when the board has no such unit.
Unit* unitByName(const char* ifName, int unit = -1);
Unit* unitByObj(const void* obj);
// Drops every route through a unit; the caller holds S().mu.
int dropRoutesOf(const std::string& ifName);

extern std::atomic<bool> loopbackRule;

std::string dotted(uint32_t hostOrder);
// Strict dotted quad to host order.
bool parseDotted(const char* text, uint32_t* hostOrder);

}  // namespace sim::net::detail
