// The keypad, hookswitch and watchdog drivers on the simulated chip, timed by the manual clock at
// 500 Hz: one keypad interrupt every 5 ticks, one hookswitch sample every 15.
#include <gtest/gtest.h>

#include "board_fakes.h"

#include <string>
#include <vector>

#include "appmain.h"
#include "keypad.h"
#include "kp_api.h"
#include "simKernel.h"
#include "socBus.h"
#include "socExtWatchdog.h"
#include "socReset.h"
#include "ti_kpad_hal.h"
#include "tnetv1050.h"
#include "tnetv1050_intc.h"
#include "tnetv1050_timer.h"

using boardfake::posts;
using boardfake::Post;

namespace {

using namespace sim::soc;

constexpr int kTicksPerPoll = 5;       // 10 ms at 500 Hz
// One poll in nanoseconds, to match Post::atNs. It has to stay equal to kTicksPerPoll ticks: 5
// ticks of 2 ms are 10 ms.
constexpr int64_t kPollNs = 10000000;

// Gives each test a fresh kernel, chip and driver state, with the fakes at the same defaults:
// protocol KP, no upgrade running, posts accepted. A test that needs something else overrides the
// default in its own body.
class Drivers : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::kernelStart({.manualClock = true, .clockRate = 500});
    chipReset();
    intcReset();
    ASSERT_TRUE(chipMap());
    ASSERT_TRUE(timersMap());
    ASSERT_TRUE(keypadMap());
    // Driver state lives in statics that outlast a test, so it is put back here.
    // watchdog_reset_ram, for one, returns both line levels to 0, and the expected GPIO 51
    // sequences below start from that.
    kpad_reset_ram();
    hookswitch_reset_ram();
    watchdog_reset_ram();
    set_key_mapping(1);
    posts.clear();
    boardfake::protocol = KP_PROTOCOL_KP;
    boardfake::upgrade = 0;
    boardfake::accept = 1;
    resets.clear();
    // A simulated reset is recorded and the test goes on, so a test can count how often the board
    // would have restarted. The reset code is dropped and the reason text kept.
    setResetHandler([this](int code, const std::string& reason) { resets.push_back(reason); });
  }
  void TearDown() override {
    // The handler holds a pointer to this fixture, so it has to be gone before the fixture is
    // destroyed.
    setResetHandler(nullptr);
    kpad_reset_ram();
    extWatchdogStop();
    hwClockStop();
    // The blocks are unmapped in the reverse of the SetUp order, with the chip last and the kernel
    // still running.
    keypadUnmap();
    timersUnmap();
    chipUnmap();
    sim::kernelStop();
  }

  // The application's hardware start, at t = 0: the first poll falls at 10 ms.
  void startDriver(bool offHook = false) {
    // The hook position is set before the drivers start, so that the first sample already sees it.
    hookSet(offHook);
    sim::runInTask([] { kpad_drv_init(KPAD_BLOCK_BASE, 0); });
    t0 = hwNowNs();
  }
  static void polls(int n) { sim::tickAdvance(n * kTicksPerPoll); }
  // The poll number (from the start) at which a post was made.
  int pollOf(const Post& p) const { return static_cast<int>((p.atNs - t0) / kPollNs); }

  int64_t t0 = 0;
  std::vector<std::string> resets;
};

// ---- Keys through the 10 ms interrupt ----

struct KeyCase {
  // One key press: the matrix position, the protocol in force, the number of polls it is held, and
  // the code expected in both posts.
  const char* name;
  int row, column;
  int protocol;
  int heldPolls;
  int code;  // -1: nothing is reported
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyPress : public Drivers, public ::testing::WithParamInterface<KeyCase> {};

// The key goes down before poll 1, so a press is reported at poll 4. Held for 4 polls, it is
// missed at polls 5, 6 and 7, and the release is reported at 7 = heldPolls + 3. The release
// carries parameter 200 however long the key was held.
TEST_P(KeyPress, DownOnTheFourthPollUpThreePollsAfterRelease) {
  const KeyCase& c = GetParam();
  boardfake::protocol = c.protocol;
  startDriver();
  keypadSetKey(c.row, c.column, true);
  polls(c.heldPolls);
  keypadSetKey(c.row, c.column, false);
  // Three polls are enough for the release. The other seven give an extra post time to appear,
  // which the size check below would catch.
  polls(10);
  if (c.code < 0) {
    EXPECT_TRUE(posts.empty());
    return;
  }
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].event, static_cast<int>(UIU_EVENT_KEY_DOWN));
  EXPECT_EQ(posts[0].key, c.code);
  EXPECT_EQ(posts[0].parameter, 0);
  EXPECT_EQ(pollOf(posts[0]), 4);
  EXPECT_EQ(posts[1].event, static_cast<int>(UIU_EVENT_KEY_UP));
  EXPECT_EQ(posts[1].key, c.code);
  EXPECT_EQ(posts[1].parameter, 200);
  EXPECT_EQ(pollOf(posts[1]), c.heldPolls + 3);
}

// Under KP the programmable keys are reported 7 above their map codes: position 0,4 holds 64 in
// map 1 and comes out as 71, and 6,4 holds 70 and comes out as 77. HBS leaves 64 as it is. An
// unmapped position is still reported, with code 128. The 200-poll hold runs well past the
// scanner's long-press and repeat events, yet it yields just one press and one release.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPress,
    ::testing::Values(KeyCase{"held_3_polls_is_nothing", 0, 0, KP_PROTOCOL_KP, 3, -1},
                      KeyCase{"held_4_polls", 0, 0, KP_PROTOCOL_KP, 4, 1},
                      KeyCase{"held_2s_one_press", 3, 3, KP_PROTOCOL_KP, 200, 49},
                      KeyCase{"star", 0, 3, KP_PROTOCOL_KP, 6, 14},
                      KeyCase{"hash", 2, 3, KP_PROTOCOL_KP, 6, 15},
                      KeyCase{"column_7", 2, 7, KP_PROTOCOL_KP, 6, 20},
                      KeyCase{"first_programmable_kp", 0, 4, KP_PROTOCOL_KP, 6, 71},
                      KeyCase{"last_programmable_kp", 6, 4, KP_PROTOCOL_KP, 6, 77},
                      KeyCase{"programmable_hbs", 0, 4, KP_PROTOCOL_HBS, 6, 64},
                      KeyCase{"function_key_hbs", 4, 3, KP_PROTOCOL_HBS, 6, 50},
                      KeyCase{"unmapped_position", 5, 0, KP_PROTOCOL_KP, 6, 128}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Both keys are down from the first poll. Code 4 is not posted at all, neither on the press nor on
// the release.
TEST_F(Drivers, TwoKeysTogetherTheHigherColumnWins) {
  boardfake::protocol = KP_PROTOCOL_HBS;
  startDriver();
  keypadSetKey(0, 1, true);  // 4
  keypadSetKey(2, 7, true);  // 20
  polls(6);
  keypadSetKey(0, 1, false);
  keypadSetKey(2, 7, false);
  polls(6);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].key, 20);
  EXPECT_EQ(posts[1].key, 20);
}

// The held key keeps the scanner to itself, even against a higher column. Once it is let go, its
// release takes three polls and the waiting key then needs its own four, which together fit into
// the 10 polls given here.
TEST_F(Drivers, ASecondKeyOnAnotherColumnWaitsForTheFirst) {
  boardfake::protocol = KP_PROTOCOL_HBS;
  startDriver();
  keypadSetKey(0, 1, true);  // 4
  polls(6);
  keypadSetKey(2, 7, true);  // 20, a higher column, pressed while 4 is held
  polls(6);
  ASSERT_EQ(posts.size(), 1u);
  keypadSetKey(0, 1, false);
  polls(10);
  keypadSetKey(2, 7, false);
  polls(6);
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[1].event, static_cast<int>(UIU_EVENT_KEY_UP));
  EXPECT_EQ(posts[1].key, 4);
  EXPECT_EQ(posts[2].event, static_cast<int>(UIU_EVENT_KEY_DOWN));
  EXPECT_EQ(posts[2].key, 20);
  EXPECT_EQ(posts[3].key, 20);
}

// Two rows held on one column hide each other, so the scanner sees the first key as released after
// three polls. When the second key goes, the first is still down and counts as a new press: code 4
// is posted again and 18 does not appear.
TEST_F(Drivers, ASecondKeyOnTheSameColumnEndsTheFirst) {
  boardfake::protocol = KP_PROTOCOL_HBS;
  startDriver();
  keypadSetKey(0, 1, true);  // 4
  polls(6);
  keypadSetKey(3, 1, true);  // 18: column 1 no longer follows row 0
  polls(3);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].event, static_cast<int>(UIU_EVENT_KEY_UP));
  EXPECT_EQ(posts[1].key, 4);
  polls(20);  // neither row answers while both are held
  EXPECT_EQ(posts.size(), 2u);
  keypadSetKey(3, 1, false);
  polls(6);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[2].event, static_cast<int>(UIU_EVENT_KEY_DOWN));
  EXPECT_EQ(posts[2].key, 4);
}

// ---- The scanner's own events, poll by poll ----

struct PollCase {
  // Both strings have one character per poll and must be equally long. In events, '0' is not the
  // same as '.': it is event 0, returned while a key is seen but has nothing new to report.
  const char* name;
  std::string keys;    // per poll: 1 the key is held
  std::string events;  // per poll: '.' nothing, else the event number
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class ScannerPolls : public Drivers, public ::testing::WithParamInterface<PollCase> {};

// The clock stands still in this test, so the scanner's thresholds are counted in calls and not in
// time. The interrupt is disabled after startDriver, since a poll of its own between two of these
// calls would shift the whole sequence.
TEST_P(ScannerPolls, EventsPerPoll) {
  const PollCase& c = GetParam();
  ASSERT_EQ(c.keys.size(), c.events.size());
  startDriver();
  intDisable(TNETV1050_INT_TIMER2);  // the test polls by itself
  std::string got;
  for (char k : c.keys) {
    keypadSetKey(2, 7, k == '1');
    int r = qvr_kpad_poll();
    if (r == KPD_POLL_NOTHING) {
      got += '.';
    } else {
      // The low 16 bits hold the column in the high byte and the row in the low byte, with the
      // event number above them. A press is thus 0x00010702. The position is also checked on the
      // release poll, when the key is already up.
      EXPECT_EQ(r & 0xFFFF, 0x0702);  // column 7, row 2
      got += static_cast<char>('0' + ((r >> 16) & 0xFF));
    }
  }
  EXPECT_EQ(got, c.events);
}

std::string rep(char c, int n) { return std::string(n, c); }

// In the long press, event 1 comes at poll 4, event 3 at 4 + 41 + 1 = 46, and event 4 at 76 and
// 106, every 30 polls. The release follows at the third missed poll, 109. A miss before the press
// is accepted restarts the count: in the bounce case poll 3 is missed and the press comes at poll
// 7, the fourth after it.
INSTANTIATE_TEST_SUITE_P(
    Scanner, ScannerPolls,
    ::testing::Values(
        PollCase{"tap_dropped_while_pending", "111000", "000..."},
        PollCase{"press_and_release", "1111000", "0001..2"},
        PollCase{"pending_bounce_starts_again", "1101111000", "00.0001..2"},
        PollCase{"long_press_then_repeats", rep('1', 106) + "000",
                 "0001" + rep('0', 41) + "3" + rep('0', 29) + "4" + rep('0', 29) + "4..2"},
        // Missed polls add up across a held key: two, then one more ends it.
        PollCase{"release_count_kept", "1111" "00" "11111" "0", "0001" ".." "00000" "2"}),
    [](const ::testing::TestParamInfo<PollCase>& i) { return std::string(i.param.name); });

// Column 7 is bit 8 + 7 = 15 in both fields, but with opposite sense. key_column has the bit set
// for the held column, while input_state reads it low and the seven idle columns high, which gives
// 0x7F00.
TEST_F(Drivers, PollLeavesHeldColumnAndInputInTheLayerHandle) {
  startDriver();
  intDisable(TNETV1050_INT_TIMER2);
  ASSERT_NE(p_hal_ctl, nullptr);
  keypadSetKey(2, 7, true);
  qvr_kpad_poll();
  EXPECT_EQ(p_hal_ctl->key_column, 1u << 15);
  EXPECT_EQ(p_hal_ctl->input_state & 0xFF00, 0x7F00u);
  EXPECT_EQ(busRead32(KPAD_BLOCK_BASE + TI_KPAD_STATUS_REG) >> 16, 0u);  // changes cleared
}

// ---- The hookswitch ----

struct HookCase {
  const char* name;
  bool startsOffHook;
  std::string samples;   // per sample: L lifted (reads 0), H on its rest (reads 1)
  std::string reports;   // per sample: '.' nothing, F off-hook, N on-hook
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class HookSamples : public Drivers, public ::testing::WithParamInterface<HookCase> {};

// A lift needs five equal samples in a row and a hang-up seven; one opposite sample starts the
// count again. In hang_up_bounce six H samples are lost to the L, so N comes at sample 5 + 6 + 1 +
// 7 = 19. A phone that starts off-hook reports it, while one that starts on-hook stays silent.
TEST_P(HookSamples, ReportsOnceSettled) {
  const HookCase& c = GetParam();
  ASSERT_EQ(c.samples.size(), c.reports.size());
  startDriver(c.startsOffHook);
  intDisable(TNETV1050_INT_TIMER2);
  std::string got;
  for (char s : c.samples) {
    hookSet(s == 'L');
    // The size is taken before each scan so that a report is tied to the sample that caused it; a
    // single scan may post one report at most.
    size_t before = posts.size();
    hookswitch_scan();
    if (posts.size() == before) {
      got += '.';
      continue;
    }
    ASSERT_EQ(posts.size(), before + 1);
    EXPECT_EQ(posts.back().key, 0);
    EXPECT_EQ(posts.back().parameter, 0);
    // An event of another kind becomes '?', so it shows up in the compared string at the sample
    // where it happened.
    got += posts.back().event == static_cast<int>(UIU_EVENT_HOOK_OFF) ? 'F'
           : posts.back().event == static_cast<int>(UIU_EVENT_HOOK_ON) ? 'N'
                                                                        : '?';
  }
  EXPECT_EQ(got, c.reports);
}

INSTANTIATE_TEST_SUITE_P(
    Hook, HookSamples,
    ::testing::Values(HookCase{"lift_settles_at_fifth", false, "LLLLL", "....F"},
                      HookCase{"lift_four_then_back", false, "LLLLHHHHHHHH", "............"},
                      HookCase{"lift_bounce_settle_once", false, "LLLLLHLLLLLLL", "....F........"},
                      HookCase{"bounce_before_settling", false, "LLLHLLLLL", "........F"},
                      HookCase{"hang_up_at_seventh", false, "LLLLLHHHHHHH", "....F......N"},
                      HookCase{"hang_up_bounce", false, "LLLLLHHHHHHLHHHHHHH", "....F.............N"},
                      HookCase{"starts_off_hook", true, "LLLLL", "....F"},
                      HookCase{"starts_on_hook", false, "HHHHHHHHHH", ".........."}),
    [](const ::testing::TestParamInfo<HookCase>& i) { return std::string(i.param.name); });

TEST_F(Drivers, HookSampledEveryThirtyMilliseconds) {
  startDriver();
  hookSet(true);
  polls(14);  // samples at polls 3, 6, 9, 12: four low samples
  EXPECT_TRUE(posts.empty());
  polls(1);   // the fifth, at 150 ms
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].event, static_cast<int>(UIU_EVENT_HOOK_OFF));
  EXPECT_EQ(pollOf(posts[0]), 15);
  EXPECT_EQ(hookswitch_dev_init(), -1);  // once only
}

// ---- No reports while an upgrade runs; refused posts are logged ----

TEST_F(Drivers, NothingIsPostedWhileAnUpgradeRuns) {
  // The key is pressed and released entirely within the upgrade, so the scanner is at rest again
  // when reports resume. The handset stays lifted: its change settled during the upgrade and is
  // not made up for later, so the one post after the upgrade is the key's.
  startDriver();
  boardfake::upgrade = 1;
  keypadSetKey(1, 1, true);
  hookSet(true);
  polls(30);
  keypadSetKey(1, 1, false);
  polls(10);
  EXPECT_TRUE(posts.empty());
  // A suppressed report returns 0, the same as a refused one, so the return value does not tell
  // the caller that the message was lost.
  EXPECT_EQ(key_down_report(5), 0);
  EXPECT_EQ(hook_report(HOOK_STATE_ON), 0);
  EXPECT_TRUE(posts.empty());

  boardfake::upgrade = 0;
  keypadSetKey(1, 1, true);
  polls(6);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].key, 5);
}

// The report functions are called directly, without starting the drivers. The fake records a post
// even when it refuses it, so four entries mean four attempts and the invalid hook state adds
// none.
TEST_F(Drivers, RefusedPostsGoToTheLog) {
  boardfake::accept = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(key_down_report(1), 0);
  EXPECT_EQ(key_up_report(1, 200), 0);
  EXPECT_EQ(hook_report(HOOK_STATE_ON), 0);
  EXPECT_EQ(hook_report(HOOK_STATE_OFF), 0);
  EXPECT_EQ(hook_report(0), 0);  // no such state: not even tried
  EXPECT_EQ(posts.size(), 4u);
  // Text still waiting in the log has to reach stdout before the capture ends.
  sim::runUntilIdle();
  std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"Can't send UIU_EVENT_KEY_DOWN message\n", "Can't send UIU_EVENT_KEY_UP message\n",
                           "Can't send UIU_EVENT_HOOK_ON message\n", "Can't send UIU_EVENT_HOOK_OFF message\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

// There is one pair of callbacks and one holder at a time. A refused close leaves the pair held,
// which is why close(0) still succeeds after close(1) has failed. A pair with just the press
// callback is accepted, one with neither is not.
TEST_F(Drivers, ConsoleCallbackPair) {
  startDriver();
  auto down = [](UINT8, UINT8) { return 0; };
  EXPECT_EQ(kpad_drv_open(down, nullptr), -1);  // start-up holds the pair
  EXPECT_EQ(kpad_drv_close(1), -1);
  EXPECT_EQ(kpad_drv_close(0), 0);
  EXPECT_EQ(kpad_drv_close(0), -1);
  EXPECT_EQ(kpad_drv_open(nullptr, nullptr), -1);
  EXPECT_EQ(kpad_drv_open(down, nullptr), 0);
  keypadSetKey(0, 0, true);
  polls(6);
  EXPECT_TRUE(posts.empty());  // the console's pair took the press
}

// ---- Key maps ----

struct MapCase {
  int selector;
  int rows;  // rows before the end row
};

// Rows are counted up to the end row, with KEYMAP_ROWS as the bound so that a table lacking one
// cannot run the loop past the array. An unknown selector must leave the map copied before it in
// place.
TEST(KeyMaps, EachSelectorCopiesItsMapOthersLeaveItAlone) {
  for (MapCase c : {MapCase{1, 30}, MapCase{2, 46}, MapCase{3, 53}, MapCase{4, 43}}) {
    set_key_mapping(c.selector);
    int n = 0;
    while (n < KEYMAP_ROWS && g_keymap[n].key_code != KEY_CODE_NONE) ++n;
    EXPECT_EQ(n, c.rows) << "selector " << c.selector;
  }
  set_key_mapping(1);
  for (int bad : {0, 5, -1}) {
    set_key_mapping(bad);
    EXPECT_EQ(g_keymap[0].key_code, 1u) << bad;
  }
}

// The table is indexed by row, then column. Gaps are marked -1 because 0 is a real key code, at
// position 1,3. The 30 codes in it match the 30 rows counted for selector 1.
TEST(KeyMaps, EveryKeyOfThisPhoneAndTheGaps) {
  set_key_mapping(1);
  const int codes[7][8] = {
      {1, 4, 7, 14, 64, -1, -1, -1},   {2, 5, 8, 0, 65, -1, -1, -1},    {3, 6, 9, 15, 66, -1, -1, 20},
      {17, 18, 48, 49, 67, -1, -1, 21}, {16, 19, -1, 50, 68, -1, -1, 22}, {-1, -1, -1, -1, 69, -1, -1, -1},
      {-1, -1, -1, -1, 70, -1, -1, 23},
  };
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 8; ++c)
      EXPECT_EQ(GetKeyPadByRowColumn(r, c), codes[r][c] < 0 ? 128u : static_cast<UINT32>(codes[r][c]))
          << r << "," << c;
  EXPECT_EQ(GetKeyPadByRowColumn(7, 0), 128u);
  // Cut to 8 bits, column 0x100 would become 0 and wrongly find key 1.
  EXPECT_EQ(GetKeyPadByRowColumn(0, 0x100), 128u);  // compared as 16-bit values, not truncated
}

// Each row holds code 5 at position 9,9, so a search for 1,1 finds neither a match nor an end row
// and has to stop at the end of the table. Map 1 is put back afterwards because g_keymap is shared
// by the whole program.
TEST(KeyMaps, AMapWithoutEndRowStopsAfter128Rows) {
  for (KEYMAP_ENTRY& e : g_keymap) e = {5, 9, 9};
  EXPECT_EQ(GetKeyPadByRowColumn(9, 9), 5u);
  EXPECT_EQ(GetKeyPadByRowColumn(1, 1), 128u);
  set_key_mapping(1);
}

// ---- The external watchdog's refresh ----

struct FeedCase {
  const char* name;
  bool stopTimer;    // after 1 s, as Reset_by_EXWatchdog does
  int toggleEveryMs; // watchdog_toggle from the test meanwhile (0: never)
  bool resets;
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class WatchdogFeed : public Drivers, public ::testing::WithParamInterface<FeedCase> {};

// The time-out is 1600 ms. Toggling every 1000 ms keeps the board alive and every 2000 ms does
// not. Exactly one reset is expected, although the 10 s that follow would hold several time-outs.
TEST_P(WatchdogFeed, TheBoardLivesWhileTheLineMoves) {
  const FeedCase& c = GetParam();
  extWatchdogStart({.gpio = WATCHDOG_GPIO, .timeoutMs = 1600});
  testing::internal::CaptureStdout();
  sim::runInTask([] { enable_refresh_watchdog(); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "watchdog_timer create success[ret=0]\n");
  sim::tickAdvance(500);
  if (c.stopTimer) {
    // These are the first two steps of Reset_by_EXWatchdog, which cannot be called here because it
    // ends in an endless loop.
    tnetv1050_timer_ctrl(TNETV1050_TIMER1_BASE, 0);
    intDisable(TNETV1050_INT_TIMER1);
  }
  for (int ms = 0; ms < 10000; ms += 100) {
    // A period of 0 is tested first, since it would otherwise be a division by zero. The tenth
    // refresh left the line at 1 and the toggle's own level starts at 0, so the first toggle does
    // move the line.
    if (c.toggleEveryMs && ms % c.toggleEveryMs == 0) watchdog_toggle();
    sim::tickAdvance(50);
  }
  EXPECT_EQ(resets.size(), c.resets ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Watchdog, WatchdogFeed,
                         ::testing::Values(FeedCase{"refreshed_every_100ms", false, 0, false},
                                           FeedCase{"refresh_stopped", true, 0, true},
                                           FeedCase{"fed_by_toggle", true, 1000, false},
                                           FeedCase{"toggle_too_slow", true, 2000, true}),
                         [](const ::testing::TestParamInfo<FeedCase>& i) { return std::string(i.param.name); });

// Ten interrupts fall within the second, but the one at 100 ms drives the 0 that is already there
// and leaves no change. The nine others come at 200 to 1000 ms, hence i + 2.
TEST_F(Drivers, RefreshChangesTheLineEvery100Ms) {
  sim::runInTask([] { enable_refresh_watchdog(); });
  gpioClearChanges();
  sim::tickAdvance(500);  // 1 s: the first interrupt drives the start level 0 again
  std::vector<int64_t> at;
  for (const GpioChange& ch : gpioChanges())
    if (ch.gpio == WATCHDOG_GPIO) at.push_back(ch.atNs);
  ASSERT_EQ(at.size(), 9u);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], int64_t(i + 2) * 100000000) << i;
}

// The first call drives 0 and stores 1 for the next, so on a line that is already low it takes a
// second call to make an edge.
TEST_F(Drivers, ToggleDrivesTheLevelBeforeItsFlip) {
  for (int expected : {0, 1, 0, 1}) {
    watchdog_toggle();
    EXPECT_EQ(gpioOutput(WATCHDOG_GPIO), expected);
  }
}

// The callback restarts the timer with the same 100 ticks, driving 1 at tick 100 and 0 at tick
// 200. Had the stop failed, the line would be back at 1 at tick 300.
TEST_F(Drivers, TestTimerAlternatesTheLine) {
  sim::runInTask([] { test_timer(100); });
  sim::tickAdvance(99);
  EXPECT_EQ(gpioOutput(WATCHDOG_GPIO), 0);
  sim::tickAdvance(1);
  EXPECT_EQ(gpioOutput(WATCHDOG_GPIO), 1);
  sim::tickAdvance(100);
  EXPECT_EQ(gpioOutput(WATCHDOG_GPIO), 0);
  sim::runInTask([] { test_timer_stop(); });
  sim::tickAdvance(100);
  EXPECT_EQ(gpioOutput(WATCHDOG_GPIO), 0);
}

}  // namespace
