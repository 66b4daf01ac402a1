// The "dsp" console command against the stand-in DSP: each console line prints its text and
// sends its messages to channel 0, as the stand-in took them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsp_cmd.h"
#include "dsp_hpi.h"
#include "dsp_link.h"
#include "dsp_msg.h"
#include "kqs.h"
#include "simDsp.h"
#include "simKernel.h"
#include "tnetv1050_bus.h"

namespace {

const char* const kUsage =
    " dsp show dsp\t\t\t\n dsp show error\t\t\n dsp show rxtx\t\t\n dsp show vp\t\t\t\n dsp show levels\t\t\n"
    " dsp show ec\t\t\t\n dsp show vqm\t\t\t\n dsp show mag\t\t\t\n dsp show network\t\t\n dsp show gain\t\t\n"
    " dsp show agc\t\t\t\n dsp show reset\t\t\n"
    " dsp gain [tx_dig] [rx_dig] [tx_ana(0~108(54dB))] [rx_ana(-108(-54dB)~0)]\t\t\n"
    " dsp agc [control] [sat_threshold] [sat_hangover] \n"
    " dsp aer [tail_length] [nlp_clip] [nlp_clt][tx_dig_gain] [config_bitfield]\n"
    "         [mode_field] [rx_digital_gain] [tx_analog_gain] [rx_analog_gain] \n"
    "         [rx_noise_min] [tx_noise_min] [rx_to_tx_hangover] [tx_to_rx_hangover]\n"
    "         [rx_linear_thresh] \n"
    " dsp aerc [tail_length | nlp_clip | nlp_clt | tx_dg | config_bitfield \n"
    "          | mode_field | rx_dg | tx_analog_gain | rx_analog_gain \t    \n"
    "          | rx_noise_min | tx_noise_min | rx_to_tx_hangover | tx_to_rx_hangover\n"
    "          | rx_linear_thresh] [value]\t\t\t \t\t\t\t\t\t\n"
    " dsp tone [off|tele|net|both] [freq] [amp]\t\t\t\n"
    " dsp tonesweep [tele|net|both] [start_freq] [end_freq] [amp:-80~0[dBm]]\t\t\t\n"
    " dsp octave3  [tele|net|both] [amp:-80~0[dBm]]\t\t\n"
    " dsp octave12 [tele|net|both] [amp:-80~0[dBm]]\t\t\n"
    " dsp sidetone [on|off]\n";

std::string ipp(int mode) { return show(0, "ipp_mode_control", {1, static_cast<uint16_t>(mode)}); }
std::string stats(uint16_t bits, uint16_t extended, uint16_t reset) { return show(0, "stats_req", {extended, bits, reset}); }
std::string ec(Words fields) {
  fields.insert(fields.begin(), 2);
  fields.resize(29, 0);
  return show(0, "ec_config", fields);
}
std::string testTone(uint16_t frequency, uint16_t amplitude, uint16_t direction) {
  return show(0, "tone_on2", {frequency, 0, 0, 0, amplitude, 0, 0, 0, static_cast<uint16_t>(0x1000 + direction), 0x1100, 0});
}
std::string toneOff() { return show(0, "tone_off", {0x1001}); }

// The messages of a series of one-second test tones.
std::vector<std::string> series(const std::vector<uint16_t>& frequencies, uint16_t amplitude, uint16_t direction) {
  std::vector<std::string> out;
  for (uint16_t f : frequencies) {
    out.push_back(testTone(f, amplitude, direction));
    out.push_back(toneOff());
  }
  return out;
}

class DspCommand : public DspLink {
 protected:
  void SetUp() override {
    DspLink::SetUp();
    boot();
    sim::dsp::dspTakeMessages();
  }
  // Runs a console line with the clock ticking; answers what it printed, and the messages it
  // sent in `sent` (the stand-in's answers, such as gains, are not looked at).
  static std::string console(const std::string& line, std::vector<std::string>* sent, unsigned* took = nullptr) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    testing::internal::CaptureStdout();
    const unsigned t = sim::dsp::runWhileTicking(
        [&] {
          int argc = 0;
          char* argv[KQS_CMD_MAX_WORDS + 1] = {};
          XdbgParseLine(text.data(), KQS_CMD_MAX_WORDS, &argc, argv);
          dsp_cmd_proc(argc, argv);
        },
        200000);
    sim::tickAdvance(12);  // the read task takes the DSP's answers
    sim::runUntilIdle();
    std::string out = testing::internal::GetCapturedStdout();
    if (took) *took = t;
    sent->clear();
    for (const sim::dsp::DspHostMessage& m : sim::dsp::dspTakeMessages()) sent->push_back(show(m.channel, m.name, m.payload));
    return out;
  }
};

struct LineCase {
  const char* line;
  std::string printed;  // exactly, after the console's own trace lines are left out
  std::vector<std::string> sent;
};

// Only what the command prints: the traces of each send and of the DSP's answers (time-stamped),
// and the line of the statistics' reader not built yet, are left out.
std::string printed(const std::string& out) {
  std::string kept;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string l = out.substr(at, end - at);
    const bool trace = l.size() > 9 && l[2] == ':' && l[5] == ':' && l[8] == '[';
    if (!trace && l.rfind("[ABSENT]", 0) != 0) kept += l;
    at = end;
  }
  return kept;
}

TEST_F(DspCommand, ConsoleLinesPrintTheirTextsAndSendTheirMessages) {
  const std::string usage = kUsage;
  const LineCase cases[] = {
      {"dsp", usage, {}},
      {"dsp bogus", "Command not recognized\nuse 'dsp' command\n", {}},
      {"DSP SHOW RxTx", "", {stats(0x2, 0, 0)}},
      {"dsp show", usage, {}},
      {"dsp show nothing", "", {}},
      {"dsp show error", "", {stats(0x1, 0, 0)}},
      {"dsp show vp", "", {stats(0x4, 0, 0)}},
      {"dsp show levels", "", {stats(0x8, 0, 0)}},
      {"dsp show ec", "", {stats(0x10, 0, 0)}},
      {"dsp show vqm", "", {stats(0x1000, 0, 0)}},
      {"dsp show mag", "", {stats(0, 0x2, 0)}},
      {"dsp show network", "", {stats(0, 0x4, 0)}},
      {"dsp show reset", "", {stats(0, 0, 1)}},
      {"dsp show gain", "", {show(0, "get_gains", {15, 0})}},
      {"dsp show agc", "", {show(0, "get_agc_dbgstat", {1})}},
      {"dsp gain", "argc = 0\n" + usage, {}},
      {"dsp gain 1 2 3", "argc = 3\n", {}},
      // Each gain cut to 16 bits; a word that is no number reads 0.
      {"dsp gain 1 x 70000 -108", "argc = 4\n", {show(0, "gain_control", {15, 1, 0, 0x1170, 0xFF94, 0, 0, 0})}},
      {"dsp agc", usage, {}},
      {"dsp agc 1 2", "", {}},
      {"dsp agc 1 2 3", "", {ipp(1), show(0, "agc_control", {7, 1, 2, 3}), ipp(2)}},
      {"dsp aer", usage, {}},
      {"dsp aer 1 2 3 4 5 6 7 8 9 10 11 12 13", "", {}},
      {"dsp aer 1 2 3 4 5 6 7 8 9 10 11 12 13 14", "",
       {ipp(1), ec({0x2345, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), ipp(2)}},
      {"dsp aerc", usage, {}},
      {"dsp aerc tail_length", "", {}},
      {"dsp aerc NLP_CLIP 3", "", {ipp(1), ec({0x2, 0, 3}), ipp(2)}},
      {"dsp aerc aer_rx_dg -4", "", {ipp(1), ec({0x40, 0, 0, 0, 0, 0, 0, 0xFFFC}), ipp(2)}},
      {"dsp aerc rx_linear_thresh 9", "", {ipp(1), ec({0x2000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}), ipp(2)}},
      {"dsp aerc bogus 3", "", {ipp(1), ipp(2)}},
      {"dsp tone", usage, {}},
      {"dsp tone OFF", "", {toneOff()}},
      {"dsp tone loud", usage, {}},
      {"dsp tone tele 1000", usage, {}},
      {"dsp tone up 1000 0", usage, {}},
      {"dsp tone tele 1000 0", "", {testTone(1000, 23197, 1)}},
      {"dsp tone Net 440 -100", "", {testTone(440, 7336, 2)}},
      {"dsp tone both 2000 -2000", "", {testTone(2000, 2, 3)}},
      {"dsp tonesweep", usage, {}},
      {"dsp tonesweep tele 300 400", "", {}},
      {"dsp tonesweep tele 350 420 0", "", series({300, 400}, 23197, 1)},
      {"dsp tonesweep somewhere 300 300 -30", "", series({300}, 16422, 3)},
      {"dsp tonesweep tele 3400 300 0", usage, {}},
      {"dsp tonesweep tele 300 400 10", usage, {}},
      {"dsp octave3", usage, {}},
      {"dsp octave3 net", "", {}},
      {"dsp octave3 net -100", "", series({100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000}, 7336, 2)},
      {"dsp sidetone", usage, {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> sent;
    const std::string out = console(c.line, &sent);
    EXPECT_EQ(printed(out), c.printed);
    EXPECT_EQ(lines(sent), lines(c.sent));
  }
}

TEST_F(DspCommand, ShowDspPrintsTheCapabilityText) {
  std::vector<std::string> sent;
  const std::string out = console("dsp show dsp", &sent);
  ASSERT_GT(std::strlen(dsp_info_str), 100u);
  EXPECT_EQ(printed(out), std::string(dsp_info_str) + "\n");
  EXPECT_EQ(lines(sent), "");
}

// The octave series and a sweep hold the console a second per tone.
TEST_F(DspCommand, SeriesPlayASecondPerTone) {
  struct Case {
    const char* line;
    size_t tones;
    uint16_t first, last;
  };
  const Case cases[] = {
      {"dsp octave12 tele 0", 41, 100, 1000},
      {"dsp octave3 both -50", 11, 100, 1000},
      {"dsp tonesweep net 300 3400 -10", 32, 300, 3400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> sent;
    unsigned took = 0;
    console(c.line, &sent, &took);
    ASSERT_EQ(sent.size(), 2 * c.tones);
    EXPECT_EQ(sent.front().rfind(show(0, "tone_on2", {c.first}), 0), 0u) << sent.front();
    EXPECT_EQ(sent[sent.size() - 2].rfind(show(0, "tone_on2", {c.last}), 0), 0u) << sent[sent.size() - 2];
    EXPECT_EQ(took, c.tones * 500) << "ticks at 500 a second";
  }
  std::vector<uint16_t> r40;
  for (UINT32 f : Octave_Frequencies) r40.push_back(static_cast<uint16_t>(f));
  EXPECT_EQ(r40, (std::vector<uint16_t>{100, 106, 112, 118, 125, 132, 140, 150, 160, 170, 180, 190, 200, 212,
                                        224, 236, 250, 265, 280, 300, 315, 335, 355, 375, 400, 425, 450, 475,
                                        500, 530, 560, 600, 630, 670, 710, 750, 800, 850, 900, 950, 1000}));
}

// The acoustic tests, started by name: their steps, their texts and their length.
TEST_F(DspCommand, AcousticTestsStepThroughTheirSeries) {
  struct Case {
    const char* what;
    void (*run)();
    std::string first, last;  // messages
    size_t messages;
    unsigned ticks;
    const char* printedStart;
    const char* printedEnd;
  };
  const Case cases[] = {
      {"send loudness", dsp_slr_test, show(0, "gain_control", {4, 0, 0, 0, 0, 0, 0, 0}),
       show(0, "gain_control", {4, 0, 0, 107, 0, 0, 0, 0}), 108, 108 * 250,
       "dsp_slr_test() - Start \ndsp_slr_test() - Tx gain = 0 \ndsp_slr_test() - Tx gain = 1 \n",
       "dsp_slr_test() - Tx gain = 107 \ndsp_slr_test() - End \n"},
      {"receive loudness", dsp_rlr_test, show(0, "gain_control", {8, 0, 0, 0, 0, 0, 0, 0}),
       show(0, "gain_control", {8, 0, 0, 0, 0xFF95, 0, 0, 0}), 108, 108 * 250,
       "dsp_rlr_test() - Start \ndsp_rlr_test() - Rx gain = 0\ndsp_rlr_test() - Rx gain = -1\n",
       "dsp_rlr_test() - Rx gain = -107\ndsp_rlr_test() - End \n"},
      {"harmonics", dsp_harmonic_test, testTone(100, 23197, 1), toneOff(), 2 * 114, 114 * 500, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    const unsigned took = sim::dsp::runWhileTicking(c.run, 200000);
    sim::runUntilIdle();
    const std::string out = printed(testing::internal::GetCapturedStdout());
    std::vector<std::string> sent;
    for (const sim::dsp::DspHostMessage& m : sim::dsp::dspTakeMessages()) sent.push_back(show(m.channel, m.name, m.payload));
    EXPECT_EQ(took, c.ticks);
    ASSERT_EQ(sent.size(), c.messages);
    EXPECT_EQ(sent.front(), c.first);
    EXPECT_EQ(sent.back(), c.last);
    EXPECT_EQ(out.rfind(c.printedStart, 0), 0u) << out.substr(0, 200);
    EXPECT_EQ(out.size() >= std::strlen(c.printedEnd) ? out.substr(out.size() - std::strlen(c.printedEnd)) : out, c.printedEnd);
  }
}

// Off or 0 switches the side tone off; any other word switches it on at level 4.
TEST_F(DspCommand, SidetoneWords) {
  struct Case {
    const char* line;
    uint32_t reg;
  };
  const Case cases[] = {{"dsp sidetone Off", 0xBF}, {"dsp sidetone on", 0x9F}, {"dsp sidetone 0", 0xBF},
                        {"dsp sidetone 1", 0x9F},   {"dsp sidetone OFF", 0xBF}, {"dsp sidetone maybe", 0x9F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> sent;
    console(c.line, &sent);
    for (UINT32 reg : CODEC_SIDETONE_REG) EXPECT_EQ(busRead32(reg), c.reg);
  }
}

TEST(DspCommandWords, OnOffParseAndUpperCase) {
  struct Case {
    const char* word;
    int value;
    const char* after;
  };
  const Case cases[] = {{"0", 0, "0"},     {"1", 1, "1"},     {"on", 1, "ON"},     {"oFf", 0, "OFF"},
                        {"yes", -1, "YES"}, {"01", -1, "01"}, {"", -1, ""}};
  for (const Case& c : cases) {
    char w[16];
    std::strcpy(w, c.word);
    EXPECT_EQ(util_on_off_parse_value(w), c.value) << c.word;
    EXPECT_STREQ(w, c.after) << c.word;
  }
  EXPECT_EQ(str_upr(nullptr), nullptr);
}

}  // namespace
