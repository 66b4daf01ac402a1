// The audio path's gain tables with their start values; the server's DSP value command and the
// web gain page rewrite them at run time, and nothing stores them.
#include "dsp_api.h"

INT32 HandSet_AnalogRx_Gain_T[AUDIO_GAIN_STEPS] = {-15, -12, -9, -6, -3, -3, -3, -3};
INT32 HandSet_Aer_rx_d_Gain_T[AUDIO_GAIN_STEPS] = {0, 0, 0, 0, 0, 4, 8, 12};
INT32 dHandSet_AnalogTx_Gain_T[AUDIO_GAIN_STEPS] = {45, 48, 51, 54, 57, 60, 63, 66};
INT32 dHandSet_Aer_tx_d_Gain_T[AUDIO_GAIN_STEPS] = {};
INT32 aHandSet_AnalogTx_Gain_T[AUDIO_GAIN_STEPS] = {53, 57, 60, 63, 66, 69, 72, 75};
INT32 aHandSet_Aer_tx_d_Gain_T[AUDIO_GAIN_STEPS] = {-9, -9, -9, -9, -9, -9, -9, -9};
INT32 Speaker_AnalogTx_Gain_T[AUDIO_GAIN_STEPS] = {63, 66, 69, 72, 75, 78, 81, 84};
INT32 Speaker_Aer_tx_d_Gain_T[AUDIO_GAIN_STEPS] = {};
INT32 Speaker_AnalogRx_Gain_T[AUDIO_SPK_RX_STEPS] = {-27, -24, -21, -18, -15, -12, -9, -6,
                                                     -6,  -6,  -6,  -6,  -6,  -6,  -6, -6};
INT32 Speaker_Aer_rx_d_Gain_T[AUDIO_SPK_RX_STEPS] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 7, 10, 13, 16, 19, 22, 25};
INT32 HandSet_Aer_nlp_clipp_T[AUDIO_GAIN_STEPS] = {3, 3, 3, 3, 3, 3, 5, 5};
INT32 HandSet_Aer_nlp_clt_T[AUDIO_GAIN_STEPS] = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
INT32 HandSet_Aer_rx_thresh_T[AUDIO_GAIN_STEPS] = {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768};
INT32 Speaker_Aer_nlp_clipp_T[AUDIO_SPK_RX_STEPS] = {3, 3, 3, 3, 3, 3, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7};
INT32 Speaker_Aer_nlp_clt_T[AUDIO_SPK_RX_STEPS] = {500, 500, 500, 500, 325, 325, 325, 325,
                                                   300, 300, 300, 300, 300, 300, 300, 300};
INT32 Speaker_Aer_rx_thresh_T[AUDIO_SPK_RX_STEPS] = {16000, 16000, 16000, 16000, 16000, 16000, 16000, 16000,
                                                     16000, 16000, 16000, 16000, 16000, 16000, 16000, 16000};

INT32 HandSet_tx_dg = 0;
INT32 HandSet_rx_dg = 0;
INT32 Speaker_tx_dg = 0;
INT32 Speaker_rx_dg = -5;
