// The call-quality monitor: opened by the call server's audio command with a monitoring server,
// a report count and a call identifier; its report of 40 + 14n bytes goes to that server after
// every n-th sender report from the far end and at the far end's BYE.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "byte_order.h"
#include "kp_mcb.h"
#include "qos_api.h"
#include "shellFunc.h"

// Collects the quality results of a call and sends them to a monitoring server as one UDP
// datagram. qos_monitor_open stores the server's address, writes the header with the start time
// and sets the flag that lets results in; the RTCP receive path then stores one entry per sender
// report and asks for the send. The header is written once at open and reused by later reports,
// while the entries are cleared after each send.
QosMonitor g_qos_monitor;
int g_bQosMonitoring = 0;
UINT32 g_qos_server_ip = 0;
UINT16 g_qos_server_port = 0;

namespace {
UINT16 monitor_count = 0;

// Offsets of the header.
constexpr int kLength = 4, kPort32 = 14, kCallId = 26, kCount = 30, kDate = 32;
}  // namespace

void qos_set_phoneinfo_port(UINT32 port) { put_be32(g_qos_monitor.header + kPort32, port); }
void qos_set_monitorcount(UINT16 n) { monitor_count = n; }
UINT16 qos_get_monitorcount() { return monitor_count; }

// The arguments come as jitter, loss, round trip, but the entry holds round trip, loss, jitter,
// their order in the report. An index outside the list is dropped without a message.
void qos_set_resultlist(int index, UINT16 type, UINT32 jitter, UINT32 loss, UINT32 rtt) {
  if (index < 0 || index >= QOS_MAX_RESULTS) return;
  g_qos_monitor.result[index] = QosResult{type, rtt, loss, jitter};
}

// Clears the whole header first, so bytes not set here go out as zero. The length word covers
// header and entries: a count of 3 gives 40 + 14 * 3 = 82.
void qos_init_msg(UINT32 id, UINT16 count) {
  UINT8* h = g_qos_monitor.header;
  memset(h, 0, QOS_HEADER_LEN);
  const UINT16 port = get_v_port();
  h[0] = 0x7E;
  h[1] = 0x80;
  put_be16(h + 2, port);
  put_be16(h + kLength, static_cast<UINT16>(QOS_HEADER_LEN + QOS_ENTRY_LEN * count));
  h[6] = 0x8B;
  h[7] = 0xA0;
  h[8] = 0x60;
  h[10] = 1;
  qos_set_phoneinfo_port(port);
  // The identifier comes in network order, as the server's address does.
  memcpy(h + kCallId, &id, 4);
  put_be16(h + kCount, count);
  memset(g_qos_monitor.result, 0, sizeof g_qos_monitor.result);
}

int time_get2(struct tm* tm, struct timespec* ts) {
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, tm) == nullptr) return 0;
  if (ts != nullptr) *ts = now;
  return 1;
}

int qos_set_callbegintime() {
  struct tm t {};
  if (!time_get2(&t, nullptr)) return 0;
  UINT8* h = g_qos_monitor.header + kDate;
  put_be16(h, static_cast<UINT16>(t.tm_year + 1900));
  h[2] = static_cast<UINT8>(t.tm_mon + 1);
  h[3] = static_cast<UINT8>(t.tm_mday);
  h[4] = static_cast<UINT8>(t.tm_hour);
  h[5] = static_cast<UINT8>(t.tm_min);
  h[6] = static_cast<UINT8>(t.tm_sec);
  h[7] = 0;
  return 1;
}

int qos_monitor_open(UINT32 server_ip, UINT16 server_port, UINT16 count, UINT32 id) {
  // Refuses while a monitor is already open, so the running one keeps its server and its results.
  if (server_ip == 0 || server_port == 0 || g_bQosMonitoring) return 0;
  rtcp_session_reset();
  g_qos_server_ip = server_ip;
  g_qos_server_port = htons(server_port);
  // Clamped before it reaches the header, so length word, count word and result list agree.
  if (count > QOS_MAX_RESULTS) count = QOS_MAX_RESULTS;
  qos_set_monitorcount(count);
  qos_init_msg(id, count);
  // Has to follow qos_init_msg, which zeroes the date bytes. On failure the flag is still 0 and
  // nothing is sent.
  if (!qos_set_callbegintime()) {
    perror("qos_monitor_open(), qos_set_callbegintime()");
    return 0;
  }
  g_bQosMonitoring = 1;
  return 1;
}

int qos_monitor_close() {
  g_bQosMonitoring = 0;
  return 1;
}

int qos_build_report(UINT8* out, int room) {
  const int n = qos_get_monitorcount();
  const int length = QOS_HEADER_LEN + QOS_ENTRY_LEN * n;
  if (room < length) return 0;
  memcpy(out, g_qos_monitor.header, QOS_HEADER_LEN);
  for (int i = 0; i < n; ++i) {
    UINT8* e = out + QOS_HEADER_LEN + QOS_ENTRY_LEN * i;
    const QosResult& r = g_qos_monitor.result[i];
    put_be16(e, r.type);
    put_be32(e + 2, r.rtt);
    put_be32(e + 6, r.loss);
    put_be32(e + 10, r.jitter);
  }
  return length;
}

// A BYE can ask for this before the list is full: with a count of 3 and one result stored, 82
// bytes still go out and the last two entries are zero.
int qos_send_result_to_monitoring_server() {
  if (!g_bQosMonitoring) return 0;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("ERROR: qos_send_result_to_monitoring_server(), socket error\n");
    return 0;
  }
  const int length = QOS_HEADER_LEN + QOS_ENTRY_LEN * qos_get_monitorcount();
  UINT8* report = static_cast<UINT8*>(malloc(static_cast<size_t>(length)));
  if (report == nullptr) {
    printf("ERROR: qos_send_result_to_monitoring_server(), malloc() error\n");
    close(fd);
    return 0;
  }
  qos_build_report(report, length);
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = g_qos_server_ip;
  to.sin_port = g_qos_server_port;
  const ssize_t sent =
      sendto(fd, report, static_cast<size_t>(length), 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
  // The next report counts and fills its entries afresh.
  memset(g_qos_monitor.result, 0, sizeof g_qos_monitor.result);
  // Done before the send's result is looked at, so a report that could not be sent is dropped, not
  // repeated.
  set_rtcp_count(0);
  close(fd);
  free(report);
  if (sent < 0) {
    printf("ERROR: qos_send_result_to_monitoring_server(), sendto() error\n");
    return 0;
  }
  return 1;
}

void main_time() {
  struct tm t {};
  char text[32] = "?\n";
  // asctime_r adds its own newline and needs at least 26 bytes; the question mark stays when the
  // clock cannot be read.
  if (time_get2(&t, nullptr)) asctime_r(&t, text);
  printf("The time is %s\n", text);
}

int qos_test_print() { return 1; }

void sendtest(const char* text, const char* address_text, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("syslog : socket error\n");
    return;
  }
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<UINT16>(port));
  // A null argument or an address that is not dotted IPv4 sends nothing; the socket is closed
  // either way.
  if (text != nullptr && address_text != nullptr && inet_pton(AF_INET, address_text, &to.sin_addr) == 1)
    sendto(fd, text, strlen(text), 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
  close(fd);
}

SHELL_FUNC(main_time);
SHELL_FUNC(qos_test_print);
SHELL_FUNC(sendtest);
