// The three-port switch between the LAN port, the PC port and the processor (host port): an
// 802.1Q switch with an address-learning table shared by its VLANs. Its configuration registers
// (ports, VLAN table, multicast entries) are what the switch driver writes; the forwarding
// decision reads them under the switch's lock, and the frames are then made outside it.
#include <array>
#include <cstring>
#include <mutex>

#include "byte_order.h"
#include "socEth.h"

namespace sim::soc {
namespace {

constexpr size_t kTable = 64;
constexpr uint16_t kTagType = 0x8100;
constexpr size_t kWireMinimum = 60;  // a frame on a cable, without its check sequence

struct Entry {
  std::array<uint8_t, 6> mac{};
  int port = -1;
  unsigned long used = 0;  // the learning step it was last seen at
};

SwitchConfig powerOn() {
  SwitchConfig c;
  c.vlan[0] = {1, kSwitchAllPorts, kSwitchAllPorts};
  return c;
}

struct Switch {
  std::mutex mu;
  std::array<uint8_t, 6> host{};
  bool hostKnown = false;
  std::array<Entry, kTable> table;
  unsigned long step = 0;
  SwitchConfig config = powerOn();
};

Switch& W() {
  static Switch w;
  return w;
}

// Learns where a source address lives; the least recently seen entry makes room.
void learn(const uint8_t* mac, int port) {
  Switch& w = W();
  Entry* slot = &w.table[0];
  for (Entry& e : w.table) {
    if (e.port >= 0 && memcmp(e.mac.data(), mac, 6) == 0) {
      slot = &e;
      break;
    }
    if (e.used < slot->used || e.port < 0) slot = &e;
  }
  memcpy(slot->mac.data(), mac, 6);
  slot->port = port;
  slot->used = ++w.step;
}

const SwitchVlan* vlanOf(const SwitchConfig& c, unsigned vid) {
  for (const SwitchVlan& v : c.vlan)
    if (v.vid != 0 && v.vid == vid) return &v;
  return nullptr;
}

// Ports that may send: enabled and forwarding.
unsigned sendingPorts(const SwitchConfig& c) {
  unsigned ports = 0;
  for (int p = 0; p < kSwitchPorts; p++)
    if (c.port[p].enabled && c.port[p].stp == kStpForwarding) ports |= 1u << p;
  return ports;
}

// Where a destination goes among `candidates`.
unsigned destinations(const Switch& w, const uint8_t* dst, unsigned vid, int ingress, unsigned candidates) {
  if (dst[0] & 1) {
    for (const SwitchMcast& m : w.config.mcast)
      if (m.vid != 0 && m.vid == vid && memcmp(m.mac, dst, 6) == 0) return candidates & m.ports;
    return candidates;  // broadcast and other multicast
  }
  if (w.hostKnown && memcmp(dst, w.host.data(), 6) == 0) return candidates & (1u << kHostPort);
  for (const Entry& e : w.table)
    if (e.port >= 0 && memcmp(e.mac.data(), dst, 6) == 0) return e.port == ingress ? 0 : candidates & (1u << e.port);
  return candidates;
}

}  // namespace

SwitchConfig ethSwitchConfig() {
  std::lock_guard<std::mutex> g(W().mu);
  return W().config;
}

void ethSwitchSetConfig(const SwitchConfig& config) {
  std::lock_guard<std::mutex> g(W().mu);
  W().config = config;
}

void ethSwitchReset() {
  std::lock_guard<std::mutex> g(W().mu);
  W().config = powerOn();
  W().hostKnown = false;
  for (Entry& e : W().table) e = Entry{};
}

void ethSwitchSetHostAddress(const uint8_t* mac) {
  std::lock_guard<std::mutex> g(W().mu);
  W().hostKnown = mac != nullptr;
  if (mac) memcpy(W().host.data(), mac, 6);
  for (Entry& e : W().table) e = Entry{};
}

SwitchOut ethSwitchForward(int ingress, const uint8_t* frame, size_t length) {
  SwitchOut out;
  if (ingress < 0 || ingress >= kSwitchPorts || !frame || length < 14) return out;
  std::lock_guard<std::mutex> g(W().mu);
  Switch& w = W();
  const SwitchPort& in = w.config.port[ingress];
  if (!in.enabled || in.stp == kStpBlocking) return out;
  bool tagged = be16(frame + 12) == kTagType && length >= 18;
  uint16_t tci = tagged ? be16(frame + 14) : 0;
  unsigned vid = tci & 0x0FFFu;
  if (vid == 0) {  // untagged or priority-tagged: the port's VLAN
    if (in.dropUntagged) return out;
    vid = in.pvid;
  }
  const SwitchVlan* vlan = vlanOf(w.config, vid);
  if (!vlan || (in.ingressCheck && !(vlan->members & (1u << ingress)))) return out;
  const uint8_t* src = frame + 6;
  if (!(src[0] & 1)) learn(src, ingress);
  if (in.stp != kStpForwarding) return out;
  unsigned priority = in.priority[(tci >> 13) & 7] & 7u;
  unsigned candidates = vlan->members & sendingPorts(w.config) & ~(1u << ingress);
  out.ports = destinations(w, frame, vid, ingress, candidates);
  out.tagged = out.ports & ~static_cast<unsigned>(vlan->untagged);
  out.tci = static_cast<uint16_t>((priority << 13) | (tci & 0x1000u) | vid);
  out.bodyAt = tagged ? 16 : 12;
  return out;
}

size_t ethSwitchEgress(const SwitchOut& out, int port, const uint8_t* frame, size_t length, uint8_t* to, size_t room) {
  if (port < 0 || port >= kSwitchPorts || !(out.ports & (1u << port)) || length < out.bodyAt || room < 12) return 0;
  bool tag = (out.tagged & (1u << port)) != 0;
  size_t body = length - out.bodyAt;
  size_t size = 12 + (tag ? 4 : 0) + body;
  size_t wire = port == kHostPort || size >= kWireMinimum ? size : kWireMinimum;
  if (wire > room) return 0;
  memcpy(to, frame, 12);
  size_t at = 12;
  if (tag) {
    put_be16(to + 12, kTagType);
    put_be16(to + 14, out.tci);
    at = 16;
  }
  memcpy(to + at, frame + out.bodyAt, body);
  if (wire > size) memset(to + size, 0, wire - size);
  return wire;
}

}  // namespace sim::soc
