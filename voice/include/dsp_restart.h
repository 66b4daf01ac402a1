// The DSP restart: the DSP reloaded and its channels opened again, by the one-shot task
// "DSP_RESET".
#pragma once

// Starts the restart; a non-zero rtp_running puts the call's channel back into voice afterwards.
void dsp_restart(int rtp_running);
