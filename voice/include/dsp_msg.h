// Host-DSP messages: one function per message to the DSP, run at once in the caller's task.
#pragma once

// Stops the tone on a DSP channel (message tone_off). 1 when sent, 0 when not.
int dsp_tone_off(int channel);
