// The main task "MAIN": its message record, the key and hook logic, the network-event handling,
// and the routing functions through which the subsystems reach each other.
#pragma once
#include <netinet/in.h>

#include <cstddef>

#include "kqs.h"
#include "srtp_lib.h"
#include "vxWorks.h"

// ---------------------------------------------------------------------------------------------
// The record of "MAIQ"
// ---------------------------------------------------------------------------------------------

// Message classes.
enum : UINT32 {
  EVENT_UIU = 0,
  EVENT_DSP = 1,
  EVENT_RTP = 2,
  EVENT_RTCP = 3,
  EVENT_LCD = 4,
  EVENT_LED = 5,
  // 6 is not used
  EVENT_NETWORK = 7,
};

// Events of EVENT_UIU: 0-3 from the keypad driver, 4-9 from the key timers of "MAIN".
enum : UINT32 {
  UIU_EVENT_KEY_DOWN = 0,
  UIU_EVENT_KEY_UP = 1,
  UIU_EVENT_HOOK_OFF = 2,
  UIU_EVENT_HOOK_ON = 3,
  UIU_EVENT_SHORT_KEY = 4,  // 1000 ms, boot menus
  UIU_EVENT_LONG_KEY = 5,   // 420 ms
  UIU_EVENT_CONTINUE = 6,   // 300 ms
  UIU_EVENT_SAME_KEY = 7,   // 100 ms
  UIU_EVENT_MIN_KEY = 8,    // created, never started
  UIU_EVENT_KEY_REST = 9,   // 100 ms, boot menus
};

// `NetworkEvent`: the events of EVENT_NETWORK.
enum NetworkEvent : UINT32 {
  NETWORK_EVENT_LINK = 0,            // port 0 LAN side, 1 PC side; state 0 up, 1 down
  NETWORK_EVENT_NO_ACTION = 1,
  NETWORK_EVENT_PPPOE = 2,           // reason 0 link, 1 authentication
  NETWORK_EVENT_IP_CONFLICT = 3,     // the other host's MAC text
  NETWORK_EVENT_MAC_CONFLICT = 4,    // MAC text
  NETWORK_EVENT_IP_CHANGED = 5,      // the phone restarts
  NETWORK_EVENT_CONFLICT_CLEAR = 6,  // end of the conflict probe
};

enum : UINT8 { NETWORK_PORT_LAN = 0, NETWORK_PORT_PC = 1 };
enum : UINT8 { NETWORK_LINK_UP = 0, NETWORK_LINK_DOWN = 1 };
enum : UINT8 { NETWORK_PPPOE_LINK_FAIL = 0, NETWORK_PPPOE_AUTH_FAIL = 1 };

constexpr size_t APP_MESSAGE_SIZE = 96;
constexpr size_t APP_PAYLOAD_SIZE = 88;
constexpr size_t APP_MAC_TEXT_MAX = 87;  // characters, without the NUL
constexpr size_t APP_DIRECT_TEXT_SIZE = 80;

// The sender owns the record; "MAIQ" carries its address and the receiver never frees it.
struct AppMessage {
  UINT32 msg_class;
  UINT32 event;  // only the low 8 bits are significant
  union {
    struct {
      UINT8 key;  // 0 for hook events
      UINT32 parameter;
    } uiu;
    struct {
      UINT8 port;
      UINT8 state;
    } link;
    struct {
      UINT8 reason;
    } pppoe;
    char mac_text[APP_MAC_TEXT_MAX + 1];
    struct {
      UINT32 value;
      UINT16 a;
      UINT16 b;
      UINT8 c;
    } rtcp;
    // Classes that the direct routes serve; "MAIN" takes them too, though no sender queues them.
    struct {
      UINT32 a;  // DSP value, display command, lamp id
      UINT32 b;  // DSP value2, display value, lamp value
      char text[APP_DIRECT_TEXT_SIZE];
    } direct;
    struct {
      INT32 codec;
      INT32 packet_time;
      struct sockaddr_in local;
      struct sockaddr_in remote;
      INT32 rtp_fd;
      INT32 rtcp_fd;
    } rtp;
    UINT8 raw[APP_PAYLOAD_SIZE];
  } payload;
};
static_assert(sizeof(AppMessage) == APP_MESSAGE_SIZE);
static_assert(offsetof(AppMessage, payload) == 8);
static_assert(offsetof(AppMessage, payload.uiu.key) == 8);
static_assert(offsetof(AppMessage, payload.uiu.parameter) == 12);
static_assert(sizeof(AppMessage::payload) == APP_PAYLOAD_SIZE);

// A key timer of "MAIN": the record it posts, its handle and whether it runs.
struct UiuKeyTimer {
  AppMessage msg;  // class EVENT_UIU, its own event; the key is filled before each start
  XTMRID timer;
  UINT32 running;
};

constexpr UINT8 UIU_NO_KEY = 255;         // `last_key` when no key is guarded
constexpr UINT8 UIU_MENU_LONG_KEY = 255;  // key 49 held for 1 s, as the menus receive it
constexpr UINT8 UIU_KEY_MENU_BACK = 49;

// Sender rings.
constexpr UINT32 CM_UIU_RING = 20;
constexpr UINT32 CM_NETWORK_RING = 20;
constexpr UINT32 CM_RTCP_RING = 10;

// ---------------------------------------------------------------------------------------------
// Main task
// ---------------------------------------------------------------------------------------------

int appmain_task_create();
int appmain_task_delete();
void appmain_task(void* argument);
void appmain_event_handler();
XStatus appmain_timer_start(XTMRID timer, UINT16 ms, UINT32 reload);
XStatus appmain_timer_abort(XTMRID timer);

void uiu_action_api(UINT32 event, UINT8 key, UINT32 parameter);
void uiu_menu_api(UINT32 event, UINT8 key, UINT32 parameter);
void led_action_api(UINT32 lamp, UINT8 value, UINT8 action);
int is_rtp_run();

// ---------------------------------------------------------------------------------------------
// Routing: 1 done or posted, 0 refused
// ---------------------------------------------------------------------------------------------

int cm_send_to_uiu_message(int event, int key, int parameter);  // also from interrupt level
int cm_send_to_network_message(int event, int a, int b, const char* text);
int cm_send_to_rtcp_message(int event, UINT32 value, UINT16 a, UINT16 b, UINT8 c);
int cm_send_to_dsp_message(int event, int value, int value2);
int cm_send_to_rtp_message(int event, int codec, int packet_time, struct sockaddr_in local,
                           struct sockaddr_in remote, int rtp_fd, int rtcp_fd);
int cm_send_to_lcd_message(int event, int command, int value, const char* text);
int cm_send_to_led_message(int event, UINT32 lamp, int value, int period);
int check_main_queue_count(const char* name, UINT32 limit);
int cm_message_count();

// ---------------------------------------------------------------------------------------------
// IP-conflict probe (OS task "IpCflt")
// ---------------------------------------------------------------------------------------------

constexpr int IP_CONFLICT_FRAME_SIZE = 60;

void save_conflict_macaddress(const char* text);
void get_conflict_macaddress(UINT8* buffer);  // 6 bytes
int ip_conflict_task_init();                  // 0, or -1
void close_ip_conflict_task();
void ip_conflict_task();
void sendArpToConflictTerminal();
UINT8 convert_nibblechar_to_nibbledecimal(char c);
UINT8 convert_bytechar_to_bytedecimal(char high, char low);

// ---------------------------------------------------------------------------------------------
// Media session clean-up
// ---------------------------------------------------------------------------------------------

void srtp_close(srtp_t tx, srtp_t rx);

// ---------------------------------------------------------------------------------------------
// Console only (target shell)
// ---------------------------------------------------------------------------------------------

int uiu_timer_test();
int cm_appmain_restart();
int cm_check_message(const char* name, int verbose);

// Forgets the RAM state of this module: sender rings, probe state, once-flags (a reboot in tests).
void appmain_reset_ram();
