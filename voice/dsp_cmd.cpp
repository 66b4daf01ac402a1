// The "dsp" console command and the acoustic tests. Everything acts on DSP channel 0 through the
// message senders and keeps no state; a sweep, a series or a test holds the console task for
// its whole length.
#include <cstdio>
#include <cstdlib>

#include "dsp_cmd.h"
#include "dsp_hpi.h"
#include "dsp_msg.h"
#include "dsptone_api.h"
#include "kqs.h"
#include "shellFunc.h"
#include "sysLib.h"

const UINT32 Octave_Frequencies[DSP_OCTAVE_ENTRIES] = {
    100, 106, 112, 118, 125, 132, 140, 150, 160, 170, 180, 190, 200, 212, 224, 236, 250, 265, 280, 300, 315,
    335, 355, 375, 400, 425, 450, 475, 500, 530, 560, 600, 630, 670, 710, 750, 800, 850, 900, 950, 1000,
};

namespace {

constexpr int kAerFields = 14;
constexpr UINT16 kAerMask = 0x2345;  // the fields "dsp aer" marks valid

struct AerField {
  const char* name;
  const char* alias;  // or null
  UINT16 bit;
};
// In the order of the 14 numbers of "dsp aer".
constexpr AerField kAer[kAerFields] = {
    {"tail_length", nullptr, 0x1},       {"nlp_clip", "aer_nlp_clip", 0x2},  {"nlp_clt", "aer_nlp_clt", 0x4},
    {"tx_dg", "aer_tx_dg", 0x8},         {"config_bitfield", nullptr, 0x10}, {"mode_field", nullptr, 0x20},
    {"rx_dg", "aer_rx_dg", 0x40},        {"tx_analog_gain", nullptr, 0x80},  {"rx_analog_gain", nullptr, 0x100},
    {"rx_noise_min", nullptr, 0x200},    {"tx_noise_min", nullptr, 0x400},   {"rx_to_tx_hangover", nullptr, 0x800},
    {"tx_to_rx_hangover", nullptr, 0x1000}, {"rx_linear_thresh", nullptr, 0x2000},
};

// The tick count of ms milliseconds, rounded up.
int ticksOf(int ms) { return (ms * sysClkRateGet() + 999) / 1000; }

// One tone of a series: a second, then off.
void playFor1s(int direction, int frequency, int amplitude) {
  dsp_tone_generate(0, direction, frequency, amplitude);
  XtSleep(nullptr, ticksOf(1000));
  dsp_tone_off(0);
}

// "tele" 1, "net" 2, "both" 3; 0 for another word.
int directionOf(const char* word) {
  if (stricmp(word, "tele") == 0) return 1;
  if (stricmp(word, "net") == 0) return 2;
  if (stricmp(word, "both") == 0) return 3;
  return 0;
}

// A sweep's and a series' direction: any word but tele and net is both.
int seriesDirection(const char* word) {
  const int d = directionOf(word);
  return d == 0 ? 3 : d;
}

void sendAer(const int values[kAerFields], UINT16 mask) {
  int fields[kAerFields + 1] = {mask};
  for (int i = 0; i < kAerFields; i++) fields[1 + i] = values[i];
  dsp_aer(0, fields);
}

void octaveSeries(int argc, char** argv, int step) {
  if (argc < 2) {
    dsp_cmd_usage();
    return;
  }
  if (argc < 3) return;
  const int direction = seriesDirection(argv[1]);
  const int amplitude = atoi(argv[2]);
  for (int i = 0; i < DSP_OCTAVE_ENTRIES; i += step) playFor1s(direction, static_cast<int>(Octave_Frequencies[i]), amplitude);
}

struct ShowItem {
  const char* name;
  void (*request)();
};
// The answers come back as the DSP's indications.
constexpr ShowItem kShow[] = {
    {"dsp", [] { std::printf("%s\n", dsp_info_str); }},
    {"error", [] { dsp_stats_req(0, 0x1, 0, 0); }},
    {"rxtx", [] { dsp_stats_req(0, 0x2, 0, 0); }},
    {"vp", [] { dsp_stats_req(0, 0x4, 0, 0); }},
    {"levels", [] { dsp_stats_req(0, 0x8, 0, 0); }},
    {"ec", [] { dsp_stats_req(0, 0x10, 0, 0); }},
    {"vqm", [] { dsp_stats_req(0, 0x1000, 0, 0); }},
    {"mag", [] { dsp_stats_req(0, 0, 0x2, 0); }},
    {"network", [] { dsp_stats_req(0, 0, 0x4, 0); }},
    {"gain", [] { dsp_get_gains(0); }},
    {"agc", [] { dsp_get_agc_dbgstat(0, 1); }},
    {"reset", [] { dsp_stats_req(0, 0, 0, 1); }},
};

struct SubCommand {
  const char* name;
  int (*handler)(int, char**);
};
constexpr SubCommand kSubCommands[] = {
    {"show", dsp_show_cmd_proc},         {"gain", dsp_gain_cmd_proc},       {"agc", dsp_agc_cmd_proc},
    {"aer", dsp_aer_cmd_proc},           {"aerc", dsp_aerc_cmd_proc},       {"tone", dsp_tone_cmd_proc},
    {"tonesweep", dsp_tonesweep_cmd_proc}, {"octave3", dsp_octave3_cmd_proc}, {"octave12", dsp_octave12_cmd_proc},
    {"sidetone", dsp_sidetone_cmd_proc},
};

}  // namespace

int dsp_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  for (const SubCommand& s : kSubCommands)
    if (stricmp(argv[1], s.name) == 0) return s.handler(argc - 1, argv + 1);
  std::printf("Command not recognized\n");
  std::printf("use 'dsp' command\n");
  return 0;
}

int dsp_show_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  for (const ShowItem& s : kShow) {
    if (stricmp(argv[1], s.name) != 0) continue;
    s.request();
    break;
  }
  return 0;
}

int dsp_gain_cmd_proc(int argc, char** argv) {
  std::printf("argc = %d\n", argc - 1);
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  if (argc < 5) return 0;
  dsp_gain_ctrl(0, 15, static_cast<INT16>(atoi(argv[1])), static_cast<INT16>(atoi(argv[2])),
                static_cast<INT16>(atoi(argv[3])), static_cast<INT16>(atoi(argv[4])));
  return 0;
}

int dsp_agc_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  if (argc < 4) return 0;
  dsp_ipp_mode_control(0, 1);
  dsp_agc_control(0, atoi(argv[1]), atoi(argv[2]), atoi(argv[3]));
  dsp_ipp_mode_control(0, 2);
  return 0;
}

int dsp_aer_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  if (argc < 1 + kAerFields) return 0;
  int values[kAerFields];
  for (int i = 0; i < kAerFields; i++) values[i] = atoi(argv[1 + i]);
  dsp_ipp_mode_control(0, 1);
  sendAer(values, kAerMask);
  dsp_ipp_mode_control(0, 2);
  return 0;
}

int dsp_aerc_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  if (argc < 3) return 0;
  dsp_ipp_mode_control(0, 1);
  for (int i = 0; i < kAerFields; i++) {
    const AerField& f = kAer[i];
    if (stricmp(argv[1], f.name) != 0 && (f.alias == nullptr || stricmp(argv[1], f.alias) != 0)) continue;
    int values[kAerFields] = {};
    values[i] = atoi(argv[2]);
    sendAer(values, f.bit);
    break;
  }
  dsp_ipp_mode_control(0, 2);
  return 0;
}

int dsp_tone_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  if (argc == 2) {
    if (stricmp(argv[1], "off") == 0)
      dsp_tone_off(0);
    else
      dsp_cmd_usage();
    return 0;
  }
  const int direction = directionOf(argv[1]);
  if (direction == 0 || argc < 4) {
    dsp_cmd_usage();
    return 0;
  }
  dsp_tone_generate(0, direction, atoi(argv[2]), atoi(argv[3]));
  return 0;
}

int dsp_tonesweep_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  if (argc < 5) return 0;
  const int direction = seriesDirection(argv[1]);
  const int start = atoi(argv[2]) / 100, end = atoi(argv[3]) / 100, amplitude = atoi(argv[4]);
  if (start > end || amplitude > 0) {
    dsp_cmd_usage();
    return 0;
  }
  for (int f = start; f <= end; f++) playFor1s(direction, f * 100, amplitude);
  return 0;
}

int dsp_octave3_cmd_proc(int argc, char** argv) {
  octaveSeries(argc, argv, 4);
  return 0;
}

int dsp_octave12_cmd_proc(int argc, char** argv) {
  octaveSeries(argc, argv, 1);
  return 0;
}

int dsp_sidetone_cmd_proc(int argc, char** argv) {
  if (argc < 2) {
    dsp_cmd_usage();
    return 0;
  }
  if (util_on_off_parse_value(argv[1]) == 0)
    sidetone_enable(0, 0);
  else
    sidetone_enable(4, 0);
  return 0;
}

void dsp_tone_generate(int channel, int direction, int frequency, int amplitude) {
  UINT16 program[25] = {};
  program[0] = static_cast<UINT16>(frequency);
  program[4] = static_cast<UINT16>(dimp_tdb_to_pf16(amplitude));
  program[8] = static_cast<UINT16>(0x1000 + direction);
  program[9] = 0x1100;  // frequency 1 with duration code 0: until the tone is turned off
  dsp_tone_on2(channel, program, 2);
}

void dsp_slr_test() {
  std::printf("dsp_slr_test() - Start \n");
  for (int g = 0; g <= 107; g++) {
    std::printf("dsp_slr_test() - Tx gain = %d \n", g);
    dsp_gain_ctrl(0, 4, 0, 0, g, 0);
    XtSleep(nullptr, ticksOf(500));
  }
  std::printf("dsp_slr_test() - End \n");
}

void dsp_rlr_test() {
  std::printf("dsp_rlr_test() - Start \n");
  for (int g = 0; g >= -107; g--) {
    std::printf("dsp_rlr_test() - Rx gain = %d\n", g);
    dsp_gain_ctrl(0, 8, 0, 0, 0, g);
    XtSleep(nullptr, ticksOf(500));
  }
  std::printf("dsp_rlr_test() - End \n");
}

void dsp_harmonic_test() {
  for (int amplitude : {0, -30, -60})
    for (int f = 100; f <= 3400; f += 100) playFor1s(1, f, amplitude);
  for (int amplitude : {0, -30, -60})
    for (int f : {160, 200, 250, 315}) playFor1s(1, f, amplitude);
}

char* str_upr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* c = text; *c != '\0'; c++)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  return text;
}

int util_on_off_parse_value(char* text) {
  if (text[0] == '0' && text[1] == '\0') return 0;
  if (text[0] == '1' && text[1] == '\0') return 1;
  str_upr(text);
  if (stricmp(text, "ON") == 0) return 1;
  if (stricmp(text, "OFF") == 0) return 0;
  return -1;
}

void dsp_cmd_usage() {
  static const char* const kLines[] = {
      " dsp show dsp\t\t\t\n",
      " dsp show error\t\t\n",
      " dsp show rxtx\t\t\n",
      " dsp show vp\t\t\t\n",
      " dsp show levels\t\t\n",
      " dsp show ec\t\t\t\n",
      " dsp show vqm\t\t\t\n",
      " dsp show mag\t\t\t\n",
      " dsp show network\t\t\n",
      " dsp show gain\t\t\n",
      " dsp show agc\t\t\t\n",
      " dsp show reset\t\t\n",
      " dsp gain [tx_dig] [rx_dig] [tx_ana(0~108(54dB))] [rx_ana(-108(-54dB)~0)]\t\t\n",
      " dsp agc [control] [sat_threshold] [sat_hangover] \n",
      " dsp aer [tail_length] [nlp_clip] [nlp_clt][tx_dig_gain] [config_bitfield]\n",
      "         [mode_field] [rx_digital_gain] [tx_analog_gain] [rx_analog_gain] \n",
      "         [rx_noise_min] [tx_noise_min] [rx_to_tx_hangover] [tx_to_rx_hangover]\n",
      "         [rx_linear_thresh] \n",
      " dsp aerc [tail_length | nlp_clip | nlp_clt | tx_dg | config_bitfield \n",
      "          | mode_field | rx_dg | tx_analog_gain | rx_analog_gain \t    \n",
      "          | rx_noise_min | tx_noise_min | rx_to_tx_hangover | tx_to_rx_hangover\n",
      "          | rx_linear_thresh] [value]\t\t\t \t\t\t\t\t\t\n",
      " dsp tone [off|tele|net|both] [freq] [amp]\t\t\t\n",
      " dsp tonesweep [tele|net|both] [start_freq] [end_freq] [amp:-80~0[dBm]]\t\t\t\n",
      " dsp octave3  [tele|net|both] [amp:-80~0[dBm]]\t\t\n",
      " dsp octave12 [tele|net|both] [amp:-80~0[dBm]]\t\t\n",
      " dsp sidetone [on|off]\n",
  };
  static_assert(sizeof kLines / sizeof kLines[0] == 27);
  for (const char* line : kLines) XdbgPutS(line);
}

// Reached by name from the target shell.
SHELL_FUNC(dsp_tone_generate);
SHELL_FUNC(dsp_slr_test);
SHELL_FUNC(dsp_rlr_test);
SHELL_FUNC(dsp_harmonic_test);
