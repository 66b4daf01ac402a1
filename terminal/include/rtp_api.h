// Start and stop of a call's media session.
#pragma once
#include <netinet/in.h>

// codec: 2 G.729, 3 G.711 mu-law, 4 G.711 A-law; packet_time in ms; RTCP uses the ports plus 1.
void rtp_start_action_api(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote,
                          int rtp_fd, int rtcp_fd);
void rtp_stop_action_api();
// The two halves of the main task's RTP start: the channel, then the SRTP and RTP sessions.
void rtp_start_action_api_1(int codec, int packet_time, int force);
void rtp_start_action_api_2(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote, int rtp_fd,
                            int rtcp_fd);
// `media_signal`, written by the media session and read by the keyphone signal check.
void rtp_set_media_signal(int value);
int rtp_get_media_signal();

// Console tests: SRTP on or off for the next call, the last start again (after a stop), and that
// again every 2000 ticks while a session runs.
void test_srtp_enable();
void test_srtp_disable();
void test_rtp_start();
void srtp_test_start();

// The session's values: kept by a start and compared by the next one (a DSP restart that finds
// no session clears them), the running session's far end, and the last start's arguments.
extern int g_tx_coding_type;
extern int g_ptime;
extern int g_headset_mode;
extern struct sockaddr_in current_remote;
