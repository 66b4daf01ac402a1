// DSP host-port window and codec registers.
#pragma once

// The DSP reset pulse, before the first download and on a DSP restart.
void hwu_dsp_init();
