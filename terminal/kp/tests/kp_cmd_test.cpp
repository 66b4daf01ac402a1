// The call server's commands: datagrams built byte by byte go through the parsers as the receive
// task hands them over, and what reaches the display, lamp, DSP and media neighbours is recorded.
#include <arpa/inet.h>
#include <gtest/gtest.h>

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
#include "simKernel.h"
#include "taskLib.h"

namespace {

using B = std::vector<UINT8>;
using Calls = std::vector<std::string>;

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

B text(const char* s) { return B(s, s + strlen(s)); }
B cat(std::initializer_list<B> parts) {
  B out;
  for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
B at(size_t size, std::initializer_list<std::pair<size_t, UINT8>> bytes) {
  B p(size, 0);
  for (auto [i, v] : bytes) p[i] = v;
  return p;
}

class KpCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    kpfake::reset();
    sim::kernelStart({.manualClock = true});
    sim::runInTask([] { kqvCreate(); });
    memset(&main_mcb, 0, sizeof main_mcb);
    memset(&kp_mcb, 0, sizeof kp_mcb);
    kp_mcb.kp_rtpport = KP_MEDIA_PORT;
    kp_mcb.kp_phone_sock_fd = -1;
    kp_cmd_reset_ram();
    lcd_shared_reset();
  }
  void TearDown() override {
    sim::runInTask([] { kqvDeleteEnv(); });
    sim::kernelStop();
  }

  // As the receive task hands it over: in a zero-filled buffer of the receive size.
  static Calls run(const B& d, int protocol = KP_PROTOCOL_KP) {
    kp_mcb.protocol = static_cast<UINT32>(protocol);
    kpfake::take_handled();
    sim::runInTask([&] {
      UINT8 buffer[KP_RX_BUFFER_SIZE] = {};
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
  EXPECT_EQ(main_mcb.dsp_channel[0].ring_cadence, 2);
}

TEST_F(KpCmd, InstrumentSettingsAndToneTable) {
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
  B date = at(9, {{3, 14}, {4, 3}, {5, 9}, {6, 26}, {7, 53}, {8, 24}});
  struct tm t {};
  t.tm_mday = 14;
  t.tm_mon = 2;
  t.tm_hour = 9;
  t.tm_min = 26;
  t.tm_sec = 53;
  t.tm_year = 124;
  t.tm_isdst = -1;
  time_t want = mktime(&t);
  EXPECT_EQ(run(normal(15, date)), Calls{"lcd(0,0,0)"});
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_EQ(now.tv_sec, want);
  diff_time = 77;
  EXPECT_EQ(run(normal(15, date)), Calls{"lcd(0,0,0)"});
  EXPECT_EQ(diff_time, 0);
  clock_gettime(CLOCK_REALTIME, &now);
  EXPECT_EQ(now.tv_sec, want);  // the second date left the clock alone
}

TEST_F(KpCmd, DspValuesFillTheGainTables) {
  B p(58, 255);
  p[16] = 2;
  p[17] = 4;
  p[18] = 0xB8;
  p[20] = 3;  // ring level of step 1; the others 0xFF keep theirs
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
  EXPECT_EQ(Speaker_AnalogRx_Gain_T[1], -51);
  EXPECT_EQ(Speaker_AnalogTx_Gain_T[0], 51);
  EXPECT_EQ(actual_ring_vol[0], 0);
}

// ---- Lamps -------------------------------------------------------------------------------------

B kp_lamps(std::initializer_list<std::pair<size_t, UINT8>> lit) {
  B p(KP_LAMP_COUNT, 0x08);
  for (auto [i, v] : lit) p[i] = v;
  return large(30, p);
}

TEST_F(KpCmd, LampDataOfBothVariants) {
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
  run(kp_lamps({{95, 0x86}}));  // busy, flashing, colour 2
  const std::vector<Case> cases = {
      {"ring on", KP, normal(34, {0, 1, 0x5F}), {"led(3,94,0,0)", "led(5,94,2,3)"}},
      {"busy is stored under the ring", KP, kp_lamps({{95, 0x43}}), {}},
      {"ring off restores busy", KP, normal(34, {0, 0, 0}), {"led(3,94,0,0)", "led(2,95,3,3)"}},
      {"HBS only traces", HBS, normal(34, {0, 1, 0x5E}), {}},
  };
  expect_cases(cases, run);
  EXPECT_EQ(kp_ring_led.ring_led_ring, 0u);
  EXPECT_EQ(kp_ring_led.ring_led_busy, 1u);
}

// ---- Audio, texts, reset -----------------------------------------------------------------------

B audio(UINT8 command, UINT8 codec, std::initializer_list<std::pair<size_t, UINT8>> more = {}) {
  B p = at(33, {{0, command}, {1, codec}, {2, 127}, {3, 0}, {4, 0}, {5, 9}, {6, 0x1F}, {7, 0x40}, {22, 0xFF}, {23, 0xFF}});
  for (auto [i, v] : more) p[i] = v;
  return large(51, p);
}

TEST_F(KpCmd, AudioControl) {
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

  kpfake::set_ipsec_switch(1);
  EXPECT_EQ(run(audio(0, 3)), (Calls{"opp_kp(0)", "ipsec_open(127.0.0.9)", "rtp(0,3,10,127.0.0.9:8000,local 9000)"}));
  EXPECT_EQ(run(audio(3, 3)), (Calls{"opp_kp(0)", "ipsec_close(127.0.0.9)", "qos_close",
                                     "rtp(1)"}));
  run(audio(0, 0, {{28, 127}}), HBS);
  EXPECT_EQ(kp_mcb.srtp_key_index, 127);
  run(audio(0, 0, {{28, 128}}), HBS);
  EXPECT_EQ(kp_mcb.srtp_key_index, 0);
}

TEST_F(KpCmd, SpotNewsAndTexts) {
  EXPECT_EQ(run(large(31, cat({{0, 4}, text("NEWS")}))), Calls{"lcd(7,1,1)"});
  EXPECT_STREQ(spot_news, "NEWS");
  // The length field is cut to what the datagram holds and to the buffer.
  EXPECT_EQ(run(large(31, cat({{0x01, 0x2C}, B(400, 'x')}))), Calls{"lcd(7,1,1)"});
  EXPECT_EQ(strlen(spot_news), 298u);
  EXPECT_EQ(run(large(31, cat({{0, 4}, text("NEWS")})), HBS), Calls{});

  B hbs_text = cat({B(7, 0), {5}, text("FIRE!")});
  EXPECT_EQ(run(datagram(KP_CLASS_EMERGENCY, 0, hbs_text, 0x40, 9), HBS), (Calls{"lcd(7,2,0)", "lcd(7,9,0)"}));
  EXPECT_STREQ(spot_news, "FIRE!");
  spot_enable_flag = 1;
  EXPECT_EQ(run(datagram(KP_CLASS_EMERGENCY, 0, hbs_text, 0x40, 3), HBS),
            (Calls{"lcd(7,2,0)", "dsp(1,24,3)", "lcd(7,3,0)"}));
  EXPECT_EQ(run(datagram(KP_CLASS_EMERGENCY, 0, hbs_text, 0x40, 3), KP), Calls{});

  B spot = cat({B(7, 0), {4}, text("SALE")});
  EXPECT_EQ(run(datagram(KP_CLASS_SPOT, 0, spot, 0x40, 8), HBS), Calls{"lcd(7,8,0)"});
  EXPECT_STREQ(spot_news, "SALE");
  EXPECT_EQ(run(datagram(KP_CLASS_SPOT, 0, cat({B(7, 0), {3}, text("NEW")}), 0x40, 5), HBS), Calls{"lcd(7,5,0)"});
  EXPECT_STREQ(spot_news, "SALE");  // command 5 keeps the text
  EXPECT_EQ(run(datagram(KP_CLASS_SPOT, 0, {}, 0x40, 12), HBS), Calls{});
}

TEST_F(KpCmd, PhoneResetNeedsItsMarkers) {
  auto send = [](const B& d) {
    kp_mcb.protocol = KP_PROTOCOL_KP;
    static B held;
    held = d;
    sim::runInTask([] {
      taskSpawn("tKQV_KPRX", 2, 0, 16384, reinterpret_cast<FUNCPTR>(+[] {
                  UINT8 buffer[KP_RX_BUFFER_SIZE] = {};
                  memcpy(buffer, held.data(), held.size());
                  kp_fn_large_parser(buffer, static_cast<int>(held.size()));
                }));
    });
    sim::tickAdvance(3);
    sim::runUntilIdle();
  };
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
  bool operator==(const Snapshot& o) const {
    return memcmp(&ch, &o.ch, sizeof ch) == 0 && frame_size == o.frame_size && codec == o.codec &&
           srtp_key_index == o.srtp_key_index && memcmp(&ring, &o.ring, sizeof ring) == 0 &&
           memcmp(news, o.news, sizeof news) == 0 && clock.tv_sec == o.clock.tv_sec;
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
  return s;
}

struct BadCase {
  const char* what;
  int protocol;
  B datagram;
  Calls calls;  // what may still reach the doors
};

TEST_F(KpCmd, MalformedCommandsLeaveTheStateAlone) {
  B inst_bad = at(26, {{1, 8}, {3, 200}, {15, 16}, {23, 9}, {18, 8}});
  B dsp_wrap(58, 0);
  dsp_wrap[16] = 26;
  const std::vector<BadCase> cases = {
      {"shorter than a header", KP, B{0x7E, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, {}},
      {"date short", KP, normal(15, B(8, 1)), {}},
      {"date month 13", KP, normal(15, at(9, {{3, 1}, {4, 13}, {8, 24}})), {}},
      {"date day 0", KP, normal(15, at(9, {{3, 0}, {4, 1}, {8, 24}})), {}},
      {"duration empty", KP, normal(16, {}), {}},
      {"duration position missing", KP, normal(16, {0, 3}), {}},
      {"DGP_MSG count past the end", KP, normal(18, {0, 5, 0, 1}), {}},
      {"DGP_LCD text past the end", KP, normal(19, {0, 8, 50, 'A', 'B'}), {}},
      {"DGP_LCD text past the end after a command", KP, normal(19, {0, 2, 30, 250}), {"lcd(1,2,0)"}},
      {"tone short", KP, normal(20, {0, 1}), {}},
      {"volume short", HBS, normal(21, {0, 1}), {}},
      {"ring pattern 0 has no cadence row", KP, normal(24, {0, 0}), {"dsp(2,0)"}},
      {"ring pattern past the cadence table", KP, normal(24, {0, 18}), {"dsp(2,18)"}},
      {"instrument settings short", KP, normal(25, B(25, 1)), {}},
      {"instrument values past their tables", KP, normal(25, inst_bad),
       {"keytone(0)", "lcd(0,5,0)", "lcd(0,6,0)", "lcd(0,7,0)", "lcd(0,8,0)"}},
      {"ring lamp short", KP, normal(34, {0, 1}), {}},
      {"display info short", KP, normal(62, {0, 0, 1, 0}), {}},
      {"DSP values short", KP, normal(71, B(57, 0)), {}},
      {"DSP values frame size that wraps", KP, normal(71, dsp_wrap), {}},
      {"KP lamp data short", KP, large(30, B(127, 0x07)), {}},
      {"HBS lamp data short", HBS, large(30, {5}), {}},
      {"audio control short", KP, large(51, B(32, 0)), {}},
      {"LARGE id past the table", KP, large(200, B(40, 1)), {}},
      {"emergency text past the end", HBS, datagram(KP_CLASS_EMERGENCY, 0, cat({B(7, 0), {20}, text("AB")}), 0x40, 1), {}},
      {"emergency text without its length", HBS, datagram(KP_CLASS_EMERGENCY, 0, B(5, 0), 0x40, 1), {}},
      {"spot text past the end", HBS, datagram(KP_CLASS_SPOT, 0, cat({B(7, 0), {9}, text("AB")}), 0x40, 9), {}},
  };
  // A known state to compare against.
  main_mcb.dsp_channel[0] = DspChannelRecord{};
  main_mcb.dsp_channel[0].ring_cadence = 4;
  main_mcb.dsp_channel[0].ring_vol = 3;
  kp_mcb.frame_size = 20;
  run(kp_lamps({{94, 0x43}, {95, 0x85}}));
  run(normal(15, at(9, {{3, 1}, {4, 1}, {8, 24}})));
  for (const BadCase& c : cases) {
    Snapshot before = snap();
    EXPECT_EQ(run(c.datagram, c.protocol), c.calls) << c.what;
    EXPECT_TRUE(snap() == before) << c.what;
  }
}

}  // namespace
