// The call server's commands: datagrams built byte by byte go through the parsers as the receive
// task hands them over, and what reaches the display, lamp, DSP and media neighbours is recorded;
// every server datagram cut short at every length.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "dsp_api.h"
#include "dsptone_api.h"
#include "kp_cmd.h"
#include "kp_fakes.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "lcd_api.h"
#include "lcd_task.h"
#include "server_slots.h"
#include "simKernel.h"
#include "taskLib.h"

namespace {

using B = std::vector<UINT8>;
using Calls = std::vector<std::string>;

// Only the sync bytes, marks, class and id are set. The length field stays 0, so the cases below
// depend on the number of bytes handed over, not on what the header claims.
B datagram(UINT8 cls, UINT8 id, const B& payload, UINT8 mark1 = 0, UINT8 mark2 = 0) {
  B d(KP_HEADER_SIZE, 0);
  d[0] = 0x7E;
  d[1] = 0x80;
  d[KP_HDR_MARK1] = mark1;
  d[KP_HDR_MARK2] = mark2;
  d[KP_HDR_CLASS] = cls;
  d[KP_HDR_ID] = id;
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// The characters of s, zero-filled to `width` when that is longer.
B text(const char* s, size_t width = 0) {
  B b(s, s + strlen(s));
  if (width > b.size()) b.resize(width, 0);
  return b;
}
// Joins pieces in order. Inside the list a braced piece is a run of byte values, while B(100, 'A')
// with parentheses is one hundred copies; swapping the two forms changes the datagram without a
// compile error.
B cat(std::initializer_list<B> parts) {
  B out;
  for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Builds a payload from offset and value pairs over a uniform fill. The offsets are not checked,
// so each must be below size.
B at(size_t size, std::initializer_list<std::pair<size_t, UINT8>> bytes, UINT8 fill = 0) {
  B p(size, fill);
  for (auto [i, v] : bytes) p[i] = v;
  return p;
}

// Base fixture: a simulated kernel, recording fakes in place of the neighbours, and control blocks
// set to zero before each test. Within one test the state carries on from one run to the next.
class KpCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    kpfake::reset();
    // With a manual clock, simulated time moves just when a test advances it, so delays and
    // timeouts do not depend on the machine's speed.
    sim::kernelStart({.manualClock = true});
    sim::runInTask([] { kqvCreate(); });
    memset(&main_mcb, 0, sizeof main_mcb);
    memset(&kp_mcb, 0, sizeof kp_mcb);
    kp_mcb.kp_rtpport = KP_MEDIA_PORT;
    // The memset above leaves 0, which is a valid descriptor number, so the socket has to be
    // marked as closed explicitly.
    kp_mcb.kp_phone_sock_fd = -1;
    kp_cmd_reset_ram();
    lcd_shared_reset();
  }
  void TearDown() override {
    // The environment is torn down from inside a task, so this must come before the kernel is
    // stopped.
    sim::runInTask([] { kqvDeleteEnv(); });
    sim::kernelStop();
  }

  // As the receive task hands it over: in a zero-filled buffer of the receive size.
  static Calls run(const B& d, int protocol = KP_PROTOCOL_KP) {
    // Sets just the variant and keeps the other state, so consecutive calls behave like
    // consecutive datagrams on one phone.
    kp_mcb.protocol = static_cast<UINT32>(protocol);
    // Discards what earlier steps recorded, so the returned list holds the effects of this
    // datagram alone.
    kpfake::take_handled();
    sim::runInTask([&] {
      UINT8 buffer[KP_RX_BUFFER_SIZE] = {};
      // The datagram must not be longer than KP_RX_BUFFER_SIZE, because the copy is not bounded.
      memcpy(buffer, d.data(), d.size());
      kp_rx_dispatch(buffer, static_cast<int>(d.size()));
    });
    return kpfake::take_handled();
  }
};

struct Case {
  const char* what;
  int protocol;
  B datagram;
  Calls calls;
};

// Cases run in list order without a reset between them, and some lists rely on that. The runner
// comes in as a pointer because it is a protected static member that the test body can reach and
// this free function cannot.
void expect_cases(const std::vector<Case>& cases, Calls (*run)(const B&, int)) {
  for (const Case& c : cases) EXPECT_EQ(run(c.datagram, c.protocol), c.calls) << c.what;
}

constexpr int KP = KP_PROTOCOL_KP;
constexpr int HBS = KP_PROTOCOL_HBS;
B normal(UINT8 id, const B& p) { return datagram(KP_CLASS_NORMAL, id, p); }
B large(UINT8 id, const B& p) { return datagram(KP_CLASS_LARGE, id, p); }

// ---- NORMAL commands ---------------------------------------------------------------------------

TEST_F(KpCmd, DisplayStream) {
  const std::string a39(39, 'A');
  B long_text = cat({{0, 8, 100}, B(100, 'A')});
  // After a leading byte come codes, some followed by a value. In the first case 2 gives
  // lcd(1,2,0), 8 with length 5 shows HELLO, and 0 ends the stream with lcd(1,0,0). Codes 9, 21,
  // 23, 28 and 29 are reported one lower, so 29 with 0x45 arrives as lcd(1,28,69). Codes 8, 30 and
  // 31 introduce texts of kinds 0, 1 and 2, each with its length first.
  const std::vector<Case> cases = {
      {"HELLO on line 1", KP, normal(19, cat({{0, 2, 8, 5}, text("HELLO"), {0}})),
       {"lcd(1,2,0)", "lcd(2,0,0,HELLO)", "lcd(1,0,0)"}},
      {"only the end code", KP, normal(19, {0, 0}), {"lcd(1,0,0)"}},
      {"no end byte: the zeros after the datagram end it", KP, normal(19, cat({{0, 8, 2}, text("AB")})),
       {"lcd(2,0,0,AB)", "lcd(1,0,0)"}},
      {"22 jumps to 200, whose byte is 0", KP, normal(19, {0, 22, 1}), {"lcd(1,0,0)"}},
      {"text of 100: 39 shown, stream goes on after it", KP, normal(19, long_text), {"lcd(2,0,0," + a39 + ")", "lcd(1,0,0)"}},
      {"values, shifted commands and text kinds", KP,
       normal(19, cat({{0, 6, 0x13, 9, 21, 23, 28, 29, 0x45, 30, 2}, text("KO"), {31, 3}, text("D12"), {0}})),
       {"lcd(1,6,19)", "lcd(1,8,0)", "lcd(1,20,0)", "lcd(1,22,0)", "lcd(1,27,0)", "lcd(1,28,69)",
        "lcd(2,1,0,KO)", "lcd(2,2,0,D12)", "lcd(1,0,0)"}},
      {"empty text moves on by 2", KP, normal(19, {0, 8, 0, 3, 0}), {"lcd(1,3,0)", "lcd(1,0,0)"}},
      {"code 32 stops without the end", KP, normal(19, {0, 1, 32, 1}), {"lcd(1,1,0)"}},
  };
  expect_cases(cases, run);
}

TEST_F(KpCmd, CommandsToTheDoors) {
  // An empty list is an expectation too: the command must reach none of the recorded neighbours.
  // Several commands appear under both variants because the result differs, such as volume, where
  // 0x15 also gives lcd(0,14,21) under HBS.
  const std::vector<Case> cases = {
      {"duration start", KP, normal(16, {0, 1, 0}), {"lcd(0,2,0)"}},
      {"duration stop", KP, normal(16, {0, 2, 0}), {"lcd(0,3,0)"}},
      {"duration position", KP, normal(16, {0, 3, 0x12}), {"lcd(0,4,18)"}},
      {"duration other", KP, normal(16, {0, 9, 0}), {}},
      {"lamp command only traces", KP, normal(17, {}), {}},
      {"DGP_MSG codes", KP, normal(18, {0, 4, 0, 5, 14, 31}), {"dsp(0,0,0)", "keytone(0)", "lcd(0,12,0)"}},
      {"DGP_MSG headset and clock", HBS, normal(18, {0, 3, 22, 9, 15}),
       {"dsp(0,4,0)", "lcd(0,5,1)", "lcd(0,13,0)"}},
      {"DGP_MSG count 8", KP, normal(18, {0, 8, 0, 0, 0, 0, 0, 0, 0, 0}), {}},
      {"tone", KP, normal(20, {0, 7, 2}), {"dsp(1,7,2)"}},
      {"volume KP", KP, normal(21, {0, 1, 5}), {"dsp(4,1,5)"}},
      {"volume HBS files the bar", HBS, normal(21, {0, 1, 0x15}), {"dsp(4,1,21)", "lcd(0,14,21)"}},
      {"volume HBS kind 3 has no bar", HBS, normal(21, {0, 3, 4}), {"dsp(4,3,4)"}},
      {"off-hook ring", KP, normal(22, {0, 6}), {"offhook_ring(0,6,2)"}},
      {"beep", KP, normal(23, {0, 2}), {"dsp(3,3)"}},
      {"ring", KP, normal(24, {0, 3}), {"dsp(2,3)"}},
      {"page all", KP, normal(37, {1, 2, 3}), {}},
      {"spot news start", KP, normal(62, {0, 0, 1, 0, 0}), {"lcd(7,11,0)"}},
      {"spot news stop", KP, normal(62, {0, 0, 2, 0, 0}), {"lcd(7,10,0)"}},
      {"spot news control is KP only", HBS, normal(62, {0, 0, 1, 0, 0}), {}},
      {"id without a handler", KP, normal(40, {1, 2, 3}), {}},
  };
  expect_cases(cases, run);
  // Checked after the whole list, so this is the cadence left behind by the ring commands among
  // the cases above.
  EXPECT_EQ(main_mcb.dsp_channel[0].ring_cadence, 2);
}

TEST_F(KpCmd, InstrumentSettingsAndToneTable) {
  // Bytes 30 to 189 hold the tone table; 11 and 99 mark its first and last byte, which is what
  // tonetable(11..99) reports. Settings come earlier in the payload: 0x13 at byte 22 shows up as
  // lcd(0,7,19), and 0x10 at byte 25 as lcd(0,8,16).
  B p = at(190, {{1, 5}, {3, 6}, {15, 12}, {17, 1}, {18, 8}, {19, 2}, {21, 1}, {22, 0x13}, {23, 4}, {25, 0x10},
                 {30, 11}, {189, 99}});
  EXPECT_EQ(run(normal(25, p)),
            (Calls{"dsp(0,4,0)", "keytone(1)", "tonetable(11..99)", "lcd(0,5,0)", "lcd(0,6,2)", "lcd(0,7,19)",
                   "lcd(0,8,16)"}));
  const DspChannelRecord& ch = main_mcb.dsp_channel[0];
  EXPECT_EQ(ch.side_vol, 5);
  EXPECT_EQ(ch.ring_vol, 6);
  EXPECT_EQ(ch.ring_freq, 12);
  EXPECT_EQ(ch.off_ring_vol, 4);
  // Without the whole table only the settings are taken.
  p.resize(100);
  p[18] = 9;
  EXPECT_EQ(run(normal(25, p)), (Calls{"dsp(0,4,0)", "keytone(1)", "lcd(0,5,1)", "lcd(0,6,2)", "lcd(0,7,19)",
                                       "lcd(0,8,16)"}));
}

TEST_F(KpCmd, DateSetsTheClockOnceThenTheDisplayOffset) {
  // Bytes 3 to 8 are day, month, hour, minute, second and a two-digit year: 14 March 2024,
  // 09:26:53. For struct tm the month becomes 2 and the year 124.
  B date = at(9, {{3, 14}, {4, 3}, {5, 9}, {6, 26}, {7, 53}, {8, 24}});
  struct tm t {};
  t.tm_mday = 14;
  t.tm_mon = 2;
  t.tm_hour = 9;
  t.tm_min = 26;
  t.tm_sec = 53;
  t.tm_year = 124;
  // -1 lets mktime work out daylight saving for that date in the machine's own zone.
  t.tm_isdst = -1;
  time_t want = mktime(&t);
  EXPECT_EQ(run(normal(15, date)), Calls{"lcd(0,0,0)"});
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_EQ(now.tv_sec, want);
  // A value the handler would not produce, so the 0 expected below must have been written by the
  // second date. It is 0 because the clock already stands at that date and has not been advanced.
  diff_time = 77;
  EXPECT_EQ(run(normal(15, date)), Calls{"lcd(0,0,0)"});
  EXPECT_EQ(diff_time, 0);
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_EQ(now.tv_sec, want);  // the second date left the clock alone
}

TEST_F(KpCmd, DspValuesFillTheGainTables) {
  // Filled with 255 so that gain codes far above their range are tested; the expected values below
  // are the same for each step of a table.
  B p(58, 255);
  // The frame size travels in tens: 2 gives 20, and the 0 in the second datagram below gives 10.
  p[16] = 2;
  p[17] = 4;
  p[18] = 0xB8;
  p[20] = 3;  // ring level of step 1; the others 0xFF keep theirs
  // A marker for step 0. Byte 19 stays 0xFF, which must leave this level alone, while byte 20 sets
  // step 1.
  actual_ring_vol[0] = 42;
  EXPECT_EQ(run(normal(71, p)), Calls{});
  EXPECT_EQ(kp_mcb.frame_size, 20);
  EXPECT_EQ(kp_mcb.tos, 0xB8);
  EXPECT_EQ(actual_ring_vol[0], 42);
  EXPECT_EQ(actual_ring_vol[1], 3);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(dHandSet_AnalogTx_Gain_T[i], 78);
    EXPECT_EQ(aHandSet_AnalogTx_Gain_T[i], 84);
    EXPECT_EQ(aHandSet_Aer_tx_d_Gain_T[i], -9);
    EXPECT_EQ(HandSet_AnalogRx_Gain_T[i], -3);
    EXPECT_EQ(HandSet_Aer_rx_d_Gain_T[i], 28);
    EXPECT_EQ(hs_tone_level[i], 20675);
    EXPECT_EQ(Speaker_AnalogTx_Gain_T[i], 84);
    EXPECT_EQ(Speaker_Aer_tx_d_Gain_T[i], 16);
    EXPECT_EQ(hf_tone_level[i], 7770);
  }
  for (int i = 0; i < 16; i++) EXPECT_EQ(Speaker_Aer_rx_d_Gain_T[i], 25);
  // Codes at the low end and in the middle.
  B q(58, 0);
  q[0] = 20;   // handset transmit row 2
  q[8] = 33;   // handset receive row 9
  q[42] = 31;  // speaker receive row 15
  run(normal(71, q));
  EXPECT_EQ(kp_mcb.frame_size, 10);
  EXPECT_EQ(dHandSet_AnalogTx_Gain_T[0], 39);
  EXPECT_EQ(HandSet_AnalogRx_Gain_T[0], -9);
  EXPECT_EQ(hs_tone_level[0], 5193);
  EXPECT_EQ(Speaker_AnalogRx_Gain_T[0], -6);
  // Step 1 still has code 0 while step 0 was given 31, so the two values show that each step has
  // its own byte.
  EXPECT_EQ(Speaker_AnalogRx_Gain_T[1], -51);
  EXPECT_EQ(Speaker_AnalogTx_Gain_T[0], 51);
  // Here the byte is 0 and is stored as a real level; 0xFF is the value that means keep.
  EXPECT_EQ(actual_ring_vol[0], 0);
}

// ---- Lamps -------------------------------------------------------------------------------------

B kp_lamps(std::initializer_list<std::pair<size_t, UINT8>> lit) {
  // A KP lamp command carries the whole set of lamps at once. Filling with 0x08 leaves each lamp
  // as it is, so the expected calls come from the entries in lit alone.
  B p(KP_LAMP_COUNT, 0x08);
  for (auto [i, v] : lit) p[i] = v;
  return large(30, p);
}

TEST_F(KpCmd, LampDataOfBothVariants) {
  // The top two bits pick the colour, where 0, 1, 2, 3 come out as 1, 3, 2, 0. The low three bits
  // pick the pattern: 0 is off, led(3); 7 is steady, led(1); the rest flicker, led(2). So 0x45 on
  // lamp 0 has top bits 1 and low bits 5 and becomes led(2,0,3,5). Bit 0x08 means no change. The
  // last four cases are one sequence: busy covers the message lamp, a new message value is stored
  // unseen, and it appears when busy ends.
  const std::vector<Case> cases = {
      {"HBS on", HBS, large(30, {5, 0x07}), {"led(1,5,1,7)"}},
      {"HBS flicker", HBS, large(30, {5, 0x83}), {"led(2,5,2,3)"}},
      {"HBS off", HBS, large(30, {6, 0xC0}), {"led(3,6,0,0)"}},
      {"HBS left as it is", HBS, large(30, {5, 0x48}), {}},
      {"KP 0x48 changes nothing", KP, kp_lamps({{3, 0x48}}), {}},
      {"KP 0xC7 lights with colour 0", KP, kp_lamps({{3, 0xC7}}), {"led(1,3,0,7)"}},
      {"KP several", KP, kp_lamps({{0, 0x45}, {127, 0x00}}), {"led(2,0,3,5)", "led(3,127,1,0)"}},
      {"KP message indication", KP, kp_lamps({{94, 0x02}}), {"led(3,94,0,0)", "led(2,94,1,2)"}},
      {"KP busy over the message", KP, kp_lamps({{95, 0x47}}), {"led(3,95,0,0)", "led(1,95,3,7)"}},
      {"KP message while busy is only stored", KP, kp_lamps({{94, 0x84}}), {}},
      {"KP busy ends: the message comes back", KP, kp_lamps({{95, 0x00}}), {"led(3,94,0,0)", "led(2,94,2,4)"}},
  };
  expect_cases(cases, run);
}

TEST_F(KpCmd, RingLampRestoresWhatItCovered) {
  // Busy must be lit before the list starts, so that the ring has something to cover. While the
  // ring is on, 0x43 is only stored; when the ring stops, that newer value is shown as
  // led(2,95,3,3), not the 0x86 sent here.
  run(kp_lamps({{95, 0x86}}));  // busy, flashing, colour 2
  const std::vector<Case> cases = {
      {"ring on", KP, normal(34, {0, 1, 0x5F}), {"led(3,94,0,0)", "led(5,94,2,3)"}},
      {"busy is stored under the ring", KP, kp_lamps({{95, 0x43}}), {}},
      {"ring off restores busy", KP, normal(34, {0, 0, 0}), {"led(3,94,0,0)", "led(2,95,3,3)"}},
      {"HBS only traces", HBS, normal(34, {0, 1, 0x5E}), {}},
  };
  expect_cases(cases, run);
  // Ends with the ring flag cleared and busy still set, so stopping the ring did not wipe the
  // state beneath it.
  EXPECT_EQ(kp_ring_led.ring_led_ring, 0u);
  EXPECT_EQ(kp_ring_led.ring_led_busy, 1u);
}

// ---- Audio, texts, reset -----------------------------------------------------------------------

B audio(UINT8 command, UINT8 codec, std::initializer_list<std::pair<size_t, UINT8>> more = {}) {
  B p = at(33, {{0, command}, {1, codec}, {2, 127}, {3, 0}, {4, 0}, {5, 9}, {6, 0x1F}, {7, 0x40}, {22, 0xFF}, {23, 0xFF}});
  // Applied last, so a case can override a default as well as add bytes.
  for (auto [i, v] : more) p[i] = v;
  return large(51, p);
}

TEST_F(KpCmd, AudioControl) {
  // The second number in rtp(0,...) is the codec after translation: wire codec 0 arrives as 4, 1
  // and 5 as 3, and 2 as 2. The monitor case puts its address at bytes 16 to 19, port 0x1388 =
  // 5000 at 20 and 21, and the value 10 at 22 and 23.
  const std::vector<Case> cases = {
      {"KP start A-law", KP, audio(0, 0, {{27, 1}}), {"opp_kp(1)", "rtp(0,4,10,127.0.0.9:8000,local 9000)"}},
      {"codec 1 is mu-law", KP, audio(1, 1), {"opp_kp(0)", "rtp(0,3,10,127.0.0.9:8000,local 9000)"}},
      {"codec 5 is mu-law", KP, audio(1, 5), {"opp_kp(0)", "rtp(0,3,10,127.0.0.9:8000,local 9000)"}},
      {"G.729", KP, audio(0, 2), {"opp_kp(0)", "rtp(0,2,10,127.0.0.9:8000,local 9000)"}},
      {"command 4 only traces", KP, audio(4, 0), {"opp_kp(0)"}},
      {"HBS start with the quality monitor", HBS,
       audio(0, 2, {{16, 127}, {19, 5}, {20, 0x13}, {21, 0x88}, {22, 0}, {23, 10}, {27, 2}}),
       {"opp(2)", "qos_open(127.0.0.5:5000,10,127.0.0.9)", "rtp(0,2,10,127.0.0.9:8000,local 9000)"}},
      {"HBS stop", HBS, audio(2, 2), {"opp(0)", "qos_close", "rtp(1)"}},
  };
  expect_cases(cases, run);

  // Switched on after the list, so the cases above ran without IPsec. The order in the expected
  // calls matters: the tunnel opens before the RTP start and closes before the RTP stop.
  kpfake::set_ipsec_switch(1);
  EXPECT_EQ(run(audio(0, 3)), (Calls{"opp_kp(0)", "ipsec_open(127.0.0.9)", "rtp(0,3,10,127.0.0.9:8000,local 9000)"}));
  EXPECT_EQ(run(audio(3, 3)), (Calls{"opp_kp(0)", "ipsec_close(127.0.0.9)", "qos_close",
                                     "rtp(1)"}));
  run(audio(0, 0, {{28, 127}}), HBS);
  EXPECT_EQ(kp_mcb.srtp_key_index, 127);
  run(audio(0, 0, {{28, 128}}), HBS);
  EXPECT_EQ(kp_mcb.srtp_key_index, 128) << "kept, for the media session to refuse";
}

TEST_F(KpCmd, SpotNewsAndTexts) {
  // The text is preceded by its length as two bytes, high byte first.
  EXPECT_EQ(run(large(31, cat({{0, 4}, text("NEWS")}))), Calls{"lcd(7,1,1)"});
  EXPECT_STREQ(spot_news, "NEWS");
  // The length field is cut to what the datagram holds and to the buffer.
  EXPECT_EQ(run(large(31, cat({{0x01, 0x2C}, B(400, 'x')}))), Calls{"lcd(7,1,1)"});
  EXPECT_EQ(strlen(spot_news), 298u);
  // The same command under HBS does nothing; that variant brings its texts in the emergency and
  // spot classes tested next.
  EXPECT_EQ(run(large(31, cat({{0, 4}, text("NEWS")})), HBS), Calls{});

  // In these classes the length sits at payload byte 7, right before the text, and the second mark
  // byte carries the command. That command returns in the last display call: 9 gives lcd(7,9,0).
  B hbs_text = cat({B(7, 0), {5}, text("FIRE!")});
  EXPECT_EQ(run(datagram(KP_CLASS_EMERGENCY, 0, hbs_text, 0x40, 9), HBS), (Calls{"lcd(7,2,0)", "lcd(7,9,0)"}));
  EXPECT_STREQ(spot_news, "FIRE!");
  // Set before command 3, whose expected calls include a tone between the two display calls.
  spot_enable_flag = 1;
  EXPECT_EQ(run(datagram(KP_CLASS_EMERGENCY, 0, hbs_text, 0x40, 3), HBS),
            (Calls{"lcd(7,2,0)", "dsp(1,24,3)", "lcd(7,3,0)"}));
  EXPECT_EQ(run(datagram(KP_CLASS_EMERGENCY, 0, hbs_text, 0x40, 3), KP), Calls{});

  B spot = cat({B(7, 0), {4}, text("SALE")});
  EXPECT_EQ(run(datagram(KP_CLASS_SPOT, 0, spot, 0x40, 8), HBS), Calls{"lcd(7,8,0)"});
  EXPECT_STREQ(spot_news, "SALE");
  EXPECT_EQ(run(datagram(KP_CLASS_SPOT, 0, cat({B(7, 0), {3}, text("NEW")}), 0x40, 5), HBS), Calls{"lcd(7,5,0)"});
  EXPECT_STREQ(spot_news, "SALE");  // command 5 keeps the text
  // Command 12 with no payload must leave the display alone.
  EXPECT_EQ(run(datagram(KP_CLASS_SPOT, 0, {}, 0x40, 12), HBS), Calls{});
}

TEST_F(KpCmd, PhoneResetNeedsItsMarkers) {
  auto send = [](const B& d) {
    kp_mcb.protocol = KP_PROTOCOL_KP;
    static B held;
    // The task body is a captureless lambda turned into a plain function pointer, so the datagram
    // reaches it through a static. This also keeps the bytes alive until the task runs.
    held = d;
    sim::runInTask([] {
      taskSpawn("tKQV_KPRX", 2, 0, 16384, reinterpret_cast<FUNCPTR>(+[] {
                  UINT8 buffer[KP_RX_BUFFER_SIZE] = {};
                  memcpy(buffer, held.data(), held.size());
                  kp_fn_large_parser({buffer, held.size()});
                }));
    });
    // A waiting handler goes on only when the clock is moved, hence the ticks before the kernel is
    // run until idle.
    sim::tickAdvance(3);
    sim::runUntilIdle();
  };
  // The same class and id without the two mark bytes must do nothing; only the datagram with 0x0B
  // 0xA0 may start the reset.
  send(large(160, {}));
  EXPECT_EQ(kpfake::calls(), Calls{});
  send(datagram(KP_CLASS_LARGE, 160, {}, 0x0B, 0xA0));
  EXPECT_EQ(kpfake::calls(), Calls{"reset_task_init"});
}

// ---- Malformed and out-of-range commands --------------------------------------------------------

struct Snapshot {
  DspChannelRecord ch;
  UINT8 frame_size, codec, srtp_key_index;
  KpRingLed ring;
  char news[LCD_SPOT_NEWS_SIZE];
  timespec clock;
  std::string system_ip, upgrade_server;
  Calls calls, screens;
  bool operator==(const Snapshot& o) const {
    return memcmp(&ch, &o.ch, sizeof ch) == 0 && frame_size == o.frame_size && codec == o.codec &&
           srtp_key_index == o.srtp_key_index && memcmp(&ring, &o.ring, sizeof ring) == 0 &&
           memcmp(news, o.news, sizeof news) == 0 && clock.tv_sec == o.clock.tv_sec && system_ip == o.system_ip &&
           upgrade_server == o.upgrade_server && calls == o.calls && screens == o.screens;
  }
};

Snapshot snap() {
  Snapshot s{};
  s.ch = main_mcb.dsp_channel[0];
  s.frame_size = kp_mcb.frame_size;
  s.codec = kp_mcb.codec;
  s.srtp_key_index = kp_mcb.srtp_key_index;
  s.ring = kp_ring_led;
  memcpy(s.news, spot_news, sizeof s.news);
  clock_gettime(CLOCK_REALTIME, &s.clock);
  s.system_ip = kp_mcb.system_ip;
  s.upgrade_server = kp_mcb.kp_upgrade_server_ip;
  s.calls = kpfake::calls();  // an upgrade, a restart; the display controls are in what was handled
  // Display controls are legitimate for some of the bad cases, such as the instrument settings,
  // and are already checked through the list that run returns. Left in, they would make the
  // snapshots differ.
  std::erase_if(s.calls, [](const std::string& c) { return c.rfind("lcd_control(", 0) == 0; });
  s.screens = kpfake::screens();
  return s;
}

struct BadCase {
  const char* what;
  int protocol;
  B datagram;
  Calls calls;  // what may still reach the doors
};

TEST_F(KpCmd, MalformedCommandsLeaveTheStateAlone) {
  // Bytes 1, 3, 15 and 23 lie past their tables and must not be stored, while the other settings
  // in the same command still reach the doors.
  B inst_bad = at(26, {{1, 8}, {3, 200}, {15, 16}, {23, 9}, {18, 8}});
  B dsp_wrap(58, 0);
  // 26 tens are 260, which does not fit a byte and would turn into 4, so the whole command has to
  // be refused.
  dsp_wrap[16] = 26;
  // Short commands are taken with zeros past their end (KpCut below); these are refused.
  const std::vector<BadCase> cases = {
      {"shorter than a header", KP, B{0x7E, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, {}},
      {"date month 13", KP, normal(15, at(9, {{3, 1}, {4, 13}, {8, 24}})), {}},
      {"date day 0", KP, normal(15, at(9, {{3, 0}, {4, 1}, {8, 24}})), {}},
      {"date cut before its month", KP, normal(15, {0, 0, 0, 14}), {}},
      {"DGP_MSG count past the end", KP, normal(18, {0, 5, 0, 1}), {}},
      {"ring pattern 0 has no cadence row", KP, normal(24, {0, 0}), {"dsp(2,0)"}},
      {"ring pattern past the cadence table", KP, normal(24, {0, 18}), {"dsp(2,18)"}},
      {"instrument values past their tables", KP, normal(25, inst_bad),
       {"keytone(0)", "lcd(0,5,0)", "lcd(0,6,0)", "lcd(0,7,0)", "lcd(0,8,0)"}},
      {"DSP values short", KP, normal(71, B(57, 0)), {}},
      {"DSP values frame size that wraps", KP, normal(71, dsp_wrap), {}},
      {"audio start short", KP, large(51, B(28, 0)), {}},
      {"upgrade order cut in its server's address", KP, large(1, {1, 0, 0, 0, 127, 0, 0}), {}},
      {"reconnect cut in its new address", KP, large(48, {0x34, 0, 127, 0, 0}), {}},
      {"LARGE id past the table", KP, large(200, B(40, 1)), {}},
  };
  // A known state to compare against.
  main_mcb.dsp_channel[0] = DspChannelRecord{};
  // Non-zero starting values, so a handler that wrongly stores zeros is noticed.
  main_mcb.dsp_channel[0].ring_cadence = 4;
  main_mcb.dsp_channel[0].ring_vol = 3;
  kp_mcb.frame_size = 20;
  kp_mcb.proto_search = 1;  // the variant is known: a registration reply is evaluated
  strcpy(kp_mcb.system_ip, "127.0.0.11");
  // Lights both the message and the busy lamp, so the comparison of the lamp state covers stored
  // values as well.
  run(kp_lamps({{94, 0x43}, {95, 0x85}}));
  run(normal(15, at(9, {{3, 1}, {4, 1}, {8, 24}})));
  for (const BadCase& c : cases) {
    // Taken afresh for each case, so one failure does not make the following cases fail too.
    Snapshot before = snap();
    EXPECT_EQ(run(c.datagram, c.protocol), c.calls) << c.what;
    EXPECT_TRUE(snap() == before) << c.what;
  }
}

// ---- One reading rule: datagrams cut short ------------------------------------------------------
//
// A datagram cut short at any length behaves as if its missing bytes were zeros, or is refused
// where the parsers' tables say that acting on those zeros would do harm. Nothing past the end is
// read: the receive buffer holds a pattern there, and under AddressSanitizer the bytes past the
// datagram are poisoned.

constexpr size_t H = KP_HEADER_SIZE;


// One datagram and the lengths at which it must be refused. For the reconnect order the range is H
// + 1 to H + 6: at H the command byte itself is missing and reads as 0, from H + 1 to H + 5 the
// order is known but its address is incomplete, and at H + 6 it is whole and must act.
struct CutCase {
  const char* what;
  int protocol;
  B datagram;
  // Cuts to a length in [refused_from, refused_to) are refused by the parser's table: nothing
  // happens, or, with `drops`, the calls beginning with it are left out and the rest happens.
  size_t refused_from = 0;
  size_t refused_to = 0;
  const char* drops = nullptr;
  UINT32 proto_search = 1;  // 0: the variant is still being searched (the HBS form went out)
  int ipsec = 0;
  bool acts = true;  // it or one of its cuts changes something (else the cuts would prove nothing)
};

// Everything a server command can change: what reached the neighbours, what was posted to the
// keyphone task, and the state the handlers write.
struct Outcome {
  std::vector<std::string> handled, calls, screens, posts;
  std::vector<std::pair<const char*, B>> state;
  std::string system_ip_setting;
  int server_index = 0;
  long clock = 0;
};

template <typename T>
B bytes_of(const T& v) {
  // Copies the raw object, padding included. Comparing two such copies works only if both start
  // from the same memory image, which restore provides.
  const UINT8* p = reinterpret_cast<const UINT8*>(&v);
  return B(p, p + sizeof v);
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "  " + s + "\n";
  return out;
}

// The differences between two outcomes; empty when they are the same.
std::string differences(const Outcome& a, const Outcome& b) {
  std::string out;
  auto lists = [&](const char* name, const std::vector<std::string>& x, const std::vector<std::string>& y) {
    if (x != y) out += std::string(name) + ":\n" + join(x) + " but expected\n" + join(y);
  };
  lists("handled", a.handled, b.handled);
  lists("calls", a.calls, b.calls);
  lists("screens", a.screens, b.screens);
  lists("posts", a.posts, b.posts);
  // Both lists are walked by the same index, which holds because capture builds the entries in one
  // fixed order.
  for (size_t i = 0; i < a.state.size(); i++) {
    const B& x = a.state[i].second;
    const B& y = b.state[i].second;
    for (size_t k = 0; k < x.size(); k++)
      if (x[k] != y[k]) {
        out += std::string(a.state[i].first) + " byte " + std::to_string(k) + ": " + std::to_string(x[k]) +
               " but expected " + std::to_string(y[k]) + "\n";
        // One differing byte per object is enough to find the fault; the rest would flood the
        // message.
        break;
      }
  }
  if (a.system_ip_setting != b.system_ip_setting)
    out += "SYSTEM_IP " + a.system_ip_setting + " but expected " + b.system_ip_setting + "\n";
  if (a.server_index != b.server_index) out += "server slot changed\n";
  if (a.clock != b.clock) out += "clock " + std::to_string(a.clock) + " but expected " + std::to_string(b.clock) + "\n";
  return out;
}

constexpr long kClockAtStart = 1700000000;
// Two different non-zero patterns: a read past the end that happens to look right with one of them
// is likely to show with the other, even without AddressSanitizer.
constexpr UINT8 kPatterns[] = {0xFF, 0x01};

// The receive buffer; what lies past a datagram is the pattern of the run, never zeros.
alignas(8) UINT8 rx[KP_RX_BUFFER_SIZE];

// Runs one datagram at each possible length and compares the complete outcome with a zero-filled
// reference. The base images taken in SetUp make each of those runs start from the same state.
class KpCut : public KpCmd {
 protected:
  void SetUp() override {
    KpCmd::SetUp();
    board_ = std::make_unique<TestBoard>();
    // Stored settings that handlers can read or change; restore puts SYSTEM_IP back whenever a run
    // has altered it.
    for (auto [k, v] : {std::pair{"SYSTEM_IP", "127.0.0.11"}, {"SYSTEM_IP_2", "127.0.0.12"}, {"PHONE_ID", "2001"},
                        {"IMAGE_INDEX", "1"}, {"IMAGE1_VER", "0123"}})
      TestBoard::setenv(k, v);
    sim::runInTask([this] {
      kp_reset_ram();
      queue_ = kp_msg_queue_create(nullptr);
    });
    ASSERT_NE(queue_, nullptr);
    // The state every cut starts from. The link is down so that nothing goes onto the network.
    kp_mcb.kp_phone_sock_fd = kp_mcb.kp_media_sock_fd = -1;
    kp_mcb.kp_phone_port = KP_SIGNAL_PORT;
    kp_mcb.link_test_ttl = KP_LINK_TEST_TTL;
    kp_mcb.lpm_port = KP_LPM_UNASSIGNED;
    kp_mcb.frame_size = 20;
    strcpy(kp_mcb.system_ip, "127.0.0.11");
    // Taken after the fields above are set. A field assigned later would be lost at the next
    // restore.
    memcpy(&kp_base_, &kp_mcb, sizeof kp_mcb);
    main_mcb.dsp_channel[0].ring_cadence = 4;
    main_mcb.dsp_channel[0].ring_vol = 3;
    memcpy(&main_base_, &main_mcb, sizeof main_mcb);
  }
  void TearDown() override {
    // The queue and the keyphone state are released while the kernel still runs; the base class
    // stops it at the end.
    sim::runInTask([this] {
      XqDelete(queue_);
      kp_reset_ram();
    });
    board_.reset();
    KpCmd::TearDown();
  }

  void restore(const CutCase& c) {
    kpfake::reset();
    kpfake::set_ipsec_switch(c.ipsec);
    // memcpy rather than field-by-field copying, so that padding returns to the same bytes too;
    // capture compares the raw memory.
    memcpy(&kp_mcb, &kp_base_, sizeof kp_mcb);
    // These two come after the copy, which would otherwise overwrite them with the values of the
    // base image.
    kp_mcb.protocol = static_cast<UINT32>(c.protocol);
    kp_mcb.proto_search = c.proto_search;
    memcpy(&main_mcb, &main_base_, sizeof main_mcb);
    kp_cmd_reset_ram();
    lcd_shared_reset();
    memset(spot_news, 0, sizeof spot_news);
    spot_enable_flag = 1;
    // Recognisable non-zero values in the levels and gains, so that a table overwritten with zeros
    // or with wrong entries shows up as a difference.
    for (size_t i = 0; i < TONE_RING_STEPS; i++) actual_ring_vol[i] = static_cast<UINT8>(40 + i);
    for (INT16& v : hs_tone_level) v = 1;
    for (INT16& v : hf_tone_level) v = 2;
    for (INT32* t : {dHandSet_AnalogTx_Gain_T, dHandSet_Aer_tx_d_Gain_T, aHandSet_AnalogTx_Gain_T, aHandSet_Aer_tx_d_Gain_T,
                     HandSet_AnalogRx_Gain_T, HandSet_Aer_rx_d_Gain_T, Speaker_AnalogTx_Gain_T, Speaker_Aer_tx_d_Gain_T})
      for (size_t i = 0; i < AUDIO_GAIN_STEPS; i++) t[i] = 7;
    for (INT32* t : {Speaker_AnalogRx_Gain_T, Speaker_Aer_rx_d_Gain_T})
      for (size_t i = 0; i < AUDIO_SPK_RX_STEPS; i++) t[i] = 8;
    current_server_index = 2;
    if (TestBoard::getenv("SYSTEM_IP") != "127.0.0.11") TestBoard::setenv("SYSTEM_IP", "127.0.0.11");
    // The clock goes back to the same second for each run, so a date command shows up as a jump
    // and the runs stay comparable.
    sim::runInTask([] {
      timespec ts{kClockAtStart, 0};
      clock_settime(CLOCK_REALTIME, &ts);
    });
  }

  Outcome capture() {
    Outcome o;
    o.handled = kpfake::take_handled();
    o.calls = kpfake::calls();
    o.screens = kpfake::screens();
    sim::runInTask([&] {
      void* raw = nullptr;
      // Reads the queue until it is empty, without waiting. restore does not clear the queue, so
      // skipping this would carry one run's posts into the next.
      while (XqWait(queue_, X_NO_WAIT, &raw) == XS_OK && raw != nullptr) {
        const KpEventMessage* m = static_cast<const KpEventMessage*>(raw);
        o.posts.push_back(std::to_string(m->event) + "," + std::to_string(m->id) + "," + m->text1 + "," + m->text2);
      }
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      o.clock = now.tv_sec;
    });
    o.state = {{"kp_mcb", bytes_of(kp_mcb)},
               {"main_mcb", bytes_of(main_mcb)},
               {"ring lamp", bytes_of(kp_ring_led)},
               {"spot_news", bytes_of(spot_news)},
               {"diff_time", bytes_of(diff_time)},
               {"ring levels", bytes_of(actual_ring_vol)},
               {"tone levels", cat({bytes_of(hs_tone_level), bytes_of(hf_tone_level)})},
               {"handset gains", cat({bytes_of(dHandSet_AnalogTx_Gain_T), bytes_of(dHandSet_Aer_tx_d_Gain_T),
                                      bytes_of(aHandSet_AnalogTx_Gain_T), bytes_of(aHandSet_Aer_tx_d_Gain_T),
                                      bytes_of(HandSet_AnalogRx_Gain_T), bytes_of(HandSet_Aer_rx_d_Gain_T)})},
               {"speaker gains", cat({bytes_of(Speaker_AnalogTx_Gain_T), bytes_of(Speaker_Aer_tx_d_Gain_T),
                                      bytes_of(Speaker_AnalogRx_Gain_T), bytes_of(Speaker_Aer_rx_d_Gain_T)})}};
    o.system_ip_setting = TestBoard::getenv("SYSTEM_IP");
    o.server_index = current_server_index;
    return o;
  }

  // The first `length` bytes of d, received into a buffer that holds `fill` past them, handed
  // over by a receive task; the clock runs until the handlers are done (some of them wait).
  Outcome run(const CutCase& c, const B& d, size_t length, UINT8 fill) {
    restore(c);
    // The order matters: the pattern first, then the datagram over its beginning, and the poison
    // last, because writing into poisoned bytes would itself be reported.
    memset(rx, fill, sizeof rx);
    memcpy(rx, d.data(), length);
    ASAN_POISON_MEMORY_REGION(rx + length, sizeof rx - length);
    // Statics, because the task entry cannot capture anything. The flag is atomic since the
    // spawned task sets it while the test reads it.
    static std::atomic<bool> done;
    static size_t held;
    done = false;
    held = length;
    sim::runInTask([] {
      taskSpawn("tKQV_KPRX", 2, 0, 16384, reinterpret_cast<FUNCPTR>(+[] {
                  kp_rx_dispatch(rx, static_cast<int>(held));
                  done = true;
                }));
    });
    sim::runUntilIdle();
    // Handlers that wait need time to pass. The loop gives up after 2000 steps of 30 ticks, so a
    // handler that hangs ends as a failure and not as an endless test.
    for (int i = 0; i < 2000 && !done; i++) sim::tickAdvance(30);
    // Must happen before the next run, whose memset writes the whole buffer.
    ASAN_UNPOISON_MEMORY_REGION(rx, sizeof rx);
    Outcome o = capture();
    if (!done) o.calls.push_back("(the handlers never finished)");
    return o;
  }

  // Every cut of the case's datagram against the same datagram whole with zeros from the cut on.
  void check(const CutCase& c) {
    testing::internal::CaptureStdout();  // the handlers' console lines, thousands of them
    // The result is kept as text until the capture has ended, so that the failure report does not
    // disappear with the captured output.
    std::string failure = cuts(c);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure, "") << c.what;
  }

  // The first cut that does not behave as the rule says, or "".
  std::string cuts(const CutCase& c) {
    Outcome nothing;
    {
      restore(c);
      // The outcome of a state that no datagram has touched, used both as the expectation for
      // refused cuts and to judge whether a case did anything.
      nothing = capture();
    }
    bool acted = false;
    // Starts with an empty datagram and includes the full length, so the uncut command is compared
    // as well.
    for (size_t cut = 0; cut <= c.datagram.size(); cut++) {
      B zeros = c.datagram;
      // The reference keeps its full length and has zeros from the cut on; it shows what the short
      // datagram must be equal to.
      std::fill(zeros.begin() + static_cast<long>(cut), zeros.end(), 0);
      Outcome want = run(c, zeros, zeros.size(), 0);
      // Judged on the reference before the refusal rules alter it, so a case counts as acting even
      // if its short forms are refused.
      if (!differences(want, nothing).empty()) acted = true;
      if (cut >= c.refused_from && cut < c.refused_to) {
        if (c.drops == nullptr) {
          // Without drops a refused cut must leave no trace. With it, just the calls that begin
          // with that text are removed, and the other effects must still match the reference.
          want = nothing;
        } else {
          std::erase_if(want.handled, [&](const std::string& s) { return s.rfind(c.drops, 0) == 0; });
        }
      }
      for (UINT8 fill : kPatterns) {
        std::string diff = differences(run(c, c.datagram, cut, fill), want);
        if (!diff.empty())
          return "cut to " + std::to_string(cut) + " of " + std::to_string(c.datagram.size()) + " bytes, pattern " +
                 std::to_string(fill) + ":\n" + diff;
      }
    }
    // Guards against a case that passes because nothing ever happens. Cases expected to have no
    // effect say so with acts = false.
    return c.acts && !acted ? "neither it nor any of its cuts did anything" : "";
  }

  std::unique_ptr<TestBoard> board_;
  XQID queue_ = nullptr;
  KpMcb kp_base_{};
  AppMainMcb main_base_{};
};

// ---- The cases: every handler of a server datagram --------------------------------------------

B hbs_reply() {
  return cat({at(52, {{0, 0}, {4, 127}, {7, 12}, {19, 1}, {24, 0}, {25, 33}, {26, 0x5A}, {30, 0}, {32, 0x07},
                      {33, 0xD1}, {35, 3}}),
              text("127.0.0.14", 16)});
}

TEST_F(KpCut, NormalCommands) {
  // For DGP_MSG byte 1 is the count 3, followed by three sub-codes. At H + 1 the count reads as 0
  // and nothing follows from it; from H + 2 to H + 4 it promises codes that are missing, so those
  // lengths are refused. The instrument case refuses just the tone table call, whose 160 bytes end
  // at H + 190, while its other settings follow the zero rule.
  const std::vector<CutCase> cases = {
      {"date", KP, normal(15, at(9, {{3, 14}, {4, 3}, {5, 9}, {6, 26}, {7, 53}, {8, 24}}))},
      {"duration position", KP, normal(16, {0, 3, 0x12})},
      {"duration stop", KP, normal(16, {0, 2})},
      {"lamp command", KP, normal(17, {1}), 0, 0, nullptr, 1, 0, false},
      {"DGP_MSG: a missing sub-code would be SPEAKER ON", HBS, normal(18, {0, 3, 22, 9, 15}), H + 2, H + 5},
      {"display stream", KP, normal(19, cat({{0, 2, 8, 5}, text("HELLO"), {6, 0x13, 29, 0x45, 30, 2}, text("KO"), {0}}))},
      {"display stream jump", KP, normal(19, {0, 3, 22, 1})},
      {"display text of 100", KP, normal(19, cat({{0, 8, 100}, B(100, 'A'), {1, 0}}))},
      {"tone", KP, normal(20, {0, 17, 2})},
      {"volume with the bar", HBS, normal(21, {0, 1, 0x15})},
      {"off-hook ring", KP, normal(22, {0, 6})},
      {"beep", KP, normal(23, {0, 2})},
      {"ring", KP, normal(24, {0, 3})},
      {"instrument settings: the tone table only whole", KP,
       normal(25, at(190, {{1, 5}, {3, 6}, {15, 12}, {17, 1}, {18, 8}, {19, 2}, {21, 1}, {22, 0x13}, {23, 4},
                           {25, 0x10}, {30, 11}, {189, 99}})),
       H, H + 190, "tonetable("},
      {"ring lamp", KP, normal(34, {0, 1, 0x5F})},
      {"page all", KP, normal(37, {1, 2, 3}), 0, 0, nullptr, 1, 0, false},
      {"display info", KP, normal(62, {0, 0, 1, 0, 0})},
      {"DSP values: missing gains would silence calls", KP,
       normal(71, at(58, {{0, 20}, {8, 33}, {16, 2}, {18, 0xB8}, {20, 3}, {34, 40}, {42, 31}, {57, 9}}, 0x30)), H,
       H + 58},
      {"an id without a handler", KP, normal(40, {1, 2, 3}), 0, 0, nullptr, 1, 0, false},
  };
  for (const CutCase& c : cases) check(c);
}

TEST_F(KpCut, LargeCommandsAndTexts) {
  // This local payload hides the helper function of the same name. A cut turns the missing lamps
  // into 0x00, which switches a lamp off, unlike the 0x08 used as fill.
  B kp_lamps(KP_LAMP_COUNT, 0x08);
  for (auto [i, v] : {std::pair<size_t, UINT8>{0, 0x45}, {3, 0xC7}, {94, 0x02}, {95, 0x47}, {127, 0x00}}) kp_lamps[i] = v;
  // The upgrade orders name their action in byte 0 and the server in bytes 4 to 7, hence the range
  // from H + 1 up to H + 8. The audio start needs everything through the key at byte 28, so cuts
  // from H + 29 on are accepted although the payload has 33 bytes. The two variant-search cases
  // set proto_search to 0, so the reply itself takes part in settling the variant.
  const std::vector<CutCase> cases = {
      {"initial indication", HBS, large(0, {1})},
      {"KP registration accepted", KP, large(1, {0, 0, 0, 0, 127, 0, 0, 11, 0x03, 0xE9})},
      {"KP registration refused", KP, large(1, {5})},
      {"KP upgrade first: its server's address whole", KP, large(1, {1, 0, 0, 0, 127, 0, 0, 11}), H + 1, H + 8},
      {"HBS registration accepted", HBS, large(1, hbs_reply())},
      {"HBS upgrade first: its server's address whole", HBS, large(1, {1, 0, 0, 0, 127, 0, 0, 12}), H + 1, H + 8},
      {"variant search: an HBS reply", HBS, large(1, hbs_reply()), 0, 0, nullptr, 0},
      {"variant search: a KP reply", HBS, large(1, {9, 0, 0, 0, 127, 0, 0, 11, 0x03, 0xE9}), 0, 0, nullptr, 0},
      {"KP lamp data", KP, large(30, kp_lamps)},
      {"HBS lamp data", HBS, large(30, {5, 0x83})},
      {"spot news", KP, large(31, cat({{0, 4}, text("NEWS")}))},
      {"reconnect to a new server: its address whole", KP, large(48, {0x34, 0, 127, 0, 0, 13}), H + 1, H + 6},
      {"reconnect", HBS, large(48, {0x12})},
      {"system reset", KP, large(49, {3})},
      {"audio start: far end, monitor and key whole", HBS,
       large(51, at(33, {{0, 1}, {1, 2}, {2, 127}, {5, 9}, {6, 0x1F}, {7, 0x40}, {16, 127}, {19, 5}, {20, 0x13},
                         {21, 0x88}, {23, 10}, {27, 1}, {28, 7}, {32, 4}})),
       H, H + 29},
      {"audio stop", KP, large(51, {2, 2, 127, 0, 0, 9, 0x1F, 0x40}), 0, 0, nullptr, 1, 1},
      {"link-test reply", KP, large(54, {0, 1, 0, 33, 4})},
      {"RR request", KP, large(114, {1}), 0, 0, nullptr, 1, 0, false},
      {"gatekeeper change", HBS, large(130, text("127.0.0.13", 16))},
      {"phone reset", KP, datagram(KP_CLASS_LARGE, 160, {}, 0x0B, 0xA0)},
      {"a command without an effect", KP, large(2, {1, 2, 3}), 0, 0, nullptr, 1, 0, false},
      {"an id past the table", KP, large(200, {1, 2, 3}), 0, 0, nullptr, 1, 0, false},
      {"emergency text", HBS, datagram(KP_CLASS_EMERGENCY, 0, cat({B(7, 0), {5}, text("FIRE!")}), 0x40, 9)},
      {"spot text", HBS, datagram(KP_CLASS_SPOT, 0, cat({B(7, 0), {4}, text("SALE")}), 0x40, 8)},
  };
  for (const CutCase& c : cases) check(c);
}

TEST_F(KpCut, HbsOrders) {
  // Class and id are 0 in these orders, so the two mark bytes alone tell them apart. None has a
  // refused range: a shortened one must act exactly like its zero-filled form.
  const std::vector<CutCase> cases = {
      {"download request", HBS, datagram(0, 0, cat({text("127.0.0.11", 16), {1, 2}}), 0x0B, 0xA3)},
      {"restart", HBS, datagram(0, 0, {}, 0x0B, 0xA0)},
      {"load balancing", HBS, datagram(0, 0, {}, 0xA7, 0)},
      {"SRTP on", HBS, datagram(0, 0, {}, 0xA8, 1)},
  };
  for (const CutCase& c : cases) check(c);
}

}  // namespace
