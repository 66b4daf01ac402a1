#include "ppp_link.h"

#include <openssl/evp.h>

#include <cstring>

#include "byte_order.h"

namespace sim::windnet {
namespace {

enum : uint8_t {
  kConfReq = 1, kConfAck = 2, kConfNak = 3, kConfRej = 4, kTermReq = 5, kTermAck = 6, kCodeRej = 7,
  kProtoRej = 8, kEchoReq = 9, kEchoRep = 10, kDiscardReq = 11
};
enum : uint8_t { kLcpMru = 1, kLcpAuth = 3, kLcpMagic = 5 };
enum : uint8_t { kIpcpAddress = 3, kIpcpDns1 = 129, kIpcpDns2 = 131 };
enum : uint8_t { kChapChallenge = 1, kChapResponse = 2, kChapSuccess = 3, kChapFailure = 4 };
enum : uint8_t { kPapRequest = 1, kPapAck = 2, kPapNak = 3 };
constexpr uint8_t kChapMd5 = 5;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::vector<uint8_t> be16v(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> be32v(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
bool sameTag(const TagValue& t, const std::vector<uint8_t>& v) {
  return t.present && t.length == v.size() && (v.empty() || memcmp(t.data, v.data(), v.size()) == 0);
}

}  // namespace

void chapMd5(uint8_t id, const std::string& secret, const uint8_t* challenge, size_t length, uint8_t out[16]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned n = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 && EVP_DigestUpdate(ctx, &id, 1) == 1 &&
            EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
            EVP_DigestUpdate(ctx, challenge, length) == 1 && EVP_DigestFinal_ex(ctx, out, &n) == 1 && n == 16;
  EVP_MD_CTX_free(ctx);
  if (!ok) memset(out, 0, 16);  // a response the peer refuses: authentication fails, as it should
}

PppLink::PppLink(const LinkConfig& config, const LinkCallbacks& callbacks) : config_(config), cb_(callbacks) {
  rand_ = config.seed ? config.seed : 1;
  lcp_.protocol = kProtoLcp;
  ipcp_.protocol = kProtoIpcp;
}

uint32_t PppLink::random() {  // xorshift32: magic numbers need only differ from the peer's
  rand_ ^= rand_ << 13;
  rand_ ^= rand_ >> 17;
  rand_ ^= rand_ << 5;
  return rand_;
}

// ---- Start and end ------------------------------------------------------------------------------

void PppLink::start(int64_t nowMs) {
  now_ = nowMs;
  if (phase_ != Phase::Dead) return;
  phase_ = Phase::Discovery;
  closing_ = false;
  reasonSet_ = false;
  lcp_ = Fsm{kProtoLcp};
  ipcp_ = Fsm{kProtoIpcp};
  wantMru_ = config_.mru;
  askMru_ = true;
  askMagic_ = config_.magicNumber;
  magic_ = random();
  peerMru_ = 1500;
  authProto_ = 0;
  chapOffered_ = false;
  wantAddr_ = config_.localAddress;
  askDns1_ = askDns2_ = config_.requestDns;
  dns1_ = dns2_ = remoteAddr_ = 0;
  localAcked_.clear();
  remoteAcked_.clear();
  session_ = 0;
  hostUniq_ = be32v(random());
  cookie_.clear();
  relay_.clear();
  disc_ = Discovery::PadiSent;
  discTries_ = 1;
  discTimeout_ = config_.discoveryTimeoutMs;
  sendDiscovery(kPadi);
  discAt_ = now_ + discTimeout_;
}

void PppLink::close(int64_t nowMs) {
  now_ = nowMs;
  if (phase_ == Phase::Dead) return;
  closing_ = true;
  if (!reasonSet_) {
    reason_ = CloseReason::ByRequest;
    reasonSet_ = true;
  }
  if (disc_ != Discovery::Session) {
    finish(reason_);
    return;
  }
  phase_ = Phase::Terminate;
  fsmEvent(lcp_, Event::Close);
}

void PppLink::fail(CloseReason reason) {
  if (!reasonSet_) {
    reason_ = reason;
    reasonSet_ = true;
  }
  if (disc_ != Discovery::Session || lcp_.state == FsmState::Closing || lcp_.state == FsmState::Closed) {
    finish(reason_);
    return;
  }
  phase_ = Phase::Terminate;
  fsmEvent(lcp_, Event::Close);
}

void PppLink::finish(CloseReason reason) {
  if (phase_ == Phase::Dead) return;
  if (disc_ == Discovery::Session) sendPadt();
  disc_ = Discovery::Idle;
  discAt_ = echoAt_ = authAt_ = negotiationAt_ = -1;
  lcp_.timerAt = ipcp_.timerAt = -1;
  lcp_.state = ipcp_.state = FsmState::Initial;
  phase_ = Phase::Dead;
  session_ = 0;
  if (cb_.closed) cb_.closed(cb_.context, reason);
}

// ---- Time ----------------------------------------------------------------------------------------

int64_t PppLink::nextDeadline() const {
  int64_t next = -1;
  for (int64_t t : {discAt_, lcp_.timerAt, ipcp_.timerAt, authAt_, echoAt_, negotiationAt_})
    if (t >= 0 && (next < 0 || t < next)) next = t;
  return next;
}

int64_t PppLink::tick(int64_t nowMs) {
  now_ = nowMs;
  if (discAt_ >= 0 && now_ >= discAt_) {
    discAt_ = -1;
    if (discTries_ >= config_.discoveryTries) {
      fail(CloseReason::NoPeer);
    } else {
      discTries_++;
      discTimeout_ *= 2;
      sendDiscovery(disc_ == Discovery::PadrSent ? kPadr : kPadi);
      discAt_ = now_ + discTimeout_;
    }
  }
  if (phase_ != Phase::Dead && lcp_.timerAt >= 0 && now_ >= lcp_.timerAt) fsmTimer(lcp_);
  if (phase_ != Phase::Dead && ipcp_.timerAt >= 0 && now_ >= ipcp_.timerAt) fsmTimer(ipcp_);
  if (phase_ == Phase::Authenticate && authAt_ >= 0 && now_ >= authAt_) {
    authAt_ = -1;
    if (authProto_ == kProtoPap && authTries_ < config_.maxConfigure) {
      sendPapRequest();
    } else {
      fail(CloseReason::AuthFailed);  // no verdict from the authenticator
    }
  }
  if (negotiationAt_ >= 0 && now_ >= negotiationAt_) {
    negotiationAt_ = -1;
    if (phase_ != Phase::Open) fail(CloseReason::Negotiation);  // the peers could not agree in time
  }
  if (echoAt_ >= 0 && now_ >= echoAt_) {
    echoAt_ = -1;
    if (lcp_.state == FsmState::Opened) {
      if (echoUnacked_ >= config_.echoMaxUnacked) {
        fail(CloseReason::EchoLost);
      } else {
        echoUnacked_++;
        uint8_t m[4];
        put_be32(m, askMagic_ ? magic_ : 0);
        sendCp(kProtoLcp, kEchoReq, ++echoId_, m, 4);
        echoAt_ = now_ + config_.echoIntervalMs;
      }
    }
  }
  return nextDeadline();
}

// ---- PPPoE -----------------------------------------------------------------------------------------

void PppLink::sendDiscovery(uint8_t code) {
  FrameWriter w;
  writeEthernet(w, code == kPadi ? kBroadcast : acMac_, config_.ownMac, kEthPppoeDiscovery);
  w.u8(0x11);
  w.u8(code);
  w.u16(0);
  size_t len = w.mark16();
  writeTag(w, kTagServiceName, config_.serviceName.data(), config_.serviceName.size());
  writeTag(w, kTagHostUniq, hostUniq_.data(), hostUniq_.size());
  if (code == kPadr) {
    if (!cookie_.empty()) writeTag(w, kTagAcCookie, cookie_.data(), cookie_.size());
    if (!relay_.empty()) writeTag(w, kTagRelaySessionId, relay_.data(), relay_.size());
  }
  w.patch16(len, static_cast<uint16_t>(w.length - kEthHeader - kPppoeHeader));
  if (w.ok && cb_.send) cb_.send(cb_.context, w.bytes, w.length);
}

void PppLink::sendPadt() {
  FrameWriter w;
  writeEthernet(w, acMac_, config_.ownMac, kEthPppoeDiscovery);
  w.u8(0x11);
  w.u8(kPadt);
  w.u16(session_);
  w.u16(0);
  if (w.ok && cb_.send) cb_.send(cb_.context, w.bytes, w.length);
}

void PppLink::input(const uint8_t* frame, size_t length, int64_t nowMs) {
  now_ = nowMs;
  PppoeFrame f;
  if (!parsePppoe(frame, length, &f)) return;
  if (cb_.pppoeSeen) cb_.pppoeSeen(cb_.context, frame, length);
  if (phase_ == Phase::Dead) return;
  if (memcmp(f.dst, config_.ownMac, 6) != 0 && memcmp(f.dst, kBroadcast, 6) != 0) return;
  if (f.etherType == kEthPppoeDiscovery) {
    discoveryInput(f);
  } else if (f.code == kSessionData) {
    sessionInput(f);
  }
}

void PppLink::discoveryInput(const PppoeFrame& f) {
  PppoeTags tags;
  bool tagsOk = parseTags(f.payload, f.payloadLength, &tags);
  if (f.code == kPadt) {
    if (disc_ == Discovery::Session && f.session == session_ && memcmp(f.src, acMac_, 6) == 0) {
      disc_ = Discovery::Idle;  // the session is gone: nothing more to send in it
      if (!reasonSet_) {
        reason_ = CloseReason::PeerEnded;
        reasonSet_ = true;
      }
      finish(reason_);
    }
    return;
  }
  if (!tagsOk || !sameTag(tags.hostUniq, hostUniq_)) return;
  if (f.code == kPado && disc_ == Discovery::PadiSent) {
    if (f.session != 0 || !tags.acName.present || tags.error || !tags.serviceName.present) return;
    if (!config_.serviceName.empty() &&
        !sameTag(tags.serviceName, std::vector<uint8_t>(config_.serviceName.begin(), config_.serviceName.end())))
      return;
    memcpy(acMac_, f.src, 6);
    cookie_.assign(tags.acCookie.data, tags.acCookie.data + tags.acCookie.length);
    relay_.assign(tags.relaySessionId.data, tags.relaySessionId.data + tags.relaySessionId.length);
    disc_ = Discovery::PadrSent;
    discTries_ = 1;
    discTimeout_ = config_.discoveryTimeoutMs;
    sendDiscovery(kPadr);
    discAt_ = now_ + discTimeout_;
  } else if (f.code == kPads && disc_ == Discovery::PadrSent && memcmp(f.src, acMac_, 6) == 0) {
    discAt_ = -1;
    if (tags.error || f.session == 0) {
      fail(CloseReason::NoPeer);
      return;
    }
    session_ = f.session;
    disc_ = Discovery::Session;
    negotiationAt_ = now_ + config_.negotiationTimeoutMs;
    phase_ = Phase::Establish;
    fsmEvent(lcp_, Event::Open);
    fsmEvent(lcp_, Event::Up);
  }
}

void PppLink::sessionInput(const PppoeFrame& f) {
  if (disc_ != Discovery::Session || f.session != session_ || memcmp(f.src, acMac_, 6) != 0) return;
  if (f.payloadLength < 2) return;
  uint16_t proto = be16(f.payload);
  const uint8_t* p = f.payload + 2;
  size_t n = f.payloadLength - 2;
  CpPacket cp;
  switch (proto) {
    case kProtoLcp:
      if (parseCp(p, n, &cp)) fsmInput(lcp_, cp);
      return;
    case kProtoPap:
    case kProtoChap:
      if (lcp_.state == FsmState::Opened && parseCp(p, n, &cp)) authInput(proto, cp);
      return;
    case kProtoIpcp:
      if ((phase_ == Phase::Network || phase_ == Phase::Open) && parseCp(p, n, &cp)) fsmInput(ipcp_, cp);
      return;
    case kProtoIp:
      if (phase_ == Phase::Open && ipcp_.state == FsmState::Opened && cb_.ipReceived) cb_.ipReceived(cb_.context, p, n);
      return;
    default:
      break;
  }
  // A protocol this side does not run: rejected while LCP is open (RFC 1661, 5.7).
  if (lcp_.state == FsmState::Opened) {
    std::vector<uint8_t> data(f.payload, f.payload + f.payloadLength);
    size_t keep = std::min<size_t>(data.size(), peerMru_ > 8 ? peerMru_ - 8u : 0u);
    sendCp(kProtoLcp, kProtoRej, lcp_.nextId++, data.data(), keep);
  }
}

void PppLink::sendPpp(uint16_t protocol, const uint8_t* data, size_t length) {
  if (disc_ != Discovery::Session) return;
  FrameWriter w;
  writeEthernet(w, acMac_, config_.ownMac, kEthPppoeSession);
  w.u8(0x11);
  w.u8(kSessionData);
  w.u16(session_);
  w.u16(static_cast<uint16_t>(length + 2));
  w.u16(protocol);
  w.put(data, length);
  if (w.ok && cb_.send) cb_.send(cb_.context, w.bytes, w.length);
}

void PppLink::sendCp(uint16_t protocol, uint8_t code, uint8_t id, const uint8_t* data, size_t length) {
  if (length > kFrameMax) return;
  uint8_t packet[kFrameMax];
  packet[0] = code;
  packet[1] = id;
  put_be16(packet + 2, static_cast<uint16_t>(length + 4));
  if (length) memcpy(packet + 4, data, length);
  sendPpp(protocol, packet, length + 4);
}

bool PppLink::sendIp(const uint8_t* packet, size_t length) {
  if (phase_ != Phase::Open || ipcp_.state != FsmState::Opened || length == 0 || length > peerMru_) return false;
  sendPpp(kProtoIp, packet, length);
  return true;
}

// ---- The automaton (RFC 1661, 4.1) ------------------------------------------------------------------

void PppLink::fsmEvent(Fsm& f, Event e) {
  using S = FsmState;
  auto irc = [&](int max) { f.restartCount = max; };
  auto scr = [&] { fsmSendRequest(f); };
  auto str = [&] { fsmSendTerminate(f, kTermReq, f.nextId++); };
  // The Opened state's this-layer-up, and the renegotiation from it (this-layer-down, a new request).
  auto opened = [&] {
    f.timerAt = -1;
    f.state = S::Opened;
    fsmUp(f);
  };
  auto renegotiate = [&](S next) {
    fsmDown(f);
    scr();
    f.state = next;
  };
  switch (e) {
    case Event::Up:
      if (f.state == S::Initial) f.state = S::Closed;
      else if (f.state == S::Starting) {
        irc(config_.maxConfigure);
        f.failureCount = 0;
        scr();
        f.state = S::ReqSent;
      }
      break;
    case Event::Down:
      f.timerAt = -1;
      if (f.state == S::Closed || f.state == S::Closing) f.state = S::Initial;
      else if (f.state == S::Opened) {
        f.state = S::Starting;
        fsmDown(f);
      } else if (f.state != S::Initial && f.state != S::Starting) f.state = S::Starting;
      break;
    case Event::Open:
      if (f.state == S::Initial) f.state = S::Starting;
      else if (f.state == S::Closed) {
        irc(config_.maxConfigure);
        scr();
        f.state = S::ReqSent;
      } else if (f.state == S::Closing) f.state = S::Stopping;
      break;
    case Event::Close:
      if (f.state == S::Starting) {
        f.state = S::Initial;
        fsmFinished(f);
      } else if (f.state == S::Stopped) f.state = S::Closed;
      else if (f.state == S::Stopping) f.state = S::Closing;
      else if (f.state == S::ReqSent || f.state == S::AckRcvd || f.state == S::AckSent || f.state == S::Opened) {
        if (f.state == S::Opened) fsmDown(f);
        irc(config_.maxTerminate);
        str();
        f.state = S::Closing;
      } else if (f.state == S::Closed || f.state == S::Initial) {
        fsmFinished(f);
      }
      break;
    case Event::Timeout:
      if (f.restartCount > 0) {
        if (f.state == S::Closing || f.state == S::Stopping) str();
        else if (f.state == S::ReqSent || f.state == S::AckRcvd) {
          scr();
          f.state = S::ReqSent;
        } else if (f.state == S::AckSent) scr();
      } else {
        f.timerAt = -1;
        if (f.state == S::Closing) f.state = S::Closed;
        else if (f.state == S::Stopping || f.state == S::ReqSent || f.state == S::AckRcvd || f.state == S::AckSent)
          f.state = S::Stopped;
        else break;
        if (!reasonSet_) {
          reason_ = &f == &lcp_ ? CloseReason::NoPeer : CloseReason::Negotiation;
          reasonSet_ = true;
        }
        fsmFinished(f);
      }
      break;
    case Event::RcrGood:  // the ack went out already
      if (f.state == S::Stopped) {
        irc(config_.maxConfigure);
        scr();
        f.state = S::AckSent;
      } else if (f.state == S::ReqSent) f.state = S::AckSent;
      else if (f.state == S::AckRcvd) opened();
      else if (f.state == S::Opened) renegotiate(S::AckSent);
      break;
    case Event::RcrBad:  // the nak or reject went out already
      if (f.state == S::Stopped) {
        irc(config_.maxConfigure);
        scr();
        f.state = S::ReqSent;
      } else if (f.state == S::AckSent) f.state = S::ReqSent;
      else if (f.state == S::Opened) renegotiate(S::ReqSent);
      break;
    case Event::Rca:
      if (f.state == S::ReqSent) {
        irc(config_.maxConfigure);
        startTimer(f);
        f.state = S::AckRcvd;
      } else if (f.state == S::AckRcvd) {
        scr();
        f.state = S::ReqSent;
      } else if (f.state == S::AckSent) {
        irc(config_.maxConfigure);
        opened();
      } else if (f.state == S::Opened) {
        renegotiate(S::ReqSent);
      }
      break;
    case Event::Rcn:
      if (f.state == S::ReqSent || f.state == S::AckSent) {
        irc(config_.maxConfigure);
        scr();
      } else if (f.state == S::AckRcvd) {
        scr();
        f.state = S::ReqSent;
      } else if (f.state == S::Opened) {
        renegotiate(S::ReqSent);
      }
      break;
    case Event::Rtr:  // the ack went out already
      if (f.state == S::AckRcvd || f.state == S::AckSent) f.state = S::ReqSent;
      else if (f.state == S::Opened) {
        fsmDown(f);
        f.restartCount = 0;
        startTimer(f);
        f.state = S::Stopping;
      }
      break;
    case Event::Rta:
      if (f.state == S::Closing || f.state == S::Stopping) {
        f.timerAt = -1;
        f.state = f.state == S::Closing ? S::Closed : S::Stopped;
        fsmFinished(f);
      } else if (f.state == S::AckRcvd) f.state = S::ReqSent;
      else if (f.state == S::Opened) renegotiate(S::ReqSent);
      break;
    case Event::Ruc:
      break;  // the code reject went out already
    case Event::RxjBad:
      f.timerAt = -1;
      if (f.state == S::Closing) f.state = S::Closed;
      else if (f.state == S::Opened) {
        fsmDown(f);
        irc(config_.maxTerminate);
        str();
        f.state = S::Stopping;
        break;
      } else if (f.state != S::Initial && f.state != S::Starting && f.state != S::Closed) f.state = S::Stopped;
      if (!reasonSet_) {
        reason_ = CloseReason::Negotiation;
        reasonSet_ = true;
      }
      fsmFinished(f);
      break;
  }
}

void PppLink::fsmTimer(Fsm& f) {
  f.timerAt = -1;
  if (f.restartCount > 0) f.restartCount--;
  fsmEvent(f, Event::Timeout);
}

void PppLink::fsmSendRequest(Fsm& f) {
  FrameWriter w;
  for (const CpOption& o : wantedOptions(f)) writeOption(w, o.type, o.value);
  f.requestId = f.nextId++;
  sendCp(f.protocol, kConfReq, f.requestId, w.bytes, w.length);
  startTimer(f);
}

void PppLink::fsmSendTerminate(Fsm& f, uint8_t code, uint8_t id) {
  sendCp(f.protocol, code, id, nullptr, 0);
  if (code == kTermReq) startTimer(f);
}

void PppLink::fsmUp(Fsm& f) {
  if (&f == &lcp_) {
    lcpOpened();
    return;
  }
  if (wantAddr_ == 0) {
    fail(CloseReason::Negotiation);  // the peer acknowledged no address at all
    return;
  }
  phase_ = Phase::Open;
  negotiationAt_ = -1;
  IpcpResult r;
  r.local = localAcked_;
  r.remote = remoteAcked_;
  r.localAddress = wantAddr_;
  r.remoteAddress = remoteAddr_;
  r.dns1 = askDns1_ ? dns1_ : 0;
  r.dns2 = askDns2_ ? dns2_ : 0;
  if (cb_.opened) cb_.opened(cb_.context, r);
}

void PppLink::fsmDown(Fsm& f) {
  if (&f == &lcp_) {
    echoAt_ = authAt_ = -1;
    fsmEvent(ipcp_, Event::Down);
    if (phase_ != Phase::Terminate) phase_ = Phase::Establish;
  } else if (phase_ == Phase::Open) {
    phase_ = Phase::Network;
  }
}

void PppLink::fsmFinished(Fsm& f) {
  if (&f == &lcp_) {
    finish(reasonSet_ ? reason_ : CloseReason::ByRequest);
    return;
  }
  // IPCP gave up: without it the connection carries nothing.
  fail(CloseReason::Negotiation);
}

void PppLink::fsmInput(Fsm& f, const CpPacket& p) {
  std::vector<CpOption> opts;
  switch (p.code) {
    case kConfReq: {
      if (f.state == FsmState::Initial || f.state == FsmState::Starting) return;
      if (f.state == FsmState::Closing || f.state == FsmState::Stopping) return;
      if (f.state == FsmState::Closed) {
        fsmSendTerminate(f, kTermAck, p.id);
        return;
      }
      std::vector<CpOption> reply;
      uint8_t code = parseOptions(p.data, p.length, &opts) ? judgeRequest(f, opts, &reply) : uint8_t{kConfRej};
      if (code == kConfRej && reply.empty()) {
        // Options that cannot even be split: the whole packet is refused as malformed.
        sendCp(f.protocol, kCodeRej, f.nextId++, p.data - 4, p.length + 4);
        return;
      }
      if (code == kConfNak && ++f.failureCount > config_.maxFailure) code = kConfRej;
      FrameWriter w;
      for (const CpOption& o : code == kConfAck ? opts : reply) writeOption(w, o.type, o.value);
      if (code == kConfAck) f.failureCount = 0;
      sendCp(f.protocol, code, p.id, w.bytes, w.length);
      fsmEvent(f, code == kConfAck ? Event::RcrGood : Event::RcrBad);
      return;
    }
    case kConfAck:
      if (p.id != f.requestId || !parseOptions(p.data, p.length, &opts)) return;
      takeAck(f, opts);
      fsmEvent(f, Event::Rca);
      return;
    case kConfNak:
    case kConfRej:
      if (p.id != f.requestId || !parseOptions(p.data, p.length, &opts)) return;
      takeNak(f, opts, p.code == kConfRej);
      fsmEvent(f, Event::Rcn);
      return;
    case kTermReq:
      if (!reasonSet_ && f.state == FsmState::Opened) {
        reason_ = CloseReason::PeerEnded;
        reasonSet_ = true;
      }
      fsmSendTerminate(f, kTermAck, p.id);
      if (&f == &lcp_ && !reasonSet_) {
        reason_ = CloseReason::PeerEnded;
        reasonSet_ = true;
      }
      fsmEvent(f, Event::Rtr);
      return;
    case kTermAck:
      fsmEvent(f, Event::Rta);
      return;
    case kCodeRej:
      // A rejected configure or terminate code is fatal; anything else is not.
      if (p.length >= 1 && p.data[0] >= kConfReq && p.data[0] <= kTermAck) fsmEvent(f, Event::RxjBad);
      return;
    default:
      break;
  }
  if (&f == &lcp_ && p.code >= kProtoRej && p.code <= kDiscardReq) {
    lcpExtraInput(p, p.data - 4, p.length + 4);
    return;
  }
  // An unknown code: sent back in a code reject, trimmed to what the peer receives.
  if (f.state != FsmState::Initial && f.state != FsmState::Starting) {
    size_t keep = std::min<size_t>(p.length + 4, peerMru_ > 8 ? peerMru_ - 8u : 0u);
    sendCp(f.protocol, kCodeRej, f.nextId++, p.data - 4, keep);
    fsmEvent(f, Event::Ruc);
  }
}

void PppLink::lcpExtraInput(const CpPacket& p, const uint8_t*, size_t) {
  if (lcp_.state != FsmState::Opened) return;
  switch (p.code) {
    case kProtoRej:
      if (p.length >= 2 && be16(p.data) == kProtoIpcp) fsmEvent(ipcp_, Event::RxjBad);
      return;
    case kEchoReq: {
      if (p.length < 4) return;
      if (askMagic_ && peerMagic_ != 0 && be32(p.data) == magic_) return;  // our own, looped back
      std::vector<uint8_t> data(p.data, p.data + p.length);
      put_be32(data.data(), askMagic_ ? magic_ : 0);
      sendCp(kProtoLcp, kEchoRep, p.id, data.data(), data.size());
      return;
    }
    case kEchoRep:
      if (p.id == echoId_) echoUnacked_ = 0;
      return;
    default:
      return;  // discard requests
  }
}

// ---- Options ------------------------------------------------------------------------------------------

std::vector<CpOption> PppLink::wantedOptions(const Fsm& f) const {
  std::vector<CpOption> o;
  if (&f == &lcp_) {
    if (askMru_) o.push_back({kLcpMru, be16v(wantMru_)});
    if (askMagic_) o.push_back({kLcpMagic, be32v(magic_)});
  } else {
    o.push_back({kIpcpAddress, be32v(wantAddr_)});
    if (askDns1_) o.push_back({kIpcpDns1, be32v(dns1_)});
    if (askDns2_) o.push_back({kIpcpDns2, be32v(dns2_)});
  }
  return o;
}

uint8_t PppLink::judgeRequest(Fsm& f, const std::vector<CpOption>& in, std::vector<CpOption>* reply) {
  std::vector<CpOption> naks, rejects;
  uint16_t auth = 0;
  uint16_t mru = 1500;
  uint32_t peerMagic = 0;
  uint32_t addr = 0;
  bool chapUsable = config_.chap && !config_.chapSecret.empty();
  bool papUsable = config_.pap && !config_.papSecret.empty();
  for (const CpOption& o : in) {
    size_t n = o.value.size();
    if (&f == &lcp_) {
      if (o.type == kLcpMru && n == 2) {
        uint16_t v = be16(o.value.data());
        if (v < config_.peerMruMin) naks.push_back({kLcpMru, be16v(config_.peerMruMin)});
        else if (v > config_.peerMruMax) naks.push_back({kLcpMru, be16v(config_.peerMruMax)});
        else mru = v;
      } else if (o.type == kLcpMagic && n == 4 && config_.magicNumber) {
        uint32_t v = be32(o.value.data());
        if (v == 0 || (askMagic_ && v == magic_)) naks.push_back({kLcpMagic, be32v(random())});
        else peerMagic = v;
      } else if (o.type == kLcpAuth && n >= 2) {
        uint16_t proto = be16(o.value.data());
        bool chapMd5 = proto == kProtoChap && n == 3 && o.value[2] == kChapMd5;
        if (chapMd5 && chapUsable) {
          auth = kProtoChap;
        } else if (proto == kProtoPap && n == 2 && papUsable && (chapOffered_ || !chapUsable)) {
          auth = kProtoPap;  // the peer has refused CHAP
        } else if (chapUsable) {
          if (proto == kProtoPap) chapOffered_ = true;
          naks.push_back({kLcpAuth, {0xC2, 0x23, kChapMd5}});
        } else if (papUsable) {
          naks.push_back({kLcpAuth, be16v(kProtoPap)});
        } else {
          rejects.push_back(o);
        }
      } else {
        rejects.push_back(o);  // ACCM, compression and the rest are not run over PPPoE here
      }
    } else {
      if (o.type == kIpcpAddress && n == 4) {
        addr = be32(o.value.data());
        if (addr == 0) rejects.push_back(o);  // this side has no address to give
      } else {
        rejects.push_back(o);  // compression; DNS servers are not given by this side
      }
    }
  }
  if (!rejects.empty()) {
    *reply = rejects;
    return kConfRej;
  }
  if (!naks.empty()) {
    *reply = naks;
    return kConfNak;
  }
  if (&f == &lcp_) {
    authProto_ = auth;
    peerMru_ = mru;
    peerMagic_ = peerMagic;
  } else {
    remoteAddr_ = addr;
    remoteAcked_ = in;
  }
  return kConfAck;
}

void PppLink::takeNak(Fsm& f, const std::vector<CpOption>& in, bool reject) {
  for (const CpOption& o : in) {
    size_t n = o.value.size();
    if (&f == &lcp_) {
      if (o.type == kLcpMru) {
        if (reject) askMru_ = false;
        else if (n == 2) {
          uint16_t v = be16(o.value.data());
          if (v >= config_.peerMruMin && v <= config_.mru) wantMru_ = v;
        }
      } else if (o.type == kLcpMagic) {
        if (reject) askMagic_ = false;
        else magic_ = random();
      }
    } else {
      if (o.type == kIpcpAddress) {
        if (reject) {
          fail(CloseReason::Negotiation);  // an address is what this side needs
          return;
        }
        if (n == 4) wantAddr_ = be32(o.value.data());
      } else if (o.type == kIpcpDns1) {
        if (reject) askDns1_ = false;
        else if (n == 4) dns1_ = be32(o.value.data());
      } else if (o.type == kIpcpDns2) {
        if (reject) askDns2_ = false;
        else if (n == 4) dns2_ = be32(o.value.data());
      }
    }
  }
}

void PppLink::takeAck(Fsm& f, const std::vector<CpOption>& in) {
  if (&f == &ipcp_) localAcked_ = in;
}

// ---- After LCP: authentication and IPCP ------------------------------------------------------------

void PppLink::lcpOpened() {
  echoUnacked_ = 0;
  if (config_.echoIntervalMs) echoAt_ = now_ + config_.echoIntervalMs;
  if (authProto_ == 0) {
    authDone();
    return;
  }
  phase_ = Phase::Authenticate;
  authTries_ = 0;
  if (authProto_ == kProtoPap) {
    sendPapRequest();
  } else {
    authAt_ = now_ + config_.authTimeoutMs;  // the challenge is to come
  }
}

void PppLink::sendPapRequest() {
  std::vector<uint8_t> d;
  const std::string& user = config_.user;
  const std::string& pass = config_.papSecret;
  d.push_back(static_cast<uint8_t>(std::min<size_t>(user.size(), 255)));
  d.insert(d.end(), user.begin(), user.begin() + d[0]);
  uint8_t pl = static_cast<uint8_t>(std::min<size_t>(pass.size(), 255));
  d.push_back(pl);
  d.insert(d.end(), pass.begin(), pass.begin() + pl);
  authTries_++;
  papId_ = static_cast<uint8_t>(papId_ + 1);
  sendCp(kProtoPap, kPapRequest, papId_, d.data(), d.size());
  authAt_ = now_ + config_.restartMs;
}

void PppLink::authInput(uint16_t protocol, const CpPacket& p) {
  if (protocol != authProto_) return;
  if (protocol == kProtoChap) {
    if (p.code == kChapChallenge) {
      if (p.length < 1 || p.data[0] == 0 || p.data[0] > p.length - 1) return;
      uint8_t value[16];
      chapMd5(p.id, config_.chapSecret, p.data + 1, p.data[0], value);
      std::vector<uint8_t> d{16};
      d.insert(d.end(), value, value + 16);
      d.insert(d.end(), config_.user.begin(), config_.user.end());
      sendCp(kProtoChap, kChapResponse, p.id, d.data(), d.size());
      if (phase_ == Phase::Authenticate) authAt_ = now_ + config_.authTimeoutMs;
    } else if (p.code == kChapSuccess && phase_ == Phase::Authenticate) {
      authDone();
    } else if (p.code == kChapFailure && phase_ == Phase::Authenticate) {
      fail(CloseReason::AuthFailed);
    }
    return;
  }
  if (phase_ != Phase::Authenticate || p.id != papId_) return;
  if (p.code == kPapAck) authDone();
  else if (p.code == kPapNak) fail(CloseReason::AuthFailed);
}

void PppLink::authDone() {
  authAt_ = -1;
  phase_ = Phase::Network;
  fsmEvent(ipcp_, Event::Open);
  fsmEvent(ipcp_, Event::Up);
}

}  // namespace sim::windnet
