// RTCP reports and the call-quality monitor.
#pragma once
#include "vxWorks.h"

// Starts quality reports to server_ip:server_port for the call; 1 when monitoring starts, 0 when
// the address or port is 0, when it is already open or when the local time cannot be read.
int qos_monitor_open(UINT32 server_ip, UINT16 server_port, UINT16 count, UINT32 id);
// 1 when a running monitor was closed, else 0.
int qos_monitor_close();
// The DSP's statistics answer for a channel (104 bytes of 16-bit words), run in the DSP read task.
void d2m_get_rxtx_stat(UINT16 tcid, const UINT16* statistics);

// The RTCP packets, in network byte order: the compound sender report with its source
// description, and the BYE with the SSRC copied from it.
constexpr int RTCP_SR_LEN = 72;
constexpr int RTCP_BYE_LEN = 8;
extern UINT8 zvh_rtcp[RTCP_SR_LEN];
extern UINT8 zvh_rtcp_bye[RTCP_BYE_LEN];
// The sender report's fixed fields, its figures cleared (start-up and every session open).
void initRTCPReportSR();
void makeRTCPReportBYE();

// The periodic report of the session opened last: a timer id, or 0 when none could be made.
long open_generateRTCPpacket_timer(int ms);
int close_generateRTCPpacket_timer(long timer);
// Entry of a session slot's RTCP receive task.
void rtcp_rx_task(int slot);
