// The factory line test's queue: rings are counted while the test runs.
#pragma once

// 1 when the test is not started or the message was posted, 0 on refusal.
int lcs_send_message(int event);

// Counts an RTP session start for the factory counters.
void increse_total_call();
