// The main task and its routing, on the manual clock: events go in through the senders, and the
// calls the other subsystems receive come out in order, each with its time.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "appmain.h"
#include "dsp_api.h"
#include "dsptone_api.h"
#include "lcd_api.h"
#include "fakes.h"
#include "kqs.h"
#include "pppoe_api.h"
#include "simKernel.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tickLib.h"
#include "wdLib.h"

namespace {

using Calls = std::vector<std::string>;

// A phone with a fresh kernel, layer environment and main task, on the manual clock.
class Phone {
 public:
  // The order matters. The fakes and globals are put back first, the kernel runs before anything
  // is created in it, and the queue environment exists before the main task that reads from it.
  // The manual clock moves only when a test steps it, so expected times are exact.
  explicit Phone(int protocol = 0) {
    fake::reset();
    // Set after the reset and before the main task is created, so the task starts with the
    // protocol of the case already in place.
    fake::s.protocol = protocol;
    // main_mcb is a global that outlives a Phone. Because it is cleared here, a test that presets
    // one of its fields has to do so after constructing the Phone.
    memset(&main_mcb, 0, sizeof(main_mcb));
    pppoe_auth_fail = 0;
    appmain_reset_ram();
    sim::kernelStart({.manualClock = true});
    sim::runInTask([] { kqvCreate(); });
    sim::runInTask([] { appmain_task_create(); });
    sim::runUntilIdle();
    // Taken once the main task has settled, as the zero point from which at() counts. Anything
    // that moved the clock earlier would shift no expected time.
    fake::s.t0 = tickGet();
  }
  // Tears down in reverse: the task goes before the queue environment it uses, and the kernel
  // stops last because both deletions run inside a kernel task.
  ~Phone() {
    sim::runInTask([] { appmain_task_delete(); });
    sim::runInTask([] { kqvDeleteEnv(); });
    sim::kernelStop();
  }
  // The destructor stops the one kernel, so a copy would tear the same environment down a second
  // time.
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // Steps the clock to ms after the start.
  static void at(int ms) {
    // Counted from t0 and not from the present tick, so the rounding down to whole ticks does not
    // add up over several steps.
    ULONG target = fake::s.t0 + static_cast<ULONG>(ms) * static_cast<ULONG>(sysClkRateGet()) / 1000;
    ULONG now = tickGet();
    // A time already reached moves nothing; the unsigned difference would otherwise wrap to a huge
    // advance. The main task still gets to run in that case.
    if (target > now) sim::tickAdvance(static_cast<unsigned>(target - now));
    sim::runUntilIdle();
  }

  // Sends from a kernel task and then lets the system go idle, so the event has been handled
  // before the caller looks at the recorded calls. The result is the sender's own: 1 for queued, 0
  // for refused, and -1 if the send never ran.
  static int uiu(int event, int key, int parameter = 0) {
    int rc = -1;
    sim::runInTask([&] { rc = cm_send_to_uiu_message(event, key, parameter); });
    sim::runUntilIdle();
    return rc;
  }

  // Same pattern as uiu(). The text may stay null for events that carry none.
  static int network(int event, int a, int b, const char* text = nullptr) {
    int rc = -1;
    sim::runInTask([&] { rc = cm_send_to_network_message(event, a, b, text); });
    sim::runUntilIdle();
    return rc;
  }

  // Rounds down the same way at() does, so a watchdog delay built here lands on the tick that at()
  // steps to.
  static int ticks(int ms) { return ms * sysClkRateGet() / 1000; }
};

// Short names keep the tables below readable. The enum is unscoped so that its values go into the
// int event field without a cast.
enum : int { D = UIU_EVENT_KEY_DOWN, U = UIU_EVENT_KEY_UP, HOOK_OFF = UIU_EVENT_HOOK_OFF, HOOK_ON = UIU_EVENT_HOOK_ON };

// One input event. The time counts from the start of the Phone, not from the previous act, so a
// list has to be in ascending order: at() cannot step back.
struct Act {
  int ms;
  int event;
  int key;
  int parameter;
};

// Expects 1 for each act even where the main task later ignores the key, because the result tells
// only that the queue took the record. What became of it shows in the recorded calls.
void play(const std::vector<Act>& acts, int end_ms) {
  for (const Act& a : acts) {
    Phone::at(a.ms);
    EXPECT_EQ(Phone::uiu(a.event, a.key, a.parameter), 1) << "event " << a.event << " at " << a.ms;
  }
  // Running on past the last act gives a timer left armed the chance to fire and spoil the
  // expected calls.
  Phone::at(end_ms);
}

// ---- Keys and hook in normal operation ---------------------------------------------------------

struct KeyCase {
  const char* what;
  // 0 selects the KP behaviour and 1 the HBS behaviour in the cases below.
  int protocol;
  UINT32 headset_on;
  std::vector<Act> acts;
  int end_ms;
  Calls calls;
  int hook_status;  // -1: not looked at
};

// Covers key tone, repeat guard, long press and hook reporting. The guard runs from the release:
// with key 20 let go at 40, a press at 90 is 50 ms later and is dropped together with its own
// release, while one at 150 is 110 ms later and counts.
TEST(MainTaskKeys, KeyAndHookLogic) {
  // A held digit turns long 420 ms after the press and repeats every 300 ms from there: 420, 720,
  // 1020. Let go at 1100, it must not produce the repeat due at 1320, which is why such cases run
  // on to 2500.
  const KeyCase cases[] = {
      {"digit pressed and released", 0, 0, {{0, D, 5, 0}, {100, U, 5, 0}}, 1000,
       {"0 tone(0,1)", "0 down(5)", "100 tone(0,0)", "100 up(5,0)"}, -1},
      {"release carries its parameter", 0, 0, {{0, D, 3, 0}, {50, U, 3, 200}}, 500,
       {"0 tone(0,1)", "0 down(3)", "50 tone(0,0)", "50 up(3,200)"}, -1},
      {"keys 16 and 17 make no key tone", 0, 0, {{0, D, 16, 0}, {50, U, 16, 0}, {100, D, 17, 0}, {150, U, 17, 0}},
       1000, {"0 down(16)", "50 up(16,0)", "100 down(17)", "150 up(17,0)"}, -1},
      {"guarded key again within 100 ms of its release: press and release ignored", 0, 0,
       {{0, D, 20, 0}, {40, U, 20, 0}, {90, D, 20, 0}, {130, U, 20, 0}}, 600,
       {"0 tone(0,1)", "0 down(20)", "40 tone(0,0)", "40 up(20,0)"}, -1},
      {"guarded key again after 100 ms is a normal press", 0, 0,
       {{0, D, 20, 0}, {40, U, 20, 0}, {150, D, 20, 0}, {190, U, 20, 0}}, 600,
       {"0 tone(0,1)", "0 down(20)", "40 tone(0,0)", "40 up(20,0)", "150 tone(0,1)", "150 down(20)",
        "190 tone(0,0)", "190 up(20,0)"},
       -1},
      {"a different key inside the window is not held back", 0, 0,
       {{0, D, 20, 0}, {40, U, 20, 0}, {60, D, 21, 0}, {80, U, 21, 0}}, 600,
       {"0 tone(0,1)", "0 down(20)", "40 tone(0,0)", "40 up(20,0)", "60 tone(0,1)", "60 down(21)",
        "80 tone(0,0)", "80 up(21,0)"},
       -1},
      {"digits are not guarded", 0, 0, {{0, D, 5, 0}, {40, U, 5, 0}, {60, D, 5, 0}, {80, U, 5, 0}}, 600,
       {"0 tone(0,1)", "0 down(5)", "40 tone(0,0)", "40 up(5,0)", "60 tone(0,1)", "60 down(5)", "80 tone(0,0)",
        "80 up(5,0)"},
       -1},
      {"KP: digit held is a long press at 420 ms, then repeated every 300 ms; release not reported", 0, 0,
       {{0, D, 5, 0}, {1100, U, 5, 0}}, 2500,
       {"0 tone(0,1)", "0 down(5)", "420 long(5)", "720 cont(5)", "1020 cont(5)", "1100 tone(0,0)"}, -1},
      {"HBS: the release after a long press is reported", 1, 0, {{0, D, 5, 0}, {1100, U, 5, 0}}, 2500,
       {"0 tone(0,1)", "0 down(5)", "420 long(5)", "720 cont(5)", "1020 cont(5)", "1100 tone(0,0)",
        "1100 up(5,0)"},
       -1},
      {"KP: after a long press the next short press is reported again", 0, 0,
       {{0, D, 5, 0}, {500, U, 5, 0}, {800, D, 5, 0}, {900, U, 5, 0}}, 2000,
       {"0 tone(0,1)", "0 down(5)", "420 long(5)", "500 tone(0,0)", "800 tone(0,1)", "800 down(5)",
        "900 tone(0,0)", "900 up(5,0)"},
       -1},
      {"key 26 is a long press but never repeated", 0, 0, {{0, D, 26, 0}, {1300, U, 26, 0}}, 2500,
       {"0 tone(0,1)", "0 down(26)", "420 long(26)", "1300 tone(0,0)"}, -1},
      {"a key outside the long-press set is never long", 0, 0, {{0, D, 40, 0}, {1000, U, 40, 0}}, 1500,
       {"0 tone(0,1)", "0 down(40)", "1000 tone(0,0)", "1000 up(40,0)"}, -1},
      {"KP: hook off and on reported", 0, 0, {{0, HOOK_OFF, 0, 0}, {100, HOOK_ON, 0, 0}}, 500,
       {"0 hook(1)", "100 hook(0)"}, 0},
      {"KP with the headset on: the handset's hook is kept but not reported", 0, 1, {{0, HOOK_OFF, 0, 0}}, 500, {},
       1},
      {"HBS with the headset on: the handset's hook is reported", 1, 1, {{0, HOOK_OFF, 0, 0}}, 500, {"0 hook(1)"}, 1},
  };
  // A new Phone for each case keeps guard windows, timers and hook state from leaking into the
  // next one.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone(c.protocol);
    main_mcb.headset_on = c.headset_on;
    play(c.acts, c.end_ms);
    // Compares the whole list, so an extra, missing, late or swapped call fails the case.
    EXPECT_EQ(fake::s.calls, c.calls);
    if (c.hook_status >= 0) {
      EXPECT_EQ(main_mcb.hook_status, static_cast<UINT32>(c.hook_status));
    }
  }
}

// A key timer posts its own record; the release of its key may come in the same tick, ahead of
// it or behind it in "MAIQ". Either way no long press and no repeat may follow the release.
long release_key(long key) {
  cm_send_to_uiu_message(UIU_EVENT_KEY_UP, static_cast<int>(key), 0);  // from interrupt level, as the keypad does
  return 0;
}

// Describes a release made to fall in the same tick as a key timer, and on which side of that
// timer it is queued.
struct RaceCase {
  const char* what;
  int release_ms;
  int arm_ms;         // when the release is armed
  bool before_press;  // armed before the key-down, so it fires ahead of the main task's timers
  Calls calls;
};

// At 420 the release wins and the press stays short, so up(5,0) is reported. At 720 the long press
// has already been reported, and under protocol 0 the release then gives only the tone stop.
TEST(MainTaskKeys, ExpiryQueuedWithTheReleaseIsDropped) {
  const RaceCase cases[] = {
      {"release ahead of the long-key expiry", 420, 0, true,
       {"0 tone(0,1)", "0 down(5)", "420 tone(0,0)", "420 up(5,0)"}},
      {"release behind the long-key expiry", 420, 0, false,
       {"0 tone(0,1)", "0 down(5)", "420 tone(0,0)", "420 up(5,0)"}},
      {"release ahead of a repeat", 720, 0, true, {"0 tone(0,1)", "0 down(5)", "420 long(5)", "720 tone(0,0)"}},
      {"release behind a repeat", 720, 420, false, {"0 tone(0,1)", "0 down(5)", "420 long(5)", "720 tone(0,0)"}},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    WDOG_ID wd = nullptr;
    // The delay counts from the moment of arming. In the last case 720 - 420 leaves 300 ms, the
    // same as the repeat interval that began at 420, so both expire in one tick.
    int delay = Phone::ticks(c.release_ms - c.arm_ms);
    if (c.before_press) {
      // Both steps share one task run and therefore one tick. Arming first puts the release ahead
      // of the long-key timer, which the main task can start only after it receives the key-down.
      sim::runInTask([&] {
        wd = wdCreate();
        wdStart(wd, delay, reinterpret_cast<FUNCPTR>(release_key), 5);
        cm_send_to_uiu_message(UIU_EVENT_KEY_DOWN, 5, 0);
      });
    } else {
      // Here the main task has handled the key-down, and started its timer, before the watchdog is
      // armed, so the release comes second.
      EXPECT_EQ(Phone::uiu(D, 5), 1);
      // For the repeat case this steps to 420, where the long press fires and the repeat timer
      // starts; the release armed next then falls behind that timer.
      Phone::at(c.arm_ms);
      sim::runInTask([&] {
        wd = wdCreate();
        wdStart(wd, delay, reinterpret_cast<FUNCPTR>(release_key), 5);
      });
    }
    // Long enough for several repeat intervals, so a timer that survived the release would show up
    // as an additional call.
    Phone::at(2500);
    EXPECT_EQ(fake::s.calls, c.calls);
    // Has to happen before the Phone goes out of scope, while there is still a kernel to run the
    // task in.
    sim::runInTask([&] { wdDelete(wd); });
  }
}

// The guard timer of key 20 fires in the tick in which key 21 is let go, behind that release:
// the release starts the guard again for key 21, and the old expiry must not end the new window.
TEST(MainTaskKeys, StaleGuardExpiryDoesNotEndTheNextWindow) {
  // Timeline: key 20 is let go at 40, so its guard ends at 140. The watchdog releases key 21 at
  // 140 as well, just ahead of that expiry, and opens a new window up to 240. The press at 180
  // must fall inside it.
  Phone phone;
  WDOG_ID wd = nullptr;
  EXPECT_EQ(Phone::uiu(D, 20), 1);
  Phone::at(40);
  sim::runInTask([&] {
    wd = wdCreate();
    wdStart(wd, Phone::ticks(100), reinterpret_cast<FUNCPTR>(release_key), 21);  // ahead of the guard timer
    cm_send_to_uiu_message(UIU_EVENT_KEY_UP, 20, 0);
  });
  // Key 21 goes down while key 20 is still guarded, which is allowed because it is a different
  // key. It is then held until the watchdog lets it go.
  Phone::at(60);
  EXPECT_EQ(Phone::uiu(D, 21), 1);
  play({{180, D, 21, 0}, {200, U, 21, 0}}, 600);  // 40 ms after its release: a quick second press
  // Nothing is expected after 140. If the old expiry had closed the new window, a tone and a
  // down(21) at 180 would follow.
  EXPECT_EQ(fake::s.calls, (Calls{"0 tone(0,1)", "0 down(20)", "40 tone(0,0)", "40 up(20,0)", "60 tone(0,1)",
                                  "60 down(21)", "140 tone(0,0)", "140 up(21,0)"}));
  sim::runInTask([&] { wdDelete(wd); });
}

// ---- The shared queue ------------------------------------------------------------------------------

TEST(MainTaskQueue, TwentyFirstKeyEventRefusedAndQueuedRecordsIntact) {
  // Ten keys with a press and a release each make 20 records, which fills the queue for key
  // events. The next one has to be refused without harming those already waiting.
  Phone phone;
  int refused = -1;
  int waiting = -1;
  {
    sim::CpuScope cpu;  // "MAIN" cannot run: the records stay queued
    for (int k = 0; k < 10; k++) {
      EXPECT_EQ(cm_send_to_uiu_message(D, k, 0), 1);
      EXPECT_EQ(cm_send_to_uiu_message(U, k, 0), 1);
    }
    refused = cm_send_to_uiu_message(D, 11, 0);
    // Read while the main task is still held off; once the scope ends the records are consumed and
    // the count drops.
    waiting = cm_message_count();
  }
  sim::runUntilIdle();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(waiting, 20);
  // The clock never moves, so each time is 0 and only the order tells the records apart. Key 11
  // must not appear, since its event was refused.
  Calls expected;
  for (int k = 0; k < 10; k++) {
    std::string key = std::to_string(k);
    expected.insert(expected.end(),
                    {"0 tone(0,1)", "0 down(" + key + ")", "0 tone(0,0)", "0 up(" + key + ",0)"});
  }
  EXPECT_EQ(fake::s.calls, expected);
}

enum Sender { UIU, NETWORK, RTCP };

// Sends one record through the chosen sender, so a test can fill the queue with one kind and probe
// it with another.
int send_by(Sender s) {
  switch (s) {
    case UIU:
      return cm_send_to_uiu_message(UIU_EVENT_MIN_KEY, 0, 0);
    case NETWORK:
      return cm_send_to_network_message(NETWORK_EVENT_NO_ACTION, 0, 0, nullptr);
    case RTCP:
      return cm_send_to_rtcp_message(0, 1, 2, 3, 4);
  }
  // Reached only with a value outside the enum. The result matches neither the 1 nor the 0 that
  // the cases expect.
  return -1;
}

// The filler is sent as many times as queued says, then the probe once, and rc is the result
// wanted from the probe.
struct LimitCase {
  const char* what;
  bool main_deleted;
  Sender filler;
  int queued;
  Sender probe;
  int rc;
};

// The senders share one queue but refuse at different fill levels: 20 records for key and network
// events, 10 for RTCP. The level counts records of any kind, so 10 waiting key events already shut
// out an RTCP message.
TEST(MainTaskQueue, EachSenderRefusesAtItsRingSize) {
  const LimitCase cases[] = {
      {"keys: 19 waiting, one more fits", false, UIU, 19, UIU, 1},
      {"network: 20 waiting refuses", false, NETWORK, 20, NETWORK, 0},
      {"network: counts the key records too", false, UIU, 20, NETWORK, 0},
      {"rtcp: 9 waiting, one more fits", false, NETWORK, 9, RTCP, 1},
      {"rtcp: 10 waiting refuses", false, UIU, 10, RTCP, 0},
      {"no main task: keys refused", true, UIU, 0, UIU, 0},
      {"no main task: network refused", true, UIU, 0, NETWORK, 0},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    // The Phone's destructor deletes the main task again afterwards, so appmain_task_delete has to
    // cope with a task that is already gone.
    if (c.main_deleted) sim::runInTask([] { appmain_task_delete(); });
    int rc = -1;
    {
      // Keeps the main task from draining the queue between the sends, so the probe meets exactly
      // the chosen number of records.
      sim::CpuScope cpu;
      // An assertion that ends the test: with a record missing, the probe would meet a different
      // fill level and its result would mean nothing.
      for (int i = 0; i < c.queued; i++) ASSERT_EQ(send_by(c.filler), 1);
      rc = send_by(c.probe);
    }
    sim::runUntilIdle();
    EXPECT_EQ(rc, c.rc);
  }
}

// ---- Keys in a boot menu -----------------------------------------------------------------------

struct MenuCase {
  const char* what;
  // Mode and state together pick the menu: mode 2 leads to setup with state 0x20 and to easy setup
  // with 0x60.
  UINT8 mode;
  // Mode 1 passes keys to the self test only when this is set; with 0 they vanish without a call.
  UINT32 selftest;
  int state;
  std::vector<Act> acts;
  int end_ms;
  Calls calls;
};

// In a menu no key tone sounds, and the 100 ms guard holds for whichever key comes next, unlike in
// normal operation. Key 5 let go at 50 blocks key 7 at 100, including its release at 140, while
// key 8 at 300 passes. The 255 for a held key 49 comes in addition to its normal press and
// release.
TEST(MainTaskMenu, KeysGoToTheOpenMenu) {
  const MenuCase cases[] = {
      {"setup: key 49 held 1 s arrives as 255", 2, 0, 0x20, {{0, D, 49, 0}, {1200, U, 49, 0}}, 1500,
       {"0 cfg_down(49)", "1000 cfg_down(255)", "1200 cfg_up(49)"}},
      {"easy setup: key 49 held 1 s arrives as 255", 2, 0, 0x60, {{0, D, 49, 0}, {1200, U, 49, 0}}, 1500,
       {"0 easy_down(49)", "1000 easy_down(255)", "1200 easy_up(49)"}},
      {"Ethernet test: key 49 held 1 s arrives as 255", 3, 0, 0x6C, {{0, D, 49, 0}, {1200, U, 49, 0}}, 1500,
       {"0 eim_down(49)", "1000 eim_down(255)", "1200 eim_up(49)"}},
      {"setup: other keys held have no long form", 2, 0, 0x20, {{0, D, 5, 0}, {1200, U, 5, 0}}, 1500,
       {"0 cfg_down(5)", "1200 cfg_up(5)"}},
      {"setup: key 49 let go before 1 s", 2, 0, 0x20, {{0, D, 49, 0}, {900, U, 49, 0}}, 1500,
       {"0 cfg_down(49)", "900 cfg_up(49)"}},
      {"self test: keys go to the test, no long form", 1, 1, 0x10, {{0, D, 49, 0}, {1200, U, 49, 0}}, 1500,
       {"0 diag_down(49)", "1200 diag_up(49)"}},
      {"self test not opened at power-on: keys swallowed", 1, 0, 0x10, {{0, D, 5, 0}, {100, U, 5, 0}}, 500, {}},
      {"a key within 100 ms of the previous release is ignored", 2, 0, 0x20,
       {{0, D, 5, 0}, {50, U, 5, 0}, {100, D, 7, 0}, {140, U, 7, 0}, {300, D, 8, 0}, {340, U, 8, 0}}, 600,
       {"0 cfg_down(5)", "50 cfg_up(5)", "300 cfg_down(8)", "340 cfg_up(8)"}},
      {"a key 110 ms after the previous release is taken", 2, 0, 0x20,
       {{0, D, 5, 0}, {50, U, 5, 0}, {160, D, 7, 0}, {200, U, 7, 0}}, 600,
       {"0 cfg_down(5)", "50 cfg_up(5)", "160 cfg_down(7)", "200 cfg_up(7)"}},
      {"hook changes do not reach the menus", 2, 0, 0x20, {{0, HOOK_OFF, 0, 0}}, 100, {}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    // These presets follow the construction, which clears main_mcb, and precede the first key,
    // which is routed by them.
    main_mcb.boot_menu_mode = c.mode;
    main_mcb.selftest_mode = c.selftest;
    fake::s.menu_state = c.state;
    play(c.acts, c.end_ms);
    EXPECT_EQ(fake::s.calls, c.calls);
  }
}

// ---- Network events ----------------------------------------------------------------------------

UINT32 ipv4(const char* dotted) { return inet_addr(dotted); }

struct NetCase {
  const char* what;
  int network_type;
  const char* ip;
  // Starts at 1 in the link-down case, so that the expected 0 proves the field was changed.
  UINT32 lan_link_before;
  // For event 0, a is the port (0 LAN, 1 PC) and b the link state, where 0 means up and 1 means
  // down.
  int event, a, b;
  const char* text;
  int end_ms;
  Calls calls;
  // Expected after the event. The same LAN link-up is kept in lan_link for network type 0 and in
  // nat_wan_link for type 1.
  UINT32 lan_link, nat_wan_link, pc_link;
};

// Follows a network event to three places: the display, the report to the server, and the link
// fields of main_mcb. A PC port change reaches only its field.
TEST(MainTaskNetwork, EventsBecomeDisplayAndServerReports) {
  const char* mac = "00:11:22:33:44:55";
  const NetCase cases[] = {
      {"switch type: LAN link up", 0, "10.1.2.3", 0, 0, 0, 0, nullptr, 100, {"0 lcd(0,17,0,)", "0 wan(1)"}, 1, 0, 0},
      {"switch type: LAN link down", 0, "10.1.2.3", 1, 0, 0, 1, nullptr, 100, {"0 lcd(0,16,0,)", "0 wan(0)"}, 0, 0,
       0},
      {"NAT type: LAN link up", 1, "10.1.2.3", 0, 0, 0, 0, nullptr, 100, {"0 lcd(0,17,0,)", "0 wan(1)"}, 0, 1, 0},
      {"PC port link up: kept, not reported", 1, "10.1.2.3", 0, 0, 1, 0, nullptr, 100, {}, 0, 0, 1},
      {"IP conflict before the phone has an address: ignored", 0, "0.0.0.0", 0, 3, 0, 0, mac, 100, {}, 0, 0, 0},
      {"IP conflict: shown in groups of four digits and reported", 0, "10.1.2.3", 0, 3, 0, 0, mac, 100,
       {"0 lcd(0,18,0,0011:2233:4455)", "0 conflict"}, 0, 0, 0},
      {"MAC conflict: shown as sent and reported", 0, "10.1.2.3", 0, 4, 0, 0, mac, 100,
       {"0 lcd(0,19,0,00:11:22:33:44:55)", "0 conflict"}, 0, 0, 0},
      {"IP address changed: banner, then restart after 5 s", 0, "10.1.2.3", 0, 5, 0, 0, nullptr, 6000,
       {"0 lcd(6,0,0,)", "5000 reset"}, 0, 0, 0},
      {"conflict cleared: reported", 0, "10.1.2.3", 0, 6, 0, 0, nullptr, 100, {"0 release"}, 0, 0, 0},
      {"no action", 0, "10.1.2.3", 0, 1, 0, 0, nullptr, 100, {}, 0, 0, 0},
  };
  for (const NetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    fake::s.network_type = c.network_type;
    fake::s.ip = ipv4(c.ip);
    main_mcb.lan_link = c.lan_link_before;
    // An ignored event is still accepted by the queue, so the sender returns 1 for it as well.
    EXPECT_EQ(Phone::network(c.event, c.a, c.b, c.text), 1);
    Phone::at(c.end_ms);
    EXPECT_EQ(fake::s.calls, c.calls);
    EXPECT_EQ(main_mcb.lan_link, c.lan_link);
    EXPECT_EQ(main_mcb.nat_wan_link, c.nat_wan_link);
    EXPECT_EQ(main_mcb.pc_link, c.pc_link);
    // Without an address of its own the phone has nothing to probe for, so the conflict must not
    // start the probe task either.
    if (c.event == 3 && fake::s.ip == 0) {
      EXPECT_EQ(taskNameToId("IpCflt"), ERROR);
    }
  }
}

// The link failure goes first to show that it leaves the flag alone; only the authentication
// failure sets it. Neither leads to a recorded call.
TEST(MainTaskNetwork, PppoeAuthenticationFailureIsRecorded) {
  Phone phone;
  EXPECT_EQ(Phone::network(NETWORK_EVENT_PPPOE, NETWORK_PPPOE_LINK_FAIL, 0), 1);
  EXPECT_EQ(pppoe_auth_fail, 0);
  EXPECT_EQ(Phone::network(NETWORK_EVENT_PPPOE, NETWORK_PPPOE_AUTH_FAIL, 0), 1);
  EXPECT_EQ(pppoe_auth_fail, 1);
  EXPECT_TRUE(fake::s.calls.empty());
}

// Uses the MAC conflict because its text is displayed as sent, so the cut is directly visible. The
// 200 characters are far more than the field holds.
TEST(MainTaskNetwork, LongMacTextIsCutToItsField) {
  Phone phone;
  std::string text(200, 'a');
  EXPECT_EQ(Phone::network(NETWORK_EVENT_MAC_CONFLICT, 0, 0, text.c_str()), 1);
  // Guards the index on the next line: a display call and a conflict report are both required
  // before the first is read.
  ASSERT_EQ(fake::s.calls.size(), 2u);
  EXPECT_EQ(fake::s.calls[0], "0 lcd(0,19,0," + std::string(APP_MAC_TEXT_MAX, 'a') + ")");
}

// ---- The conflict probe --------------------------------------------------------------------------

struct ProbeCase {
  const char* what;
  // Times at which the same conflict is reported, the first of which starts the probing.
  std::vector<int> reports_ms;
  std::vector<int> probes_ms;
  int release_ms;
};

// A probe goes out every 5 s, and a new report starts the count of quiet probes again. With
// reports at 0, 8000 and 18000, the probes at 20000, 25000, 30000 and 35000 are the first four
// without a report between them, so the release follows at 40000.
TEST(MainTaskConflictProbe, ProbesUntilFourPassWithoutReport) {
  const ProbeCase cases[] = {
      {"one report", {0}, {5000, 10000, 15000, 20000}, 25000},
      {"reports keep it running", {0, 8000, 18000}, {5000, 10000, 15000, 20000, 25000, 30000, 35000}, 40000},
  };
  const UINT8 mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    // A non-zero address is needed, or the conflict reports would be ignored. It also appears in
    // the probe frame as both sender and target.
    fake::s.ip = ipv4("10.1.2.3");
    memcpy(fake::s.mac, mac, sizeof(mac));
    testing::internal::CaptureStdout();
    Calls expected;
    for (int ms : c.reports_ms) {
      Phone::at(ms);
      EXPECT_EQ(Phone::network(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:11:22:33:44:55"), 1);
      std::string t = std::to_string(ms);
      // A report that comes while the probe is already running is displayed and passed on again,
      // just like the first one.
      expected.insert(expected.end(), {t + " lcd(0,18,0,0011:2233:4455)", t + " conflict"});
    }
    EXPECT_NE(taskNameToId("IpCflt"), ERROR);
    EXPECT_EQ(conflict_flag, 1) << "set while the conflict is probed";
    // One more probe interval after the release, so an additional frame or a second release would
    // be noticed.
    Phone::at(c.release_ms + 5000);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string t = std::to_string(c.release_ms);
    expected.insert(expected.end(), {t + " clean", t + " release"});
    EXPECT_EQ(fake::s.calls, expected);
    EXPECT_NE(out.find("### IP CONFLICT RELEASE\n"), std::string::npos);
    EXPECT_EQ(taskNameToId("IpCflt"), ERROR);
    EXPECT_EQ(conflict_flag, 0);

    // Stops the test on a different count, because the loop below indexes the frames by the
    // expected times.
    ASSERT_EQ(fake::s.frames.size(), c.probes_ms.size());
    // An ARP request for the phone's own address, which another holder of that address would
    // answer. The 14 bytes of Ethernet header and 28 of ARP are padded with 18 zeros to 60, the
    // smallest Ethernet frame without its checksum.
    const std::vector<UINT8> frame = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // broadcast
        0x02, 0x00, 0x5e, 0x10, 0x20, 0x30,  // from the phone
        0x08, 0x06,                          // ARP
        0x00, 0x01, 0x08, 0x00, 6, 4,        // Ethernet, IPv4
        0x00, 0x01,                          // request
        0x02, 0x00, 0x5e, 0x10, 0x20, 0x30,  // sender MAC
        10, 1, 2, 3,                         // sender IP
        0, 0, 0, 0, 0, 0,                    // target MAC
        10, 1, 2, 3,                         // target IP: our own
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    ASSERT_EQ(frame.size(), static_cast<size_t>(IP_CONFLICT_FRAME_SIZE));
    for (size_t i = 0; i < c.probes_ms.size(); i++) {
      EXPECT_EQ(fake::s.frames[i].ms, c.probes_ms[i]);
      EXPECT_EQ(fake::s.frames[i].bytes, frame);
    }
  }
}

struct MacCase {
  const char* what;
  const char* text;
  UINT8 bytes[6];
};

TEST(MainTaskConflictProbe, MacTextParsing) {
  // A character that is no hexadecimal digit counts 0 but keeps its place, so "1g" becomes 0x10
  // and not 0x01.
  const MacCase cases[] = {
      {"both cases of hexadecimal digits", "0a:BC:de:F0:12:34", {0x0a, 0xbc, 0xde, 0xf0, 0x12, 0x34}},
      {"other characters count 0", "zz:1g:00:00:00:01", {0x00, 0x10, 0x00, 0x00, 0x00, 0x01}},
      {"a short text stops at its end", "12:34", {0x12, 0x34, 0, 0, 0, 0}},
  };
  for (const MacCase& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    // Filled with a value that no case expects, so a byte the parser leaves unwritten fails the
    // comparison. The short text has to come back with zeros in its last four bytes.
    UINT8 got[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
    sim::runInTask([&] {
      save_conflict_macaddress(c.text);
      get_conflict_macaddress(got);
    });
    // Copied into vectors because comparing the arrays directly would compare their addresses and
    // not their contents.
    EXPECT_EQ(std::vector<UINT8>(got, got + 6), std::vector<UINT8>(c.bytes, c.bytes + 6));
  }
}

// The probe at 5000 has gone out when the task is closed at 7000. The release is reported at that
// moment, without the "clean" call that a probe run to its end makes before it.
TEST(MainTaskConflictProbe, ClosedFromOutsideEndsTheProbe) {
  Phone phone;
  fake::s.ip = ipv4("10.1.2.3");
  EXPECT_EQ(Phone::network(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:11:22:33:44:55"), 1);
  Phone::at(7000);
  sim::runInTask([] { close_ip_conflict_task(); });
  sim::runUntilIdle();
  EXPECT_EQ(taskNameToId("IpCflt"), ERROR);
  // Well past the 25000 at which an undisturbed probe would have ended, so the single frame shows
  // that nothing kept sending.
  Phone::at(40000);
  EXPECT_EQ(fake::s.frames.size(), 1u);
  EXPECT_EQ(fake::s.calls, (Calls{"0 lcd(0,18,0,0011:2233:4455)", "0 conflict", "7000 release"}));
}

// ---- Direct routes ---------------------------------------------------------------------------

struct DspCase {
  int protocol;
  int event, value, value2;
  Calls calls;
};

// These actions run inside the sender itself: the calls are checked right after it returns,
// without letting the main task run. The ring value that also brings lcs(1) depends on the
// protocol, 9 for protocol 0 and 1 for protocol 1.
TEST(MainTaskRoutes, DspActionsRunAtOnce) {
  // The values are cut to their low byte, so 0x103 and 0x201 arrive as 3 and 1.
  const DspCase cases[] = {
      {0, 0, 3, 1, {"0 dsp_mode(3,1)"}},
      {0, 0, 0x103, 0x201, {"0 dsp_mode(3,1)"}},  // bytes
      {0, 1, 5, 2, {"0 dsp_tone(5,2)"}},
      {0, 2, 9, 0, {"0 dsp_ring(9)", "0 lcs(1)"}},
      {1, 2, 9, 0, {"0 dsp_ring(9)"}},
      {1, 2, 1, 0, {"0 dsp_ring(1)", "0 lcs(1)"}},
      {0, 2, 1, 0, {"0 dsp_ring(1)"}},
      {0, 3, 4, 0, {"0 dsp_beep(4)"}},
      {0, 4, 2, 7, {"0 dsp_vol(2,7)"}},
      {0, 6, 0, 0, {"0 dsp_error"}},
      {0, 5, 0, 0, {}},
  };
  // One Phone serves the whole table, so the loop clears the recorded calls and sets the protocol
  // for each row. The clock stays at 0 throughout.
  Phone phone;
  for (const DspCase& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event) + " value " + std::to_string(c.value));
    fake::s.calls.clear();
    fake::s.protocol = c.protocol;
    int rc = -1;
    sim::runInTask([&] { rc = cm_send_to_dsp_message(c.event, c.value, c.value2); });
    // The result is 1 even for event 5, which leads to no call.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(fake::s.calls, c.calls);
  }
}

struct RtpCase {
  const char* what;
  int event, packet_time;
  int rc;
  Calls calls;
};

// A start needs a packet time of at least 10 ms; at 9 it is refused with 0 and nothing is started.
// A stop does not look at the packet time, so its 0 is accepted.
TEST(MainTaskRoutes, RtpStartAndStop) {
  const RtpCase cases[] = {
      {"start", 0, 20, 1, {"0 rtp_start(3,20,9000,9002,5,6)"}},
      {"start at the shortest packet time", 0, 10, 1, {"0 rtp_start(3,10,9000,9002,5,6)"}},
      {"packet time below 10 ms: no start, refused", 0, 9, 0, {}},
      {"stop", 1, 0, 1, {"0 rtp_stop"}},
      {"unknown event: refused", 2, 20, 0, {}},
  };
  Phone phone;
  sockaddr_in local = {}, remote = {};
  local.sin_family = remote.sin_family = AF_INET;
  // Different ports for the two ends, so swapped addresses would show in the recorded start.
  local.sin_port = htons(9000);
  remote.sin_port = htons(9002);
  for (const RtpCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake::s.calls.clear();
    int rc = -1;
    sim::runInTask([&] { rc = cm_send_to_rtp_message(c.event, 3, c.packet_time, local, remote, 5, 6); });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(fake::s.calls, c.calls);
  }
}

// The first part passes values wider than a byte to show the cut: 0x112 becomes 18, 0x117 becomes
// 23 and 0x105 becomes 5. The second part checks how a lamp action turns into a lamp command.
TEST(MainTaskRoutes, DisplayAndLampRequests) {
  Phone phone;
  int lcd = -1, led = -1;
  sim::runInTask([&] {
    lcd = cm_send_to_lcd_message(0x112, 0x117, 0x1FF, "x");
    led = cm_send_to_led_message(0x105, 40, 2, 3);
  });
  EXPECT_EQ(lcd, 1);
  EXPECT_EQ(led, 1);
  EXPECT_EQ(fake::s.calls, (Calls{"0 lcd(18,23,255,x)", "0 led(5,40,2,3)"}));

  struct LedCase {
    UINT8 action;
    Calls calls;
  };
  // The first number of the call is the command chosen from the action: 3 for off, 1 for on, 2 for
  // flicker. The action itself is passed on as the last number, and 8 produces no call.
  const LedCase cases[] = {
      {0, {"0 led(3,10,2,0)"}},  // off
      {7, {"0 led(1,10,2,7)"}},  // on
      {1, {"0 led(2,10,2,1)"}},  // flicker at the action's rate
      {6, {"0 led(2,10,2,6)"}},
      {8, {}},
  };
  for (const LedCase& c : cases) {
    SCOPED_TRACE("action " + std::to_string(c.action));
    fake::s.calls.clear();
    sim::runInTask([&] { led_action_api(10, 2, c.action); });
    EXPECT_EQ(fake::s.calls, c.calls);
  }
}

// The transmit session is released before the receive session, and a null one is skipped. A
// failing status is printed with its number.
TEST(MainTaskRoutes, SrtpCloseReleasesTheSessionsGiven) {
  struct Case {
    const char* what;
    srtp_t tx, rx;
    int tx_status, rx_status;
    Calls calls;
    // Pieces of text that must occur in the output, compared exactly as srtp_close prints them.
    std::vector<std::string> lines;
  };
  // Made-up handles; they need only be non-null and different, so that the recorded calls can name
  // which session was released.
  const srtp_t tx = reinterpret_cast<srtp_t>(0x100);
  const srtp_t rx = reinterpret_cast<srtp_t>(0x200);
  const Case cases[] = {
      {"both", tx, rx, 0, 3, {"0 srtp_dealloc(tx)", "0 srtp_dealloc(rx)"},
       {"srtp_dealloc tx sucess\n", "srtp_dealloc rx- status:3 \n"}},
      {"receive only", nullptr, rx, 0, 0, {"0 srtp_dealloc(rx)"}, {"srtp_dealloc rx sucess\n"}},
      {"none", nullptr, nullptr, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phone phone;
    fake::s.srtp_status_tx = c.tx_status;
    fake::s.srtp_status_rx = c.rx_status;
    testing::internal::CaptureStdout();
    sim::runInTask([&] { srtp_close(c.tx, c.rx); });
    sim::runUntilIdle();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fake::s.calls, c.calls);
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line;
    // A skipped session must also leave no line behind. The last case lists no lines, so without
    // this check its output would go unexamined.
    if (c.tx == nullptr) {
      EXPECT_EQ(out.find("srtp_dealloc tx"), std::string::npos);
    }
  }
}

}  // namespace

// ---- The far end's kind --------------------------------------------------------------------

TEST(AudioFarEnd, ServerKindPicksTheHandsetTransmitTable) {
  struct Case {
    // Lets one table drive both setters, which read the same value differently.
    void (*set)(int);
    int value;
    UINT16 opp_device;
    const char* line;
  };
  // set_opp_device takes exactly 1 as IPP, so 2 means PSTN. The KP setter also takes 0x40 as IPP,
  // and 0 as PSTN.
  const Case cases[] = {
      {set_opp_device, 1, 1, "IPP"},     {set_opp_device, 0, 0, "PSTN"},
      {set_opp_device, 2, 0, "PSTN"},    {set_opp_device_KP, 0, 0, "PSTN"},
      {set_opp_device_KP, 1, 1, "IPP"},  {set_opp_device_KP, 0x40, 1, "IPP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " from " + std::to_string(c.value));
    // A value that no case expects, so a setter that fails to write the field is caught.
    main_mcb.opp_device = 7;
    testing::internal::CaptureStdout();
    c.set(c.value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("########## DETECT OPPOSITE DEVICE = ") + c.line + "\n");
    EXPECT_EQ(main_mcb.opp_device, c.opp_device);
  }
}

TEST(AudioFarEnd, TheGainListingShowsTheChosenTransmitTable) {
  // The handset transmit columns come from the d tables for 1 and from the a tables for 0; the
  // remaining columns are the same for both.
  for (int farEnd : {0, 1}) {
    SCOPED_TRACE(farEnd);
    testing::internal::CaptureStdout();
    show_gain_table(farEnd);
    const std::string out = testing::internal::GetCapturedStdout();
    char step0[120], step15[120];
    const INT32* tx = farEnd == 1 ? dHandSet_AnalogTx_Gain_T : aHandSet_AnalogTx_Gain_T;
    const INT32* txd = farEnd == 1 ? dHandSet_Aer_tx_d_Gain_T : aHandSet_Aer_tx_d_Gain_T;
    // Builds the expected row from the live tables, so a retuned gain does not break the test
    // while a changed layout or a wrong table does.
    snprintf(step0, sizeof step0, "(%03d,%03d)  (%03d,%03d)  (%03d,%03d)  (%03d,%03d)   (%05d)    (%05d)\n",
             HandSet_AnalogRx_Gain_T[0], HandSet_Aer_rx_d_Gain_T[0], tx[0], txd[0], Speaker_AnalogRx_Gain_T[0],
             Speaker_Aer_rx_d_Gain_T[0], Speaker_AnalogTx_Gain_T[0], Speaker_Aer_tx_d_Gain_T[0], hs_tone_level[0],
             hf_tone_level[0]);
    // The last step has values for the speaker and its tone level only, so the handset columns are
    // blank and the spacing is part of the expected text.
    snprintf(step15, sizeof step15, "                      (%03d,%03d)                         (%05d)\n",
             Speaker_AnalogRx_Gain_T[15], Speaker_Aer_rx_d_Gain_T[15], hf_tone_level[15]);
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // output to begin with the heading.
    EXPECT_EQ(out.rfind("\n\n         HBS Gain Table [but KP Gain--IPP(1)]             \n", 0), 0u) << out;
    // Joining the rule of 64 signs to the row proves that step 0 is the first row beneath it.
    EXPECT_NE(out.find(std::string(64, '=') + "\n" + step0), std::string::npos) << out;
    EXPECT_NE(out.find(step15), std::string::npos) << out;
  }
}

// ---- Address texts ---------------------------------------------------------------------------

TEST(AddressText, DottedAddressesAreCheckedAsTyped) {
  struct Case {
    const char* text;
    int valid;       // IPisValid
    int withStars;   // check_ip_format
  };
  const Case cases[] = {
      {"1.2.3.4", 1, 1},           {"10.0.0.0", 0, 0},          {"192*168*0*10", 0, 1},
      {"192.168.0.10", 1, 1},      {"1.2.3", 0, 0},             {"", 0, 0},
      {"1.2.3.4.5", 0, 0},         {"1.2.3.x", 0, 0},           {"1..2.3", 0, 0},
      {"255.255.255.255", 1, 1},   {"1.2.3.4 ", 0, 0},          {"123456789012345678901234", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IPisValid(c.text), c.valid);
    EXPECT_EQ(check_ip_format(c.text), c.withStars);
  }
}
