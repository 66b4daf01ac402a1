// Host-DSP messages: one function per message to the DSP, run at once in the caller's task, and
// the read of the DSP-to-host signalling ring with the walk of what it held (the read task
// "DSPR").
#pragma once
#include "vxWorks.h"

// Stops the tone on a DSP channel (message tone_off). 1 when sent, 0 when not.
int dsp_tone_off(int channel);

constexpr int DSP_MSG_BUFFER_LEN = 1024;

// The bytes read from the DSP-to-host signalling ring into buffer (DSP_MSG_BUFFER_LEN bytes),
// 0 when it was empty.
int dsp_read_sig_from_fifo(UINT8* buffer);
// Dispatches each message of one read.
void dsp_recv_msg(const UINT8* buffer, int length);
