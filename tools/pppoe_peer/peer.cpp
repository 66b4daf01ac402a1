#include "peer.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace peer {
namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void add16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void add32(std::vector<uint8_t>& v, uint32_t x) {
  add16(v, static_cast<uint16_t>(x >> 16));
  add16(v, static_cast<uint16_t>(x));
}
void addTag(std::vector<uint8_t>& v, uint16_t type, const uint8_t* data, size_t n) {
  add16(v, type);
  add16(v, static_cast<uint16_t>(n));
  v.insert(v.end(), data, data + n);
}
std::string dotted(uint32_t a) {
  char b[20];
  snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return b;
}

bool md5(const std::vector<uint8_t>& in, uint8_t out[16]) {
  unsigned n = 0;
  return EVP_Digest(in.data(), in.size(), out, &n, EVP_md5(), nullptr) == 1 && n == 16;
}

constexpr uint8_t kBroadcast[6] = {255, 255, 255, 255, 255, 255};

}  // namespace

void Peer::note(const std::string& event, const std::string& text) {
  events.push_back(event);
  if (log) log(event + (text.empty() ? "" : " " + text));
}

void Peer::input(const uint8_t* f, size_t n) {
  if (n < 20) return;
  if (memcmp(f, cfg.mac, 6) != 0 && memcmp(f, kBroadcast, 6) != 0) return;
  uint16_t type = get16(f + 12);
  if (f[14] != 0x11) return;
  size_t len = get16(f + 18);
  if (len > n - 20) return;
  if (type == 0x8863) {
    discovery(f, n);
  } else if (type == 0x8864 && f[15] == 0 && get16(f + 16) == cfg.session && memcmp(f + 6, clientMac, 6) == 0 &&
             state != State::Idle && state != State::Ended && len >= 2) {
    ppp(get16(f + 20), f + 22, len - 2);
  }
}

void Peer::discovery(const uint8_t* f, size_t n) {
  uint8_t code = f[15];
  size_t len = get16(f + 18);
  const uint8_t* tags = f + 20;
  // The client's host-unique tag and service name go back in the answer.
  std::vector<uint8_t> hostUniq;
  bool hasService = false;
  std::string service;
  bool cookieOk = false;
  for (size_t at = 0; at + 4 <= len;) {
    uint16_t t = get16(tags + at);
    size_t tl = get16(tags + at + 2);
    if (tl > len - at - 4) return;
    const uint8_t* v = tags + at + 4;
    if (t == 0x0103) hostUniq.assign(v, v + tl);
    if (t == 0x0101) {
      hasService = true;
      service.assign(reinterpret_cast<const char*>(v), tl);
    }
    if (t == 0x0104 && tl == 4 && get32(v) == 0xC00C1E00u) cookieOk = true;
    at += 4 + tl;
  }
  std::vector<uint8_t> out(f + 6, f + 12);  // back to the sender
  out.insert(out.end(), cfg.mac, cfg.mac + 6);
  add16(out, 0x8863);
  out.push_back(0x11);
  if (code == 0x09) {  // PADI
    note("PADI", "");
    if (!cfg.answerDiscovery || !hasService || (!service.empty() && service != cfg.serviceName)) return;
    out.push_back(0x07);
    add16(out, 0);
    std::vector<uint8_t> t;
    addTag(t, 0x0102, reinterpret_cast<const uint8_t*>(cfg.acName.data()), cfg.acName.size());
    addTag(t, 0x0101, reinterpret_cast<const uint8_t*>(cfg.serviceName.data()), cfg.serviceName.size());
    const uint8_t cookie[4] = {0xC0, 0x0C, 0x1E, 0x00};
    addTag(t, 0x0104, cookie, 4);
    if (!hostUniq.empty()) addTag(t, 0x0103, hostUniq.data(), hostUniq.size());
    add16(out, static_cast<uint16_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
    if (send) send(out);
  } else if (code == 0x19 && memcmp(f, cfg.mac, 6) == 0 && cfg.answerDiscovery) {  // PADR
    note("PADR", cookieOk ? "" : "without the cookie");
    if (!cookieOk) return;
    memcpy(clientMac, f + 6, 6);
    out.push_back(0x65);
    add16(out, cfg.session);
    std::vector<uint8_t> t;
    addTag(t, 0x0101, reinterpret_cast<const uint8_t*>(service.data()), service.size());
    if (!hostUniq.empty()) addTag(t, 0x0103, hostUniq.data(), hostUniq.size());
    add16(out, static_cast<uint16_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
    if (send) send(out);
    startSession(clientMac, cfg.session);
  } else if (code == 0xA7 && get16(f + 16) == cfg.session) {  // PADT
    note("PADT", "");
    state = State::Ended;
  }
}

void Peer::startSession(const uint8_t client[6], uint16_t session) {
  memmove(clientMac, client, 6);
  cfg.session = session;
  state = State::Session;
  lcpAckedByUs = lcpAckedByClient = ipcpAckedByUs = ipcpAckedByClient = chapRefused = false;
  sendLcpRequest();
}

void Peer::sendSession(uint16_t protocol, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(clientMac, clientMac + 6);
  out.insert(out.end(), cfg.mac, cfg.mac + 6);
  add16(out, 0x8864);
  out.push_back(0x11);
  out.push_back(0);
  add16(out, cfg.session);
  add16(out, static_cast<uint16_t>(data.size() + 2));
  add16(out, protocol);
  out.insert(out.end(), data.begin(), data.end());
  if (send) send(out);
}

void Peer::sendControl(uint16_t protocol, uint8_t code, uint8_t id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> p{code, id};
  add16(p, static_cast<uint16_t>(data.size() + 4));
  p.insert(p.end(), data.begin(), data.end());
  sendSession(protocol, p);
}

void Peer::sendLcpRequest() {
  std::vector<uint8_t> o{1, 4};
  add16(o, 1492);
  if (cfg.auth == Auth::Chap || (cfg.auth == Auth::Pap && chapRefused)) {
    o.insert(o.end(), {3, 5, 0xC2, 0x23, 5});
  } else {
    o.insert(o.end(), {3, 4, 0xC0, 0x23});
  }
  o.insert(o.end(), {5, 6});
  add32(o, magic);
  lcpReqId = nextId++;
  sendControl(0xC021, 1, lcpReqId, o);
}

void Peer::ppp(uint16_t protocol, const uint8_t* d, size_t n) {
  if (protocol == 0x0021) {
    if (state == State::IpcpOpen && ipIn) ipIn(d, n);
    return;
  }
  if (n < 4) return;
  size_t len = get16(d + 2);
  if (len < 4 || len > n) return;
  if (protocol == 0xC021) lcp(d[0], d[1], d + 4, len - 4);
  else if (protocol == 0xC223) chap(d[0], d[1], d + 4, len - 4);
  else if (protocol == 0xC023) pap(d[0], d[1], d + 4, len - 4);
  else if (protocol == 0x8021) ipcp(d[0], d[1], d + 4, len - 4);
}

void Peer::lcp(uint8_t code, uint8_t id, const uint8_t* o, size_t n) {
  switch (code) {
    case 1: {  // the client's request: MRU and magic number are taken, the rest refused
      std::vector<uint8_t> rej;
      for (size_t at = 0; at + 2 <= n;) {
        size_t l = o[at + 1];
        if (l < 2 || l > n - at) return;
        if (o[at] != 1 && o[at] != 5) rej.insert(rej.end(), o + at, o + at + l);
        at += l;
      }
      if (!rej.empty()) {
        sendControl(0xC021, 4, id, rej);
        return;
      }
      sendControl(0xC021, 2, id, std::vector<uint8_t>(o, o + n));
      lcpAckedByUs = true;
      afterLcp();
      return;
    }
    case 2:
      if (id == lcpReqId) lcpAckedByClient = true;
      afterLcp();
      return;
    case 3:  // a Nak: the client wants another authentication protocol
      if (id != lcpReqId) return;
      note("LCP-NAK", "");
      if (cfg.auth == Auth::Pap) chapRefused = true;  // willing: switch to CHAP
      sendLcpRequest();                               // PapOnly: ask for PAP again, refusing CHAP
      return;
    case 4:
      note("LCP-REJ", "");
      return;
    case 5:
      note("TERM", "");
      sendControl(0xC021, 6, id, {});
      state = State::Ended;
      return;
    case 9:
      echoRequests++;
      if (cfg.answerEcho && n >= 4) {
        std::vector<uint8_t> r;
        add32(r, magic);
        r.insert(r.end(), o + 4, o + n);
        sendControl(0xC021, 10, id, r);
      }
      return;
    default:
      return;
  }
}

void Peer::afterLcp() {
  if (state != State::Session || !lcpAckedByUs || !lcpAckedByClient) return;
  state = State::LcpOpen;
  note("LCP-UP", "");
  bool useChap = cfg.auth == Auth::Chap || (cfg.auth == Auth::Pap && chapRefused);
  if (useChap) {
    for (int i = 0; i < 16; i++) challenge[i] = static_cast<uint8_t>(0xA0 + i * 7 + nextId);
    chapId = nextId++;
    std::vector<uint8_t> c{16};
    c.insert(c.end(), challenge, challenge + 16);
    c.insert(c.end(), cfg.acName.begin(), cfg.acName.end());
    sendControl(0xC223, 1, chapId, c);
  }
}

void Peer::chap(uint8_t code, uint8_t id, const uint8_t* d, size_t n) {
  if (code != 2 || state != State::LcpOpen || id != chapId || n < 1 || d[0] != 16 || n < 17) return;
  std::string name(reinterpret_cast<const char*>(d + 17), n - 17);
  std::vector<uint8_t> in{id};
  in.insert(in.end(), cfg.password.begin(), cfg.password.end());
  in.insert(in.end(), challenge, challenge + 16);
  uint8_t want[16];
  bool ok = md5(in, want) && memcmp(want, d + 1, 16) == 0 && name == cfg.user;
  std::string msg = ok ? "Welcome" : "Access denied";
  sendControl(0xC223, ok ? 3 : 4, id, std::vector<uint8_t>(msg.begin(), msg.end()));
  note("CHAP", name);
  authResult(ok);
}

void Peer::pap(uint8_t code, uint8_t id, const uint8_t* d, size_t n) {
  if (code != 1 || state != State::LcpOpen || n < 1) return;
  size_t ul = d[0];
  if (1 + ul + 1 > n) return;
  size_t pl = d[1 + ul];
  if (2 + ul + pl > n) return;
  std::string user(reinterpret_cast<const char*>(d + 1), ul), pass(reinterpret_cast<const char*>(d + 2 + ul), pl);
  bool ok = user == cfg.user && pass == cfg.password;
  std::string msg = ok ? "Welcome" : "Access denied";
  std::vector<uint8_t> r{static_cast<uint8_t>(msg.size())};
  r.insert(r.end(), msg.begin(), msg.end());
  sendControl(0xC023, ok ? 2 : 3, id, r);
  note("PAP", user);
  authResult(ok);
}

void Peer::authResult(bool ok) {
  if (!ok) {
    authFailures++;
    note("AUTH-FAIL", "");
    terminate();
    return;
  }
  note("AUTH-OK", "");
  state = State::Authenticated;
  sendIpcpRequest();
}

void Peer::sendIpcpRequest() {
  std::vector<uint8_t> o{3, 6};
  add32(o, cfg.ownAddress);
  ipcpReqId = nextId++;
  sendControl(0x8021, 1, ipcpReqId, o);
}

void Peer::ipcp(uint8_t code, uint8_t id, const uint8_t* o, size_t n) {
  if (state != State::Authenticated && state != State::IpcpOpen) return;
  if (code == 2 && id == ipcpReqId) {
    ipcpAckedByClient = true;
  } else if (code == 1) {
    std::vector<uint8_t> nak, rej;
    for (size_t at = 0; at + 2 <= n;) {
      size_t l = o[at + 1];
      if (l < 2 || l > n - at) return;
      uint8_t t = o[at];
      uint32_t want = t == 3 ? cfg.clientAddress : t == 129 ? cfg.dns1 : t == 131 ? cfg.dns2 : 0;
      if ((t == 3 || t == 129 || t == 131) && l == 6) {
        if (get32(o + at + 2) != want) {
          nak.insert(nak.end(), {t, 6});
          add32(nak, want);
        }
      } else {
        rej.insert(rej.end(), o + at, o + at + l);
      }
      at += l;
    }
    if (!rej.empty()) sendControl(0x8021, 4, id, rej);
    else if (!nak.empty()) sendControl(0x8021, 3, id, nak);
    else {
      sendControl(0x8021, 2, id, std::vector<uint8_t>(o, o + n));
      ipcpAckedByUs = true;
    }
  } else if (code == 5) {
    sendControl(0x8021, 6, id, {});
    return;
  }
  if (ipcpAckedByUs && ipcpAckedByClient && state != State::IpcpOpen) {
    state = State::IpcpOpen;
    note("IPCP-UP", dotted(cfg.clientAddress));
  }
}

bool Peer::sendIp(const uint8_t* packet, size_t length) {
  if (state != State::IpcpOpen) return false;
  sendSession(0x0021, std::vector<uint8_t>(packet, packet + length));
  return true;
}

void Peer::terminate() {
  if (state == State::Idle || state == State::Ended) return;
  sendControl(0xC021, 5, nextId++, {});
  std::vector<uint8_t> out(clientMac, clientMac + 6);
  out.insert(out.end(), cfg.mac, cfg.mac + 6);
  add16(out, 0x8863);
  out.insert(out.end(), {0x11, 0xA7});
  add16(out, cfg.session);
  add16(out, 0);
  if (send) send(out);
  state = State::Ended;
}

}  // namespace peer
