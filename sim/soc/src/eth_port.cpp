// The two physical Ethernet ports: their PHYs, the frames that arrive and leave, and the
// transport under them (loop: nothing; tap: veth ends through the host adapter). Arrivals and
// link changes raise the drivers' interrupts from a host thread of the port hardware.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "eth_port_priv.h"
#include "intLib.h"
#include "simKernel.h"
#include "socEth.h"

namespace sim::soc {
namespace {

constexpr size_t kQueued = 64;  // frames waiting on a port (loop)
constexpr size_t kKept = 64;    // frames kept of what left
constexpr size_t kFrameRoom = 1536;

constexpr uint16_t k10Half = 0x020, k10Full = 0x040, k100Half = 0x080, k100Full = 0x100;
constexpr uint16_t kModes = k10Half | k10Full | k100Half | k100Full;

struct Port {
  bool carrier = true;                 // a far end is there
  uint16_t partner = kModes;           // the modes it offers
  uint16_t advertise = kPhyAdvertiseAll;
  std::deque<std::vector<uint8_t>> queued;  // loop: injected, not yet taken
  unsigned long out = 0;
  // tap
  std::string ifName;
  int fd = -1;
};

struct Ports {
  std::mutex mu;
  Port port[kEthPorts];
  std::deque<PortFrame> kept;
  EthIsr receiveIsr = nullptr;
  EthIsr statusIsr = nullptr;
  bool tap = false;
  int linkFd = -1;
  int controlFd = -1;  // asks the ports' namespace
  int generation = 0;           // a port thread whose generation is past ends
  bool receivePending = false;  // raised, and the drivers have not yet taken what waits
  std::condition_variable received;
};

Ports& P() {
  static Ports* p = new Ports;  // never destroyed: the port thread runs to the process's end
  return *p;
}

bool validPort(int port) { return port >= 0 && port < kEthPorts; }

// The best mode both ends offer, 0 for none.
uint16_t linkMode(const Port& p) {
  uint16_t common = p.partner & p.advertise & kModes;
  for (uint16_t m : {k100Full, k100Half, k10Full, k10Half})
    if (common & m) return m;
  return 0;
}

bool linked(const Port& p) { return p.carrier && linkMode(p) != 0; }

// What a far end offering up to (speed, duplex) offers: that mode and every one below it.
uint16_t offerUpTo(bool speed100, bool fullDuplex) {
  uint16_t best = speed100 ? (fullDuplex ? k100Full : k100Half) : (fullDuplex ? k10Full : k10Half);
  return static_cast<uint16_t>((best << 1) - k10Half);
}

// The interrupt handlers run at interrupt level, as the hardware raises them.
void raise(EthIsr isr) {
  if (!isr) return;
  int key = intLock();
  isr();
  intUnlock(key);
}

void raiseReceive() {
  EthIsr isr;
  {
    std::lock_guard<std::mutex> g(P().mu);
    isr = P().receiveIsr;
  }
  raise(isr);
}

void raiseStatus() {
  EthIsr isr;
  {
    std::lock_guard<std::mutex> g(P().mu);
    isr = P().statusIsr;
  }
  raise(isr);
}

// Carrier of each tap port into its PHY; raises the status interrupt on a change.
void readCarriers() {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(P().mu);
    for (Port& p : P().port) {
      if (p.fd < 0) continue;
      bool up = adapt::portCarrier(P().controlFd, p.ifName) == 1;
      changed |= up != p.carrier;
      p.carrier = up;
    }
  }
  if (changed) raiseStatus();
}

// Without a driver the ports drop what arrives.
void dropWaiting() {
  uint8_t frame[kFrameRoom];
  std::lock_guard<std::mutex> g(P().mu);
  for (const Port& p : P().port)
    while (p.fd >= 0 && adapt::portReceive(p.fd, frame, sizeof frame) > 0) {
    }
}

// The port hardware's thread (tap): waits for frames and link changes. After raising the
// receive interrupt it waits until the drivers have taken what waits before it looks again.
void portThread(int generation) {
  sim::enterInterruptThread();
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> g(P().mu);
      if (P().generation != generation) return;
      fds.push_back({P().linkFd, POLLIN, 0});
      for (const Port& p : P().port)
        if (p.fd >= 0) fds.push_back({p.fd, POLLIN, 0});
    }
    int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) return;
    // Each link event, and once a second besides.
    if (n == 0 || (fds[0].revents & POLLIN)) {
      if (fds[0].revents & POLLIN) adapt::linkEventsDrain(fds[0].fd);
      readCarriers();
    }
    bool frames = false;
    for (size_t i = 1; i < fds.size(); i++) frames |= (fds[i].revents & POLLIN) != 0;
    if (!frames) continue;
    std::unique_lock<std::mutex> g(P().mu);
    if (!P().receiveIsr) {
      g.unlock();
      dropWaiting();
      continue;
    }
    P().receivePending = true;
    g.unlock();
    raiseReceive();
    g.lock();
    // A busy network task keeps the links followed meanwhile.
    while (P().receivePending && P().generation == generation) {
      if (P().received.wait_for(g, std::chrono::milliseconds(100)) != std::cv_status::timeout) continue;
      g.unlock();
      readCarriers();
      g.lock();
    }
  }
}

}  // namespace

bool ethTapOpen(const std::string& lanIf, const std::string& pcIf, std::string* error) {
  std::string names[kEthPorts] = {lanIf, pcIf};
  if (!pcIf.empty() && pcIf == lanIf) {
    if (error) *error = "the LAN and PC ports need two veth ends";
    return false;
  }
  // Link events first: a carrier that comes while the ports are being opened is not missed.
  int fds[kEthPorts + 2] = {-1, -1, adapt::linkEventsOpen(), adapt::controlOpen()};
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    for (int f : fds)
      if (f >= 0) close(f);
    return false;
  };
  for (int err : {fds[kEthPorts], fds[kEthPorts + 1]})
    if (err < 0) return fail(std::string("cannot follow the ports' carrier: ") + strerror(-err));
  for (int i = 0; i < kEthPorts; i++) {
    if (names[i].empty()) continue;
    std::string why;
    int index = adapt::portPrepare(names[i], &why);
    int fd = index < 0 ? index : adapt::portOpen(index);
    if (fd < 0) return fail(why.empty() ? names[i] + ": cannot open a packet socket: " + strerror(-fd) : why);
    fds[i] = fd;
  }
  std::lock_guard<std::mutex> g(P().mu);
  P().linkFd = fds[kEthPorts];
  P().controlFd = fds[kEthPorts + 1];
  for (int i = 0; i < kEthPorts; i++) {
    Port& p = P().port[i];
    p.ifName = names[i];
    p.fd = fds[i];
    p.carrier = fds[i] >= 0 && adapt::portCarrier(P().controlFd, names[i]) == 1;
    p.partner = kModes;
  }
  P().tap = true;
  std::thread(portThread, ++P().generation).detach();
  return true;
}

void ethTapClose() {
  std::lock_guard<std::mutex> g(P().mu);
  if (!P().tap) return;
  P().generation++;  // the thread sees it within its poll's second and ends
  // Closed late: the thread may still poll them until then.
  std::thread([fds = std::vector<int>{P().port[0].fd, P().port[1].fd, P().linkFd, P().controlFd}] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int f : fds)
      if (f >= 0) close(f);
  }).detach();
  for (Port& p : P().port) {
    p.fd = -1;
    p.ifName.clear();
    p.carrier = true;
  }
  P().linkFd = P().controlFd = -1;
  P().tap = false;
}

bool ethTapActive() {
  std::lock_guard<std::mutex> g(P().mu);
  return P().tap;
}

void ethPortsReset() {
  std::lock_guard<std::mutex> g(P().mu);
  for (Port& p : P().port) {
    p.queued.clear();
    p.out = 0;
    p.partner = kModes;
    p.advertise = kPhyAdvertiseAll;
    p.carrier = !P().tap || (p.fd >= 0 && adapt::portCarrier(P().controlFd, p.ifName) == 1);
  }
  P().kept.clear();
  P().receiveIsr = P().statusIsr = nullptr;
  P().receivePending = false;
  ethSwitchReset();
}

void ethSetLink(int port, bool up, bool speed100, bool fullDuplex) {
  if (!validPort(port)) return;
  bool changed;
  {
    std::lock_guard<std::mutex> g(P().mu);
    Port& p = P().port[port];
    uint16_t before = linked(p) ? linkMode(p) : 0;
    p.carrier = up;
    p.partner = offerUpTo(speed100, fullDuplex);
    changed = before != (linked(p) ? linkMode(p) : 0);
    if (!linked(p)) p.queued.clear();
  }
  if (changed) raiseStatus();
}

bool ethLinkUp(int port) {
  if (!validPort(port)) return false;
  std::lock_guard<std::mutex> g(P().mu);
  return linked(P().port[port]);
}

bool ethPhySetAdvertise(int port, uint16_t modes) {
  if (!validPort(port) || (modes & kModes) == 0) return false;
  bool changed;
  {
    std::lock_guard<std::mutex> g(P().mu);
    Port& p = P().port[port];
    uint16_t before = linked(p) ? linkMode(p) : 0;
    p.advertise = modes;
    changed = before != (linked(p) ? linkMode(p) : 0);
    if (!linked(p)) p.queued.clear();
  }
  if (changed) raiseStatus();
  return true;
}

uint16_t ethPhyAdvertise(int port) {
  if (!validPort(port)) return 0;
  std::lock_guard<std::mutex> g(P().mu);
  return P().port[port].advertise;
}

uint32_t ethPhyStatusWord() {
  std::lock_guard<std::mutex> g(P().mu);
  uint32_t word = 0;
  for (int i = 0; i < kEthPorts; i++) {
    const Port& p = P().port[i];
    // A port without link reports no speed or duplex either.
    uint16_t m = linked(p) ? linkMode(p) : 0;
    uint32_t b = m ? 0x80u | ((m & (k100Full | k100Half)) ? 0x40u : 0) | ((m & (k100Full | k10Full)) ? 0x20u : 0) : 0;
    word |= b << (8 * i);
  }
  return word;
}

std::vector<PortFrame> ethLastFrames() {
  std::lock_guard<std::mutex> g(P().mu);
  return {P().kept.begin(), P().kept.end()};
}

void ethClearFrames() {
  std::lock_guard<std::mutex> g(P().mu);
  P().kept.clear();
}

unsigned long ethFramesOut(int port) {
  if (!validPort(port)) return 0;
  std::lock_guard<std::mutex> g(P().mu);
  return P().port[port].out;
}

bool ethInject(int port, const std::vector<uint8_t>& frame) {
  if (!validPort(port) || frame.empty() || frame.size() > kFrameRoom) return false;
  {
    std::lock_guard<std::mutex> g(P().mu);
    Port& p = P().port[port];
    if (!linked(p) || p.queued.size() >= kQueued) return false;
    p.queued.push_back(frame);
  }
  raiseReceive();
  return true;
}

void ethSetIsrs(EthIsr receive, EthIsr status) {
  std::lock_guard<std::mutex> g(P().mu);
  P().receiveIsr = receive;
  P().statusIsr = status;
}

void ethReceiveDone() {
  std::lock_guard<std::mutex> g(P().mu);
  P().receivePending = false;
  P().received.notify_all();
}

int ethPortReceive(int port, uint8_t* buffer, size_t size) {
  if (!validPort(port) || !buffer) return -1;
  std::lock_guard<std::mutex> g(P().mu);
  Port& p = P().port[port];
  if (p.fd >= 0) {
    int n = adapt::portReceive(p.fd, buffer, size);
    return n > 0 ? n : 0;
  }
  while (!p.queued.empty()) {
    std::vector<uint8_t> f = std::move(p.queued.front());
    p.queued.pop_front();
    if (f.size() > size) continue;
    memcpy(buffer, f.data(), f.size());
    return static_cast<int>(f.size());
  }
  return 0;
}

int ethPortSend(int port, const uint8_t* frame, size_t length) {
  if (!validPort(port) || !frame) return -EINVAL;
  std::lock_guard<std::mutex> g(P().mu);
  Port& p = P().port[port];
  if (!linked(p)) return -ENETDOWN;
  if (p.fd >= 0) {
    int err = adapt::portSend(p.fd, frame, length);
    if (err < 0) return err;
  } else if (P().tap) {
    return -ENETDOWN;  // tap without a cable on this port
  }
  p.out++;
  if (P().kept.size() == kKept) P().kept.pop_front();
  P().kept.push_back({port, std::vector<uint8_t>(frame, frame + length), sim::monotonicNs()});
  return 0;
}

}  // namespace sim::soc
