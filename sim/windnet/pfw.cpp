// The PPP framework: framework, components, profiles and parameters, stacks and connections, the
// secrets table, and the task "tPfwTask" that runs every stack's PPP link and makes the callbacks.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "endLib.h"
#include "m2pppLib.h"
#include "msgQLib.h"
#include "muxLib.h"
#include "pfwLib.h"
#include "pfwSim.h"
#include "ppp_link.h"
#include "ppp_tun.h"
#include "simKernel.h"
#include "simNet.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tickLib.h"

using namespace sim::windnet;

// ---- Records ---------------------------------------------------------------------------------------

namespace {

// One side of a two-sided parameter ("Local:..." or "Remote:...").
struct Side {
  // True once a text was applied to this side, even a range alone. pfwProfileGet prints an unset
  // side as nothing, while the other readers look at the fields directly.
  bool set = false;
  std::string flags;  // "Negotiation Required,Negotiable" and the like
  std::string value;
  std::string range;  // "min,max,step"
  // A second value accepted beside the main one. namesAuth checks both, so a side with value
  // "c223" and alternate "c023" allows CHAP and PAP.
  std::string alternate;
};
struct Param {
  std::string text;  // one-sided parameters
  Side local, remote;
};

}  // namespace

// Holds only the names of the components created so far. Profiles may add a component only when
// its name is in this set.
struct PFW_OBJ {
  std::string name;
  std::set<std::string> components;
};

// Created on the heap and listed in Framework::profiles, which is how validProfile knows it. The
// framework pointer is borrowed, not owned.
struct PFW_PROFILE_OBJ {
  PFW_OBJ* framework = nullptr;
  std::string name;
  std::set<std::string> components;
  std::map<std::string, Param> params;
};

// One slot of the fixed array in Framework. The address of a slot is the stack's handle and also
// the context its link gets for callbacks, so a slot must not move while in use.
struct PFW_STACK_OBJ {
  bool used = false;
  int id = 0;
  PFW_PROFILE_OBJ profile;  // a copy: later changes to the profile do not reach a stack
  // This pointer and upcalls are kept as given, without copying the tables, so both tables must
  // live as long as the stack may call through them.
  const PFW_STACK_STATUS_CALLBACKS* callbacks = nullptr;
  const PPP_CONNECTION_UPCALLS* upcalls = nullptr;
  std::string device;
  int unit = -1;
  bool open = false;
  bool deleting = false;       // a deletion was asked
  // Set when a deletion finds the link still running. linkClosed then queues the deletion again.
  bool deleteAfterClose = false;
  // True between linkOpened and linkClosed. It tells linkClosed whether there is an interface and
  // a tunnel to take down, since a link can also close before IPCP opened.
  bool ipUp = false;
  std::unique_ptr<PppLink> link;
  IpcpResult ipcp;
};

// The board's MAC address of a unit, as the Ethernet drivers ask it.
STATUS sysEnetAddrGet(int unit, UINT8* address);

namespace {

constexpr int kStacks = 8;
constexpr int kQueueDepth = 256;

enum MsgKind { kAdd, kDelete, kOpen, kClose, kFrame, kIpOut, kWake };
// Copied as raw bytes through the message queue, so it must stay trivially copyable: no
// std::string or other owning member. That is why the device name is a plain array, which holds 7
// characters and the terminator.
struct Msg {
  MsgKind kind;
  PFW_STACK_OBJ* stack;
  // Belongs to the message once it is queued. post() frees it itself when the send fails, and it
  // is null for requests that carry no bytes.
  uint8_t* data;  // heap copy (frames, packets), freed by the task
  size_t length;
  int unit;
  char device[8];
};

// The state of the single framework, shared by the calling tasks and "tPfwTask". The calls that
// add, delete, open and close only queue a message, and handle() does the work on the links.
struct Framework {
  bool initialised = false;
  std::unique_ptr<PFW_OBJ> framework;
  std::set<PFW_PROFILE_OBJ*> profiles;
  // Fixed slots, so at most 8 stacks exist at once and validHandle can test a handle by comparing
  // addresses.
  PFW_STACK_OBJ stacks[kStacks];
  // Grows with each stack added and is not turned back when a stack goes, so an id is not used
  // again before frameworkReset.
  int nextStackId = 1;
  MSG_Q_ID queue = nullptr;
  int tid = 0;
  bool secretsReady = false;
  bool mibReady = false;
  struct Secret {
    int link, index, protocol;
    std::string identity, secret;
  };
  std::vector<Secret> secrets;
  Transport transport{};
  bool transportSet = false;
  void* muxCookies[2] = {};
  std::string muxDevice;
  int muxUnit = -1;
  Tun tun;
};
Framework& F() {
  static Framework* f = new Framework;  // never destroyed: tasks may call in while the process ends
  return *f;
}

// ---- Parameters ---------------------------------------------------------------------------------

enum class Kind { OneSided, TwoSided };
struct ParamDef {
  const char* name;
  Kind kind;
};
// A parameter's id is its position here plus 1, from 1 for "lcp_MRU" to 24 for
// "pap_localUserName". Inserting a line in the middle shifts the ids after it, and the table must
// stay short enough to keep its ids below kComponentOps.
constexpr ParamDef kParams[] = {
    {"lcp_MRU", Kind::TwoSided},
    {"lcp_magicNumber", Kind::TwoSided},
    {"lcp_fcsAlternatives", Kind::TwoSided},
    {"lcp_authProtocol", Kind::TwoSided},
    {"lcp_PFCompression", Kind::TwoSided},
    {"lcp_ACFCompression", Kind::TwoSided},
    {"lcp_ACCM", Kind::TwoSided},
    {"ipcp_vjcParams", Kind::TwoSided},
    {"ipcp_ipAddr", Kind::TwoSided},
    {"ipcp_primaryDnsAddr", Kind::TwoSided},
    {"ipcp_secondaryDnsAddr", Kind::TwoSided},
    {"lcp_echoRequestSendInterval", Kind::OneSided},
    {"lcp_maxUnAckedEchoRequests", Kind::OneSided},
    {"lcp_maxConfigRequests", Kind::OneSided},
    {"lcp_maxTerminationRequests", Kind::OneSided},
    {"lcp_configReqSendInterval", Kind::OneSided},
    {"end_setDefaultRoute", Kind::OneSided},
    {"muxDevName", Kind::OneSided},
    {"muxDevUnit", Kind::OneSided},
    {"muxSvcType", Kind::OneSided},
    {"pppOE_connectionMode", Kind::OneSided},
    {"pppOE_svcName", Kind::OneSided},
    {"chap_localUserName", Kind::OneSided},
    {"pap_localUserName", Kind::OneSided},
};
constexpr int kParamCount = sizeof kParams / sizeof kParams[0];

// Components, by the names profiles use.
struct ComponentDef {
  const char* name;
};
// The position here is part of the operation ids, which leave room for 100 components per
// operation.
constexpr ComponentDef kComponents[] = {
    {"FRAMING_LAYER"}, {"ADAPTER_LAYER"}, {"ASYNC_FRAMING"}, {"SIO_ADAPTER"},   {"MUX_ADAPTER"},
    {"CONTROL_LAYER"}, {"PPP_LCP"},       {"PPP_IPCP"},      {"PPP_CHAP"},      {"PPP_PAP"},
    {"NETWORK_LAYER"}, {"VJC"},           {"INTERFACE_LAYER"}, {"PPP_VS_END"},  {"PPP_O_ETHERNET"},
};
constexpr int kComponentCount = sizeof kComponents / sizeof kComponents[0];
// Component operation ids: kComponentOps + op * 100 + component index.
constexpr int kComponentOps = 1000;
enum ComponentOp { kAddStatic = 0, kAddDynamic = 1, kRemove = 2 };
// Indexed by ComponentOp, so both must keep the same order.
constexpr const char* kOpPrefix[] = {"_add_static_", "_add_dynamic_", "_remove_"};

int componentIndex(const char* name) {
  for (int i = 0; i < kComponentCount; i++)
    if (!strcmp(kComponents[i].name, name)) return i;
  return -1;
}

// Splits "Side:rest" for a two-sided parameter; "Local" or "Remote" alone clears that side.
bool applyTwoSided(Param& p, const char* value) {
  std::string v(value);
  Side* side = nullptr;
  std::string rest;
  // The prefix must be the whole text or be followed by a colon, so "Locally:x" names no side and
  // is refused.
  for (auto [prefix, s] : {std::pair{"Local", &p.local}, std::pair{"Remote", &p.remote}}) {
    size_t n = strlen(prefix);
    if (v.compare(0, n, prefix) == 0 && (v.size() == n || v[n] == ':')) {
      side = s;
      rest = v.size() > n ? v.substr(n + 1) : std::string();
    }
  }
  if (!side) return false;
  // "Local" and "Local:" both end here and reset the flags, value, range and alternate of that
  // side together.
  if (rest.empty()) {
    *side = Side{};
    return true;
  }
  // A range or an alternate comes in a text of its own and leaves the other fields alone, so a
  // caller can set the value first and add these with later calls.
  if (rest.compare(0, 6, "Range:") == 0) {
    side->range = rest.substr(6);
  } else if (rest.compare(0, 10, "Alternate:") == 0) {
    side->alternate = rest.substr(10);
  } else {
    // The last colon splits flags from value: "Negotiation Required,Negotiable:c223" gives the
    // value "c223". Without a colon the whole text is flags and the value becomes empty.
    size_t colon = rest.rfind(':');
    side->flags = colon == std::string::npos ? rest : rest.substr(0, colon);
    side->value = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  }
  side->set = true;
  return true;
}

// Compares addresses only and does not read through s, so null, a foreign pointer or a freed slot
// can be tested.
bool validHandle(const PFW_STACK_OBJ* s) {
  for (const PFW_STACK_OBJ& x : F().stacks)
    if (&x == s && x.used) return true;
  return false;
}

// Looks the pointer up without reading through it, so the handle of a deleted profile can be
// passed here.
bool validProfile(const PFW_PROFILE_OBJ* p) { return p && F().profiles.count(const_cast<PFW_PROFILE_OBJ*>(p)); }

// Null means the profile was never given this parameter. Callers then keep a default of their own.
const Param* findParam(const PFW_PROFILE_OBJ& p, const char* name) {
  auto it = p.params.find(name);
  return it == p.params.end() ? nullptr : &it->second;
}

// Base 0 lets strtol take decimal, "0x" hexadecimal and leading-zero octal, so "010" is 8.
// Anything left after the number, as in "30s", gives the fallback instead of 30.
long number(const std::string& text, long fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 0);
  return end && *end == '\0' ? v : fallback;
}

// "min,max,step" into min and max.
void rangeOf(const std::string& text, uint16_t* min, uint16_t* max) {
  // The step is not read. "64,1500,1" gives 64 and 1500; a text that does not parse, a minimum
  // above the maximum or a maximum over 65535 leaves both outputs as the caller had them.
  unsigned a = 0, b = 0;
  if (sscanf(text.c_str(), "%u,%u", &a, &b) == 2 && a <= b && b <= 65535) {
    *min = static_cast<uint16_t>(a);
    *max = static_cast<uint16_t>(b);
  }
}

// The comparison is exact, so the profile must hold the protocol as four lower-case hex digits
// without "0x".
bool namesAuth(const Side& s, const char* hex) { return s.value == hex || s.alternate == hex; }

// ---- Time ----------------------------------------------------------------------------------------

int64_t nowMs() { return static_cast<int64_t>(tickGet()) * 1000 / sysClkRateGet(); }

// ---- Messages ------------------------------------------------------------------------------------

STATUS post(MsgKind kind, PFW_STACK_OBJ* stack, const uint8_t* data = nullptr, size_t length = 0,
            const char* device = "", int unit = -1) {
  Framework& f = F();
  // There is no queue before pfwCreate or after pfwDelete, so each request made then fails here.
  if (!f.queue) return ERROR;
  Msg m{kind, stack, nullptr, length, unit, {}};
  snprintf(m.device, sizeof m.device, "%s", device);
  // The bytes are copied because the caller's buffer need not outlive this call, while the task
  // reads them later.
  if (data && length) {
    m.data = static_cast<uint8_t*>(malloc(length));
    if (!m.data) return ERROR;
    memcpy(m.data, data, length);
  }
  // NO_WAIT matters because the framework's task posts to its own queue from linkClosed. Waiting
  // for room there would block the only task that empties the queue. When the queue is full, the
  // request is refused instead.
  if (msgQSend(f.queue, reinterpret_cast<const char*>(&m), sizeof m, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    free(m.data);
    return ERROR;
  }
  return OK;
}

// ---- Links -----------------------------------------------------------------------------------------

int defaultSend(void*, const char* device, int unit, const uint8_t* frame, size_t length) {
  END_OBJ* end = endFindByName(device, unit);
  if (!end) return -ENXIO;
  return endFrameSend(end, frame, static_cast<int>(length)) == OK ? 0 : -errno;
}

void linkSend(void* context, const uint8_t* frame, size_t length) {
  auto* s = static_cast<PFW_STACK_OBJ*>(context);
  Framework& f = F();
  // The transport is looked up for each frame, so setTransport takes effect on a running link from
  // its next frame on.
  Transport t = f.transportSet ? f.transport : Transport{nullptr, defaultSend};
  t.send(t.context, s->device.c_str(), s->unit, frame, length);
}

void toOptionList(const std::vector<CpOption>& in, PPP_OPTION_LIST* out) {
  *out = PPP_OPTION_LIST{};
  for (const CpOption& o : in) {
    // An option with more than 16 bytes of data, or one past the eighth, is left out whole. It is
    // not cut short, so the hooks see only complete options.
    if (out->count == PPP_OPTION_LIST_MAX || o.value.size() > PPP_OPTION_MAX) continue;
    PPP_OPTION& x = out->option[out->count++];
    x.type = o.type;
    x.length = static_cast<UINT8>(o.value.size());
    memcpy(x.data, o.value.data(), o.value.size());
  }
}

void linkOpened(void* context, const IpcpResult& r) {
  auto* s = static_cast<PFW_STACK_OBJ*>(context);
  // Stored before the hooks run, so that stacks() already reports the negotiated addresses when
  // they are called.
  s->ipcp = r;
  PPP_OPTION_LIST local, remote;
  toOptionList(r.local, &local);
  toOptionList(r.remote, &remote);
  build_ip_ppp_accepted_parameters(s, &local, &remote);
  build_dns_addr_accepted_parameters(s, &local);
  s->ipUp = true;
  // Addresses are kept in host byte order, hence htonl. Each call writes to a row of its own,
  // because one printf needs all four texts at the same time.
  auto text = [](uint32_t a, char* out) {
    in_addr in{htonl(a)};
    return inet_ntop(AF_INET, &in, out, INET_ADDRSTRLEN);
  };
  char a[4][INET_ADDRSTRLEN];
  printf("[SIM] PPP: %s up on stack %d: %s, peer %s, DNS %s and %s\n", kPppIfName, s->id, text(r.localAddress, a[0]),
         text(r.remoteAddress, a[1]), text(r.dns1, a[2]), text(r.dns2, a[3]));
  sim::net::pointToPointSet(kPppIfName, r.localAddress, r.remoteAddress);
  tunUp(F().tun, r.localAddress, r.remoteAddress, s->link ? s->link->peerMru() : 1492);
  // The up-call comes last, so the system finds the hooks done, the interface addressed and the
  // tunnel up when it hears of the connection.
  if (s->upcalls && s->upcalls->opened) s->upcalls->opened(s);
}

void linkClosed(void* context, CloseReason reason) {
  auto* s = static_cast<PFW_STACK_OBJ*>(context);
  // Clears the addresses, so stacks() shows 0 again for a closed connection.
  s->ipcp = IpcpResult{};
  s->open = false;
  if (s->ipUp) {
    s->ipUp = false;
    tunDown(F().tun);
    sim::net::pointToPointClear(kPppIfName);
  }
  // The reason is passed on by number, so CloseReason and PPP_CLOSE_REASON must list the same
  // reasons with the same values.
  if (s->upcalls && s->upcalls->closed) s->upcalls->closed(s, static_cast<PPP_CLOSE_REASON>(reason));
  // Called from inside the link: a deletion that waited for the close is done from the queue.
  if (s->deleteAfterClose) {
    // Freeing the stack here would destroy the link while its own code is still running. The
    // queued message lets that code return first.
    s->deleteAfterClose = false;
    post(kDelete, s);
  }
}

void linkIp(void*, const uint8_t* packet, size_t length) { tunWrite(F().tun, packet, length); }

// The link's settings from the stack's profile and the secrets table as they are now.
LinkConfig configOf(PFW_STACK_OBJ& s) {
  LinkConfig c;
  UINT8 mac[6] = {};
  if (sysEnetAddrGet(s.unit, mac) == OK) memcpy(c.ownMac, mac, 6);
  const PFW_PROFILE_OBJ& p = s.profile;
  if (const Param* q = findParam(p, "lcp_MRU")) {
    // The local side gives the unit's own MRU, and the range of the remote side limits what the
    // peer may ask for.
    c.mru = static_cast<uint16_t>(number(q->local.value, 1492));
    rangeOf(q->remote.range, &c.peerMruMin, &c.peerMruMax);
  }
  if (const Param* q = findParam(p, "lcp_magicNumber")) c.magicNumber = number(q->remote.value, 1) != 0;
  if (const Param* q = findParam(p, "lcp_echoRequestSendInterval"))
    c.echoIntervalMs = static_cast<uint32_t>(number(q->text, 180)) * 1000u;
  if (const Param* q = findParam(p, "lcp_maxUnAckedEchoRequests"))
    c.echoMaxUnacked = static_cast<int>(number(q->text, 3));
  // What this unit allows as the peer's demand is read from the remote side.
  if (const Param* q = findParam(p, "lcp_authProtocol")) {
    c.chap = namesAuth(q->remote, "c223");
    c.pap = namesAuth(q->remote, "c023");
  }
  // Naming a protocol is not enough: its component must be in the profile too, or the link is told
  // not to use it.
  c.chap = c.chap && s.profile.components.count("PPP_CHAP");
  c.pap = c.pap && s.profile.components.count("PPP_PAP");
  if (const Param* q = findParam(p, "pppOE_svcName")) c.serviceName = q->text;
  std::string chapUser, papUser;
  if (const Param* q = findParam(p, "chap_localUserName")) chapUser = q->text;
  if (const Param* q = findParam(p, "pap_localUserName")) papUser = q->text;
  // The CHAP name is preferred and the PAP name is used when there is none.
  c.user = chapUser.empty() ? papUser : chapUser;
  // Only protocol and identity are compared, not link or index. If several entries match, the one
  // added last wins, because each match overwrites the one before.
  for (const auto& e : F().secrets) {
    if (e.protocol == M2_PPP_SECRET_CHAP && e.identity == chapUser) c.chapSecret = e.secret;
    if (e.protocol == M2_PPP_SECRET_PAP && e.identity == papUser) c.papSecret = e.secret;
  }
  if (!c.pap) c.papSecret.clear();
  if (!c.chap) c.chapSecret.clear();
  if (const Param* q = findParam(p, "ipcp_ipAddr")) {
    in_addr a{};
    if (q->local.flags.find("Not Negotiable") != std::string::npos && inet_pton(AF_INET, q->local.value.c_str(), &a) == 1)
      c.localAddress = ntohl(a.s_addr);
  }
  if (const Param* q = findParam(p, "lcp_maxConfigRequests")) c.maxConfigure = static_cast<int>(number(q->text, 10));
  if (const Param* q = findParam(p, "lcp_maxTerminationRequests")) c.maxTerminate = static_cast<int>(number(q->text, 2));
  if (const Param* q = findParam(p, "lcp_configReqSendInterval"))
    c.restartMs = static_cast<uint32_t>(number(q->text, 3)) * 1000u;
  // The clock makes the seed differ from one open to the next, the id separates stacks opened at
  // the same moment, and the last bit keeps the seed from being 0.
  c.seed = static_cast<uint32_t>(sim::monotonicNs() ^ (s.id * 2654435761u)) | 1u;
  return c;
}

// The PPPoE component's receive routine on the device: queued for the framework's task.
BOOL muxReceive(void*, long, const UINT8* frame, int length, void* spare) {
  // The receive routine takes the device name and unit from the framework record that bindDevice
  // handed to muxBind as the spare argument.
  auto* f = static_cast<Framework*>(spare);
  return post(kFrame, nullptr, frame, static_cast<size_t>(length), f->muxDevice.c_str(), f->muxUnit) == OK;
}

void bindDevice(const std::string& device, int unit) {
  Framework& f = F();
  // With a test transport the frames come in through deliverFrame, so nothing is bound. A device
  // that is already bound is not bound again, which would deliver each of its frames twice.
  if (f.transportSet || (f.muxDevice == device && f.muxUnit == unit)) return;
  f.muxDevice = device;
  f.muxUnit = unit;
  // Discovery and session frames have different ether types and need one binding each.
  f.muxCookies[0] = muxBind(device.c_str(), unit, muxReceive, 0x8863, "PPPoE", &f);
  f.muxCookies[1] = muxBind(device.c_str(), unit, muxReceive, 0x8864, "PPPoE", &f);
}

void freeStack(PFW_STACK_OBJ* s) {
  // The link holds this slot as its callback context, so it is destroyed while the other fields
  // are still whole. The assignment then returns the slot to its unused state.
  s->link.reset();
  *s = PFW_STACK_OBJ{};
}

// ---- The framework's task ------------------------------------------------------------------------

void handle(Msg& m) {
  Framework& f = F();
  PFW_STACK_OBJ* s = m.stack;
  // A stack can be destroyed while a message for it waits in the queue, and such a message is
  // dropped. Frames and IP packets carry no stack and pass.
  if (s && !validHandle(s)) return;
  switch (m.kind) {
    case kAdd: {
      // An in-memory transport needs no END device, so the add then succeeds for any device name.
      bool ok = endFindByName(s->device.c_str(), s->unit) != nullptr || f.transportSet;
      if (ok) bindDevice(s->device, s->unit);
      if (ok && s->callbacks && s->callbacks->stackAddComplete) s->callbacks->stackAddComplete(s);
      if (!ok && s->callbacks && s->callbacks->stackAddError) s->callbacks->stackAddError(s);
      return;
    }
    case kOpen:
      // A second open while the link is active changes nothing. A dead link is replaced by a new
      // one, which reads the profile and the secrets afresh.
      if (s->link && s->link->phase() != Phase::Dead) return;
      s->link = std::make_unique<PppLink>(configOf(*s),
                                          LinkCallbacks{s, linkSend, linkOpened, linkClosed, linkIp, nullptr});
      s->open = true;
      s->link->start(nowMs());
      return;
    case kClose:
      if (s->link) s->link->close(nowMs());
      return;
    case kDelete: {
      // Deleting a running stack takes two rounds: this one starts the close, and linkClosed
      // queues kDelete again. The flag is set before close() so that linkClosed finds it even when
      // it is called from within close().
      if (s->link && s->link->phase() != Phase::Dead) {
        s->deleteAfterClose = true;  // the closed up-call comes first, then the deletion
        s->link->close(nowMs());
        return;
      }
      // The callback may add the next stack; this one stays valid until it returns.
      if (s->callbacks && s->callbacks->stackDeleteComplete) s->callbacks->stackDeleteComplete(s);
      // The callback may itself have destroyed the stack, so the slot is tested again before it is
      // freed.
      if (validHandle(s)) freeStack(s);
      return;
    }
    case kFrame: {
      // An Ethernet header is 14 bytes: two 6-byte addresses and the ether type in bytes 12 and
      // 13, high byte first. A shorter frame has no type to read and skips the hook.
      if (m.length >= 14) {
        uint16_t type = static_cast<uint16_t>(m.data[12] << 8 | m.data[13]);
        // Only frames addressed to this unit reach the hook: another client's broadcast discovery
        // (or a frame flooded to another host) must not become the recorded peer and session.
        UINT8 own[6] = {};
        bool forUs = sysEnetAddrGet(m.unit, own) == OK && memcmp(m.data, own, 6) == 0;
        if ((type == kEthPppoeDiscovery || type == kEthPppoeSession) && forUs)
          pppOEReceive(m.data, static_cast<int>(m.length));
      }
      // The address test above applies to the hook only. Each link on this device and unit gets
      // the frame, after the hook has seen it.
      for (PFW_STACK_OBJ& x : f.stacks)
        if (x.used && x.link && x.device == m.device && x.unit == m.unit) x.link->input(m.data, m.length, nowMs());
      return;
    }
    case kIpOut:
      // The packet does not say which stack it belongs to, so each open link sends it. With no
      // link open it is dropped.
      for (PFW_STACK_OBJ& x : f.stacks)
        if (x.used && x.link && x.link->phase() == Phase::Open) x.link->sendIp(m.data, m.length);
      return;
    case kWake:
      return;
  }
}

// Each round sleeps until a message comes or the earliest link timer is due, handles at most one
// message, then ticks the links. With no timer pending it waits for a message without limit.
void frameworkTask() {
  Framework& f = F();
  for (;;) {
    int64_t next = -1;
    for (PFW_STACK_OBJ& s : f.stacks) {
      if (!s.used || !s.link) continue;
      int64_t t = s.link->nextDeadline();
      // A negative deadline means the link has no timer running.
      if (t >= 0 && (next < 0 || t < next)) next = t;
    }
    int timeout = WAIT_FOREVER;
    if (next >= 0) {
      int64_t wait = next - nowMs();
      // Rounds up to whole ticks: 25 ms at 60 ticks per second is (1500 + 999) / 1000 = 2 ticks.
      // Rounding down would wake the task before the deadline, and a wait under one tick would
      // become 0 and keep the loop spinning.
      timeout = wait <= 0 ? NO_WAIT : static_cast<int>((wait * sysClkRateGet() + 999) / 1000);
    }
    Msg m;
    // When a timer is already due, the queue is left for a later round and the ticks run first.
    // The message is then not filled in, so it is handled and freed only when its full size
    // arrived.
    int n = timeout == NO_WAIT ? ERROR : msgQReceive(f.queue, reinterpret_cast<char*>(&m), sizeof m, timeout);
    if (n == static_cast<int>(sizeof m)) {
      handle(m);
      free(m.data);
    }
    for (PFW_STACK_OBJ& s : f.stacks)
      if (s.used && s.link) s.link->tick(nowMs());
  }
}

// Only queues the packet, which keeps sendIp on the framework's task.
void tunPacket(const uint8_t* packet, size_t length) { post(kIpOut, nullptr, packet, length); }

}  // namespace

// ---- The framework -------------------------------------------------------------------------------

STATUS pfwInit() {
  F().initialised = true;
  return OK;
}

PFW_OBJ* pfwCreate(const char* name, int controlMsgSize, int dataMsgSize, int, int, void*, void*) {
  Framework& f = F();
  // Needs pfwInit first and refuses a second framework until pfwDelete or frameworkReset has
  // removed the first.
  if (!f.initialised || !name || !*name || f.framework || controlMsgSize <= 0 || dataMsgSize <= 0) return nullptr;
  // The queue must exist before the task is spawned, because the task may run at once and reads it
  // in its first round.
  f.queue = msgQCreate(kQueueDepth, sizeof(Msg), MSG_Q_FIFO);
  if (!f.queue) return nullptr;
  f.tid = taskSpawn("tPfwTask", 45, 0, 0x4000, reinterpret_cast<FUNCPTR>(frameworkTask));
  if (f.tid == ERROR) {
    msgQDelete(f.queue);
    f.queue = nullptr;
    return nullptr;
  }
  f.framework = std::make_unique<PFW_OBJ>();
  f.framework->name = name;
  f.tun.onPacket = tunPacket;
  return f.framework.get();
}

STATUS pfwDelete(PFW_OBJ* framework) {
  Framework& f = F();
  if (!framework || framework != f.framework.get()) return ERROR;
  for (PFW_STACK_OBJ& s : f.stacks)
    if (s.used) return ERROR;  // stacks first
  // The task goes before the queue it waits on, so it cannot wake up on a deleted queue.
  if (f.tid && f.tid != ERROR) taskDelete(f.tid);
  if (f.queue) msgQDelete(f.queue);
  f.tid = 0;
  f.queue = nullptr;
  f.framework.reset();
  return OK;
}

namespace {
STATUS addComponent(PFW_OBJ* framework, const char* name) {
  if (!framework || framework != F().framework.get()) return ERROR;
  // insert() reports whether the name was new, so creating the same component twice gives ERROR.
  return framework->components.insert(name).second ? OK : ERROR;
}
}  // namespace

STATUS pppFramingLayerCreate(PFW_OBJ* fw) { return addComponent(fw, "FRAMING_LAYER"); }
STATUS pppAdapterLayerCreate(PFW_OBJ* fw) { return addComponent(fw, "ADAPTER_LAYER"); }
STATUS pppAsyncFramingCreate(PFW_OBJ* fw) { return addComponent(fw, "ASYNC_FRAMING"); }
STATUS pppSioAdapterCreate(PFW_OBJ* fw, int) { return addComponent(fw, "SIO_ADAPTER"); }
STATUS pppMuxAdapterCreate(PFW_OBJ* fw) { return addComponent(fw, "MUX_ADAPTER"); }
STATUS pppControlLayerCreate(PFW_OBJ* fw) { return addComponent(fw, "CONTROL_LAYER"); }
STATUS pppLcpCreate(PFW_OBJ* fw) { return addComponent(fw, "PPP_LCP"); }
STATUS pppIpcpCreate(PFW_OBJ* fw) { return addComponent(fw, "PPP_IPCP"); }
STATUS pppChapCreate(PFW_OBJ* fw) { return addComponent(fw, "PPP_CHAP"); }
STATUS pppPapCreate(PFW_OBJ* fw) { return addComponent(fw, "PPP_PAP"); }
STATUS pppNetworkLayerCreate(PFW_OBJ* fw) { return addComponent(fw, "NETWORK_LAYER"); }
STATUS pppVjcCreate(PFW_OBJ* fw) { return addComponent(fw, "VJC"); }
STATUS pppInterfaceLayerCreate(PFW_OBJ* fw) { return addComponent(fw, "INTERFACE_LAYER"); }
STATUS pppVsEndCreate(PFW_OBJ* fw) { return addComponent(fw, "PPP_VS_END"); }
STATUS pppOEthernetCreate(PFW_OBJ* fw, int maxSessions, int maxServices) {
  if (maxSessions <= 0 || maxServices <= 0) return ERROR;
  return addComponent(fw, "PPP_O_ETHERNET");
}

PFW_COMPONENT_OBJ* pfwComponentObjGetByName(PFW_OBJ* framework, const char* name) {
  if (!framework || framework != F().framework.get() || !name) return nullptr;
  int i = componentIndex(name);
  // A known name is not enough: the component must also have been created in this framework.
  if (i < 0 || !framework->components.count(name)) return nullptr;
  // A component has no record of its own here: its handle is its entry in the table.
  return reinterpret_cast<PFW_COMPONENT_OBJ*>(const_cast<ComponentDef*>(&kComponents[i]));
}

// ---- Profiles ------------------------------------------------------------------------------------

PFW_PROFILE_OBJ* pfwBaseProfileCreate(PFW_OBJ* framework, const char* name) {
  Framework& f = F();
  if (!framework || framework != f.framework.get() || !name || !*name) return nullptr;
  auto* p = new PFW_PROFILE_OBJ;
  p->framework = framework;
  p->name = name;
  // A new profile frames for a serial line, as the framework's defaults have it.
  for (const char* c : {"FRAMING_LAYER", "ADAPTER_LAYER", "ASYNC_FRAMING", "SIO_ADAPTER", "CONTROL_LAYER",
                        "NETWORK_LAYER", "INTERFACE_LAYER"})
    if (framework->components.count(c)) p->components.insert(c);
  // Registering the profile is what makes the other calls accept it. It stays there until
  // pfwProfileDelete or frameworkReset.
  f.profiles.insert(p);
  return p;
}

PFW_PROFILE_OBJ* pfwProfileCreate(PFW_PROFILE_OBJ* base, const char* name) {
  if (!validProfile(base) || !name || !*name) return nullptr;
  // The copy is independent: later changes to the base do not reach it.
  auto* p = new PFW_PROFILE_OBJ(*base);
  p->name = name;
  F().profiles.insert(p);
  return p;
}

STATUS pfwProfileDelete(PFW_PROFILE_OBJ* profile) {
  if (!validProfile(profile)) return ERROR;
  // Stacks already built from the profile hold a copy of it and go on working after the deletion.
  F().profiles.erase(profile);
  delete profile;
  return OK;
}

int pfwParameterIdGet(PFW_OBJ* framework, const char* name) {
  if (!framework || framework != F().framework.get() || !name) return 0;
  // Counting from 1 keeps 0 free to mean an unknown name.
  for (int i = 0; i < kParamCount; i++)
    if (!strcmp(kParams[i].name, name)) return i + 1;
  for (int op = 0; op < 3; op++) {
    size_t n = strlen(kOpPrefix[op]);
    if (strncmp(name, kOpPrefix[op], n) != 0) continue;
    int c = componentIndex(name + n);
    if (c >= 0) return kComponentOps + op * 100 + c;
  }
  return 0;
}

STATUS pfwProfileSet(PFW_PROFILE_OBJ* profile, int parameterId, const char* value) {
  if (!validProfile(profile) || !value) return ERROR;
  if (parameterId >= kComponentOps) {
    int op = (parameterId - kComponentOps) / 100, c = (parameterId - kComponentOps) % 100;
    // Component operations take an empty value text. The range tests refuse ids that match no
    // operation or component, such as 1308 (operation 3) or 1015 (component 15).
    if (op > kRemove || c >= kComponentCount || *value) return ERROR;
    const char* name = kComponents[c].name;
    if (op == kRemove) {
      // Removing a component that the profile does not have is also OK.
      profile->components.erase(name);
      return OK;
    }
    if (!profile->framework->components.count(name)) return ERROR;  // the framework lacks it
    profile->components.insert(name);
    return OK;
  }
  if (parameterId < 1 || parameterId > kParamCount) return ERROR;
  const ParamDef& d = kParams[parameterId - 1];
  Param p = profile->params[d.name];
  if (d.kind == Kind::TwoSided) {
    if (!applyTwoSided(p, value)) return ERROR;
  } else {
    // Taken without a check. A text that should be a number but is not meets the fallbacks in
    // configOf later, or for "muxDevUnit" a refusal in pfwStackAdd.
    p.text = value;
  }
  profile->params[d.name] = p;
  return OK;
}

STATUS pfwProfileGet(PFW_PROFILE_OBJ* profile, int parameterId, char* buffer, int size) {
  if (!validProfile(profile) || !buffer || size <= 0 || parameterId < 1 || parameterId > kParamCount) return ERROR;
  const ParamDef& d = kParams[parameterId - 1];
  const Param* p = findParam(*profile, d.name);
  Param empty;
  if (!p) p = &empty;
  // An unset side prints as nothing: with only the local MRU given the result is
  // "Local:Negotiable:1492;Remote:".
  auto side = [](const Side& s) {
    std::string t = s.flags + ":" + s.value;
    if (!s.range.empty()) t += " range " + s.range;
    if (!s.alternate.empty()) t += " alternate " + s.alternate;
    return s.set ? t : std::string();
  };
  std::string text = d.kind == Kind::OneSided ? p->text : "Local:" + side(p->local) + ";Remote:" + side(p->remote);
  // A text longer than the buffer is cut and still terminated, and the call returns OK.
  snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
  return OK;
}

// ---- Stacks and connections ------------------------------------------------------------------------

PFW_STACK_OBJ* pfwStackAdd(PFW_PROFILE_OBJ* profile, const PFW_STACK_STATUS_CALLBACKS* callbacks, void*, void*) {
  Framework& f = F();
  if (!validProfile(profile) || !f.queue) return nullptr;
  // A stack over PPPoE: no serial framing, the LCP and IPCP, the PPPoE ether types on a named device.
  const PFW_OBJ& fw = *profile->framework;
  const Param* dev = findParam(*profile, "muxDevName");
  const Param* unit = findParam(*profile, "muxDevUnit");
  const Param* svc = findParam(*profile, "muxSvcType");
  // A new base profile starts with the serial components the framework has, so SIO_ADAPTER and
  // ASYNC_FRAMING must be removed before a stack can be built. The service type is compared as
  // text, so the two ether types must be written in exactly this order and form.
  if (profile->components.count("SIO_ADAPTER") || profile->components.count("ASYNC_FRAMING") ||
      !profile->components.count("PPP_LCP") || !profile->components.count("PPP_IPCP") ||
      !fw.components.count("PPP_O_ETHERNET") || !fw.components.count("MUX_ADAPTER") || !dev || dev->text.empty() ||
      !unit || number(unit->text, -1) < 0 || !svc || svc->text != "0x8864:0x8863")
    return nullptr;
  PFW_STACK_OBJ* s = nullptr;
  for (PFW_STACK_OBJ& x : f.stacks)
    if (!x.used) {
      s = &x;
      break;
    }
  if (!s) return nullptr;
  freeStack(s);
  // The slot is marked used and filled in before the message is posted, because the task may run
  // at once and handle() drops messages for unused slots.
  s->used = true;
  s->id = f.nextStackId++;
  s->profile = *profile;
  s->callbacks = callbacks;
  s->device = dev->text;
  s->unit = static_cast<int>(number(unit->text, 0));
  // If the request cannot be queued, no callback would ever come, so the slot is given back and
  // the caller gets null.
  if (post(kAdd, s) != OK) {
    freeStack(s);
    return nullptr;
  }
  return s;
}

STATUS pfwStackDelete(PFW_STACK_OBJ* stack) {
  if (!validHandle(stack) || stack->deleting) return ERROR;
  // Blocks a second deletion and any new open from here on. A close is still accepted.
  stack->deleting = true;
  return post(kDelete, stack);
}

STATUS pfwStackDestroy(PFW_STACK_OBJ* stack) {
  if (!validHandle(stack)) return ERROR;
  if (stack->link && stack->link->phase() != Phase::Dead) {
    // Cleared before close(), because linkClosed calls through this pointer.
    stack->upcalls = nullptr;  // no up-calls from a destroyed stack
    stack->link->close(nowMs());
  }
  freeStack(stack);
  return OK;
}

int pfwStackIdGet(PFW_STACK_OBJ* stack) { return validHandle(stack) ? stack->id : ERROR; }

STATUS pppConnectionOpen(PFW_STACK_OBJ* stack, const PPP_CONNECTION_UPCALLS* upcalls, void*) {
  if (!validHandle(stack) || stack->deleting) return ERROR;
  // Takes effect at once, before the task handles the open, so events of a link that is still
  // running already go to the new table.
  stack->upcalls = upcalls;
  return post(kOpen, stack);
}

STATUS pppConnectionClose(PFW_STACK_OBJ* stack) {
  if (!validHandle(stack)) return ERROR;
  // OK means only that the request was queued. If the stack never had a link, the task does
  // nothing and no closed up-call follows.
  return post(kClose, stack);
}

// ---- Secrets and the MIB ---------------------------------------------------------------------------

STATUS m2pppSecuritySecretsLibInit() {
  F().secretsReady = true;
  return OK;
}
STATUS m2pppLibInit() {
  F().mibReady = true;
  return OK;
}

STATUS m2pppSecretsEntrySet(int link, int index, int protocol, const char* identity, const char* secret, int status) {
  Framework& f = F();
  if (!f.secretsReady || (protocol != M2_PPP_SECRET_PAP && protocol != M2_PPP_SECRET_CHAP) || !identity || !secret ||
      strlen(identity) >= M2_PPP_SECRET_MAX || strlen(secret) >= M2_PPP_SECRET_MAX)
    return ERROR;
  // The old entry is removed first, so setting an entry replaces it and no two share link, index
  // and protocol. With M2_PPP_SECRET_INVALID the work ends here, and removing an absent entry is
  // OK.
  std::erase_if(f.secrets, [&](const Framework::Secret& e) {
    return e.link == link && e.index == index && e.protocol == protocol;
  });
  if (status == M2_PPP_SECRET_VALID) f.secrets.push_back({link, index, protocol, identity, secret});
  return status == M2_PPP_SECRET_VALID || status == M2_PPP_SECRET_INVALID ? OK : ERROR;
}

// ---- Host side ------------------------------------------------------------------------------------

namespace sim::windnet {

void setTransport(const Transport* transport) {
  Framework& f = F();
  f.transportSet = transport != nullptr;
  // The struct is copied, but its context pointer is not followed, so what it points to must
  // outlive the use of the transport.
  f.transport = transport ? *transport : Transport{};
}

void deliverFrame(const char* device, int unit, const uint8_t* frame, size_t length) {
  // The result is not reported: with no framework or a full queue the frame is lost, as on a real
  // wire.
  post(kFrame, nullptr, frame, length, device ? device : "", unit);
}

std::vector<StackInfo> stacks() {
  // Indexed by the number of the link's Phase, so the texts must keep the order of that enum.
  static const char* const kPhase[] = {"dead", "discovery", "establish", "authenticate", "network", "open",
                                       "terminate"};
  std::vector<StackInfo> out;
  for (const PFW_STACK_OBJ& s : F().stacks) {
    if (!s.used) continue;
    StackInfo i;
    i.id = s.id;
    // A stack that was never opened has no link and counts as dead.
    i.phase = s.link ? kPhase[static_cast<int>(s.link->phase())] : "dead";
    i.session = s.link ? s.link->session() : 0;
    i.authProtocol = s.link ? s.link->authProtocol() : 0;
    i.localAddress = s.ipcp.localAddress;
    i.remoteAddress = s.ipcp.remoteAddress;
    i.device = s.device;
    i.unit = s.unit;
    out.push_back(i);
  }
  return out;
}

std::vector<std::string> profileDump(const void* profile) {
  std::vector<std::string> out;
  auto* p = static_cast<const PFW_PROFILE_OBJ*>(profile);
  if (!validProfile(p)) return out;
  for (const std::string& c : p->components) out.push_back("component=" + c);
  for (int i = 0; i < kParamCount; i++) {
    char text[256];
    // Only parameters the profile was given are listed, each cut to 255 characters.
    if (findParam(*p, kParams[i].name) &&
        pfwProfileGet(const_cast<PFW_PROFILE_OBJ*>(p), i + 1, text, sizeof text) == OK)
      out.push_back(std::string(kParams[i].name) + "=" + text);
  }
  return out;
}

void frameworkReset() {
  Framework& f = F();
  // Unlike pfwDelete, which refuses while stacks exist, this drops them with their links and does
  // not call close().
  for (PFW_STACK_OBJ& s : f.stacks) freeStack(&s);
  // The set holds plain pointers, so the profiles are deleted one by one before it is cleared.
  for (PFW_PROFILE_OBJ* p : f.profiles) delete p;
  f.profiles.clear();
  tunClose(f.tun);
  Transport keep = f.transport;
  bool keepSet = f.transportSet;
  f.framework.reset();
  f.queue = nullptr;  // the kernel's stop freed it
  f.tid = 0;
  f.initialised = false;
  f.secretsReady = f.mibReady = false;
  f.secrets.clear();
  f.nextStackId = 1;
  f.muxDevice.clear();
  f.muxUnit = -1;
  f.muxCookies[0] = f.muxCookies[1] = nullptr;
  f.transport = keep;
  f.transportSet = keepSet;
}

}  // namespace sim::windnet
