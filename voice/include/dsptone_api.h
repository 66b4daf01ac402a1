// Tone, ring and beep generator: the tone task "TONE" with its queue "TONEQ", the tone programs
// and the level tables that the server's commands rewrite.
//
// A tone program is the payload of the DSP's tone_on2 message: words 0-2 the frequencies, 4-6
// their amplitudes, word 8 0x1000 + direction for a new program (the direction alone for the
// next program of a ring cadence), then segment words (0x1000 + generator bits + duration code),
// a repeat word (0x2FFF + n: n times; 0x3000: for ever), the end word 0x5000 (tones) and a 0 word.
#pragma once
#include "kqs.h"
#include "vxWorks.h"

// Creates "TONE", "TONEQ" and the tone timer (start-up, from ROOT).
int dsptone_task_create();
void dsptone_task(void* argument);

// Requests queued to "TONEQ"; refused on a channel that is CLOSE.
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
int get_keytone_onoff();
// Loads tone rows 0-15 from 16 server records of 10 bytes.
void set_tonetable(const UINT8* records);
void show_tonetable();

// Builders of tone programs, sent at once (the tone task and the console tests).
void kp_gen_tone_on(int channel, int row, int count, int level);
void kp_gen_ring_on(int channel, int freq_row, int cadence_row, int count, int off_hook);
void kp_gen_beep_on(int channel, int count);
void kp_gen_keytone_on(int channel, int volume);
// The amplitude of a level in tenths of a dB (0: 3 dB below full scale).
INT16 dimp_tdb_to_pf16(int tenths_of_db);

void tonetimer_start(XTMRID timer, int ms, const char* name, int reload);
void tonetimer_abort(XTMRID timer, const char* name);

// A request record of "TONEQ".
enum : UINT8 {
  DSPTONE_TIMER = 0,
  DSPTONE_TONE_OFF = 1,
  DSPTONE_TONE_ON = 2,
  DSPTONE_RING_OFF = 3,
  DSPTONE_RING_ON = 4,
  DSPTONE_BEEP = 5,
  DSPTONE_KEY = 7,
};
struct DspToneMsg {
  UINT16 channel;
  UINT8 request;
  UINT8 type;   // ring on: 1 off-hook ring; key tone: 1 key down; timer: the running request
  UINT8 index;  // tone row, ring cadence row or beep count
  UINT8 count;  // repeats of a tone or ring
  UINT8 reserved[2];
};
static_assert(sizeof(DspToneMsg) == 8);
constexpr UINT32 DSPTONE_MSG_RING = 30;
void dsptone_event_report(int channel, int request, int type, int index, int count);
extern DspToneMsg tone_timer_msg;

// Forgets the task, its queue and every running tone (a reboot in tests).
void dsptone_reset_ram();

// ---- Tables ----------------------------------------------------------------------------------------

// {frequencies, f1, f2, level, on1, off1, on2, off2}: rows 0-15 the server's tones, 16 the beep,
// 17 the key click.
constexpr int TONE_ROWS = 18;
constexpr int TONE_SERVER_ROWS = 16;
constexpr int TONE_BEEP_ROW = 16;
constexpr int TONE_KEY_ROW = 17;
extern UINT16 def_tone_table[TONE_ROWS][8];
// {frequencies (1-3), f1, f2, f3, d1, d2, d3}: the warble of a ring, d in ms per frequency.
constexpr int TONE_RING_FREQ_ROWS = 16;
extern UINT16 def_ring_freq_table[TONE_RING_FREQ_ROWS][7];
// Ring cadences, also read by the lamp task: per row the number of on/off pairs (0-4), four on
// times and four off times in ms.
constexpr int TONE_CADENCE_ROWS = 17;
extern UINT16 def_ring_cadence_table[TONE_CADENCE_ROWS][9];

// Level tables, rewritten by the server's DSP value command and the web gain page.
constexpr int TONE_RING_STEPS = 8;
constexpr int TONE_HS_STEPS = 8;
constexpr int TONE_HF_STEPS = 16;
extern UINT8 actual_ring_vol[TONE_RING_STEPS];  // ring level byte per ring volume 0-7
extern INT16 hs_tone_level[TONE_HS_STEPS];      // tone amplitude per handset receive volume
extern INT16 hf_tone_level[TONE_HF_STEPS];      // tone amplitude per speaker receive volume
extern const INT16 ring_level[TONE_RING_STEPS];
extern const INT16 keytone_level[TONE_RING_STEPS];
constexpr int TONE_PF16_ENTRIES = 167;
extern const INT16 dim_tdb_pf16_table[TONE_PF16_ENTRIES];

extern UINT32 keytone_onoff;
extern UINT32 bRingon;
extern UINT32 save_volume_level;
