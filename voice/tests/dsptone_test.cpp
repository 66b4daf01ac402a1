// The tone task against the stand-in DSP on the manual clock: each request gives its exact tone
// programs, and the timer sends them again after each cycle, to the tick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "dsp_api.h"
#include "dsp_link.h"
#include "dsp_msg.h"
#include "dsptone_api.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "simDsp.h"
#include "simKernel.h"
#include "taskLib.h"
#include "tickLib.h"

namespace {

// One tick of the manual clock is 2 ms, so the 400 ms cycle of tone row 3 is 200 ticks.
constexpr int kTicksPerS = 500;
// Integer division drops a part tick: 5 ms would give 2 ticks, not 2.5. The times used here are
// even numbers of milliseconds, so they convert without loss.
constexpr int ticks(int ms) { return ms * kTicksPerS / 1000; }

// A stop carries the single word 0x1001 whichever channel it is for. Most requests send it ahead
// of their first program, so it leads most of the expected lists.
std::string off(int channel) { return show(channel, "tone_off", {0x1001}); }
// The words start with four frequencies and the four amplitudes that go with them, unused places
// being 0: ring frequency 12 fills three of each. After one more word come the timed steps and the
// repeat word.
std::string program(int channel, const Words& w) { return show(channel, "tone_on2", w); }

// The tone messages the stand-in took since the last look.
std::vector<std::string> toneMessages() {
  std::vector<std::string> out;
  for (const sim::dsp::DspHostMessage& m : sim::dsp::dspTakeMessages()) {
    if (m.name != "tone_on2" && m.name != "tone_off") continue;
    out.push_back(show(m.channel, m.name, m.payload) + (m.error ? " error " + std::to_string(m.error) : ""));
  }
  return out;
}

// Row 3's program at the level of the boot's volumes: the speaker path at step 7.
constexpr uint16_t kL = 2920;

class ToneTask : public DspLink {
 protected:
  void SetUp() override {
    DspLink::SetUp();
    boot();
    dsptone_reset_ram();
    // The volume defaults (only the first path after the process's start applies them).
    set_volume_all(4, 4, 7, 4, 4, 4, 4, 4);
    kp_mcb.protocol = 0;
    // Registered at level OFF, so the task's own traces stay out of the printed text until a test
    // raises the level itself.
    sim::runInTask([] { main_mcb.dsptone_spy_key = jz_spy_table_add_entry("DSPTONE", SPY_LEVEL_OFF, 0); });
    int ok = 0;
    // Creation runs inside a simulated task, and the run until idle after it lets the new task
    // reach its wait before any request is made.
    sim::runInTask([&] { ok = dsptone_task_create(); });
    sim::runUntilIdle();
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(useSpeaker, 1u) << "the boot's path is the speaker's";
    // Taken before any test body runs, so these copies hold the tables as this test found them.
    std::memcpy(tones_, def_tone_table, sizeof tones_);
    std::memcpy(freqs_, def_ring_freq_table, sizeof freqs_);
    std::memcpy(cadences_, def_ring_cadence_table, sizeof cadences_);
    // Drops what the boot and the volume defaults sent.
    sim::dsp::dspTakeMessages();
  }
  void TearDown() override {
    // The tables are globals that outlive the fixture. Without this, a server tone table set in
    // one test would change the programs expected in the next.
    std::memcpy(def_tone_table, tones_, sizeof tones_);
    std::memcpy(def_ring_freq_table, freqs_, sizeof freqs_);
    std::memcpy(def_ring_cadence_table, cadences_, sizeof cadences_);
    DspLink::TearDown();
  }
  // Runs a request and answers what it printed.
  static std::string request(const std::function<void()>& fn) { return run(fn); }
  // With n = 0 no tick passes, but tasks that are ready still run until they wait.
  static void advance(int n) {
    if (n > 0) sim::tickAdvance(static_cast<unsigned>(n));
    sim::runUntilIdle();
  }

  // The copies are made and put back by `sizeof` of these arrays, so their dimensions must stay
  // equal to those of the global tables.
  UINT16 tones_[TONE_ROWS][8];
  UINT16 freqs_[TONE_RING_FREQ_ROWS][7];
  UINT16 cadences_[TONE_CADENCE_ROWS][9];
};

// One request and what must follow it. An empty `again` stands for a repeat of `sent`, so it
// cannot express a cycle end that sends nothing; `periodMs` 0 does that.
struct ProgramCase {
  const char* what;
  std::function<void()> prepare;  // table rows or volumes of the case, or null
  std::function<void()> request;
  std::vector<std::string> sent;  // at once
  int periodMs;                   // when the cycle ends; 0: never
  std::vector<std::string> again = {};  // then; empty: the cycle's tone_off and `sent` again
};

// A request gives these messages at once and again after each cycle (what ends with the
// cycle's tone_off, then the same programs).
TEST_F(ToneTask, RequestsGiveTheirProgramsAndPeriods) {
  // The low byte of a step counts 5 ms units up to a second: 0x14 is 20 units or 100 ms, 0xC8 is
  // 200 units or 1000 ms. Row 3 has four such 100 ms parts, hence the 400 ms cycle. The repeat
  // word holds one less than the number of plays: 0x3002 is three beeps and 0x300A eleven warbles,
  // while 0x3000 repeats until stopped.
  const ProgramCase cases[] = {
      {"tone row 3: 100 ms parts, both frequencies", nullptr, [] { kp_tone_on(0, 3, 0); },
       {off(0), program(0, {350, 440, 0, 0, kL, kL, 0, 0, 0x1001, 0x1314, 0x1014, 0x1314, 0x1014, 0x3000, 0x5000, 0})},
       400},
      {"tone row 0: a second and 250 ms", nullptr, [] { kp_tone_on(0, 0, 0); },
       {off(0), program(0, {350, 440, 0, 0, kL, kL, 0, 0, 0x1001, 0x13C8, 0x1032, 0x13C8, 0x1032, 0x3000, 0x5000, 0})},
       2500},
      {"tone row 9: one frequency, 3500 ms off", nullptr, [] { kp_tone_on(0, 9, 0); },
       {off(0), program(0, {440, 0, 0, 0, kL, kL, 0, 0, 0x1001, 0x1164, 0x10CA, 0x1064, 0x1164, 0x10CA, 0x1064, 0x3000,
                            0x5000, 0})},
       8000},
      {"handset path: the handset's tone level", [] { useSpeaker = 0; }, [] { kp_tone_on(0, 3, 0); },
       {off(0), program(0, {350, 440, 0, 0, 6538, 6538, 0, 0, 0x1001, 0x1314, 0x1014, 0x1314, 0x1014, 0x3000, 0x5000, 0})},
       400},
      // The ring's raised speaker steps lie above the tone level table: its loudest entry.
      {"a tone while a ring holds the speaker at 17", [] { main_mcb.dsp_channel[0].spk_rx_vol = 17; },
       [] { kp_tone_on(0, 3, 0); },
       {off(0), program(0, {350, 440, 0, 0, 7770, 7770, 0, 0, 0x1001, 0x1314, 0x1014, 0x1314, 0x1014, 0x3000, 0x5000, 0})},
       400},
      {"beep 3: row 16 three times on channel 1", nullptr, [] { kp_beep_on(0, 3); },
       {off(1), program(1, {1000, 0, 0, 0, 6000, 6000, 0, 0, 0x1001, 0x1114, 0x1014, 0x3002, 0x5000, 0})}, 0},
      {"beep 1: one beep, no repeat word", nullptr, [] { kp_beep_on(0, 1); },
       {off(1), program(1, {1000, 0, 0, 0, 6000, 6000, 0, 0, 0x1001, 0x1114, 0x1014, 0x5000, 0})}, 0},
      {"key down: the click at key volume 4 on channel 1", nullptr, [] { kp_tone_dtmf(0, 1); },
       {program(1, {1000, 0, 0, 0, 1642, 1642, 0, 0, 0x1001, 0x11C8, 0x3000, 0x5000, 0})}, 0},
      {"key up stops the click", nullptr, [] { kp_tone_dtmf(0, 0); }, {off(1)}, 0},
      {"ring 0 at ring frequency 0: eleven warbles of 84 ms in the second", [] { main_mcb.dsp_channel[0].ring_freq = 0; },
       [] { kp_ring_on(0, 0, 0); },
       {off(0), program(0, {300, 400, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x1109, 0x1209, 0x300A, 0x10C9, 0})}, 3000},
      // 200 ms of a 124 ms warble: one warble, where the repeat word 0x2FFF + 1 would sound for ever.
      {"ring 2 at the default ring frequency: three programs, one warble each", nullptr, [] { kp_ring_on(0, 2, 0); },
       {off(0), program(0, {300, 600, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x110D, 0x120D, 0x1028, 0}),
        program(0, {300, 600, 0, 0, 16422, 16422, 0, 0, 0x0001, 0x110D, 0x120D, 0x1028, 0}),
        program(0, {300, 600, 0, 0, 16422, 16422, 0, 0, 0x0001, 0x110D, 0x120D, 0x10CB, 0})},
       5000},
      // A warble longer than the on-time: 300 / 500 is 0 repeats, which the repeat word would make for ever.
      {"ring 13 at ring frequency 10: one warble per pair", [] { main_mcb.dsp_channel[0].ring_freq = 10; },
       [] { kp_ring_on(0, 13, 0); },
       {off(0), program(0, {400, 0, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x1164, 0x1200, 0x1050, 0}),
        program(0, {400, 0, 0, 0, 16422, 16422, 0, 0, 0x0001, 0x1164, 0x1200, 0x10C9, 0})},
       3000},
      {"ring 2 at ring frequency 2: an on-time of exactly one warble", [] { main_mcb.dsp_channel[0].ring_freq = 2; },
       [] { kp_ring_on(0, 2, 0); },
       {off(0), program(0, {800, 1000, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x1114, 0x1214, 0x1028, 0}),
        program(0, {800, 1000, 0, 0, 16422, 16422, 0, 0, 0x0001, 0x1114, 0x1214, 0x1028, 0}),
        program(0, {800, 1000, 0, 0, 16422, 16422, 0, 0, 0x0001, 0x1114, 0x1214, 0x10CB, 0})},
       5000},
      {"a ring program with a count warbles until stopped", nullptr, [] { kp_gen_ring_on(0, 4, 16, 1, 0); },
       {program(0, {300, 600, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x110D, 0x120D, 0x3000, 0})}, 0},
      {"ring frequency 12: three frequencies", [] { main_mcb.dsp_channel[0].ring_freq = 12; }, [] { kp_ring_on(0, 16, 0); },
       {off(0), program(0, {350, 500, 650, 0, 16422, 16422, 16422, 0, 0x1001, 0x1109, 0x1209, 0x1409, 0x3006, 0})}, 1000},
      {"off-hook ring at off-hook volume 2", [] { main_mcb.dsp_channel[0].off_ring_vol = 2; },
       [] { kp_offhook_ring_on(0, 1, 2); },
       {off(0), program(0, {300, 600, 0, 0, 10362, 10362, 0, 0, 0x1001, 0x110D, 0x120D, 0x3007, 0x10CA, 0})}, 4000,
       {off(0)}},  // count 2: one cycle
      {"a server tone row: 500 ms on, 2500 ms off in two words",
       [] {
         // Sixteen rows of ten bytes. Times are in units of 50 ms and frequencies in units of 10
         // Hz, so 10 gives 500 ms and 44 gives 440 Hz. The cycle is 500 + 2500 = 3000 ms.
         UINT8 records[160] = {};
         for (int i = 0; i < 16; i++) {
           records[i * 10 + 0] = 10;  // 500 ms
           records[i * 10 + 1] = 50;  // 2500 ms
           records[i * 10 + 6] = 44;  // 440 Hz
         }
         set_tonetable(records);
       },
       [] { kp_tone_on(0, 5, 0); },
       {off(0), program(0, {440, 0, 0, 0, kL, kL, 0, 0, 0x1001, 0x1164, 0x10C9, 0x1064, 0x3000, 0x5000, 0})}, 3000},
      {"a continuous server tone row: a second, sent every second",
       [] {
         // Byte 4 marks the row as continuous, so its on and off times may stay 0 and it still
         // gets a cycle of a second. The next case leaves this byte 0 and gets no cycle at all.
         UINT8 records[160] = {};
         records[4] = 1;
         records[6] = 35;
         records[7] = 44;
         set_tonetable(records);
       },
       [] { kp_tone_on(0, 0, 0); },
       {off(0), program(0, {350, 440, 0, 0, kL, kL, 0, 0, 0x1001, 0x13C8, 0x3000, 0x5000, 0})}, 1000},
      // Cycles of 0 ms: one program that sounds until it is stopped, and no timer.
      {"a server tone row of no times", [] {
         UINT8 records[160] = {};
         records[6] = 40;
         set_tonetable(records);
       },
       [] { kp_tone_on(0, 0, 0); }, {off(0), program(0, {400, 0, 0, 0, kL, kL, 0, 0, 0x1001, 0x1100, 0x3000, 0x5000, 0})}, 0},
      {"a ring cadence without pairs warbles steadily", [] { def_ring_cadence_table[16][0] = 0; },
       [] { kp_ring_on(0, 16, 0); },
       {off(0), program(0, {300, 600, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x110D, 0x120D, 0x3000, 0})}, 0},
      // No warble period to divide by: the first frequency sounds for the on-time.
      {"a ring frequency row of no times", [] {
         // Row 4 is the one in use because the loop below sets `ring_freq` to 4 before it calls
         // `prepare`.
         def_ring_freq_table[4][4] = def_ring_freq_table[4][5] = 0;
       },
       [] { kp_ring_on(0, 0, 0); },
       {off(0), program(0, {300, 600, 0, 0, 16422, 16422, 0, 0, 0x1001, 0x11C8, 0x10C9, 0})}, 3000},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both are stopped first, since a ring or tone left from the previous case would go on sending
    // at its cycle ends.
    sim::runInTask([] {
      kp_ring_off(0);
      kp_tone_off(0);
    });
    advance(1);
    std::memcpy(def_tone_table, tones_, sizeof tones_);
    std::memcpy(def_ring_freq_table, freqs_, sizeof freqs_);
    std::memcpy(def_ring_cadence_table, cadences_, sizeof cadences_);
    // Set after the ring is stopped, because ring off writes the saved speaker volume back and
    // would undo an earlier assignment.
    main_mcb.dsp_channel[0].ring_freq = 4;
    main_mcb.dsp_channel[0].off_ring_vol = 4;
    main_mcb.dsp_channel[0].spk_rx_vol = 7;
    useSpeaker = 1;
    toneMessages();
    // Runs after the defaults are back, so that what the case changes is still in place when the
    // request is made.
    if (c.prepare) c.prepare();
    request(c.request);
    EXPECT_EQ(lines(toneMessages()), lines(c.sent));
    // A case without a cycle is watched for 10 s, 5000 ticks, longer than the longest period in
    // the list, 8000 ms.
    const int wait = c.periodMs != 0 ? ticks(c.periodMs) : 10 * kTicksPerS;
    // Stops one tick short of the cycle's end. For 400 ms: 200 - 1 - 12 = 187 ticks, which with
    // the 12 already gone makes 199; the single tick further down then reaches 200.
    advance(wait - 1 - 12);  // the request's run stepped 12 ticks
    EXPECT_EQ(lines(toneMessages()), "") << "nothing before the cycle's end";
    if (c.periodMs == 0) continue;
    advance(1);
    std::vector<std::string> again = c.again.empty() ? c.sent : c.again;
    EXPECT_EQ(lines(toneMessages()), lines(again)) << "at the cycle's end";
  }
}

// The cycles a count plays: the tone's starts, in ticks from the request.
TEST_F(ToneTask, CountsPlayTheirCycles) {
  struct Case {
    int count;
    std::vector<int> startsMs;
  };
  // Row 3 repeats every 400 ms and the watch lasts 2200 ms, so an endless tone shows six starts,
  // the last at 2000 ms.
  const Case cases[] = {
      {3, {0, 400}},           // n - 1 cycles
      {2, {0}},                //
      {1, {0, 400, 800, 1200, 1600, 2000}},  // becomes 0 at the first end: until tone off
      {0, {0, 400, 800, 1200, 1600, 2000}},
      {255, {0, 400, 800, 1200, 1600, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    sim::runInTask([] { kp_tone_off(0); });
    advance(1);
    toneMessages();
    // Uses `runInTask` and not `request`, whose run steps 12 ticks and would shift the starts
    // found below.
    sim::runInTask([&] { kp_tone_on(0, 3, c.count); });
    std::vector<int> starts;
    // Looks once before any tick passes, which catches the start at 0, and then after every tick.
    // A start seen at t = 200 is noted as 200 * 1000 / 500 = 400 ms.
    for (int t = 0; t <= ticks(2200); t++) {
      if (t > 0) advance(1);
      for (const std::string& m : toneMessages())
        if (m.find("tone_on2") != std::string::npos) starts.push_back(t * 1000 / kTicksPerS);
    }
    EXPECT_EQ(starts, c.startsMs);
  }
}

// A ring raises the speaker, sets it for its level and gives back at ring off the volume it
// found at its start.
TEST_F(ToneTask, RingVolumesAndTheirRestore) {
  struct Case {
    int ringVol;
    UINT8 actual;  // the server's ring level of that step
    int amplitude;
    int speakerDuring;
  };
  // Amplitude and speaker step are checked separately because either can stay put while the other
  // moves: volumes 0 and 1 share 6538 but use speaker steps 5 and 6, and levels 10 and 12 both
  // reach 32767 with steps 16 and 17.
  const Case cases[] = {
      {0, 0, 6538, 5},     {1, 1, 6538, 6},     {4, 5, 16422, 15},
      {6, 7, 26028, 15},   {7, 10, 32767, 16},  {7, 12, 32767, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ring volume " + std::to_string(c.ringVol) + ", level " + std::to_string(c.actual));
    // This table is not among those the fixture puts back, so the loop saves and restores the
    // entry itself.
    const UINT8 saved = actual_ring_vol[c.ringVol];
    actual_ring_vol[c.ringVol] = c.actual;
    main_mcb.dsp_channel[0].ring_vol = static_cast<UINT16>(c.ringVol);
    // 9 differs from every speaker step in the list, so both the change at ring on and the return
    // at ring off are visible.
    main_mcb.dsp_channel[0].spk_rx_vol = 9;
    toneMessages();
    std::string out = request([] { kp_ring_on(0, 0, 0); });
    EXPECT_NE(out.find("kp_gen_ring_on... ring_volume = " + std::to_string(c.ringVol) +
                       ", actual_vol = " + std::to_string(c.actual) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("KPEVENT_RING_ON_TYPE, dsp_volume_control...\n"), std::string::npos) << out;
    const std::vector<std::string> m = toneMessages();
    // One stop and one program. Fatal on a mismatch, since m[1] is read next.
    ASSERT_EQ(m.size(), 2u);
    char amp[16];
    // The amplitudes are looked for as hex text, one for each of the two frequencies: 16422
    // becomes " 4026 4026".
    std::snprintf(amp, sizeof amp, " %04x %04x", c.amplitude, c.amplitude);
    EXPECT_NE(m[1].find(amp), std::string::npos) << m[1];
    EXPECT_EQ(main_mcb.dsp_channel[0].spk_rx_vol, c.speakerDuring);
    out = request([] { kp_ring_off(0); });
    EXPECT_NE(out.find("useSpeaker = 1, save_volume_level = 9\n"), std::string::npos) << out;
    EXPECT_EQ(main_mcb.dsp_channel[0].spk_rx_vol, 9) << "the volume before the ring";
    EXPECT_EQ(lines(toneMessages()), off(0) + "\n");
    actual_ring_vol[c.ringVol] = saved;
  }
  // On the handset path the ring's end only stores the volume.
  main_mcb.dsp_channel[0].spk_rx_vol = 3;
  request([] { kp_ring_on(0, 0, 0); });
  // The path changes while the ring sounds, so the ring starts on the speaker and ends on the
  // handset.
  useSpeaker = 0;
  request([] { kp_ring_off(0); });
  EXPECT_EQ(main_mcb.dsp_channel[0].spk_rx_vol, 3);
}

TEST_F(ToneTask, ASecondRingWhileOffHookOnlySaysSo) {
  // The first ring starts on hook, so one is already sounding when the hook state changes.
  request([] { kp_ring_on(0, 0, 0); });
  main_mcb.hook_status = 1;
  toneMessages();
  const std::string out = request([] { kp_ring_on(0, 0, 0); });
  EXPECT_NE(out.find("Hook Off state: Ring is currently being generated!!!\n"), std::string::npos) << out;
  // A stop would be accepted here; what must not appear is a new program.
  for (const std::string& m : toneMessages()) EXPECT_EQ(m.find("tone_on2"), std::string::npos) << m;
  main_mcb.hook_status = 0;
}

// Key clicks switched off are silent only under the KP server variant.
TEST_F(ToneTask, KeyClicksFollowTheSwitchUnderKpOnly) {
  struct Case {
    int protocol;
    int onoff;
    int keyVol;
    bool sounds;
  };
  // Protocol 0 is the variant that obeys the switch. The last row has the switch on but key volume
  // 8, one above the loudest step, 7, and stays silent.
  const Case cases[] = {
      {0, 1, 4, true}, {0, 0, 4, false}, {1, 0, 4, true}, {1, 1, 7, true}, {0, 1, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.protocol) + " " + std::to_string(c.onoff) + " " + std::to_string(c.keyVol));
    kp_mcb.protocol = static_cast<UINT8>(c.protocol);
    set_keytone_onoff(c.onoff);
    main_mcb.dsp_channel[0].key_vol = static_cast<UINT16>(c.keyVol);
    toneMessages();
    request([] { kp_tone_dtmf(0, 1); });
    // Key down sends its program without a stop before it, so a click is exactly one message.
    EXPECT_EQ(toneMessages().size(), c.sounds ? 1u : 0u);
  }
  kp_mcb.protocol = 0;
  set_keytone_onoff(1);
}

TEST_F(ToneTask, RequestsOnAClosedChannelAndAFullQueueAreRefused) {
  // The refusals are reported through the trace, which the fixture leaves off.
  sim::runInTask([] { XspySetLevel(main_mcb.dsptone_spy_key, SPY_LEVEL_INFO); });
  main_mcb.dsp_channel[0].state = DSP_STATE_CLOSE;
  std::string out = request([] { kp_tone_on(0, 3, 0); });
  EXPECT_NE(out.find("DSP: Invalid Tone Command(now Close Status)"), std::string::npos) << out;
  EXPECT_EQ(lines(toneMessages()), "");
  main_mcb.dsp_channel[0].state = DSP_STATE_IDLE;
  // 31 requests before the tone task runs: the last finds 30 waiting.
  out = request([] {
    // With the lock held the tone task cannot take anything from its queue, so the requests pile
    // up: 30 fit and the 31st is refused.
    taskLock();
    for (int i = 0; i < 31; i++) kp_beep_on(0, 1);
    taskUnlock();
  });
  EXPECT_NE(out.find("[dsptone_event_report]Queue error(rc=0, count=30)\n"), std::string::npos) << out;
  // 30 accepted beeps at two messages each make 60; the refused one adds nothing.
  EXPECT_EQ(toneMessages().size(), 60u) << "30 beeps, each with the stop before it";
  // Rows outside the tables are not looked up.
  out = request([] {
    kp_tone_on(0, 18, 0);
    kp_offhook_ring_on(0, 200, 2);
  });
  EXPECT_NE(out.find("DSPTONE: tone row 18 is not in the table"), std::string::npos) << out;
  EXPECT_NE(out.find("DSPTONE: ring pattern 200 is not in the table"), std::string::npos) << out;
  EXPECT_EQ(lines(toneMessages()), "");
  sim::runInTask([] { XspySetLevel(main_mcb.dsptone_spy_key, SPY_LEVEL_OFF); });
}

TEST_F(ToneTask, TheServersToneTableAndItsListing) {
  UINT8 records[160] = {};
  for (int i = 0; i < 16; i++) {
    UINT8* r = records + i * 10;
    r[0] = static_cast<UINT8>(i + 1);
    r[1] = 2;
    r[2] = 3;
    r[3] = 4;
    // Row 15 also gets on and off times, to show that the continuous mark overrides them: its
    // first time of 16 would be 800 ms, but the listing gives 1000 and zeros.
    r[4] = i == 15 ? 1 : 0;
    r[6] = 48;
    r[7] = i % 2 ? 62 : 0;
  }
  set_tonetable(records);
  // The table keeps the server's raw units; the listing does the scaling, so 1 is shown as 0050.
  EXPECT_EQ(def_tone_table[0][0], 1);
  EXPECT_EQ(def_tone_table[1][0], 2);
  EXPECT_EQ(def_tone_table[0][3], 5827) << "the level stays";
  const std::string out = run([] { show_tonetable(); });
  // `rfind` with position 0 can match only at the start, so this checks that the output begins
  // with exactly this text.
  EXPECT_EQ(out.rfind("INDEX   f1   f2  on1 off1  on2 off2\n====================================\n"
                      "  00: 0480 0000 0050 0100 0150 0200\n  01: 0480 0620 0100 0100 0150 0200\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("  15: 0480 0620 1000 0000 0000 0000\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("  16:"), std::string::npos) << "the beep and the click are not the server's";
}

TEST(ToneLevels, TenthsOfADbToAmplitudes) {
  struct Case {
    int tenths;
    INT16 amplitude;
  };
  // 0 gives 23197 and 30, or +3 dB, reaches the ceiling of 32767, where larger values stay; -800
  // and below stay at 2. Steps are half a dB and values between them go to the lower one: -4 gives
  // the amplitude of -0.5 dB, 21900, and -6 that of -1 dB, 20675.
  const Case cases[] = {{0, 23197}, {30, 32767}, {500, 32767}, {-800, 2}, {-2000, 2}, {-60, 11626}, {-340, 463},
                        {-4, 21900}, {-6, 20675}};
  for (const Case& c : cases) EXPECT_EQ(dimp_tdb_to_pf16(c.tenths), c.amplitude) << c.tenths;
  // Entries are half a dB apart, so 28 below the +3 dB entry at 166 is -11 dB, an amplitude of
  // 6538.
  EXPECT_EQ(ring_level[0], dim_tdb_pf16_table[166 - 28]) << "the ring levels are entries of the table";
  EXPECT_EQ(keytone_level[7], dim_tdb_pf16_table[166 - 40]);
}

}  // namespace
