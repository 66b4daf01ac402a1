// Keyphone transport: `kp_mcb`, the signal and media sockets, the senders, and the receive task
// "tKQV_KPRX" that polls the signal socket, drops what is not the server's and sorts the rest by
// class and marker bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bootEnv.h"
#include "kp_cmd.h"
#include "kp_doors.h"
#include "kp_internal.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "shellFunc.h"
#include "taskLib.h"

KpMcb kp_mcb;
int LOW_RX_MESSEAGE_DEBUG = 0;

namespace {

sockaddr_in kp_sock_local;
sockaddr_in kp_sock_server;
sockaddr_in kp_sock_media;
bool rotation_media = false;  // the next rotated link test goes from the media socket
UINT8 rx_buffer[KP_RX_BUFFER_SIZE];

constexpr int KP_RX_PRIORITY = 2;
constexpr int KP_RX_STACK = 16384;
constexpr int KP_RX_PAUSE = 2;        // ticks between polls
constexpr int KP_RX_LINK_PAUSE = 50;  // ticks while the link is down
constexpr const char* KP_RX_TASK = "tKQV_KPRX";

sockaddr_in make_addr(UINT32 address, UINT16 port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

UINT32 setting_address(const char* key) {
  UINT32 a = INADDR_ANY;
  EnvValue v = sys_getenv(key);
  if (!v || !kp_parse_dotted(v.c_str(), &a)) a = INADDR_ANY;
  return a;
}

// One datagram in one sendto; the pause gives the CPU to the others between datagrams.
int send_datagram(int fd, const UINT8* d, int length, const sockaddr_in& to) {
  int sent = 0;
  while (sent < length) {
    ssize_t n =
        sendto(fd, d + sent, static_cast<size_t>(length - sent), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n <= 0) {
      printf("Error in sending kp signal\n");
      return -1;
    }
    taskDelay(1);
    sent += static_cast<int>(n);
  }
  return 1;
}

int send_from_media(const UINT8* d, int length, const sockaddr_in& to) {
  if (get_rtp_status()) return send_datagram(get_rtp_fd(), d, length, to);
  if (!init_socket_for_rtp()) return -1;
  if (kp_mcb.tos != 0) {
    int tos = kp_mcb.tos;
    setsockopt(kp_mcb.kp_media_sock_fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  }
  int rc = send_datagram(kp_mcb.kp_media_sock_fd, d, length, to);
  close_socket_for_rtp();
  return rc;
}

void dump_datagram(KpView d) {
  Xspy(kp_mcb.kp_spy_key, SPY_LEVEL_INFO, "Receive MSG DATA");
  printf("      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
  printf("-------------------------------------------------------");
  for (size_t i = 0; i < d.len; i++) {
    if (i % 16 == 0) printf("\n%04x  ", static_cast<unsigned>(i));
    printf("%02x ", d.u8(i));
  }
  printf("\n-------------------------------------------------------\n");
}

}  // namespace

// ---- Accessors --------------------------------------------------------------------------------

KpMcb* kp_get_kp_mcb() { return &kp_mcb; }
int kp_get_current_protocol() { return static_cast<int>(kp_mcb.protocol); }
UINT16 get_v_port() { return kp_mcb.lpm_port; }
UINT8 kp_get_tos() { return kp_mcb.tos; }
void kp_set_tos(UINT8 tos) { kp_mcb.tos = tos; }
int kp_get_media_fd() { return kp_mcb.kp_media_sock_fd; }
const sockaddr_in* kp_get_server_sockaddr() { return &kp_sock_server; }

bool kp_upgrade_running() { return upgrade_get_running() != 0; }

bool kp_hbs_alt_valid(UINT32* address) {
  UINT32 a = 0;
  if (kp_mcb.protocol != 1 || !kp_parse_dotted(kp_mcb.hbs_alt_server_ip, &a) || a == INADDR_NONE) return false;
  if (address) *address = a;
  return true;
}

// ---- Sockets ----------------------------------------------------------------------------------

int init_socket_for_kp() {
  kp_sock_local = make_addr(setting_address("IPA"), kp_mcb.kp_phone_port);
  UINT32 server = INADDR_ANY;
  kp_parse_dotted(kp_mcb.system_ip, &server);
  kp_sock_server = make_addr(server, kp_mcb.kp_phone_port);
  // On the phone's own address rather than any address: a server on this host may hold the
  // media port on its own address, and a wildcard bind would collide with it.
  kp_sock_media = make_addr(kp_sock_local.sin_addr.s_addr, kp_mcb.kp_rtpport);
  kp_mcb.kp_phone_sock_fd = -1;
  kp_mcb.kp_media_sock_fd = -1;
  return 1;
}

int kp_set_server_address(const char* dotted) {
  UINT32 a = 0;
  if (!kp_parse_dotted(dotted, &a)) return 0;
  kp_sock_server = make_addr(a, kp_mcb.kp_phone_port);
  return 1;
}

int make_socket_for_signal() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("make_socket_for_kp : socket error for manager_info_index\n");
    kp_mcb.kp_phone_sock_fd = -1;
    return 0;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&kp_sock_local), sizeof kp_sock_local) < 0) {
    printf("make_socket_for_kp : binding error for kp server\n");
    close(fd);
    kp_mcb.kp_phone_sock_fd = -1;
    return 0;
  }
  kp_mcb.kp_phone_sock_fd = fd;
  // A socket opened again keeps the type of service the server asked for.
  if (kp_mcb.tos != 0) set_socket_option_for_signal(kp_mcb.tos);
  return 1;
}

void close_socket_for_signal() {
  if (kp_mcb.kp_phone_sock_fd >= 0) close(kp_mcb.kp_phone_sock_fd);
  kp_mcb.kp_phone_sock_fd = -1;
}

int set_socket_option_for_signal(int tos) {
  int v = tos & 0xFF;
  if (kp_mcb.kp_phone_sock_fd < 0) return 0;
  return setsockopt(kp_mcb.kp_phone_sock_fd, IPPROTO_IP, IP_TOS, &v, sizeof v) == 0 ? 1 : 0;
}

int init_socket_for_rtp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    printf("tx_media_port_with_kp_system : socket error for manager_info_index\n");
    kp_mcb.kp_media_sock_fd = -1;
    return 0;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&kp_sock_media), sizeof kp_sock_media) < 0) {
    printf("tx_with_media_kp_system : binding error for media socket\n");
    close(fd);
    kp_mcb.kp_media_sock_fd = -1;
    return 0;
  }
  kp_mcb.kp_media_sock_fd = fd;
  return 1;
}

void close_socket_for_rtp() {
  if (kp_mcb.kp_media_sock_fd >= 0) close(kp_mcb.kp_media_sock_fd);
  kp_mcb.kp_media_sock_fd = -1;
}

// ---- Senders ----------------------------------------------------------------------------------

int tx_with_kp_system(const UINT8* d, int length) {
  if (!kp_mcb.wan_link) return 0;
  return send_datagram(kp_mcb.kp_phone_sock_fd, d, length, kp_sock_server);
}

int tx_with_hbs_system(const UINT8* d, int length) {
  if (!kp_mcb.wan_link) return 0;
  UINT32 a = 0;
  if (!kp_parse_dotted(kp_mcb.hbs_alt_server_ip, &a)) {
    printf("Error in sending kp signal\n");
    return -1;
  }
  return send_datagram(kp_mcb.kp_phone_sock_fd, d, length, make_addr(a, kp_mcb.kp_phone_port));
}

int tx_with_media_kp_system(const UINT8* d, int length) {
  if (!kp_mcb.wan_link) return 0;
  return send_from_media(d, length, kp_sock_server);
}

int tx_with_kp_system_in_rotation(const UINT8* d, int length) {
  if (!kp_mcb.wan_link) return 0;
  UINT32 a = INADDR_ANY;
  kp_parse_dotted(kp_mcb.system_ip, &a);
  bool media = rotation_media;
  rotation_media = !rotation_media;
  if (media) return send_from_media(d, length, make_addr(a, kp_mcb.kp_rtpport));
  return send_datagram(kp_mcb.kp_phone_sock_fd, d, length, make_addr(a, kp_mcb.kp_phone_port));
}

// ---- Receiving --------------------------------------------------------------------------------

KpRxCheck kp_rx_check(const UINT8* datagram, int length, UINT32 from) {
  KpView d{datagram, length > 0 ? static_cast<size_t>(length) : 0};
  KpRxCheck verdict = KP_RX_ACCEPT;
  UINT32 alt = 0;
  if (kp_upgrade_running())
    verdict = KP_RX_DROP_UPGRADE;
  else if (length < 1 || length >= static_cast<int>(KP_RX_BUFFER_SIZE))
    verdict = KP_RX_DROP_LENGTH;
  else if (!d.has(2) || d.u8(KP_HDR_SYNC0) != KP_SYNC0 || d.u8(KP_HDR_SYNC1) != KP_SYNC1)
    verdict = KP_RX_DROP_SYNC;
  else if (from != kp_sock_server.sin_addr.s_addr && !(kp_hbs_alt_valid(&alt) && from == alt))
    verdict = KP_RX_DROP_SOURCE;
  return verdict;
}

void kp_rx_dispatch(const UINT8* datagram, int length) {
  KpHeader h{{datagram, length > 0 ? static_cast<size_t>(length) : 0}};
  switch (h.msg_class()) {
    case KP_CLASS_NORMAL:
      kp_fn_normal_parser(h.d);
      break;
    case KP_CLASS_LARGE:
      kp_fn_large_parser(h.d);
      break;
    case KP_CLASS_EMERGENCY:
      if (h.mark1() == KP_MARK1_TEXT) kp_fn_large_emergency_msg(h.d);
      break;
    case KP_CLASS_SPOT:
      if (h.mark1() == KP_MARK1_TEXT) kp_fn_large_spot(h.d);
      break;
    default:
      break;
  }
  // The HBS orders are keyed by the marker bytes alone, whatever the class.
  if (h.mark1() == KP_MARK1_HBS_ORDER && h.mark2() == KP_MARK2_RESTART) hbs_fn_ipp_restart();
  if (h.mark1() == KP_MARK1_HBS_ORDER && h.mark2() == KP_MARK2_DOWNLOAD) hbs_fn_download_req(h.d);
  if (h.mark1() == KP_MARK1_LOAD_BALANCE) hbs_fn_load_balance();
  if (h.mark1() == KP_MARK1_SRTP) hbs_fn_srtp_onoff(h.mark2());
}

void rx_with_kp_system() {
  if (!kp_mcb.wan_link) {
    taskDelay(KP_RX_LINK_PAUSE);
    return;
  }
  int fd = kp_mcb.kp_phone_sock_fd;
  if (fd < 0) return;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  timeval none{0, 0};
  if (select(fd + 1, &readable, nullptr, nullptr, &none) <= 0 || !FD_ISSET(fd, &readable)) return;

  memset(rx_buffer, 0, sizeof rx_buffer);
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  // The poll said readable: the read must not wait either.
  ssize_t n = recvfrom(fd, rx_buffer, sizeof rx_buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) return;
  int length = static_cast<int>(n);
  if (kp_rx_check(rx_buffer, length, from.sin_addr.s_addr) != KP_RX_ACCEPT) return;
  if (LOW_RX_MESSEAGE_DEBUG) dump_datagram({rx_buffer, static_cast<size_t>(length)});
  kp_rx_dispatch(rx_buffer, length);
}

void kp_msg_rx_task() {
  for (;;) {
    rx_with_kp_system();
    taskDelay(KP_RX_PAUSE);
  }
}

int kp_signal_rx_task_create() {
  taskSpawn(KP_RX_TASK, KP_RX_PRIORITY, 0, KP_RX_STACK, reinterpret_cast<FUNCPTR>(kp_msg_rx_task));
  return 1;
}

int kp_signal_rx_task_delete() {
  int tid = taskNameToId(KP_RX_TASK);
  if (tid != ERROR) taskDelete(tid);
  return 1;
}

int kp_signal_restart() {
  kp_signal_rx_task_delete();
  return kp_signal_rx_task_create();
}

void kp_transport_reset_ram() {
  memset(&kp_mcb, 0, sizeof kp_mcb);
  kp_mcb.kp_phone_sock_fd = -1;
  kp_mcb.kp_media_sock_fd = -1;
  kp_sock_local = kp_sock_server = kp_sock_media = sockaddr_in{};
  rotation_media = false;
  LOW_RX_MESSEAGE_DEBUG = 0;
}

// ---- Console ----------------------------------------------------------------------------------

void kp_show_status(int show, int dump) {
  const KpMcb& m = kp_mcb;
  if (show) {
    printf("proto_search\t= %d\n", static_cast<int>(m.proto_search));
    printf("protocol     \t= %s\n", m.protocol == 1 ? "HBS" : "KP");
    printf("place_mode     \t= %d\n", m.place_mode);
    printf("kp_phone_port   = %d\n", m.kp_phone_port);
    printf("kp_rtpport      = %d\n", m.kp_rtpport);
    printf("lpm_port        = %d\n", m.lpm_port);
    printf("spk_use         = %d\n", 0);
    printf("hook_status     = %d\n", static_cast<int>(m.hook_status));
    printf("phone_start_time = %d\n", m.phone_start_time);
    printf("auth_success    = %d\n", static_cast<int>(m.auth_success));
    printf("link_test_ttl   = %d\n", m.link_test_ttl);
    printf("wan_link        = %d\n", static_cast<int>(m.wan_link));
    printf("network_error   = %d\n", static_cast<int>(m.network_error));
    printf("auth_success    = %s\n", m.auth_success ? "TRUE" : "FALSE");
    printf("PHONE_START fail= %d\n", m.phone_start_fail);
    printf("LINK TEST fail  = %d\n", m.link_test_fail);
    printf("kp_phone_sock_fd =%d\n", m.kp_phone_sock_fd);
    printf("kp_media_sock_fd =%d\n", m.kp_media_sock_fd);
    printf("frame_size =%d\n", m.frame_size);
  }
  LOW_RX_MESSEAGE_DEBUG = dump ? 1 : 0;
}
SHELL_FUNC(kp_show_status);

void kp_check_signal() {
  if (!rtp_get_media_signal()) return;
  printf("kp signal port closed. and start\n");
  close_socket_for_signal();
  printf("############### 1. close : kp_mcb.kp_phone_sock_fd = %d\n", kp_mcb.kp_phone_sock_fd);
  make_socket_for_signal();
  printf("############### 2. open  : kp_mcb.kp_phone_sock_fd = %d\n", kp_mcb.kp_phone_sock_fd);
  rtp_set_media_signal(0);
}
SHELL_FUNC(kp_check_signal);

void kp_signal_check_task() {
  for (;;) {
    if (rtp_get_media_signal()) {
      printf("^^^^^^^^^ kp_signal_check_task ^^^^^^^^^^^^^\n");
      kp_signal_restart();
      rtp_set_media_signal(0);
    }
    taskDelay(1000);
  }
}
SHELL_FUNC(kp_signal_check_task);
