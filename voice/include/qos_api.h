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
