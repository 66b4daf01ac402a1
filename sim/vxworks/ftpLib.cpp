// The platform's FTP client (RFC 959, passive data connections). Replies are read a byte at a
// time so that nothing of the next reply is taken from the socket; the blocking calls give the
// simulated CPU up like every other.
#include "ftpLib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "simTftp.h"

namespace {

constexpr size_t kLineMax = 1024;
std::atomic<int> defaultPortValue{sim::ftp::kStandardPort};

int connectTo(const sockaddr_in& a) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return ERROR;
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    close(s);
    errno = e;
    return ERROR;
  }
  return s;
}

// One line of a reply without its CR LF; false at end of connection.
bool readLine(int s, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t n = recv(s, &c, 1, 0);
    if (n <= 0) return false;
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (line->size() < kLineMax) line->push_back(c);
  }
}

bool isCode(const std::string& l) {
  return l.size() >= 3 && isdigit(static_cast<unsigned char>(l[0])) && isdigit(static_cast<unsigned char>(l[1])) &&
         isdigit(static_cast<unsigned char>(l[2]));
}

// Reads a whole reply; its code (e.g. 227) and the text of its last line.
int replyCode(int s, std::string* last) {
  std::string line;
  if (!readLine(s, &line) || !isCode(line)) return ERROR;
  std::string code = line.substr(0, 3);
  if (line.size() > 3 && line[3] == '-') {  // multi-line: ends at "<code> "
    for (;;) {
      if (!readLine(s, &line)) return ERROR;
      if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') break;
    }
  }
  if (last) *last = line;
  return std::stoi(code);
}

bool sendLine(int s, const std::string& text) {
  std::string l = text + "\r\n";
  return send(s, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size());
}

int classOf(int code) { return code == ERROR ? ERROR : code / 100; }

}  // namespace

namespace sim::ftp {
void setDefaultPort(int port) { defaultPortValue = port; }
int defaultPort() { return defaultPortValue.load(); }
}  // namespace sim::ftp

int ftpReplyGet(int ctrlSock, BOOL) { return classOf(replyCode(ctrlSock, nullptr)); }

int ftpHookup(const char* host) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(sim::ftp::defaultPort()));
  if (!host || inet_pton(AF_INET, host, &a.sin_addr) != 1) {
    errno = EINVAL;
    return ERROR;
  }
  int s = connectTo(a);
  if (s == ERROR) return ERROR;
  if (ftpReplyGet(s, FALSE) != FTP_COMPLETE) {
    close(s);
    return ERROR;
  }
  return s;
}

int ftpCommand(int ctrlSock, const char* fmt, long a1, long a2, long a3, long a4, long a5, long a6) {
  char line[kLineMax];
  snprintf(line, sizeof line, fmt, a1, a2, a3, a4, a5, a6);
  if (!sendLine(ctrlSock, line)) return ERROR;
  return ftpReplyGet(ctrlSock, FALSE);
}

STATUS ftpLogin(int ctrlSock, const char* user, const char* passwd, const char* account) {
  int r = ftpCommand(ctrlSock, "USER %s", reinterpret_cast<long>(user ? user : ""));
  if (r == FTP_CONTINUE) r = ftpCommand(ctrlSock, "PASS %s", reinterpret_cast<long>(passwd ? passwd : ""));
  if (r == FTP_CONTINUE) r = ftpCommand(ctrlSock, "ACCT %s", reinterpret_cast<long>(account ? account : ""));
  return r == FTP_COMPLETE ? OK : ERROR;
}

int ftpDataConnInit(int ctrlSock) {
  std::string last;
  if (!sendLine(ctrlSock, "PASV") || replyCode(ctrlSock, &last) != 227) return ERROR;
  // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"
  size_t open = last.find('(');
  unsigned h[4], p[2];
  if (open == std::string::npos ||
      sscanf(last.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6 || h[0] > 255 ||
      h[1] > 255 || h[2] > 255 || h[3] > 255 || p[0] > 255 || p[1] > 255) {
    errno = EPROTO;
    return ERROR;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
  a.sin_port = htons(static_cast<uint16_t>(p[0] << 8 | p[1]));
  return connectTo(a);  // the network's rules apply to the address the server named, too
}

int ftpDataConnGet(int dataSock) { return dataSock >= 0 ? dataSock : ERROR; }

STATUS ftpXfer(const char* host, const char* user, const char* passwd, const char* acct, const char* cmd,
               const char* dirname, const char* filename, int* pCtrlSock, int* pDataSock) {
  if (!cmd || !pCtrlSock) {
    errno = EINVAL;
    return ERROR;
  }
  int ctrl = ftpHookup(host);
  if (ctrl == ERROR) return ERROR;
  int data = ERROR;
  auto fail = [&] {
    if (data >= 0) close(data);
    close(ctrl);
    return ERROR;
  };
  if (ftpLogin(ctrl, user, passwd, acct) != OK || ftpCommand(ctrl, "TYPE I") != FTP_COMPLETE) return fail();
  if (dirname && *dirname && ftpCommand(ctrl, "CWD %s", reinterpret_cast<long>(dirname)) != FTP_COMPLETE) return fail();
  if (pDataSock) {
    data = ftpDataConnInit(ctrl);
    if (data == ERROR) return fail();
    if (ftpCommand(ctrl, cmd, reinterpret_cast<long>(filename ? filename : "")) != FTP_PRELIM) return fail();
    *pDataSock = ftpDataConnGet(data);
  } else {
    int r = ftpCommand(ctrl, cmd, reinterpret_cast<long>(filename ? filename : ""));
    if (r != FTP_COMPLETE && r != FTP_PRELIM) return fail();
  }
  *pCtrlSock = ctrl;
  return OK;
}
