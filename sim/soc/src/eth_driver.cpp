// The SoC package's END drivers: the three-port switch ("esw" unit 3) and the MAC ports ("cpmac"
// units 0 and 1). Their receive and link-status work runs in "tNetTask", queued by the ports'
// interrupts; their send routines run in the sender's task. Each path calls the system's
// additions at its point (tnetv1050_eth.h). The switch driver's frames pass through the switch
// (socEth.h), the MAC ports' frames go straight to their port. The switch driver also writes the
// switch's configuration and keeps its link word; the MAC driver keeps its private speed flags.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "endLib.h"
#include "intLib.h"
#include "logLib.h"
#include "netLib.h"
#include "socEth.h"
#include "tnetv1050_eth.h"

END_OBJ* pCpmacEnd[CPMAC_END_SLOTS] = {};
UINT32 cpmac_link_stat = 0;
UINT32 DrvPhyStatus = 0;

namespace {

using sim::soc::kHostPort;
using sim::soc::kLanPort;
using sim::soc::kPcPort;

constexpr int kFrameRoom = 1536;   // a cluster: the longest frame, a VLAN tag and the padding
constexpr int kFramesPerJob = 32;  // taken per port before "tNetTask" does other work
constexpr int kPadLength = 64;

// The unit's cluster pool (pNetPool points here): a frame in or out holds one cluster while the
// driver works on it.
struct ClusterPool {
  int clusters;
  int inUse;
  unsigned long taken;
  unsigned long missed;  // a frame found no free cluster
};

struct Drv {
  END_OBJ obj;
  bool isSwitch;
  int port;           // MAC port: its physical port
  bool started;
  bool linkUp;        // what the link-status processing saw last (MAC port)
  ClusterPool pool;
  UINT32 privFlags;   // MAC port: the private flags (speed and duplex)
  unsigned long refused;
};

constexpr int kClusters = 128;

Drv drvs[3];  // esw3, cpmac0, cpmac1
Drv& esw() { return drvs[0]; }
Drv* cpmac(int unit) { return unit == 0 || unit == 1 ? &drvs[1 + unit] : nullptr; }

volatile bool receiveQueued = false;
volatile bool statusQueued = false;

int initUnit(const char* init) {
  if (!init || *init < '0' || *init > '9') return -1;
  char* end = nullptr;
  long unit = strtol(init, &end, 10);
  return (*end == ':' || *end == '\0') && unit < 1000 ? static_cast<int>(unit) : -1;
}

Drv* drvOf(END_OBJ* end) {
  for (Drv& d : drvs)
    if (&d.obj == end) return &d;
  return nullptr;
}

bool anyStarted() {
  for (const Drv& d : drvs)
    if (d.started) return true;
  return false;
}

// ---- receive ----

// Takes and gives back a cluster of the unit's pool; the frame is dropped when none is free.
bool clusterTake(Drv& d) {
  int key = intLock();
  bool ok = d.pool.inUse < d.pool.clusters;
  if (ok) {
    d.pool.inUse++;
    d.pool.taken++;
  } else {
    d.pool.missed++;
  }
  intUnlock(key);
  return ok;
}

void clusterGive(Drv& d) {
  int key = intLock();
  d.pool.inUse--;
  intUnlock(key);
}

void handUp(Drv& d, UINT8* frame, int length, int (*additions)(END_OBJ*, M_BLK_ID)) {
  if (!clusterTake(d)) return;
  M_BLK m{nullptr, frame, length, M_PKTHDR, kFrameRoom};
  if (!additions(&d.obj, &m)) {
    d.refused++;
  } else {
    endRcvRtnCall(&d.obj, &m);
  }
  clusterGive(d);
}

// What enters the switch from a port or the processor leaves by the ports it picks, each copy
// tagged or untagged as its port takes it.
void switchFrame(int ingress, UINT8* frame, int length) {
  size_t n = static_cast<size_t>(length);
  sim::soc::SwitchOut out = sim::soc::ethSwitchForward(ingress, frame, n);
  UINT8 copy[kFrameRoom];
  for (int port : {kLanPort, kPcPort, kHostPort}) {
    size_t len = sim::soc::ethSwitchEgress(out, port, frame, n, copy, sizeof copy);
    if (len == 0) continue;
    if (port != kHostPort) {
      sim::soc::ethPortSend(port, copy, len);
    } else if (esw().started) {
      handUp(esw(), copy, static_cast<int>(len), eswitch_receive_additions);
    }
  }
}

long receiveJob(long, long, long, long, long) {
  receiveQueued = false;
  UINT8 frame[kFrameRoom];
  for (int port : {kLanPort, kPcPort}) {
    for (int i = 0; i < kFramesPerJob; i++) {
      int n = sim::soc::ethPortReceive(port, frame, sizeof frame);
      if (n <= 0) break;
      Drv* mac = cpmac(port);
      if (esw().started) {
        switchFrame(port, frame, n);
      } else if (mac && mac->started) {
        handUp(*mac, frame, n, cpmac_receive_additions);
      }
    }
  }
  sim::soc::ethReceiveDone();
  return 0;
}

void receiveIsr() {
  if (receiveQueued) return;
  receiveQueued = true;
  if (netJobAdd(reinterpret_cast<FUNCPTR>(receiveJob)) != OK) {
    receiveQueued = false;
    sim::soc::ethReceiveDone();
  }
}

// ---- link status ----

void cpmac_p_process_status_ind(Drv& d) {
  bool up = sim::soc::ethLinkUp(d.port);
  if (up == d.linkUp) return;
  d.linkUp = up;
  int key = intLock();
  link_change(&d.obj == pCpmacEnd[0] ? 0 : 1, up ? 1 : 0);
  intUnlock(key);
}

long statusJob(long, long, long, long, long) {
  statusQueued = false;
  if (esw().started) DrvPhyStatus = sim::soc::ethPhyStatusWord();
  for (int unit : {0, 1}) {
    Drv* d = cpmac(unit);
    if (d->started) cpmac_p_process_status_ind(*d);
  }
  return 0;
}

void statusIsr() {
  if (statusQueued) return;
  statusQueued = true;
  if (netJobAdd(reinterpret_cast<FUNCPTR>(statusJob)) != OK) statusQueued = false;
}

// ---- the multiplexer's calls ----

STATUS drvStart(END_OBJ* end) {
  Drv* d = drvOf(end);
  if (!d) {
    errno = ENXIO;
    return ERROR;
  }
  d->started = true;
  sim::soc::ethSetIsrs(receiveIsr, statusIsr);
  if (d->isSwitch) {
    sim::soc::ethSwitchSetHostAddress(d->obj.enetAddr);
    DrvPhyStatus = sim::soc::ethPhyStatusWord();
  } else {
    d->linkUp = false;  // a link found up now is newly up
    cpmac_p_process_status_ind(*d);
  }
  return OK;
}

STATUS drvStop(END_OBJ* end) {
  Drv* d = drvOf(end);
  if (!d) {
    errno = ENXIO;
    return ERROR;
  }
  d->started = false;
  if (!anyStarted()) sim::soc::ethSetIsrs(nullptr, nullptr);
  return OK;
}

// The packet's buffers in one frame buffer, zero beyond the data.
int merge(M_BLK_ID pkt, UINT8* frame) {
  memset(frame, 0, kFrameRoom);
  int length = 0;
  for (M_BLK* b = pkt; b; b = b->mNext) {
    if (b->mLen < 0 || b->mLen > kFrameRoom - length || (b->mLen && !b->mData)) return -1;
    if (b->mLen) memcpy(frame + length, b->mData, static_cast<size_t>(b->mLen));
    length += b->mLen;
  }
  return length;
}

STATUS eSwitch_p_END_send(END_OBJ* end, M_BLK_ID pkt) {
  Drv* d = drvOf(end);
  UINT8 frame[kFrameRoom];
  int length = pkt ? merge(pkt, frame) : -1;
  if (!d || !d->started || length <= 0 || length > END_FRAME_MAX) {
    errno = d && d->started ? EMSGSIZE : ENXIO;
    return ERROR;
  }
  switchFrame(kHostPort, frame, length);
  return OK;
}

STATUS cpmac_p_END_send(END_OBJ* end, M_BLK_ID pkt) {
  Drv* d = drvOf(end);
  UINT8 frame[kFrameRoom];
  int length = pkt ? merge(pkt, frame) : -1;
  if (!d || !d->started || length < 0 || length > END_FRAME_MAX) {
    errno = d && d->started ? EMSGSIZE : ENXIO;
    return ERROR;
  }
  M_BLK m{nullptr, frame, length, M_PKTHDR, kFrameRoom};
  static_assert(kFrameRoom >= kPadLength);
  cpmac_send_additions(&d->obj, &m);
  if (m.mLen <= 0 || m.mLen > END_FRAME_MAX) {
    errno = EMSGSIZE;
    return ERROR;
  }
  int err = sim::soc::ethPortSend(d->port, m.mData, static_cast<size_t>(m.mLen));
  if (err < 0) {
    errno = -err;
    return ERROR;
  }
  return OK;
}

const NET_FUNCS kSwitchFuncs = {drvStart, drvStop, eSwitch_p_END_send};
const NET_FUNCS kMacFuncs = {drvStart, drvStop, cpmac_p_END_send};

// A unit that runs keeps its record: the multiplexer refuses it a second time.
END_OBJ* load(Drv& d, const char* dev, int unit, bool isSwitch) {
  if (d.started) return &d.obj;
  d = Drv{};
  snprintf(d.obj.devName, sizeof d.obj.devName, "%s", dev);
  d.obj.unit = unit;
  d.obj.pDrvCtrl = &d;
  d.obj.pFuncTable = isSwitch ? &kSwitchFuncs : &kMacFuncs;
  d.pool.clusters = kClusters;
  d.obj.pNetPool = &d.pool;
  d.isSwitch = isSwitch;
  d.port = isSwitch ? kLanPort : unit;
  sysEnetAddrGet(unit, d.obj.enetAddr);
  if (isSwitch) DrvPhyStatus = 0;  // until the started driver reads its PHYs
  return &d.obj;
}

}  // namespace

END_OBJ* eSwitch_END_load(char* initString, void*) {
  if (initUnit(initString) != 3) return nullptr;
  END_OBJ* obj = load(esw(), "esw", 3, true);
  dhcpc_end_obj = obj;
  return obj;
}

END_OBJ* cpmac_END_load(char* initString, void*) {
  int unit = initUnit(initString);
  Drv* d = cpmac(unit);
  if (!d) return nullptr;
  bool fresh = !d->started;
  END_OBJ* obj = load(*d, "cpmac", unit, false);
  pCpmacEnd[unit] = obj;
  if (fresh) cpmac_link_stat &= ~(unit == 0 ? 0x80u : 0x8000u);
  return obj;
}

// The switch driver's link word: per port byte, LAN bits 0-7 and PC bits 8-15.
UINT32 esw_eimLinkConfigShow(int verbose) {
  UINT32 word = DrvPhyStatus;
  if (!verbose) return word;
  static const char* const kUp[] = {"Port 1(LAN) Link UP ", "Port 2(PC) Link UP "};
  static const char* const kDown[] = {"Port 1(LAN) Link DOWN ", "Port 2(PC) Link DOWN "};
  // One message per port, so that each is one line of the log.
  for (int port = 0; port < 2; port++) {
    UINT32 b = (word >> (8 * port)) & 0xFF;
    const char* speed = (b & 0x40) ? "with 100 Mbps " : "with 10 Mbps ";
    const char* duplex = (b & 0x20) ? "FULL DUPLEX\n" : "HALF DUPLEX\n";
    if (b & 0x80) {
      logMsg("%s%s%s", reinterpret_cast<long>(kUp[port]), reinterpret_cast<long>(speed), reinterpret_cast<long>(duplex));
    } else {
      logMsg("%s\n", reinterpret_cast<long>(kDown[port]));
    }
  }
  return 1;
}

// ---- The switch driver's configuration ----

namespace {

std::mutex configMu;  // the driver serialises its register access

bool isSwitchObj(END_OBJ* end) {
  Drv* d = drvOf(end);
  return d && d->isSwitch;
}

bool validPort(int port) { return port >= 0 && port < sim::soc::kSwitchPorts; }
bool validVid(int vid) { return vid >= 1 && vid <= 4094; }

// Reads the registers, lets `change` edit them and writes them back when it answers true.
template <typename F>
STATUS configure(END_OBJ* end, F change) {
  if (!isSwitchObj(end)) {
    errno = ENXIO;
    return ERROR;
  }
  std::lock_guard<std::mutex> g(configMu);
  sim::soc::SwitchConfig c = sim::soc::ethSwitchConfig();
  if (!change(c)) {
    errno = EINVAL;
    return ERROR;
  }
  sim::soc::ethSwitchSetConfig(c);
  return OK;
}

template <typename F>
STATUS configurePort(END_OBJ* end, int port, F change) {
  return configure(end, [&](sim::soc::SwitchConfig& c) { return validPort(port) && change(c.port[port]); });
}

// "01:00:5e:00:00:01" or with '-' between the bytes: a multicast address.
bool parseMulticast(const char* text, UINT8* mac) {
  if (!text) return false;
  unsigned b[6];
  char tail;
  if (sscanf(text, "%2x%*1[:-]%2x%*1[:-]%2x%*1[:-]%2x%*1[:-]%2x%*1[:-]%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
             &b[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; i++) mac[i] = static_cast<UINT8>(b[i]);
  return (mac[0] & 1) != 0;
}

// The MAC port's speed and duplex flags and the PHY modes each leaves the port.
struct SpeedFlag {
  UINT32 flag;
  UINT16 modes;
};
constexpr SpeedFlag kSpeedFlags[] = {
    {CPMAC_FLAG_AUTONEG, sim::soc::kPhyAdvertiseAll}, {CPMAC_FLAG_10_HALF, 0x021}, {CPMAC_FLAG_10_FULL, 0x041},
    {CPMAC_FLAG_100_HALF, 0x081}, {CPMAC_FLAG_100_FULL, 0x101},
};
constexpr UINT32 kSpeedMask =
    CPMAC_FLAG_AUTONEG | CPMAC_FLAG_10_HALF | CPMAC_FLAG_10_FULL | CPMAC_FLAG_100_HALF | CPMAC_FLAG_100_FULL;

}  // namespace

STATUS eswPhyParamSet(END_OBJ* end, const char* name, UINT32 value) {
  if (!isSwitchObj(end) || !name) {
    errno = ENXIO;
    return ERROR;
  }
  int port = strcmp(name, "MdioPhyMode0") == 0 ? kLanPort : strcmp(name, "MdioPhyMode1") == 0 ? kPcPort : -1;
  if (port < 0 || value > 0xFFFF || !sim::soc::ethPhySetAdvertise(port, static_cast<UINT16>(value))) {
    errno = EINVAL;
    return ERROR;
  }
  return OK;
}

STATUS eswPortStateSet(END_OBJ* end, int port, BOOL enable) {
  return configurePort(end, port, [&](sim::soc::SwitchPort& p) { return p.enabled = enable != FALSE, true; });
}

STATUS eswIngressCheckSet(END_OBJ* end, int port, BOOL enable) {
  return configurePort(end, port, [&](sim::soc::SwitchPort& p) { return p.ingressCheck = enable != FALSE, true; });
}

STATUS eswDropUntaggedSet(END_OBJ* end, int port, BOOL enable) {
  return configurePort(end, port, [&](sim::soc::SwitchPort& p) { return p.dropUntagged = enable != FALSE, true; });
}

STATUS eswPortVlanSet(END_OBJ* end, int port, int vid) {
  return configurePort(end, port, [&](sim::soc::SwitchPort& p) {
    if (!validVid(vid)) return false;
    p.pvid = static_cast<UINT16>(vid);
    return true;
  });
}

STATUS eswStpStateSet(END_OBJ* end, int port, int state) {
  return configurePort(end, port, [&](sim::soc::SwitchPort& p) {
    if (state < sim::soc::kStpBlocking || state > sim::soc::kStpForwarding) return false;
    p.stp = static_cast<UINT8>(state);
    return true;
  });
}

STATUS eswPriorityMapSet(END_OBJ* end, int port, int in, int out) {
  return configurePort(end, port, [&](sim::soc::SwitchPort& p) {
    if (in < 0 || in > 7 || out < 0 || out > 7) return false;
    p.priority[in] = static_cast<UINT8>(out);
    return true;
  });
}

STATUS eswModeSet(END_OBJ* end, int mode, BOOL enable) {
  return configure(end, [&](sim::soc::SwitchConfig& c) {
    if (mode < 0 || mode > 31) return false;
    c.modes = enable ? c.modes | (1u << mode) : c.modes & ~(1u << mode);
    return true;
  });
}

STATUS eswVlanAdd(END_OBJ* end, int vid, UINT32 members, UINT32 untagged) {
  return configure(end, [&](sim::soc::SwitchConfig& c) {
    if (!validVid(vid) || members > sim::soc::kSwitchAllPorts || (untagged & ~members) != 0) return false;
    sim::soc::SwitchVlan* slot = nullptr;
    for (sim::soc::SwitchVlan& v : c.vlan) {
      if (v.vid == vid) {  // a VLAN added again takes its new members
        slot = &v;
        break;
      }
      if (v.vid == 0 && !slot) slot = &v;
    }
    if (!slot) return false;  // the table is full
    *slot = {static_cast<UINT16>(vid), static_cast<UINT8>(members), static_cast<UINT8>(untagged)};
    return true;
  });
}

STATUS eswVlanDelete(END_OBJ* end, int vid) {
  return configure(end, [&](sim::soc::SwitchConfig& c) {
    for (sim::soc::SwitchVlan& v : c.vlan)
      if (validVid(vid) && v.vid == vid) {
        v = {};
        return true;
      }
    return false;
  });
}

STATUS eswMcastAdd(END_OBJ* end, const char* address, int vid, int ports) {
  return configure(end, [&](sim::soc::SwitchConfig& c) {
    UINT8 mac[6];
    if (!parseMulticast(address, mac) || !validVid(vid) || ports < 0 || ports > int(sim::soc::kSwitchAllPorts))
      return false;
    sim::soc::SwitchMcast* slot = nullptr;
    for (sim::soc::SwitchMcast& m : c.mcast) {
      if (m.vid == vid && memcmp(m.mac, mac, 6) == 0) {
        slot = &m;
        break;
      }
      if (m.vid == 0 && !slot) slot = &m;
    }
    if (!slot) return false;
    memcpy(slot->mac, mac, 6);
    slot->vid = static_cast<UINT16>(vid);
    slot->ports = static_cast<UINT8>(ports);
    return true;
  });
}

STATUS eswMcastDelete(END_OBJ* end, const char* address, int vid, int) {
  return configure(end, [&](sim::soc::SwitchConfig& c) {
    UINT8 mac[6];
    if (!parseMulticast(address, mac)) return false;
    for (sim::soc::SwitchMcast& m : c.mcast)
      if (m.vid != 0 && m.vid == vid && memcmp(m.mac, mac, 6) == 0) {
        m = {};
        return true;
      }
    return false;
  });
}

STATUS cpmacPrivFlagChange(END_OBJ* end, UINT32 flags, BOOL enable) {
  Drv* d = drvOf(end);
  if (!d || d->isSwitch) {
    errno = ENXIO;
    return ERROR;
  }
  // The speed and duplex flags exclude each other; without one the PHY negotiates.
  UINT32 next = enable ? ((flags & kSpeedMask) ? (d->privFlags & ~kSpeedMask) | flags : d->privFlags | flags)
                       : d->privFlags & ~flags;
  UINT32 speed = next & kSpeedMask;
  if (speed & (speed - 1)) {
    errno = EINVAL;
    return ERROR;
  }
  UINT16 modes = sim::soc::kPhyAdvertiseAll;
  for (const SpeedFlag& f : kSpeedFlags)
    if (speed == f.flag) modes = f.modes;
  if (!sim::soc::ethPhySetAdvertise(d->port, modes)) {
    errno = EINVAL;
    return ERROR;
  }
  d->privFlags = next;
  return OK;
}

UINT32 cpmacPrivFlags(END_OBJ* end) {
  Drv* d = drvOf(end);
  return d && !d->isSwitch ? d->privFlags : 0;
}

STATUS netPoolShow(void* pNetPool) {
  for (Drv& d : drvs) {
    if (pNetPool != &d.pool) continue;
    const ClusterPool& p = d.pool;
    std::printf("%s%d cluster pool: %d clusters of %d bytes, %d in use, %lu taken, %lu times none free\n",
                d.obj.devName, d.obj.unit, p.clusters, kFrameRoom, p.inUse, p.taken, p.missed);
    return OK;
  }
  errno = EINVAL;
  return ERROR;
}
