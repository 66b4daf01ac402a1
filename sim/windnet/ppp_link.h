// One PPP connection over PPPoE, as the framework runs it: the PPPoE discovery and session stage
// (RFC 2516), LCP with echo (RFC 1661), authentication towards the peer by CHAP with MD5
// (RFC 1994) or PAP (RFC 1334), and IPCP with the address and DNS options (RFC 1332, RFC 1877).
//
// The link does no I/O and keeps no clock of its own: the caller hands it frames and the time,
// asks when it next wants the time, and gets frames to send and events through its callbacks. So
// two links, or a link and a peer, can be run against each other in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppp_wire.h"

namespace sim::windnet {

struct LinkConfig {
  uint8_t ownMac[6] = {};
  std::string serviceName;  // empty: any service
  // LCP: the MRU this side asks for, and the range of the peer's MRU it takes.
  uint16_t mru = 1492;
  uint16_t peerMruMin = 576;
  uint16_t peerMruMax = 1492;
  bool magicNumber = true;
  uint32_t echoIntervalMs = 180000;  // 0: no echo requests
  int echoMaxUnacked = 3;
  // Authentication towards the peer: CHAP with MD5, and PAP only once the peer refused CHAP.
  bool chap = true;
  bool pap = true;
  std::string user;
  std::string chapSecret;  // empty: the protocol cannot be used
  std::string papSecret;
  // IPCP: the address this side asks for (0: the peer's choice) and whether to ask for DNS servers.
  uint32_t localAddress = 0;
  bool requestDns = true;
  // Timers and counters of the option negotiation and of discovery.
  uint32_t restartMs = 3000;
  int maxConfigure = 10;
  int maxTerminate = 2;
  int maxFailure = 5;
  uint32_t discoveryTimeoutMs = 2000;  // doubled after each try
  int discoveryTries = 5;
  uint32_t authTimeoutMs = 30000;
  uint32_t negotiationTimeoutMs = 60000;  // LCP, authentication and IPCP together, from the session on
  uint32_t seed = 1;  // magic numbers and the host-unique tag
};

enum class CloseReason { ByRequest, NoPeer, AuthFailed, PeerEnded, EchoLost, Negotiation, Device };

struct IpcpResult {
  std::vector<CpOption> local;   // what the peer acknowledged for this side
  std::vector<CpOption> remote;  // what this side acknowledged for the peer
  uint32_t localAddress = 0;
  uint32_t remoteAddress = 0;
  uint32_t dns1 = 0;
  uint32_t dns2 = 0;
};

struct LinkCallbacks {
  void* context = nullptr;
  void (*send)(void* context, const uint8_t* frame, size_t length) = nullptr;  // a whole Ethernet frame
  void (*opened)(void* context, const IpcpResult& result) = nullptr;           // IPCP is open
  void (*closed)(void* context, CloseReason reason) = nullptr;                 // back to dead
  void (*ipReceived)(void* context, const uint8_t* packet, size_t length) = nullptr;
  // Every PPPoE frame that arrives, before the link handles it.
  void (*pppoeSeen)(void* context, const uint8_t* frame, size_t length) = nullptr;
};

enum class Phase { Dead, Discovery, Establish, Authenticate, Network, Open, Terminate };

// The option negotiation automaton of RFC 1661, section 4.
enum class FsmState { Initial, Starting, Closed, Stopped, Closing, Stopping, ReqSent, AckRcvd, AckSent, Opened };

struct Fsm {
  uint16_t protocol = 0;
  FsmState state = FsmState::Initial;
  uint8_t nextId = 1;
  uint8_t requestId = 0;
  int restartCount = 0;
  int failureCount = 0;
  int64_t timerAt = -1;  // -1: not running
};

class PppLink {
 public:
  PppLink(const LinkConfig& config, const LinkCallbacks& callbacks);

  // Starts discovery; the opened or closed callback follows.
  void start(int64_t nowMs);
  // Ends the connection: LCP terminate, then PADT; the closed callback follows.
  void close(int64_t nowMs);
  // A frame from the Ethernet device (any ether type; others are ignored).
  void input(const uint8_t* frame, size_t length, int64_t nowMs);
  // Runs the timers due; answers the next time it wants to be called (-1: none).
  int64_t tick(int64_t nowMs);
  int64_t nextDeadline() const;
  // An IP packet to the peer; false while IPCP is not open or the packet does not fit.
  bool sendIp(const uint8_t* packet, size_t length);

  Phase phase() const { return phase_; }
  uint16_t session() const { return session_; }
  const uint8_t* peerMac() const { return acMac_; }
  uint16_t authProtocol() const { return authProto_; }
  uint16_t peerMru() const { return peerMru_; }
  const Fsm& lcp() const { return lcp_; }
  const Fsm& ipcp() const { return ipcp_; }

 private:
  enum class Discovery { Idle, PadiSent, PadrSent, Session };
  enum class Event { Up, Down, Open, Close, Timeout, RcrGood, RcrBad, Rca, Rcn, Rtr, Rta, Ruc, RxjBad };

  // Automaton (shared by LCP and IPCP).
  void fsmEvent(Fsm& f, Event e);
  void fsmSendRequest(Fsm& f);
  void fsmSendTerminate(Fsm& f, uint8_t code, uint8_t id);
  void fsmUp(Fsm& f);
  void fsmDown(Fsm& f);
  void fsmFinished(Fsm& f);
  void fsmInput(Fsm& f, const CpPacket& p);
  void fsmTimer(Fsm& f);
  void startTimer(Fsm& f) { f.timerAt = now_ + config_.restartMs; }

  // Options of each protocol.
  std::vector<CpOption> wantedOptions(const Fsm& f) const;
  // Judges the peer's request: the reply code (Ack, Nak, Reject) and its options.
  uint8_t judgeRequest(Fsm& f, const std::vector<CpOption>& in, std::vector<CpOption>* reply);
  void takeNak(Fsm& f, const std::vector<CpOption>& in, bool reject);
  void takeAck(Fsm& f, const std::vector<CpOption>& in);

  // PPPoE.
  void sendDiscovery(uint8_t code);
  void sendPadt();
  void discoveryInput(const PppoeFrame& f);
  void sessionInput(const PppoeFrame& f);
  void sendPpp(uint16_t protocol, const uint8_t* data, size_t length);
  void sendCp(uint16_t protocol, uint8_t code, uint8_t id, const uint8_t* data, size_t length);

  // Phases after LCP.
  void lcpOpened();
  void authInput(uint16_t protocol, const CpPacket& p);
  void sendPapRequest();
  void authDone();
  void lcpExtraInput(const CpPacket& p, const uint8_t* packet, size_t length);
  void finish(CloseReason reason);
  void fail(CloseReason reason);
  uint32_t random();

  LinkConfig config_;
  LinkCallbacks cb_;
  int64_t now_ = 0;
  Phase phase_ = Phase::Dead;
  Discovery disc_ = Discovery::Idle;
  int discTries_ = 0;
  int64_t discAt_ = -1;
  uint32_t discTimeout_ = 0;
  uint8_t acMac_[6] = {};
  uint16_t session_ = 0;
  std::vector<uint8_t> cookie_, relay_, hostUniq_;
  uint32_t rand_ = 1;
  bool closing_ = false;  // close asked: a finished LCP ends the connection by request
  CloseReason reason_ = CloseReason::ByRequest;
  bool reasonSet_ = false;

  Fsm lcp_, ipcp_;
  // LCP state.
  uint16_t wantMru_ = 1492;
  bool askMru_ = true;
  uint32_t magic_ = 0;
  bool askMagic_ = true;
  uint32_t peerMagic_ = 0;
  uint16_t peerMru_ = 1500;
  uint16_t authProto_ = 0;  // what the peer asked this side to authenticate with
  bool chapOffered_ = false;  // a Nak for CHAP went to a peer that asked for PAP
  int64_t echoAt_ = -1;
  int64_t negotiationAt_ = -1;
  int echoUnacked_ = 0;
  uint8_t echoId_ = 0;
  // Authentication.
  int64_t authAt_ = -1;
  int authTries_ = 0;
  uint8_t papId_ = 0;
  // IPCP state.
  uint32_t wantAddr_ = 0;
  bool askDns1_ = true, askDns2_ = true;
  uint32_t dns1_ = 0, dns2_ = 0;
  std::vector<CpOption> localAcked_, remoteAcked_;
  uint32_t remoteAddr_ = 0;
};

// The CHAP response value (RFC 1994): MD5 over the identifier, the secret and the challenge.
void chapMd5(uint8_t id, const std::string& secret, const uint8_t* challenge, size_t length, uint8_t out[16]);

}  // namespace sim::windnet
