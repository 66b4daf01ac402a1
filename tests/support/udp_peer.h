// A far end of the test's own on loopback: UDP addresses and sockets, datagrams drained, and SRTP
// sessions of a 30-byte key and salt with the default policy (AES-CM-128, HMAC-SHA1-80).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace peer {

inline struct sockaddr_in address(const std::string& ip, int port) {
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// A UDP socket bound to `at`, non-blocking; -1 when it cannot be bound.
inline int udpBound(const struct sockaddr_in& at) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const struct sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// A UDP socket bound to `at` whose receive waits at most `ms` milliseconds; -1 when it cannot be
// bound.
inline int udpWaiting(const struct sockaddr_in& at, int ms = 100) {
  const int fd = udpBound(at);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, 0);
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Every datagram waiting on a non-blocking socket.
inline std::vector<std::vector<uint8_t>> receiveAll(int fd) {
  std::vector<std::vector<uint8_t>> out;
  uint8_t b[2048];
  for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) >= 0;) out.emplace_back(b, b + n);
  return out;
}

// A session for sending (ssrc_any_outbound) or receiving (ssrc_any_inbound); null on failure.
inline srtp_t srtpSession(srtp_ssrc_type_t type, const uint8_t* key30) {
  uint8_t key[64] = {};
  memcpy(key, key30, 30);
  srtp_policy_t p{};
  srtp_crypto_policy_set_rtp_default(&p.rtp);
  srtp_crypto_policy_set_rtcp_default(&p.rtcp);
  p.ssrc.type = type;
  p.key = key;
  srtp_t s = nullptr;
  return srtp_create(&s, &p) == srtp_err_status_ok ? s : nullptr;
}

}  // namespace peer
