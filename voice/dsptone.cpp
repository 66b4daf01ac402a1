// The tone task "TONE": requests from any task through "TONEQ", the tone, ring, beep and key-click
// programs it sends to the DSP, the timer that plays a tone or ring again after each cycle, and
// the speaker volume a ring raises and its end restores.
#include <algorithm>
#include <cstdio>

#include "app_mcb.h"
#include "dsp_api.h"
#include "dsp_msg.h"
#include "dsptone_api.h"
#include "kp_api.h"
#include "kqs.h"
#include "kqs_ring.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"

DspToneMsg tone_timer_msg;
UINT32 keytone_onoff = 1;
UINT32 bRingon = 0;
UINT32 save_volume_level = 5;
XTID dsptone_tid = nullptr;
XQID dsptone_qid = nullptr;
XTMRID tone_tmrid = nullptr;

namespace {

MsgRing<DspToneMsg, DSPTONE_MSG_RING> dsptone_msg;
bool timerRunning = false;
UINT32 cycleMs = 0;

constexpr UINT32 kToneEvents = 0x3;
constexpr int kProgramWords = 25;
constexpr int kHeaderWords = 9;
constexpr UINT16 kNewProgram = 0x1001;  // toward the telephone side
constexpr UINT16 kNextProgram = 0x0001;
constexpr UINT16 kSegment = 0x1000;
constexpr UINT16 kForEver = 0x3000;
constexpr UINT16 kEnd = 0x5000;
constexpr UINT16 kWarbleBits[3] = {0x100, 0x200, 0x400};
constexpr UINT32 kWarbleMaxMs = 999;

UINT16 spy() { return main_mcb.dsptone_spy_key; }
DspChannelRecord& volumes() { return main_mcb.dsp_channel[0]; }

// A level of a table by a volume step; steps above the table (the ring's raised speaker) take
// its loudest entry.
template <typename T, size_t N>
T entry(const T (&table)[N], unsigned step) {
  return table[std::min<size_t>(step, N - 1)];
}

struct Program {
  UINT16 w[kProgramWords] = {};
  int n = kHeaderWords;
  void put(UINT32 word) {
    if (n < kProgramWords) w[n++] = static_cast<UINT16>(word);
  }
  void send(int channel) const { dsp_tone_on2(channel, w, n - kHeaderWords); }
};

// Below a second in 5 ms units; from a second on in whole seconds, then the rest in 5 ms units.
void putSegment(Program& p, UINT16 bits, UINT32 ms) {
  if (ms < 1000) {
    p.put(kSegment | bits | (ms + 4) / 5);
    return;
  }
  p.put(kSegment | bits | (199 + ms / 1000));
  if (ms % 1000 != 0) p.put(kSegment | bits | (ms % 1000 + 4) / 5);
}

// Count 0 for ever, 1 once (no word), n the segments n times.
void putRepeat(Program& p, UINT32 count) {
  if (count == 0)
    p.put(kForEver);
  else if (count >= 2)
    p.put(0x2FFF + count);
}

UINT32 toneCycleMs(const UINT16* row) { return UINT32{row[4]} + row[5] + row[6] + row[7]; }

UINT32 ringCycleMs(const UINT16* cadence) {
  UINT32 sum = 0;
  for (int i = 0; i < std::min<int>(cadence[0], 4); i++) sum += UINT32{cadence[1 + i]} + cadence[5 + i];
  return sum;
}

bool refused(int channel) {
  if (channel >= 0 && channel < DSP_CHANNELS && main_mcb.dsp_channel[channel].state != DSP_STATE_CLOSE) return false;
  Xspy(spy(), SPY_LEVEL_MINOR, "DSP: Invalid Tone Command(now Close Status)");
  return true;
}

void stopTimer() {
  if (!timerRunning) return;
  tonetimer_abort(tone_tmrid, "TONE");
  timerRunning = false;
}

void toneOff(int channel) {
  stopTimer();
  dsp_tone_off(channel);
}

void ringOff(int channel) {
  if (bRingon) {
    bRingon = 0;
    std::printf("useSpeaker = %d, save_volume_level = %d\n", static_cast<int>(useSpeaker),
                static_cast<int>(save_volume_level));
    if (useSpeaker == 1)
      dsp_volume_control(0, DSP_PATH_SPEAKER, static_cast<int>(save_volume_level));
    else
      volumes().spk_rx_vol = static_cast<UINT16>(save_volume_level);
    Xspy(spy(), SPY_LEVEL_EVENT, "[TONE]: ring off. dsp volume control reconfig to before setting.");
  }
  toneOff(channel);
}

void playTone(int channel, int row) {
  const DspChannelRecord& v = volumes();
  const INT16 level = useSpeaker == 1 ? entry(hf_tone_level, v.spk_rx_vol) : entry(hs_tone_level, v.hs_rx_vol);
  kp_gen_tone_on(channel, row, 0, level);
}

// `first`: the ring's start, which raises the speaker for a ring without a count.
void playRing(int channel, int pattern, int count, int offHook, bool first) {
  DspChannelRecord& v = volumes();
  if (!bRingon) {
    save_volume_level = v.spk_rx_vol;
    bRingon = 1;
  } else if (main_mcb.hook_status) {
    std::printf("Hook Off state: Ring is currently being generated!!!\n");
    return;
  }
  if (first && count == 0) {
    if (main_mcb.headset_on) {
      dsp_volume_headset_ring_control(0, DSP_PATH_SPEAKER, 15);
    } else {
      std::printf("KPEVENT_RING_ON_TYPE, dsp_volume_control...\n");
      dsp_volume_control(0, DSP_PATH_SPEAKER, 15);
    }
  }
  kp_gen_ring_on(channel, v.ring_freq, pattern, 0, offHook);
}

void play(UINT8 request, int channel, int index, int count, int offHook, bool first) {
  if (request == DSPTONE_TONE_ON)
    playTone(channel, index);
  else
    playRing(channel, index, count, offHook, first);
}

// A row the server or the console names is looked up only when the table has it.
bool rowKnown(const DspToneMsg& m) {
  const bool tone = m.request == DSPTONE_TONE_ON;
  if (m.index < (tone ? TONE_ROWS : TONE_CADENCE_ROWS)) return true;
  Xspy(spy(), SPY_LEVEL_MINOR, "DSPTONE: %s %d is not in the table", tone ? "tone row" : "ring pattern", m.index);
  return false;
}

void startCycle() {
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPTONE: timer_repeat_time(%d)", static_cast<int>(cycleMs));
  // A cycle of 0 ms is a continuous tone: its program repeats for ever, with no timer to cut it.
  if (cycleMs == 0) return;
  tonetimer_start(tone_tmrid, static_cast<int>(cycleMs), "TONE", 0);
  timerRunning = true;
}

void toneOn(const DspToneMsg& m) {
  if (!rowKnown(m)) return;
  dsp_tone_off(m.channel);
  stopTimer();
  tone_timer_msg.type = m.request;
  tone_timer_msg.index = m.index;
  tone_timer_msg.count = m.count;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPTONE: (START) : tone_type(%d), tone_index(%d), tone_count(%d)", m.request, m.index,
       m.count);
  cycleMs = m.request == DSPTONE_TONE_ON ? toneCycleMs(def_tone_table[m.index]) : ringCycleMs(def_ring_cadence_table[m.index]);
  startCycle();
  play(m.request, m.channel, m.index, m.count, m.type, true);
}

void timerExpiry() {
  UINT32 state = X_TMR_FREE;
  // A post of a timer since aborted or started again belongs to no running cycle.
  if (!timerRunning || (XtmrInquiry(tone_tmrid, &state) == XS_OK && state == X_TMR_RUNNING)) return;
  timerRunning = false;
  DspToneMsg& t = tone_timer_msg;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPTONE: TIMER_EVENT: tone_type(%d), tone_index(%d), tone_count(%d)", t.type, t.index,
       t.count);
  dsp_tone_off(t.channel);
  if (t.count != 0 && t.count != 255) t.count--;
  if (t.count == 1) return;
  startCycle();
  play(t.type, t.channel, t.index, t.count, 0, false);
}

void handle(const DspToneMsg& m) {
  switch (m.request) {
    case DSPTONE_TIMER: timerExpiry(); break;
    case DSPTONE_TONE_OFF: toneOff(m.channel); break;
    case DSPTONE_RING_OFF: ringOff(m.channel); break;
    case DSPTONE_TONE_ON:
    case DSPTONE_RING_ON: toneOn(m); break;
    case DSPTONE_BEEP:
      dsp_tone_off(1);
      kp_gen_beep_on(1, m.index);
      break;
    case DSPTONE_KEY:
      if (m.type == 1)
        kp_gen_keytone_on(1, volumes().key_vol);
      else
        dsp_tone_off(1);
      break;
    default: break;
  }
}

}  // namespace

// ---- Requests ------------------------------------------------------------------------------------

void dsptone_event_report(int channel, int request, int type, int index, int count) {
  if (dsptone_qid == nullptr) {
    Xspy(spy(), SPY_LEVEL_MINOR, "DSPTONE: Message Queue ID NULL !");
    return;
  }
  XStatus rc = XS_OK;
  UINT32 waiting = 0;
  DspToneMsg* m = dsptone_msg.take(dsptone_qid, &rc, &waiting);
  if (m == nullptr) {
    std::printf("[%s]Queue error(rc=%d, count=%d)\n", "dsptone_event_report", static_cast<int>(rc),
                static_cast<int>(waiting));
    return;
  }
  m->channel = static_cast<UINT16>(channel);
  m->request = static_cast<UINT8>(request);
  m->type = static_cast<UINT8>(type);
  m->index = static_cast<UINT8>(index);
  m->count = static_cast<UINT8>(count);
  if (XqPost(dsptone_qid, m) != XS_OK) Xspy(spy(), SPY_LEVEL_MINOR, "DSPTONE: report: XqPost Error!");
}

void kp_tone_off(int channel) {
  if (refused(channel)) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPAPI:TCID(%d) TONE OFF.", channel);
  dsptone_event_report(channel, DSPTONE_TONE_OFF, 0, 0, 0);
}

void kp_tone_on(int channel, int row, int count) {
  if (refused(channel)) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPAPI:TCID(%d) TONE ON = %d.", channel, row);
  dsptone_event_report(channel, DSPTONE_TONE_ON, 0, row, count);
}

void kp_ring_off(int channel) {
  if (refused(channel)) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPAPI:TCID(%d) RING OFF.", channel);
  dsptone_event_report(channel, DSPTONE_RING_OFF, 0, 0, 0);
}

void kp_ring_on(int channel, int pattern, int count) {
  if (refused(channel)) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPAPI:TCID(%d) RING ON = %d.", channel, pattern);
  dsptone_event_report(channel, DSPTONE_RING_ON, 0, pattern, count);
}

void kp_offhook_ring_on(int channel, int pattern, int count) {
  if (refused(channel)) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPAPI:TCID(%d) OFFHOOK RING ON = %d.", channel, pattern);
  dsptone_event_report(channel, DSPTONE_RING_ON, 1, pattern, count);
}

void kp_beep_on(int channel, int count) {
  if (refused(channel)) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPAPI:TCID(%d) BEEP TONE ON = %d.", channel, count);
  dsptone_event_report(channel, DSPTONE_BEEP, 0, count, 0);
}

void kp_tone_dtmf(int channel, int down) {
  if (refused(channel)) return;
  Xspy(spy(), SPY_LEVEL_EVENT, "DSPAPI:TCID(%d) DTMF = %d.", channel, down);
  dsptone_event_report(channel, DSPTONE_KEY, down, 0, 0);
}

void set_keytone_onoff(int flag) { keytone_onoff = flag != 0 ? 1 : 0; }
int get_keytone_onoff() { return static_cast<int>(keytone_onoff); }

// ---- Programs ------------------------------------------------------------------------------------

void kp_gen_tone_on(int channel, int row, int count, int level) {
  if (row < 0 || row >= TONE_ROWS) return;
  const UINT16* r = def_tone_table[row];
  Program p;
  p.w[0] = r[1];
  p.w[1] = r[2];
  p.w[4] = p.w[5] = static_cast<UINT16>(level != 0 ? level : r[3]);
  p.w[8] = kNewProgram;
  const UINT16 bits = r[0] >= 2 ? 0x300 : r[0] == 1 ? 0x100 : 0;
  putSegment(p, bits, r[4]);
  if (r[5] != 0) putSegment(p, 0, r[5]);
  if (r[6] != 0) putSegment(p, bits, r[6]);
  if (r[7] != 0) putSegment(p, 0, r[7]);
  putRepeat(p, static_cast<UINT32>(count));
  p.put(kEnd);
  p.put(0);
  p.send(channel);
}

void kp_gen_ring_on(int channel, int freq_row, int cadence_row, int count, int off_hook) {
  DspChannelRecord& v = volumes();
  const int actual = entry(actual_ring_vol, v.ring_vol);
  std::printf("kp_gen_ring_on... ring_volume = %d, actual_vol = %d\n", v.ring_vol, actual);
  const UINT16* f = def_ring_freq_table[std::clamp(freq_row, 0, TONE_RING_FREQ_ROWS - 1)];
  INT16 amplitude = 0;
  int speaker = -1;
  if (off_hook) {
    amplitude = entry(ring_level, v.off_ring_vol);
  } else if (actual >= 10) {
    amplitude = ring_level[7];
    speaker = actual == 10 ? 16 : 17;
  } else if (actual < 2) {
    amplitude = ring_level[0];
    speaker = actual == 1 ? 6 : 5;
  } else {
    amplitude = entry(ring_level, v.ring_vol);
    speaker = 15;
  }
  if (speaker >= 0) dsp_volume_control(0, DSP_PATH_SPEAKER, speaker);

  Program head;
  const int freqs = std::min<int>(f[0], 3);
  UINT32 period = 0;
  for (int k = 0; k < freqs; k++) {
    head.w[k] = f[1 + k];
    head.w[4 + k] = static_cast<UINT16>(amplitude);
    period += std::min<UINT32>(f[4 + k], kWarbleMaxMs);
  }
  auto warble = [&](Program& p) {
    for (int k = 0; k < freqs; k++) p.put(kSegment | kWarbleBits[k] | (std::min<UINT32>(f[4 + k], kWarbleMaxMs) + 4) / 5);
  };
  const UINT16* c = def_ring_cadence_table[std::clamp(cadence_row, 0, TONE_CADENCE_ROWS - 1)];
  const int pairs = std::min<int>(c[0], 4);
  // A ring without a count, or a cadence without pairs, warbles until it is turned off.
  if (count != 0 || pairs == 0) {
    Program p = head;
    p.w[8] = kNewProgram;
    warble(p);
    p.put(kForEver);
    p.put(0);
    p.send(channel);
    return;
  }
  for (int i = 0; i < pairs; i++) {
    Program p = head;
    p.w[8] = i == 0 ? kNewProgram : kNextProgram;
    const UINT32 on = c[1 + i], off = c[5 + i];
    if (period == 0) {
      // No warble to repeat: the first frequency (or silence) sounds steadily for the on-time.
      putSegment(p, freqs > 0 ? kWarbleBits[0] : 0, on);
    } else {
      warble(p);
      // One warble (on-time up to twice the period) needs no repeat word: 0x2FFF + 1 is the
      // word for ever.
      putRepeat(p, std::max<UINT32>(on / period, 1));
    }
    if (off != 0) putSegment(p, 0, off);
    p.put(0);
    p.send(channel);
  }
}

void kp_gen_beep_on(int channel, int count) { kp_gen_tone_on(channel, TONE_BEEP_ROW, count, 0); }

void kp_gen_keytone_on(int channel, int volume) {
  if (keytone_onoff == 0 && kp_get_current_protocol() == KP_PROTOCOL_KP) return;
  if (volume < 0 || volume >= TONE_RING_STEPS) return;
  kp_gen_tone_on(channel, TONE_KEY_ROW, 0, keytone_level[volume]);
}

INT16 dimp_tdb_to_pf16(int tenths_of_db) {
  return dim_tdb_pf16_table[std::clamp((tenths_of_db + 800) / 5, 0, TONE_PF16_ENTRIES - 1)];
}

// ---- Server tone table -----------------------------------------------------------------------------

void set_tonetable(const UINT8* records) {
  constexpr int kRecord = 10;
  for (int i = 0; i < TONE_SERVER_ROWS; i++) {
    const UINT8* r = records + i * kRecord;
    UINT16* row = def_tone_table[i];
    row[0] = r[7] != 0 ? 2 : 1;
    row[1] = static_cast<UINT16>(r[6] * 10);
    row[2] = static_cast<UINT16>(r[7] * 10);
    if (r[4] != 0) {
      row[4] = 1000;
      row[5] = row[6] = row[7] = 0;
    } else {
      for (int t = 0; t < 4; t++) row[4 + t] = static_cast<UINT16>(r[t] * 50);
    }
  }
}

void show_tonetable() {
  std::printf("INDEX   f1   f2  on1 off1  on2 off2\n");
  std::printf("====================================\n");
  for (int i = 0; i < TONE_SERVER_ROWS; i++) {
    const UINT16* r = def_tone_table[i];
    std::printf("  %02d: %04d %04d %04d %04d %04d %04d\n", i, r[1], r[2], r[4], r[5], r[6], r[7]);
  }
}

// ---- Timer and task --------------------------------------------------------------------------------

void tonetimer_start(XTMRID timer, int ms, const char* name, int reload) {
  const UINT16 ticks = static_cast<UINT16>(static_cast<long>(ms) * sysClkRateGet() / 1000);
  if (XtmrStart(timer, ticks, static_cast<UINT32>(reload)) == XS_OK) Xspy(spy(), SPY_LEVEL_ENTER, "DSPTONE: %s Timer run", name);
}

void tonetimer_abort(XTMRID timer, const char* name) {
  if (XtmrAbort(timer) == XS_OK) Xspy(spy(), SPY_LEVEL_ENTER, "DSPTONE: %s Timeout", name);
}

int dsptone_task_create() {
  XtCreateParams tp = {};
  kq_mcpy(tp.name, "TONE");
  tp.priority = 7;
  tp.stackSize = 8192;
  // The task waits on its queue first thing, so it may not run before the queue exists.
  taskLock();
  XStatus rc = XtCreate(&tp, dsptone_task, nullptr, &dsptone_tid);
  if (rc != XS_OK) {
    taskUnlock();
    Xspy(spy(), SPY_LEVEL_MINOR, "DSPTONE: Task Create Failed. rc = %d", static_cast<int>(rc));
    return 0;
  }
  XqCreateParams qp = {};
  kq_mcpy(qp.name, "TONEQ");
  qp.count = 80;
  qp.task = dsptone_tid;
  qp.events = kToneEvents;
  qp.flags = 1;
  rc = XqCreate(&qp, &dsptone_qid);
  if (rc != XS_OK) {
    taskUnlock();
    Xspy(spy(), SPY_LEVEL_MINOR, "DSPTONE: Queue Task Failed. rc = %d", static_cast<int>(rc));
    return 0;
  }
  tone_timer_msg = DspToneMsg{};
  rc = XtmrCreate(0, dsptone_qid, &tone_timer_msg, &tone_tmrid);
  taskUnlock();
  if (rc != XS_OK) {
    Xspy(spy(), SPY_LEVEL_MINOR, "DSPTONE: Timer Failed. rc = %d", static_cast<int>(rc));
    return 0;
  }
  return 1;
}

void dsptone_task(void*) {
  for (;;) {
    UINT32 bits = 0;
    if (XevWait(kToneEvents, X_EV_ANY, X_WAIT_FOREVER, &bits) != XS_OK || (bits & kToneEvents) == 0) continue;
    UINT32 waiting = 0;
    while (XqInquiry(dsptone_qid, &waiting) == XS_OK && waiting > 0) {
      void* m = nullptr;
      if (XqWait(dsptone_qid, X_WAIT_FOREVER, &m) == XS_OK && m != nullptr) handle(*static_cast<DspToneMsg*>(m));
    }
  }
}

void dsptone_reset_ram() {
  dsptone_msg.reset();
  dsptone_tid = nullptr;
  dsptone_qid = nullptr;
  tone_tmrid = nullptr;
  tone_timer_msg = DspToneMsg{};
  timerRunning = false;
  cycleMs = 0;
  keytone_onoff = 1;
  bRingon = 0;
  save_volume_level = 5;
}

// Reached by name from the target shell.
SHELL_FUNC(show_tonetable);
SHELL_FUNC(kp_tone_on);
SHELL_FUNC(kp_tone_off);
SHELL_FUNC(kp_ring_on);
SHELL_FUNC(kp_ring_off);
SHELL_FUNC(kp_offhook_ring_on);
SHELL_FUNC(kp_beep_on);
SHELL_FUNC(kp_gen_tone_on);
SHELL_FUNC(kp_gen_ring_on);
SHELL_FUNC(kp_gen_beep_on);
SHELL_FUNC(kp_gen_keytone_on);
SHELL_FUNC(set_keytone_onoff);
SHELL_FUNC(get_keytone_onoff);
