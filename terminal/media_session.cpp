// The media session of a call: the start (channel 0 reopened with the call's codec and switched
// to voice on the path the headset and hook choose, the SRTP sessions when the server switched
// SRTP on, the RTP session towards the far end), the two-step start of the main task's RTP
// event, the stop with its hand-off of the SRTP locks, the media-signal count and the console
// tests.
//
// Starts and stops come from the keyphone receive task, the keyphone task and the console; they
// run one at a time. A call the server asked to protect gets SRTP or no media at all: a key
// index outside the tables, a phone without key tables and a failed srtp_create each end the
// call's media with a trace, and no packet of it goes out or comes in in the clear.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "dsp_api.h"
#include "dsp_msg.h"
#include "kp_api.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "lcs_api.h"
#include "logLib.h"
#include "rtp_api.h"
#include "rtp_mgr.h"
#include "semLib.h"
#include "shellFunc.h"
#include "srtp_keys.h"
#include "taskLib.h"

int g_tx_coding_type = 0;
int g_ptime = 0;
int g_headset_mode = 0;
struct sockaddr_in current_remote = {};
srtp_policy_t g_policy = {};
int t_tx_coding_type = 0;
int t_ptime = 0;
struct sockaddr_in t_sock_local = {};
struct sockaddr_in t_sock_remote = {};
int t_rtp_fd = -1;
int t_rtcp_fd = -1;

namespace {

constexpr int kSecServConfAndAuth = 3;
constexpr int kMediaSignalEvery = 50;
constexpr int kTestPauseTicks = 2000;

UINT32 sm_key() { return main_mcb.sm_spy_key; }

bool is_broadcast(const struct sockaddr_in& a) { return a.sin_addr.s_addr == htonl(INADDR_BROADCAST); }

bool same_destination(const struct sockaddr_in& a, const struct sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Receive lock first, then transmit, as the relay never waits for either.
void take_srtp_locks() {
  if (g_srtp_locks_held) return;
  semTake(g_semMutex_rx, WAIT_FOREVER);
  semTake(g_semMutex_tx, WAIT_FOREVER);
  g_srtp_locks_held = 1;
}

void give_srtp_locks() {
  if (!g_srtp_locks_held) return;
  semGive(g_semMutex_tx);
  semGive(g_semMutex_rx);
  g_srtp_locks_held = 0;
}

void delete_sessions() {
  srtp_close(g_tx_session, g_rx_session);
  g_tx_session = g_rx_session = nullptr;
}

void print_policy(const char* side, int type) {
  printf("%s g_policy value...\n", side);
  printf("ssrc: type  = %d, value = %d\n", type, 0);
  printf("rtp: cipher_type = %d, cipher_key_len = %d, auth_type = %d, auth_key_len = %d, auth_tag_len = %d\n",
         static_cast<int>(g_policy.rtp.cipher_type), g_policy.rtp.cipher_key_len, static_cast<int>(g_policy.rtp.auth_type),
         g_policy.rtp.auth_key_len, g_policy.rtp.auth_tag_len);
  printf("rtp: sec_serv = %d\n", static_cast<int>(g_policy.rtp.sec_serv));
  printf("=========================================================\n");
}

// One session of the call's key; null when srtp_create failed.
srtp_t create_session(srtp_ssrc_type_t type, UINT8* key, bool verbose) {
  g_policy.ssrc.type = type;
  g_policy.ssrc.value = 0;
  g_policy.key = key;
  g_policy.next = nullptr;
  g_policy.rtcp.sec_serv = sec_serv_none;
  if (verbose) print_policy(type == ssrc_any_outbound ? "local" : "remote", type);
  srtp_t session = nullptr;
  int status = srtp_create(&session, &g_policy);
  g_policy.key = nullptr;
  if (status != 0) {
    logMsg("srtp_create_status: %d\n", status);
    return nullptr;
  }
  return session;
}

// The SRTP part of a start; false when the call may carry no media.
bool start_srtp(bool verbose) {
  if (kp_mcb.srtp_enable == 0) {
    g_srtp_start = 0;
    g_sec_servs = 0;
    return true;
  }
  logMsg(" RtpStartActionApi: g_srtp_start:%d\n", g_srtp_start);
  g_sec_servs = kSecServConfAndAuth;
  take_srtp_locks();
  if (g_srtp_start != 0) {
    logMsg("srtp not closed\n");
    delete_sessions();
  }
  g_srtp_start = 1;
  logMsg("security setting: sec_serv_conf_and_auth_HAMC_SHA1_80\n");
  srtp_crypto_policy_set_rtp_default(&g_policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&g_policy.rtcp);
  const int index = kp_mcb.srtp_key_index;
  if (verbose) logMsg("@@ master key index = %d\n", index);
  UINT8 key[64] = {};
  const int found = srtp_call_key(index, key);
  if (found == SRTP_KEY_OK) {
    g_tx_session = create_session(ssrc_any_outbound, key, verbose);
    g_rx_session = create_session(ssrc_any_inbound, key, verbose);
  }
  memset(key, 0, sizeof key);
  const bool ok = g_tx_session != nullptr && g_rx_session != nullptr;
  if (!ok) {
    delete_sessions();
    if (found == SRTP_KEY_BAD_INDEX)
      logMsg("SRTP: key index %d is not one of the %d keys: no media for this call\n", index, SRTP_KEY_ENTRIES);
    else if (found == SRTP_KEY_NO_FILE)
      logMsg("SRTP: no key tables on this phone (srtp_create impossible): no media for this call\n");
    else
      logMsg("SRTP: srtp_create failed: no media for this call\n");
  }
  // Sessions exist (or the call is refused, which the relay sees as no session): the relay may
  // take the locks again.
  give_srtp_locks();
  return ok;
}

void open_voice_channel(int codec, int packet_time) {
  const bool headset = main_mcb.headset_on != 0;
  const char* hook = main_mcb.hook_status ? "Off" : "On";
  app_close_channel(0);
  if (headset) {
    Xspy(sm_key(), 1, "[SM]rtp_action: HDSET mode. app_open_channel");
  } else {
    Xspy(sm_key(), 1, "[SM]rtp_action: Normal mode(Hook %s). app_open_channel", hook);
  }
  app_open_channel(0, codec, packet_time);
  if (headset) {
    Xspy(sm_key(), 1, "[SM]rtp_action: HDSET mode. app_voice_mode");
    app_voice_mode(0, 0);
  } else {
    Xspy(sm_key(), 1, "[SM]rtp_action: Normal mode(Hook %s). app_voice_mode", hook);
    app_voice_mode(0, main_mcb.hook_status ? 0 : 1);
  }
  dsp_tone_off(0);
}

void keep_session_values(int codec, int packet_time) {
  g_tx_coding_type = codec;
  g_ptime = packet_time;
  g_headset_mode = static_cast<int>(main_mcb.headset_on);
}

void mute_if_muted() {
  if (main_mcb.mute_on) {
    logMsg("rtp_start_action_api_2 -> mute on \n");
    dsp_conf_disconnect(0, 0, 0, 0, 1);
  }
}

void start_rtp_session(int packet_time, struct sockaddr_in local, struct sockaddr_in remote) {
  rtp_manager_control(RTP_CMD_START, 0, local, remote, packet_time, RTP_DIR_RECV | RTP_DIR_SEND, 0);
  increse_total_call();
}

// The start from its step 3 on; check_destination 0 always stops a running session first.
void start(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote, bool check_destination) {
  if (main_mcb.rtp_running) {
    if (check_destination && same_destination(remote, current_remote)) {
      logMsg("#### Same Destination !!!! ####\n");
      return;
    }
    rtp_stop_action_api();
    logMsg("############# RTP is running #############\n");
    logMsg(" RTP stop and start again!!!\n");
  }
  current_remote = remote;
  main_mcb.rtp_running = 1;
  keep_session_values(codec, packet_time);
  if (main_mcb.headset_on) main_mcb.headset_call = 1;
  open_voice_channel(codec, packet_time);
  const bool media = start_srtp(true);
  mute_if_muted();
  if (media) start_rtp_session(packet_time, local, remote);
}

bool kp_variant_running() { return kp_get_current_protocol() == 0 && main_mcb.rtp_running; }

}  // namespace

void rtp_start_action_api(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote, int rtp_fd,
                          int rtcp_fd) {
  t_tx_coding_type = codec;
  t_ptime = packet_time;
  t_sock_local = local;
  t_sock_remote = remote;
  t_rtp_fd = rtp_fd;
  t_rtcp_fd = rtcp_fd;
  logMsg("rtp_start_action_api\n");
  if (is_broadcast(remote)) return;
  rtp_session_lock();
  start(codec, packet_time, local, remote, true);
  rtp_session_unlock();
}

void rtp_stop_action_api() {
  rtp_session_lock();
  if (main_mcb.rtp_running) {
    main_mcb.call_count = static_cast<UINT16>(main_mcb.call_count + 1);
    if (main_mcb.call_count % kMediaSignalEvery == 0) {
      main_mcb.call_count = 0;
      main_mcb.media_signal = 1;
    }
  }
  main_mcb.rtp_running = 0;
  if (main_mcb.headset_on) main_mcb.headset_call = 0;
  const struct sockaddr_in any = {};
  rtp_manager_control(RTP_CMD_STOP, 0, any, any, 0, 0, 3);
  if (g_srtp_start == 1) {
    logMsg("srtp close...\n");
    g_srtp_start = 0;
    take_srtp_locks();  // held until the next start that makes sessions
    delete_sessions();
    g_sec_servs = 0;
  }
  app_idle_mode(0);
  g_srtp_tx_replay_logged = 0;
  rtp_session_unlock();
}

void rtp_start_action_api_1(int codec, int packet_time, int force) {
  rtp_session_lock();
  if (!kp_variant_running()) {
    if (!force && codec == g_tx_coding_type && packet_time == g_ptime &&
        g_headset_mode == static_cast<int>(main_mcb.headset_on)) {
      dsp_encap_control(0, 3);
    } else {
      keep_session_values(codec, packet_time);
      open_voice_channel(codec, packet_time);
    }
  }
  rtp_session_unlock();
}

void rtp_start_action_api_2(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote, int, int) {
  (void)codec;
  rtp_session_lock();
  if (!kp_variant_running() && !is_broadcast(remote)) {
    main_mcb.rtp_running = 1;
    const bool media = start_srtp(false);
    dsp_conf_connect(0, 0, 1, 0, 0);
    mute_if_muted();
    if (media) start_rtp_session(packet_time, local, remote);
  }
  rtp_session_unlock();
}

void rtp_set_media_signal(int value) { main_mcb.media_signal = static_cast<UINT32>(value); }
int rtp_get_media_signal() { return static_cast<int>(main_mcb.media_signal); }

void test_srtp_enable() { kp_mcb.srtp_enable = 1; }
void test_srtp_disable() { kp_mcb.srtp_enable = 0; }

void test_rtp_start() {
  logMsg("rtp_start_action_api\n");
  if (kp_variant_running()) {
    logMsg("[KP]############# RTP is Already running #############\n");
    return;
  }
  if (is_broadcast(t_sock_remote)) return;
  rtp_session_lock();
  start(t_tx_coding_type, t_ptime, t_sock_local, t_sock_remote, false);
  rtp_session_unlock();
}

void srtp_test_start() {
  for (int count = 0; main_mcb.rtp_running; ++count) {
    printf("rtp_start count = %d\n", count);
    test_rtp_start();
    taskDelay(kTestPauseTicks);
  }
}

SHELL_FUNC(test_srtp_enable);
SHELL_FUNC(test_srtp_disable);
SHELL_FUNC(test_rtp_start);
SHELL_FUNC(srtp_test_start);
