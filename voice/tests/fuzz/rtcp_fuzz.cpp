// Fuzz target of the RTCP receive pass: what the far end sends reaches the reading of its
// datagrams, the far-end report state and the quality monitor's result list and report, each
// datagram in a buffer of exactly its size. The input's first byte chooses the monitor's report
// count (monitoring off when it is above 100); then come datagrams, each a length byte and that
// many bytes, a tick step between them; the statistics answer of the DSP takes the last 104 bytes
// when there are as many. The monitoring server is a socket of the target's own on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app_mcb.h"
#include "dsp_msg.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "qos_api.h"
#include "rtp_mgr.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tickLib.h"

AppMainMcb main_mcb;
KpMcb kp_mcb;
RtpSlot manager_info[RTP_MAX_SESSIONS];
int g_RTCP_index = 0;
UINT32 dsp_rtcp_ssrc = 0;

namespace {
ULONG ticks = 0;
int server = -1;
UINT16 serverPort = 0;
}  // namespace

XStatus Xspy(UINT32, UINT32, const char*, ...) { return 0; }
ULONG tickGet() { return ticks; }
int sysClkRateGet() { return 500; }
STATUS taskDelay(int) { return 0; }
UINT16 get_v_port() { return 0x1234; }
void dsp_stats_req(int, int, int, int) {}
bool rtp_send_whole(int, const UINT8*, int, const struct sockaddr_in&) { return true; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  server = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(server, reinterpret_cast<const struct sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(server, reinterpret_cast<struct sockaddr*>(&a), &len);
  serverPort = ntohs(a.sin_port);
  fcntl(server, F_SETFL, O_NONBLOCK);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qos_monitor_close();
  rtcp_session_reset();
  if (data[0] <= 100) qos_monitor_open(htonl(INADDR_LOOPBACK), serverPort, data[0], 7);
  size_t at = 1;
  while (at < size) {
    const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
    std::unique_ptr<UINT8[]> exact(new UINT8[n]);
    memcpy(exact.get(), data + at + 1, n);
    ticks += 1 + data[at] * 37u;
    rtcp_far_datagram(exact.get(), static_cast<int>(n), ticks);
    at += 1 + n;
  }
  if (size >= 1 + 2 * RTCP_STATS_WORDS) {
    UINT16 words[RTCP_STATS_WORDS];
    for (int i = 0; i < RTCP_STATS_WORDS; ++i)
      words[i] = static_cast<UINT16>(data[size - 2 * RTCP_STATS_WORDS + 2 * i] << 8 | data[size - 2 * RTCP_STATS_WORDS + 2 * i + 1]);
    d2m_get_rxtx_stat(0, words);
  }
  UINT8 sink[2048];
  while (recv(server, sink, sizeof sink, 0) > 0) {
  }
  return 0;
}

#ifndef RTCP_FUZZ_LIBFUZZER
// Without libFuzzer: runs each file given once.
#include <fstream>
#include <iterator>
int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  for (int i = 1; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return 0;
}
#endif
