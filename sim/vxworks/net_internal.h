// Internals of the simulated network stack, shared by its own sources only.
//
// One mutex guards the record below. The back end is the seam between the stack's calls and
// what carries them: `loop` only records; `tap` (net_tap.cpp) gives each END unit a TAP device
// of its name in the phone's network namespace and mirrors addresses, routes and the ARP table
// there through rtnetlink.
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

// One loaded END device, with what the stack keeps for its interface.
struct Unit {
  END_OBJ* obj = nullptr;  // the driver's object; null: the slot is free
  std::string name;        // device name and unit: "esw3"
  bool started = false;
  bool attached = false;
  bool ipv6 = false;
  bool up = false;
  bool maskSet = false;  // ifMaskSet ran: ifAddrSet keeps the mask
  uint32_t address = 0;
  uint32_t mask = 0;
  unsigned long sent = 0;       // raw frames handed to the driver
  unsigned long refused = 0;    // raw frames refused for their size
  unsigned long delivered = 0;  // received packets handed to the stack
  int hostFd = -1;              // tap: the TAP device's descriptor
  int hostIndex = 0;            // tap: the TAP device's interface index

  const std::string& ifName() const { return name; }
};

struct Backend {
  const char* name;
  bool loopbackOnly;
  // Each answers 0 or -errno.
  int (*unitLoad)(Unit& u);   // the device was loaded
  int (*unitStart)(Unit& u);  // the device was started
  void (*unitRelease)(Unit& u);
  int (*ipv6Attach)(Unit& u);
  int (*addressSet)(const Unit& u, uint32_t address, uint32_t mask);
  int (*routeChange)(bool add, const Route& r);
  int (*arpFlush)();
  // A received frame the stack takes in.
  int (*frameDeliver)(const Unit& u, const uint8_t* frame, size_t length);
};

// A point-to-point interface that the PPP framework brought up: routes through its peer go there.
struct PointToPoint {
  std::string ifName;
  uint32_t local;
  uint32_t peer;
};

constexpr size_t kMaxRecords = 2000;
constexpr size_t kMaxUnits = 4;

struct NetState {
  std::mutex mu;
  std::array<Unit, kMaxUnits> units;
  std::vector<Route> routes;
  std::deque<std::string> records;
  const Backend* backend = nullptr;
  std::vector<PointToPoint> pointToPoint;  // links of the PPP framework
};

NetState& S();
// Appends a record; the caller holds S().mu.
void record(const std::string& text, bool ok);
// Units by interface name ("esw3", or a device name with `unit` >= 0) or END object; the caller
// holds S().mu. Null when no such device is loaded.
Unit* unitByName(const char* ifName, int unit = -1);
Unit* unitByObj(const void* obj);
// Drops every route through a unit; the caller holds S().mu.
int dropRoutesOf(const std::string& ifName);

extern std::atomic<bool> loopbackRule;

// The tap back end's operations (net_tap.cpp), and whether it can run in this process: root
// (CAP_NET_ADMIN), /dev/net/tun, and a network namespace that is not the one of process 1.
extern const Backend kTapBackend;
bool tapUsable(std::string* error);

std::string dotted(uint32_t hostOrder);
// Strict dotted quad to host order.
bool parseDotted(const char* text, uint32_t* hostOrder);

}  // namespace sim::net::detail
