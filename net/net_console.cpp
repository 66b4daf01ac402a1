// Helpers started only from the console: the address parser and the syslog sender.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "logLib.h"
#include "netutil.h"
#include "shellFunc.h"

UINT32 parse_ip_addr(const char* text) {
  if (text == nullptr) return 0;
  UINT8 bytes[4];
  const char* p = text;
  for (int field = 0; field < 4; field++) {
    if (*p < '0' || *p > '9') return 0;
    unsigned value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (value > 255) return 0;  // a byte cannot hold it: no address rather than a wrong one
      p++;
    }
    bytes[field] = static_cast<UINT8>(value);
    // One separator after each field; the last field may also end the text.
    if (*p == '\0') {
      if (field != 3) return 0;
    } else {
      p++;
    }
  }
  if (*p != '\0') return 0;
  UINT32 address;
  memcpy(&address, bytes, sizeof address);
  return address;
}
SHELL_FUNC(parse_ip_addr);

int nwx_send_syslog_to(const char* message, const char* server, UINT16 port) {
  if (message == nullptr || server == nullptr) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = nwx_htons(port);
  if (inet_pton(AF_INET, server, &to.sin_addr) != 1) return 0;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    logMsg("syslog : socket error\n");
    return 0;
  }
  ssize_t n = sendto(s, message, strlen(message), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
  return n < 0 ? 0 : 1;
}

int sendSyslog(const char* message, const char* server) { return nwx_send_syslog_to(message, server, NWX_SYSLOG_PORT); }
SHELL_FUNC(sendSyslog);
