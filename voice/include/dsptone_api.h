// Tone, ring and beep generator: the tone task "TONE" with its queue "TONEQ", the tone programs
// and the level tables that the server's commands rewrite.
#pragma once
#include "vxWorks.h"

// Creates "TONE", "TONEQ" and the tone timer (start-up, from ROOT).
int dsptone_task_create();

// Requests queued to "TONEQ".
void kp_tone_dtmf(int channel, int down);  // key click: down 1 on a press, 0 on its release
void kp_tone_off(int channel);
// Tone row `row` played `count` times (0: endlessly); ring pattern `pattern`; `count` beeps.
void kp_tone_on(int channel, int row, int count);
void kp_ring_on(int channel, int pattern, int count);
void kp_ring_off(int channel);
void kp_beep_on(int channel, int count);
// The off-hook ring of the server's ring command.
void kp_offhook_ring_on(int channel, int pattern, int count);
// Key clicks on (non-zero) or off.
void set_keytone_onoff(int flag);
// Loads tone rows 0-15 from 16 server records of 10 bytes.
void set_tonetable(const UINT8* records);

// Level tables, rewritten by the server's DSP value command and the web gain page.
constexpr int TONE_RING_STEPS = 8;
constexpr int TONE_HS_STEPS = 8;
constexpr int TONE_HF_STEPS = 16;
extern UINT8 actual_ring_vol[TONE_RING_STEPS];  // ring level byte per ring volume 0-7
extern INT16 hs_tone_level[TONE_HS_STEPS];      // tone amplitude per handset receive volume
extern INT16 hf_tone_level[TONE_HF_STEPS];      // tone amplitude per speaker receive volume

// Ring cadences, also read by the lamp task: per row the number of on/off pairs (0-4), four on
// times and four off times in ms.
constexpr int TONE_CADENCE_ROWS = 17;
extern UINT16 def_ring_cadence_table[TONE_CADENCE_ROWS][9];
