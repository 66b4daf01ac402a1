// DSP channel and audio path control: the DSP actions of the routing function, run at once in the
// caller's task, the far-end kind and the gain tables that the server's commands rewrite.
#pragma once
#include "vxWorks.h"

int dsp_action_api(UINT8 mode, UINT8 check);
int dsp_tone_action_api(UINT8 code, UINT8 count);
int dsp_ringtone_action_api(UINT8 pattern);
int dsp_beeptone_action_api(UINT8 count);
int dsp_volume_action_api(UINT8 kind, UINT8 value);
int dsp_error_action_api();
// Stores a DSP channel's state without sending anything (the DSP start marks both CLOSE).
void app_set_dsp_status(int channel, int state);

// Far-end kind: set_opp_device 1 IPP, anything else PSTN; set_opp_device_KP non-zero IPP.
void set_opp_device(int kind);
void set_opp_device_KP(int flag);

// Gain tables (RAM only), per handset or speaker volume step.
constexpr int AUDIO_GAIN_STEPS = 8;      // handset tables and speaker transmit
constexpr int AUDIO_SPK_RX_STEPS = 16;   // speaker receive
extern INT32 dHandSet_AnalogTx_Gain_T[AUDIO_GAIN_STEPS];  // far end IPP
extern INT32 dHandSet_Aer_tx_d_Gain_T[AUDIO_GAIN_STEPS];
extern INT32 aHandSet_AnalogTx_Gain_T[AUDIO_GAIN_STEPS];  // far end PSTN
extern INT32 aHandSet_Aer_tx_d_Gain_T[AUDIO_GAIN_STEPS];
extern INT32 HandSet_AnalogRx_Gain_T[AUDIO_GAIN_STEPS];
extern INT32 HandSet_Aer_rx_d_Gain_T[AUDIO_GAIN_STEPS];
extern INT32 Speaker_AnalogTx_Gain_T[AUDIO_GAIN_STEPS];
extern INT32 Speaker_Aer_tx_d_Gain_T[AUDIO_GAIN_STEPS];
extern INT32 Speaker_AnalogRx_Gain_T[AUDIO_SPK_RX_STEPS];
extern INT32 Speaker_Aer_rx_d_Gain_T[AUDIO_SPK_RX_STEPS];
