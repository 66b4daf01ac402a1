// DSP channel and audio path control: the state of the DSP's two channels with the messages of
// each change, the audio path (handset, speaker, listen) with its gains, the volumes, and the DSP
// actions of the routing function. Everything runs at once in the caller's task.
#pragma once
#include "kqs.h"
#include "vxWorks.h"

// Channel state: 1 when done, 0 when the state does not allow the change (nothing sent).
int app_open_channel(int channel, int codec, int packet_time);
int app_dtmf_mode(int channel);
int app_voice_mode(int channel, int speaker);
int app_idle_mode(int channel);
int app_close_channel(int channel);
const char* app_get_dsp_status(int channel);
int app_get_dsp_mode(int channel);
void app_get_dsp_string(int channel);
// The DSP codec type of a codec number of the configuration record.
UINT16 app_dsp_codec(int codec);

// Audio path: 0x8000 the handset, anything else the speaker; listen non-zero the listen setting.
constexpr int DSP_PATH_HANDSET = 0x8000;
constexpr int DSP_PATH_SPEAKER = 0x2000;
void app_phone_control(int channel, int path, int listen);
void app_phone_control2(int channel, int path);
void app_handset_reconfig(int channel);
void app_speaker_reconfig(int channel);
void app_speaker_listen(int channel);
void dsp_volume_control(int channel, int path, int level);
void dsp_volume_headset_ring_control(int channel, int path, int level);
void ring_volume_control(int channel, int level);
void offhook_ring_volume_control(int channel, int level);
void enable_recording();
void set_hs_tx_dg(int value);
void set_hs_rx_dg(int value);
void set_hf_tx_dg(int value);
void set_hf_rx_dg(int value);
void set_volume_all(int ring_vol, int hs_rx_vol, int spk_rx_vol, int ring_freq, int side_vol, int key_vol, int tx_vol,
                    int off_ring_vol);
void show_gain_table(int far_end);
void set_agc_enable();
void set_agc_disable();
void show_agc();
extern int agc_option;
extern INT32 HandSet_tx_dg, HandSet_rx_dg, Speaker_tx_dg, Speaker_rx_dg;

// Address texts and console helpers.
int IPisValid(const char* text);
int check_ip_format(const char* text);
int app_get_ip_addr(char* buffer);
void eimshow();
// An OS-layer timer started for `seconds` (flag non-zero: again and again) or aborted; 1 on success.
int apptimer_start(XTMRID timer, int seconds, int flag);
int apptimer_abort(XTMRID timer);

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
extern INT32 HandSet_Aer_nlp_clipp_T[AUDIO_GAIN_STEPS];
extern INT32 HandSet_Aer_nlp_clt_T[AUDIO_GAIN_STEPS];
extern INT32 HandSet_Aer_rx_thresh_T[AUDIO_GAIN_STEPS];
extern INT32 Speaker_Aer_nlp_clipp_T[AUDIO_SPK_RX_STEPS];
extern INT32 Speaker_Aer_nlp_clt_T[AUDIO_SPK_RX_STEPS];
extern INT32 Speaker_Aer_rx_thresh_T[AUDIO_SPK_RX_STEPS];
