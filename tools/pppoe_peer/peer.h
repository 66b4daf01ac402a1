// A scripted PPPoE access concentrator and PPP peer, for testing the phone where no real PPP peer
// can run (the kernel here has no PPP). Written from RFC 2516, 1661, 1332, 1334, 1994 and 1877 on
// its own, sharing nothing with the phone's PPP code: it answers discovery, opens LCP, asks the
// client to authenticate (CHAP with MD5 or PAP), checks the account, gives an address and two
// DNS servers by IPCP, answers echo requests, and carries IP packets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace peer {

enum class Auth { Chap, Pap, PapOnly };  // PapOnly: asks for PAP and refuses CHAP when the client offers it

struct Config {
  uint8_t mac[6] = {0x02, 0x50, 0x45, 0x45, 0x52, 0x01};
  std::string acName = "test-ac";
  std::string serviceName;  // offered in the PADO ("" any)
  uint16_t session = 0x1234;
  Auth auth = Auth::Chap;
  std::string user = "user";
  std::string password = "secret";
  uint32_t ownAddress = 0x0A400001;     // host order
  uint32_t clientAddress = 0x0A400002;
  uint32_t dns1 = 0x0A400035, dns2 = 0x0A400036;
  bool answerEcho = true;
  bool answerDiscovery = true;
};

// Frames out, lines of log; the time in milliseconds is given with each input.
struct Peer {
  Config cfg;
  std::function<void(const std::vector<uint8_t>& frame)> send;
  std::function<void(const std::string& line)> log;
  std::function<void(const uint8_t* packet, size_t length)> ipIn;  // IP from the client

  enum class State { Idle, Session, LcpOpen, Authenticated, IpcpOpen, Ended };
  State state = State::Idle;
  uint8_t clientMac[6] = {};
  bool lcpAckedByUs = false, lcpAckedByClient = false;
  bool ipcpAckedByUs = false, ipcpAckedByClient = false;
  bool chapRefused = false;
  uint8_t nextId = 1;
  uint8_t lcpReqId = 0, ipcpReqId = 0, chapId = 0;
  uint8_t challenge[16] = {};
  uint32_t magic = 0x5EED1234;
  int authFailures = 0;
  int echoRequests = 0;  // from the client
  std::vector<std::string> events;  // "PADI", "PADR", "LCP-UP", "AUTH-OK", "AUTH-FAIL", "IPCP-UP", "PADT", "TERM"

  void input(const uint8_t* frame, size_t length);
  // The session stage with a client whose discovery another access concentrator answered: LCP
  // starts with this side's request.
  void startSession(const uint8_t client[6], uint16_t session);
  // Sends an IP packet to the client; false while IPCP is not open.
  bool sendIp(const uint8_t* packet, size_t length);
  // Ends the session from this side (LCP terminate request, then PADT).
  void terminate();

 private:
  void discovery(const uint8_t* frame, size_t length);
  void ppp(uint16_t protocol, const uint8_t* data, size_t length);
  void lcp(uint8_t code, uint8_t id, const uint8_t* opts, size_t length);
  void ipcp(uint8_t code, uint8_t id, const uint8_t* opts, size_t length);
  void chap(uint8_t code, uint8_t id, const uint8_t* data, size_t length);
  void pap(uint8_t code, uint8_t id, const uint8_t* data, size_t length);
  void sendLcpRequest();
  void sendIpcpRequest();
  void afterLcp();
  void authResult(bool ok);
  void sendSession(uint16_t protocol, const std::vector<uint8_t>& data);
  void sendControl(uint16_t protocol, uint8_t code, uint8_t id, const std::vector<uint8_t>& data);
  void note(const std::string& event, const std::string& text);
};

}  // namespace peer
