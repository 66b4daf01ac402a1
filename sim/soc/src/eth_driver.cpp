// The SoC package's END drivers: the three-port switch ("esw" unit 3) and the MAC ports ("cpmac"
// units 0 and 1). Their receive and link-status work runs in "tNetTask", queued by the ports'
// interrupts; their send routines run in the sender's task. Each path calls the system's
// additions at its point (tnetv1050_eth.h). The switch driver's frames pass through the switch
// (socEth.h), the MAC ports' frames go straight to their port.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "endLib.h"
#include "intLib.h"
#include "netLib.h"
#include "socEth.h"
#include "tnetv1050_eth.h"

END_OBJ* pCpmacEnd[CPMAC_END_SLOTS] = {};
UINT32 cpmac_link_stat = 0;

namespace {

using sim::soc::kHostPort;
using sim::soc::kLanPort;
using sim::soc::kPcPort;

constexpr int kFrameRoom = 1536;   // a cluster: the longest frame, a VLAN tag and the padding
constexpr int kFramesPerJob = 32;  // taken per port before "tNetTask" does other work
constexpr int kPadLength = 64;

struct Drv {
  END_OBJ obj;
  bool isSwitch;
  int port;           // MAC port: its physical port
  bool started;
  bool linkUp;        // what the link-status processing saw last (MAC port)
  int bufferPool;     // stands for the unit's cluster pool (pNetPool points here)
  unsigned long refused;
};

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

void handUp(Drv& d, UINT8* frame, int length, int (*additions)(END_OBJ*, M_BLK_ID)) {
  M_BLK m{nullptr, frame, length, M_PKTHDR, kFrameRoom};
  if (!additions(&d.obj, &m)) {
    d.refused++;
    return;
  }
  endRcvRtnCall(&d.obj, &m);
}

// What enters the switch from a port or the processor leaves by the ports it picks.
void switchFrame(int ingress, UINT8* frame, int length) {
  unsigned out = sim::soc::ethSwitchForward(ingress, frame, static_cast<size_t>(length));
  for (int port : {kLanPort, kPcPort})
    if (out & (1u << port)) sim::soc::ethPortSend(port, frame, static_cast<size_t>(length));
  if ((out & (1u << kHostPort)) && esw().started) handUp(esw(), frame, length, eswitch_receive_additions);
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
  d.obj.pNetPool = &d.bufferPool;
  d.isSwitch = isSwitch;
  d.port = isSwitch ? kLanPort : unit;
  sysEnetAddrGet(unit, d.obj.enetAddr);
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
  UINT32 word = sim::soc::ethPhyStatusWord();
  if (verbose) {
    for (int port = 0; port < 2; port++) {
      UINT32 b = (word >> (8 * port)) & 0xFF;
      std::printf("Port %d: link %s, %s, %s\n", port, (b & 0x80) ? "up" : "down", (b & 0x40) ? "100M" : "10M",
                  (b & 0x20) ? "full duplex" : "half duplex");
    }
  }
  return word;
}
