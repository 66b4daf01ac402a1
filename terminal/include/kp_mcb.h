// The keyphone protocol: the control block `kp_mcb`, the queue record of "KPTQ", the sockets and
// senders, the receive task "tKQV_KPRX", the keyphone task "KPTX" with its registration and
// keepalive machine, and the handlers of the server messages that drive that machine.
#pragma once
#include <netinet/in.h>

#include <cstddef>

#include "kp_api.h"
#include "kp_wire.h"
#include "kqs.h"
#include "vxWorks.h"

// ---- Queue record of "KPTQ" -------------------------------------------------------------------

enum KpEvent : UINT32 {
  KP_IDLE = 0,
  KP_EVENT_PHONE_START_TIMER = 1,
  KP_EVENT_PHONE_START_SUCCESS = 2,
  KP_EVENT_AUTH_ERROR = 3,
  LINK_TEST_TIMER = 4,
  KP_EVENT_LINK_TEST_SUCCESS = 5,
  KP_EVENT_LINK_TEST_FAIL = 6,
  KP_EVENT_DATA_REQ = 7,
  KP_EVENT_HOOK_ON = 8,
  KP_EVENT_HOOK_OFF = 9,
  KP_EVENT_KEY = 10,
  KP_EVENT_DIGIT = 11,
  KP_EVENT_LONG_PRESS = 12,
  KP_EVENT_REPEAT = 13,
  KP_EVENT_WAN_DISCONNECT = 14,
  KP_EVENT_WAN_CONNECT = 15,
  KP_EVENT_IP_CONFLICT = 16,
  KP_EVENT_CONFLICT_RELEASE = 17,
  KP_EVENT_STATE_CHECK_TIMER = 18,
};
constexpr UINT32 KP_EVENT_COUNT = 19;

constexpr size_t KP_EVENT_TEXT_SIZE = 30;  // 29 characters and the NUL

struct KpEventMessage {
  UINT32 event;  // a KpEvent
  UINT32 id;     // key code; error kind of a refusal
  UINT32 value;
  char text1[KP_EVENT_TEXT_SIZE];
  char text2[KP_EVENT_TEXT_SIZE];
};
static_assert(sizeof(KpEventMessage) == 72);

constexpr UINT32 KP_MSG_RING = 50;       // `mem_msg`
constexpr UINT32 KP_QUEUE_SIZE = 200;    // "KPTQ"
constexpr UINT32 KP_QUEUE_LIMIT = 50;    // a post is refused from this fill level on
constexpr UINT32 KP_QUEUE_EVENT = 0x10;  // posted to "KPTX" with every message

// Hook ids carried by the hook events.
constexpr UINT32 KP_HOOK_OFF_ID = 177;
constexpr UINT32 KP_HOOK_ON_ID = 176;

// ---- Control block ----------------------------------------------------------------------------

// Text fields hold up to their width in characters and a NUL after them.
constexpr size_t KP_PHONE_ID_LEN = 16;
constexpr size_t KP_PHONE_PASS_LEN = 16;
constexpr size_t KP_SYSTEM_IP_LEN = 18;
constexpr size_t KP_UPGRADE_IP_LEN = 16;
constexpr size_t KP_ALT_IP_LEN = 18;
constexpr int KP_DATA_BLOCKS = 12;

constexpr UINT16 KP_SIGNAL_PORT = 6000;
constexpr UINT16 KP_MEDIA_PORT = 9000;
constexpr UINT8 KP_PHONE_START_TIME = 10;  // s
constexpr UINT16 KP_LINK_TEST_TTL = 5;     // s
constexpr UINT8 KP_STATE_CHECK_TIME = 5;   // s
constexpr UINT8 KP_LINK_FAIL_LIMIT = 4;    // KP, when the server gives 0
constexpr UINT8 KP_HBS_LINK_FAIL_LIMIT = 3;
constexpr UINT8 KP_FAILOVER_ATTEMPTS = 10;
// Longest wait of the load-balancing order: the server's keepalive period comes from the wire,
// and three periods of a large one would keep the receive task asleep for days.
constexpr int KP_LOAD_BALANCE_WAIT_MAX_S = 60;

struct KpMcb {
  UINT32 proto_search;  // 1 once the variant is decided
  UINT32 protocol;      // 0 KP, 1 HBS
  UINT32 phone_ip;      // network order
  UINT16 kp_phone_port;
  UINT16 kp_rtpport;
  char phone_id[KP_PHONE_ID_LEN + 1];
  char phone_pass[KP_PHONE_PASS_LEN + 1];  // never printed, traced or shown
  INT32 kp_phone_sock_fd;
  INT32 kp_media_sock_fd;
  char system_ip[KP_SYSTEM_IP_LEN + 1];
  char kp_upgrade_server_ip[KP_UPGRADE_IP_LEN + 1];
  UINT16 link_test_ttl;
  UINT8 link_fail_limit;
  UINT8 link_echo;
  UINT8 place_mode;
  UINT16 lpm_port;
  UINT32 data_block_rx[KP_DATA_BLOCKS];
  UINT32 program_busy;
  UINT32 initial_data_done;
  UINT32 hook_status;
  UINT8 phone_start_time;
  UINT32 auth_success;
  UINT32 auth_timer_running;
  XTMRID auth_timer;
  KpEventMessage auth_timer_msg;
  UINT8 phone_start_fail;
  XTMRID alive_timer;
  UINT32 alive_timer_running;
  KpEventMessage alive_timer_msg;
  UINT8 link_test_fail;
  XTMRID state_timer;
  KpEventMessage state_timer_msg;
  UINT8 state_check_time;
  UINT8 kp_start_payload[KP_START_PAYLOAD_KP];
  UINT8 hbs_start_payload[KP_START_PAYLOAD_HBS];
  UINT32 wan_link;
  UINT32 network_error;
  UINT8 frame_size;
  UINT8 codec;
  UINT8 tos;
  UINT16 kp_spy_key;
  char hbs_alt_server_ip[KP_ALT_IP_LEN + 1];
  UINT32 srtp_enable;
  UINT8 srtp_key_index;
};

extern KpMcb kp_mcb;

// Accessors.
KpMcb* kp_get_kp_mcb();
UINT16 get_v_port();
UINT8 kp_get_tos();
void kp_set_tos(UINT8 tos);
int kp_get_media_fd();

// ---- Sockets and senders ----------------------------------------------------------------------

int init_socket_for_kp();
int make_socket_for_signal();
void close_socket_for_signal();
int set_socket_option_for_signal(int tos);
int init_socket_for_rtp();
void close_socket_for_rtp();
// Points `kp_sock_server` at a dotted address (the port stays `kp_phone_port`); 0 for a text
// that is no address (the record is then left as it was).
int kp_set_server_address(const char* dotted);
const sockaddr_in* kp_get_server_sockaddr();
// True when the variant is HBS and `hbs_alt_server_ip` holds a usable address.
bool kp_hbs_alt_valid(UINT32* address);

// Each returns 1 when the datagram was handed to the network, 0 when the link is down and
// nothing was sent, -1 when the send failed.
int tx_with_kp_system(const UINT8* datagram, int length);
int tx_with_hbs_system(const UINT8* datagram, int length);
int tx_with_media_kp_system(const UINT8* datagram, int length);
int tx_with_kp_system_in_rotation(const UINT8* datagram, int length);

// Message building.
void kp_make_header(UINT8* buffer, size_t payload_length, UINT8 msg_class, UINT8 id);
void kp_make_kp_phone_start(KpMcb* mcb);
void kp_make_hbs_phone_start(KpMcb* mcb);
// The software version (the setting "IMAGE1_VER" when "IMAGE_INDEX" is "1", else "IMAGE2_VER").
int kp_software_version();

// WIDE senders: 1 sent, 0 link down, -1 no buffer or send error.
int kp_fn_wide_event_data(int event, int value);
int kp_fn_wide_phone_start(KpMcb* mcb);
int kp_fn_wide_initial_req();
int kp_fn_wide_upgrade_lock(int locked);
int kp_fn_wide_program_busy(int busy);
int kp_fn_wide_digit_str(const char* text, int flag, int type);
int kp_fn_wide_phone_db0();
int kp_fn_wide_program_msg_t();
int kp_fn_wide_vdial_number();
int kp_fn_wide_soft_key();
int kp_fn_wide_prog_key();
int kp_fn_wide_conf_group();
int kp_fn_wide_conf_dial();
int kp_fn_wide_conf_set();
int kp_fn_wide_conf_delete();
int kp_fn_wide_conf_add();
int kp_fn_wide_conf_trans();
int kp_fn_wide_text_msg();
int kp_fn_wide_text_send();
int kp_fn_wide_sms_send();
int kp_fn_wide_sms_open();
int kp_fn_wide_sms_cancel();
int kp_fn_wide_sms_buff();
int kp_fn_wide_data_req(int block_id);
int kp_fn_wide_spot_choice();
int kp_fn_wide_exec_state();
int kp_fn_wide_exec_data();
int kp_fn_wide_initial_end();
int kp_fn_wide_link_test(KpMcb* mcb);
int kp_fn_wide_handset_mode();
int kp_fn_wide_rr_msg();
// LARGE id 114: answers with the WIDE id 114 message.
void kp_fn_large_rr_msg(KpView payload);

// ---- Receive task -----------------------------------------------------------------------------

// Why a received datagram was taken or dropped (the checks run in this order).
enum KpRxCheck : int {
  KP_RX_ACCEPT = 0,
  KP_RX_DROP_UPGRADE = 1,  // an upgrade is running
  KP_RX_DROP_LENGTH = 2,   // not 1 to 511 bytes
  KP_RX_DROP_SYNC = 3,     // first bytes not 0x7E 0x80
  KP_RX_DROP_SOURCE = 4,   // neither the server nor the valid HBS alternate server
};
// from: the sender's IPv4 address in network order.
KpRxCheck kp_rx_check(const UINT8* datagram, int length, UINT32 from);
// Hands an accepted datagram to its handlers, by class and then by marker bytes. Nothing past
// `length` is read, whatever the buffer holds there.
void kp_rx_dispatch(const UINT8* datagram, int length);

int kp_signal_rx_task_create();
int kp_signal_rx_task_delete();
int kp_signal_restart();
void kp_msg_rx_task();
void rx_with_kp_system();

// Console.
void kp_show_status(int show, int dump);
void kp_check_signal();
void kp_signal_check_task();
extern int LOW_RX_MESSEAGE_DEBUG;

// ---- Keyphone task "KPTX" ---------------------------------------------------------------------

int kp_Task_create(int level);
// Creates "KPTQ", posting its event bits to `task` (none: the queue is only read; tests).
XQID kp_msg_queue_create(XTID task);
// Deletes both tasks, the queue and the timers and closes the sockets (console; tests).
int kp_Task_delete();
int kp_report_message(UINT32 event, UINT32 id, UINT32 value, const char* text1, const char* text2);
void kp_msg_tx_init();
void kp_msg_tx_task(void* argument);
void kp_msg_tx_event_handler();
XStatus kptimer_start(XTMRID timer, int seconds);
XStatus kptimer_abort(XTMRID timer);
int kp_get_req_data_sid(int index);
// Ticks of the start delay for a MAC address: 1 to 10 s from the C library's generator seeded
// with the sum of the six bytes.
int kp_start_delay_ticks(const UINT8* mac);
int kp_fn_upgrade();

// Key-code tables: 1 with *event and *code set, 0 for a key that is not reported.
int kp_key_up_code(int key, UINT32* event, UINT32* code);
int kp_key_long_code(int key, bool repeat, UINT32* event, UINT32* code);

// ---- Server messages of the registration machine ----------------------------------------------

void kp_fn_large_initial_ind(KpView payload);
void kp_fn_large_vers_check(KpView payload);
void kp_fn_vers_check_success(KpView payload);
void kp_fn_large_link_test(KpView payload);
void kp_fn_large_svr_reconn(KpView payload);
void kp_fn_large_sys_reset(KpView payload);
void hbs_fn_gkip_change(KpView payload);
void hbs_fn_ipp_restart();
void hbs_fn_load_balance();
void hbs_fn_srtp_onoff(int on);
void hbs_fn_download_req(KpView datagram);
// Payload bytes a registration reply or a reconnect order must hold before it is acted on (0: a
// short one is taken with zeros); see the LARGE parser's table.
size_t kp_vers_check_needs(KpView payload);
size_t kp_svr_reconn_needs(KpView payload);

// Machine steps shared by the task and the handlers.
void kp_fail_over();
void kp_show_version_screen();
void kp_lcd_clear();
void kp_lcd_line(int line, const char* text);  // line 0 or 1, from column 0

// Forgets the RAM state of the module (a reboot in tests).
void kp_reset_ram();
