// The board's Ethernet drivers as the stack sees them: the switch ("esw" unit 3) and the MAC ports
// ("cpmac" units 0 and 1). They hand frames to the back end (the `loop` one drops them) and
// keep the physical ports' link state.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "endLib.h"
#include "net_internal.h"
#include "simKernel.h"

using namespace sim::net::detail;

namespace {

// "<unit>:<text>" as muxDevLoad passes it; -1 when it does not start with a unit number.
int initUnit(const char* init) {
  if (!init || !isdigit(static_cast<unsigned char>(*init))) return -1;
  char* end = nullptr;
  long unit = strtol(init, &end, 10);
  return (*end == ':' || *end == '\0') && unit < 1000 ? static_cast<int>(unit) : -1;
}

END_OBJ* load(END_LOAD_FUNC self, char* init) {
  int unit = initUnit(init);
  std::lock_guard<std::mutex> g(S().mu);
  for (Unit& u : S().units)
    if (u.driver == self && u.unit == unit) return &u.obj;
  return nullptr;
}

}  // namespace

END_OBJ* eSwitch_END_load(char* initString, void*) { return load(eSwitch_END_load, initString); }
END_OBJ* cpmac_END_load(char* initString, void*) { return load(cpmac_END_load, initString); }

STATUS endFrameSend(END_OBJ* pEnd, const void* frame, int length) {
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByObj(pEnd);
  if (!u || !u->loaded || !u->started) {
    errno = ENXIO;
    return ERROR;
  }
  if (!frame || length <= 0 || length > END_FRAME_MAX) {
    u->refused++;
    errno = EMSGSIZE;
    return ERROR;
  }
  const auto* bytes = static_cast<const uint8_t*>(frame);
  int err = S().backend->frameSend(*u, bytes, static_cast<size_t>(length));
  if (err < 0) {
    errno = -err;
    return ERROR;
  }
  u->sent++;
  if (S().frames.size() == kMaxFrames) S().frames.pop_front();
  S().frames.push_back({u->ifName(), std::vector<uint8_t>(bytes, bytes + length), sim::monotonicNs()});
  return OK;
}

namespace sim::net {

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

std::vector<SentFrame> lastFrames() {
  std::lock_guard<std::mutex> g(S().mu);
  return {S().frames.begin(), S().frames.end()};
}

void setLink(int port, bool up, bool speed100, bool fullDuplex) {
  if (port != kLanPort && port != kPcPort) return;
  LinkListener listener;
  bool changed;
  {
    std::lock_guard<std::mutex> g(S().mu);
    PortLink& l = S().links[port];
    changed = l.up != up;
    l = PortLink{up, speed100, fullDuplex};
    listener = S().linkListener;
    // The MAC-port driver's link-status processing keeps its word of link bits.
    UINT32 bit = port == kLanPort ? 0x80u : 0x8000u;
    cpmac_link_stat = up ? (cpmac_link_stat | bit) : (cpmac_link_stat & ~bit);
  }
  if (changed && listener) listener(port, up);
}

bool linkUp(int port) {
  if (port != kLanPort && port != kPcPort) return false;
  std::lock_guard<std::mutex> g(S().mu);
  return S().links[port].up;
}

uint32_t phyStatusWord() {
  std::lock_guard<std::mutex> g(S().mu);
  uint32_t word = 0;
  for (int port = 0; port < 2; port++) {
    const PortLink& l = S().links[port];
    // A port without link reports no speed or duplex either.
    uint32_t b = l.up ? 0x80u | (l.speed100 ? 0x40u : 0) | (l.fullDuplex ? 0x20u : 0) : 0;
    word |= b << (8 * port);
  }
  return word;
}

void setLinkListener(LinkListener fn) {
  std::lock_guard<std::mutex> g(S().mu);
  S().linkListener = fn;
}

}  // namespace sim::net

UINT32 cpmac_link_stat = 0x80 | 0x8000;

// The switch driver's link word: per port byte, LAN bits 0-7 and PC bits 8-15.
UINT32 esw_eimLinkConfigShow(int verbose) {
  UINT32 word = sim::net::phyStatusWord();
  if (verbose) {
    for (int port = 0; port < 2; port++) {
      UINT32 b = (word >> (8 * port)) & 0xFF;
      std::printf("Port %d: link %s, %s, %s\n", port, (b & 0x80) ? "up" : "down", (b & 0x40) ? "100M" : "10M",
                  (b & 0x20) ? "full duplex" : "half duplex");
    }
  }
  return word;
}
