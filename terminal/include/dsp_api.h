// DSP actions of the audio path, run at once in the caller's task; results are not used by the
// router.
#pragma once
#include "vxWorks.h"

int dsp_action_api(UINT8 mode, UINT8 check);
int dsp_tone_action_api(UINT8 code, UINT8 count);
int dsp_ringtone_action_api(UINT8 pattern);
int dsp_beeptone_action_api(UINT8 count);
int dsp_volume_action_api(UINT8 kind, UINT8 value);
int dsp_error_action_api();
