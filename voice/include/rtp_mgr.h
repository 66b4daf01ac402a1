// RTP session manager and media relay: up to three sessions relaying the DSP's RTP packets
// between the DSP and UDP.
#pragma once

// Creates the RTP transmit task (start-up, from ROOT).
int initRTPTask();
// 1 from a successful RTP socket until any session slot closes.
int get_rtp_status();
// The RTP socket of the current session slot.
int get_rtp_fd();
