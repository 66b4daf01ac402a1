// The three-port switch between the LAN port, the PC port and the processor (host port): an
// address-learning bridge. Frames to the processor's own address go to the host port alone;
// broadcast, multicast and unknown destinations go to every other port. The switch
// configuration's port and VLAN rules are to decide here, before the learned table does.
#include <array>
#include <cstring>
#include <mutex>

#include "socEth.h"

namespace sim::soc {
namespace {

constexpr int kSwitchPorts = 3;
constexpr size_t kTable = 64;
constexpr unsigned kAll = (1u << kLanPort) | (1u << kPcPort) | (1u << kHostPort);

struct Entry {
  std::array<uint8_t, 6> mac{};
  int port = -1;
  unsigned long used = 0;  // the learning step it was last seen at
};

struct Switch {
  std::mutex mu;
  std::array<uint8_t, 6> host{};
  bool hostKnown = false;
  std::array<Entry, kTable> table;
  unsigned long step = 0;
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

}  // namespace

void ethSwitchSetHostAddress(const uint8_t* mac) {
  std::lock_guard<std::mutex> g(W().mu);
  W().hostKnown = mac != nullptr;
  if (mac) memcpy(W().host.data(), mac, 6);
  for (Entry& e : W().table) e = Entry{};
}

unsigned ethSwitchForward(int ingress, const uint8_t* frame, size_t length) {
  if (ingress < 0 || ingress >= kSwitchPorts || !frame || length < 14) return 0;
  const unsigned others = kAll & ~(1u << ingress);
  std::lock_guard<std::mutex> g(W().mu);
  const uint8_t* dst = frame;
  const uint8_t* src = frame + 6;
  if (!(src[0] & 1)) learn(src, ingress);
  if (dst[0] & 1) return others;  // broadcast and multicast
  if (W().hostKnown && memcmp(dst, W().host.data(), 6) == 0) return others & (1u << kHostPort);
  for (const Entry& e : W().table)
    if (e.port >= 0 && memcmp(e.mac.data(), dst, 6) == 0) return e.port == ingress ? 0 : 1u << e.port;
  return others;
}

}  // namespace sim::soc
