// Start and stop of a call's media session.
#pragma once
#include <netinet/in.h>

// codec: 2 G.729, 3 G.711 mu-law, 4 G.711 A-law; packet_time in ms; RTCP uses the ports plus 1.
void rtp_start_action_api(int codec, int packet_time, struct sockaddr_in local, struct sockaddr_in remote,
                          int rtp_fd, int rtcp_fd);
void rtp_stop_action_api();
// `media_signal`, written by the media session and read by the keyphone signal check.
void rtp_set_media_signal(int value);
int rtp_get_media_signal();
