// Host-side control of the platform's TFTP and FTP clients: the default server ports (`phone
// --tftp-port`), the TFTP retransmission timing, and a record of the transfers asked for.
#pragma once
#include <string>
#include <vector>

namespace sim::tftp {

constexpr int kStandardPort = 69;

// The port every transfer with port 0 goes to.
void setDefaultPort(int port);
int defaultPort();

// Each packet waits `timeoutMs` for its answer and is sent again up to `retries` times; then the
// transfer ends with "Transfer timed out". Defaults: 1000 ms, 5 retries.
void setTiming(int timeoutMs, int retries);

// The transfers started so far, oldest first (at most 256): "get <host>:<port> <file>".
std::vector<std::string> requests();
void clearRequests();

// Transfers still running beside their callers.
int activeTransfers();

}  // namespace sim::tftp

namespace sim::ftp {

constexpr int kStandardPort = 21;

// The port ftpHookup connects to (tests run their server on a port of their own).
void setDefaultPort(int port);
int defaultPort();

}  // namespace sim::ftp
