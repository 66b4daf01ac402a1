// pppoe_peer: the scripted PPP peer on a real Ethernet, for the bench. rp-pppoe's pppoe-server
// answers the client's discovery and then starts its "pppd" for the session (-q); this program
// stands in for pppd there (the kernel here has no PPP): it takes the session from the arguments
// pppoe-server gives, runs LCP, the authentication and IPCP with the client on a packet socket,
// and carries the link's IP traffic through a TUN device of its namespace. From pppoe-server's
// arguments it takes the interface and "-e SESSION:MAC" inside the pty command, and
// "LOCAL:REMOTE", the two addresses. Options: kUsage below.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_if.h"
#include "peer.h"

namespace {

constexpr const char* kUsage =
    "usage: pppoe_peer [options] -- <the arguments pppoe-server passes to pppd>\n"
    "  --user NAME --password TEXT   the account the client must give (default user / secret)\n"
    "  --auth chap|pap|pap-only      what this side asks for (default chap)\n"
    "  --dns1 A --dns2 A             the DNS servers given by IPCP (default 10.64.0.53, 10.64.0.54)\n"
    "  --log FILE                    one line per event (default: standard error)\n"
    "Started by pppoe-server -q in place of pppd; it ends with the session.\n";

FILE* logFile = stderr;

void say(const std::string& line) {
  fprintf(logFile, "pppoe_peer: %s\n", line.c_str());
  fflush(logFile);
}

[[noreturn]] void die(const std::string& why) {
  say(why);
  exit(1);
}

bool address(const std::string& text, uint32_t* out) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

// The session as pppoe-server hands it to pppd.
struct Session {
  std::string interface;
  uint16_t id = 0;
  uint8_t client[6] = {};
  uint32_t local = 0, remote = 0;
};

bool parseSession(const std::vector<std::string>& args, Session* s) {
  bool haveSession = false, haveAddresses = false;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "pty" && i + 1 < args.size()) {
      std::vector<std::string> words;
      size_t at = 0;
      const std::string& cmd = args[i + 1];
      while (at < cmd.size()) {
        size_t end = cmd.find(' ', at);
        if (end == std::string::npos) end = cmd.size();
        if (end > at) words.push_back(cmd.substr(at, end - at));
        at = end + 1;
      }
      for (size_t w = 0; w + 1 < words.size(); w++) {
        if (words[w] == "-I") s->interface = words[w + 1];
        unsigned id = 0, m[6];
        if (words[w] == "-e" && sscanf(words[w + 1].c_str(), "%u:%x:%x:%x:%x:%x:%x", &id, &m[0], &m[1], &m[2], &m[3],
                                       &m[4], &m[5]) == 7 && id > 0 && id < 0xFFFF) {
          s->id = static_cast<uint16_t>(id);
          for (int k = 0; k < 6; k++) s->client[k] = static_cast<uint8_t>(m[k]);
          haveSession = true;
        }
      }
    }
    size_t colon = args[i].find(':');
    if (colon != std::string::npos && address(args[i].substr(0, colon), &s->local) &&
        address(args[i].substr(colon + 1), &s->remote))
      haveAddresses = true;
  }
  return haveSession && haveAddresses && !s->interface.empty();
}

}  // namespace

int main(int argc, char** argv) {
  peer::Config cfg;
  cfg.password = "secret";
  std::vector<std::string> pppd;
  std::string logPath;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("option " + a + " needs a value");
      return argv[++i];
    };
    if (a == "--") {
      pppd.assign(argv + i + 1, argv + argc);
      break;
    }
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--user") cfg.user = value();
    else if (a == "--password") cfg.password = value();
    else if (a == "--log") logPath = value();
    else if (a == "--auth") {
      std::string v = value();
      if (v == "chap") cfg.auth = peer::Auth::Chap;
      else if (v == "pap") cfg.auth = peer::Auth::Pap;
      else if (v == "pap-only") cfg.auth = peer::Auth::PapOnly;
      else die("--auth takes chap, pap or pap-only");
    } else if (a == "--dns1" || a == "--dns2") {
      if (!address(value(), a == "--dns1" ? &cfg.dns1 : &cfg.dns2)) die(a + " takes a dotted address");
    } else {
      die("unknown option " + a + " (--help lists them)");
    }
  }
  if (!logPath.empty()) {
    logFile = fopen(logPath.c_str(), "a");
    if (!logFile) {
      logFile = stderr;
      die("cannot open " + logPath + ": " + strerror(errno));
    }
  }
  Session s;
  if (!parseSession(pppd, &s)) die("no session in the arguments (pty \"... -I IF -e ID:MAC\" LOCAL:REMOTE)");

  int ifindex = static_cast<int>(if_nametoindex(s.interface.c_str()));
  if (ifindex == 0) die(s.interface + ": no such interface");
  ifreq hw = hostIfRequest(s.interface.c_str());
  if (hostIfIoctl(SIOCGIFHWADDR, &hw) != 0) die(s.interface + ": no hardware address");
  memcpy(cfg.mac, hw.ifr_hwaddr.sa_data, 6);
  cfg.session = s.id;
  cfg.ownAddress = s.local;
  cfg.clientAddress = s.remote;

  int raw = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = ifindex;
  if (raw < 0 || bind(raw, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    die(std::string("packet socket: ") + strerror(errno));
  // The link's end in this namespace: a point-to-point TUN device "pppN".
  std::string tunName;
  int tun = hostTunOpen("ppp%d", &tunName);
  int err = tun < 0 ? tun : hostIfPointToPoint(tunName.c_str(), s.local, s.remote, 1492);
  if (err) die(std::string("TUN device: ") + strerror(-err));

  peer::Peer p;
  p.cfg = cfg;
  p.log = say;
  p.send = [&](const std::vector<uint8_t>& f) {
    if (send(raw, f.data(), f.size(), 0) < 0) say(std::string("send: ") + strerror(errno));
  };
  p.ipIn = [&](const uint8_t* packet, size_t n) {
    if (write(tun, packet, n) < 0) say(std::string("to ") + tunName + ": " + strerror(errno));
  };
  char mac[18];
  snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", s.client[0], s.client[1], s.client[2], s.client[3],
           s.client[4], s.client[5]);
  say("session " + std::to_string(s.id) + " with " + mac + " on " + s.interface + ", link " + tunName);
  p.startSession(s.client, s.id);

  uint8_t buf[2048];
  while (p.state != peer::Peer::State::Ended) {
    pollfd fds[2] = {{raw, POLLIN, 0}, {tun, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) die(std::string("poll: ") + strerror(errno));
    if (fds[0].revents & POLLIN) {
      sockaddr_ll from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(raw, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0 && from.sll_pkttype != PACKET_OUTGOING) p.input(buf, static_cast<size_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(tun, buf, sizeof buf);
      if (n > 0) p.sendIp(buf, static_cast<size_t>(n));
    }
  }
  say("session " + std::to_string(s.id) + " ended");
  return 0;
}
