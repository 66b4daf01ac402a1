// The console command "dsp" and its acoustic tests: statistics and settings requests, gains, AGC
// and echo-reduction parameters, steady test tones, sweeps and octave series, and the side tone,
// all on DSP channel 0.
#pragma once
#include "vxWorks.h"

// The "dsp" command of the debug shell: argv[0] is the command word.
int dsp_cmd_proc(int argc, char** argv);
void dsp_cmd_usage();
// Each sub-command's handler sees its own name first.
int dsp_show_cmd_proc(int argc, char** argv);
int dsp_gain_cmd_proc(int argc, char** argv);
int dsp_agc_cmd_proc(int argc, char** argv);
int dsp_aer_cmd_proc(int argc, char** argv);
int dsp_aerc_cmd_proc(int argc, char** argv);
int dsp_tone_cmd_proc(int argc, char** argv);
int dsp_tonesweep_cmd_proc(int argc, char** argv);
int dsp_octave3_cmd_proc(int argc, char** argv);
int dsp_octave12_cmd_proc(int argc, char** argv);
int dsp_sidetone_cmd_proc(int argc, char** argv);

// A steady one-frequency test tone until dsp_tone_off; direction 1 telephone side, 2 network,
// 3 both; amplitude in tenths of a dB.
void dsp_tone_generate(int channel, int direction, int frequency, int amplitude);
// Loudness-rating and harmonic tests, from the console by name.
void dsp_slr_test();
void dsp_rlr_test();
void dsp_harmonic_test();

// a-z to upper case in place; null stays null.
char* str_upr(char* text);
// "0" 0, "1" 1; else upper-cased in place: "ON" 1, "OFF" 0, anything else -1.
int util_on_off_parse_value(char* text);

// The R40 series from 100 to 1000 Hz (twelve to the octave); every fourth entry is the R10 series.
constexpr int DSP_OCTAVE_ENTRIES = 41;
extern const UINT32 Octave_Frequencies[DSP_OCTAVE_ENTRIES];
