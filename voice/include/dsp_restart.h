// The DSP restart: the DSP reloaded and its channels opened again, by the one-shot task
// "DSP_RESET".
#pragma once
#include "vxWorks.h"

// Starts the restart; a non-zero rtp_running puts the call's channel back into voice afterwards.
void dsp_restart(int rtp_running);
// Spawns "DSP_RESET": 0, or -1 when it runs already (the request is dropped) or cannot be made.
int dsp_reset_task_init(int rtp_running);
// The body of "DSP_RESET" and its three steps.
void dsp_reset(int rtp_running);
void sleep_dsp_tasks(int rtp_running);
// 1 once the DSP is up again; 0 when the board reset of the eleventh try returned.
int reset_dsp();
void wakeup_dsp_tasks(int speaker, int rtp_running);
// Reset-and-download tries before the board is reset.
constexpr int DSP_RESTART_TRIES = 10;
// Runs of the restart task (back to 0 once past 10000), and the console's line of it.
extern UINT32 restart_cnt;
void dsp_count();
