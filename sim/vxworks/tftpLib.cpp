// The platform's TFTP client, our own small RFC 1350 reader. tftpXfer sends the read request
// itself (so a transfer that cannot start fails at once) and hands the rest to a host thread of
// the network stack, which is no task: it never holds the simulated CPU. The thread passes each
// data block as one record of a sequenced-packet pair, so every read of the data descriptor
// returns one block as on the target's pipe; the error text goes through a second pair.
#include "tftpLib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "simTftp.h"

namespace {

enum : uint16_t { OP_RRQ = 1, OP_WRQ = 2, OP_DATA = 3, OP_ACK = 4, OP_ERROR = 5 };
enum : uint16_t { ERR_UNDEFINED = 0, ERR_ILLEGAL_OP = 4, ERR_UNKNOWN_TID = 5 };
constexpr size_t kBlock = 512;
constexpr size_t kMaxPacket = 4 + kBlock;
constexpr int kMaxRequests = 256;
// A caller that stops reading without closing holds the transfer this long at most.
constexpr int kDeliverTimeoutS = 60;

std::atomic<int> defaultPortValue{sim::tftp::kStandardPort};
std::atomic<int> timeoutMsValue{1000};
std::atomic<int> retriesValue{5};
std::atomic<int> active{0};
std::mutex requestsMu;
std::deque<std::string> requestLog;


struct Transfer {
  int sock = -1;
  int dataOut = -1;   // our end of the data pair
  int errorOut = -1;  // our end of the error pair
  sockaddr_in server{};  // the request's address; its port becomes the server's transfer id
  bool netascii = false;
  bool pendingCr = false;  // netascii: a CR ended the last block
  std::vector<uint8_t> last;  // the packet sent last, for retransmission
};

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool sendPacket(Transfer& t, const std::vector<uint8_t>& p, const sockaddr_in& to) {
  return sendto(t.sock, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(p.size());
}

std::vector<uint8_t> errorPacket(uint16_t code, const char* text) {
  std::vector<uint8_t> p(4);
  put_be16(p.data(), OP_ERROR);
  put_be16(p.data() + 2, code);
  p.insert(p.end(), text, text + strlen(text) + 1);
  return p;
}

std::vector<uint8_t> ackPacket(uint16_t block) {
  std::vector<uint8_t> p(4);
  put_be16(p.data(), OP_ACK);
  put_be16(p.data() + 2, block);
  return p;
}

// netascii to local text: CR LF becomes LF, CR NUL becomes CR.
std::vector<uint8_t> fromNetascii(Transfer& t, const uint8_t* d, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n + 1);
  for (size_t i = 0; i < n; i++) {
    uint8_t c = d[i];
    if (t.pendingCr) {
      t.pendingCr = false;
      if (c == '\n') {
        out.push_back('\n');
        continue;
      }
      out.push_back('\r');
      if (c == '\0') continue;
    }
    if (c == '\r') {
      t.pendingCr = true;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// One block to the caller; false when the caller closed its end or stopped reading.
bool deliver(Transfer& t, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  return send(t.dataOut, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void reportError(Transfer& t, const std::string& text) {
  if (!text.empty()) (void)!send(t.errorOut, text.data(), text.size(), MSG_NOSIGNAL);
}

// The server's error text, cut at its NUL or the datagram's end.
std::string errorText(const uint8_t* p, size_t n) {
  if (n <= 4) return "TFTP error " + std::to_string(n >= 4 ? be16(p + 2) : 0);
  size_t len = strnlen(reinterpret_cast<const char*>(p + 4), n - 4);
  std::string text(reinterpret_cast<const char*>(p + 4), len);
  return text.empty() ? "TFTP error " + std::to_string(be16(p + 2)) : text;
}

// The receiving side of RFC 1350: ACK each new block, ACK a repeated one again, answer strangers
// with "Unknown transfer ID", send the last packet again on each time-out.
std::string receive(Transfer& t) {
  const int timeoutMs = timeoutMsValue.load();
  const int retries = retriesValue.load();
  uint16_t expect = 1;
  bool locked = false;  // the server's transfer id is known
  sockaddr_in peer = t.server;
  int tries = 0;
  uint8_t buf[kMaxPacket + 1];
  for (;;) {
    pollfd pfd{t.sock, POLLIN, 0};
    int r = poll(&pfd, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::string("TFTP receive failed: ") + strerror(errno);
    if (r == 0) {
      if (++tries > retries) return "Transfer timed out";
      if (!sendPacket(t, t.last, peer)) return std::string("TFTP send failed: ") + strerror(errno);
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(t.sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::string("TFTP receive failed: ") + strerror(errno);
    }
    if (from.sin_addr.s_addr != t.server.sin_addr.s_addr) continue;  // not the server at all
    if (locked && from.sin_port != peer.sin_port) {
      std::vector<uint8_t> e = errorPacket(ERR_UNKNOWN_TID, "Unknown transfer ID");
      sendPacket(t, e, from);
      continue;
    }
    if (n < 4 || static_cast<size_t>(n) > kMaxPacket) {
      sendPacket(t, errorPacket(ERR_ILLEGAL_OP, "Illegal TFTP operation"), from);
      return "Illegal TFTP operation";
    }
    uint16_t op = be16(buf);
    if (op == OP_ERROR) return errorText(buf, static_cast<size_t>(n));
    if (op != OP_DATA) {
      sendPacket(t, errorPacket(ERR_ILLEGAL_OP, "Illegal TFTP operation"), from);
      return "Illegal TFTP operation";
    }
    if (!locked) {
      peer = from;
      locked = true;
    }
    uint16_t block = be16(buf + 2);
    if (block == static_cast<uint16_t>(expect - 1)) {  // our ACK was lost: say it again
      sendPacket(t, t.last, peer);
      continue;
    }
    if (block != expect) continue;  // out of order: the server repeats what we have not acked
    tries = 0;
    size_t len = static_cast<size_t>(n) - 4;
    std::vector<uint8_t> bytes(buf + 4, buf + 4 + len);
    if (t.netascii) bytes = fromNetascii(t, buf + 4, len);
    if (!deliver(t, bytes)) {
      sendPacket(t, errorPacket(ERR_UNDEFINED, "Transfer cancelled"), peer);
      return "";
    }
    t.last = ackPacket(block);
    if (!sendPacket(t, t.last, peer)) return std::string("TFTP send failed: ") + strerror(errno);
    expect++;
    if (len < kBlock) {
      if (t.netascii && t.pendingCr) deliver(t, {'\r'});
      return "";
    }
  }
}

void run(Transfer t) {
  std::string error = receive(t);
  reportError(t, error);
  closeFd(t.errorOut);
  closeFd(t.dataOut);
  closeFd(t.sock);
  active--;
}

bool modeOf(const char* mode, bool* netascii) {
  if (!strcasecmp(mode, "binary") || !strcasecmp(mode, "octet")) {
    *netascii = false;
    return true;
  }
  if (!strcasecmp(mode, "ascii") || !strcasecmp(mode, "netascii")) {
    *netascii = true;
    return true;
  }
  return false;
}

void logRequest(const char* host, int port, const char* file) {
  std::lock_guard<std::mutex> g(requestsMu);
  requestLog.push_back(std::string("get ") + host + ":" + std::to_string(port) + " " + file);
  while (requestLog.size() > kMaxRequests) requestLog.pop_front();
}

}  // namespace

namespace sim::tftp {

void setDefaultPort(int port) { defaultPortValue = port; }
int defaultPort() { return defaultPortValue.load(); }
void setTiming(int timeoutMs, int retries) {
  timeoutMsValue = timeoutMs > 0 ? timeoutMs : 1;
  retriesValue = retries >= 0 ? retries : 0;
}
std::vector<std::string> requests() {
  std::lock_guard<std::mutex> g(requestsMu);
  return {requestLog.begin(), requestLog.end()};
}
void clearRequests() {
  std::lock_guard<std::mutex> g(requestsMu);
  requestLog.clear();
}
int activeTransfers() { return active.load(); }

}  // namespace sim::tftp

STATUS tftpXfer(const char* host, int port, const char* filename, const char* command, const char* mode,
                int* dataDesc, int* errorDesc) {
  Transfer t;
  if (!host || !filename || !command || !mode || !dataDesc || !errorDesc || !*filename ||
      strlen(filename) > kBlock - 16 || strcasecmp(command, "get") != 0 || !modeOf(mode, &t.netascii) ||
      port < 0 || port > 65535) {
    errno = EINVAL;
    return ERROR;
  }
  t.server.sin_family = AF_INET;
  if (inet_pton(AF_INET, host, &t.server.sin_addr) != 1) {
    errno = EINVAL;
    return ERROR;
  }
  if (port == 0) port = sim::tftp::defaultPort();
  t.server.sin_port = htons(static_cast<uint16_t>(port));
  logRequest(host, port, filename);

  int data[2], err[2];
  t.sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (t.sock < 0) return ERROR;
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, data) != 0) {
    closeFd(t.sock);
    return ERROR;
  }
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err) != 0) {
    closeFd(t.sock);
    close(data[0]);
    close(data[1]);
    return ERROR;
  }
  timeval tv{kDeliverTimeoutS, 0};
  setsockopt(data[1], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  t.dataOut = data[1];
  t.errorOut = err[1];

  // The read request: mode "octet" or "netascii", as the wire names them.
  t.last.resize(2);
  put_be16(t.last.data(), OP_RRQ);
  t.last.insert(t.last.end(), filename, filename + strlen(filename) + 1);
  const char* wire = t.netascii ? "netascii" : "octet";
  t.last.insert(t.last.end(), wire, wire + strlen(wire) + 1);
  if (!sendPacket(t, t.last, t.server)) {
    int e = errno;
    closeFd(t.sock);
    closeFd(t.dataOut);
    closeFd(t.errorOut);
    close(data[0]);
    close(err[0]);
    errno = e;
    return ERROR;
  }
  *dataDesc = data[0];
  *errorDesc = err[0];
  active++;
  std::thread(run, std::move(t)).detach();
  return OK;
}
