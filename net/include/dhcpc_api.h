// DHCP client: the task "DHCT" with its queue "DHCQ" and timer.
#pragma once

// Creates the client's task, queue and timer and starts it (DHCP mode, once, at start-up).
// 1, or 0 when the task or the timer cannot be created.
int dhcpc_init(int trace_level);
