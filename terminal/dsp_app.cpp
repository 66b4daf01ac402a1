// The DSP's channels and the phone's audio path: each channel's state with the messages of every
// change, the handset, speaker and listen paths with their gains, the volumes, and the DSP
// actions of the routing function. Everything runs at once in the caller's task.
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "appConfig.h"
#include "dsp_api.h"
#include "dsp_hpi.h"
#include "dsp_msg.h"
#include "dsp_restart.h"
#include "dsptone_api.h"
#include "eth_link.h"
#include "hwu_api.h"
#include "kp_api.h"
#include "kqs.h"
#include "logLib.h"
#include "netutil.h"
#include "shellFunc.h"
#include "sysLib.h"

int agc_option = 0;

namespace {

const char* const DSP_Status_str[] = {"CLOSE", "IDLE", "DTMF", "VOICE"};

UINT32 apiKey() { return main_mcb.dspapi_spy_key; }
UINT32 smKey() { return main_mcb.sm_spy_key; }

bool validChannel(int channel) { return channel >= 0 && channel < DSP_CHANNELS; }

const char* stateName(UINT16 state) { return state < 4 ? DSP_Status_str[state] : "UNKNOWN"; }

// A change of `channel` into `to`, allowed from the states in `from` (a bit per state). Rejected:
// traced at `level` and nothing sent.
bool change(int channel, unsigned from, UINT16 to, int level) {
  if (!validChannel(channel)) {
    Xspy(apiKey(), 3, "DSP(%d): Invalid Command( no channel -> %s )", channel, stateName(to));
    return false;
  }
  DspChannelRecord& r = main_mcb.dsp_channel[channel];
  if (r.state > DSP_STATE_VOICE || !(from & (1u << r.state))) {
    Xspy(apiKey(), static_cast<UINT32>(level), "DSP(%d): Invalid Command( %s -> %s )", channel, stateName(r.state),
         stateName(to));
    return false;
  }
  r.state = to;
  return true;
}

constexpr unsigned bit(UINT16 state) { return 1u << state; }

}  // namespace

UINT16 app_dsp_codec(int codec) {
  switch (codec) {
    case 1: return DSP_CODEC_G723;
    case 2: return DSP_CODEC_G729;
    case 3: return DSP_CODEC_G711U;
    case 4: return DSP_CODEC_G711A;
    case 5: return DSP_CODEC_G726_32;
    case 6: return DSP_CODEC_G722;
    case 7: return DSP_CODEC_ILBC;
    default: return DSP_CODEC_G711U;
  }
}

// ---- Channel state ------------------------------------------------------------------------------

int app_open_channel(int channel, int codec, int packet_time) {
  if (!change(channel, bit(DSP_STATE_CLOSE), DSP_STATE_IDLE, 3)) return 0;
  Xspy(apiKey(), 2, "DSP(%d): Open Channel", channel);
  dsp_open_channel(channel);
  dsp_encap_control(channel, 3);
  dsp_tdm_config(channel);
  dsp_profile_define(channel, app_dsp_codec(codec), packet_time);
  dsp_p2p_rx_stm_config(channel);
  dsp_p2p_to_pkt_config(channel);
  dsp_commit_state(channel);
  return 1;
}

int app_dtmf_mode(int channel) {
  if (!change(channel, bit(DSP_STATE_IDLE) | bit(DSP_STATE_VOICE), DSP_STATE_DTMF, 3)) return 0;
  Xspy(apiKey(), 2, "DSP(%d): DTMF Mode", channel);
  dsp_dtmf_mode(channel);
  dsp_commit_state(channel);
  return 1;
}

int app_voice_mode(int channel, int speaker) {
  if (!change(channel, bit(DSP_STATE_IDLE) | bit(DSP_STATE_DTMF), DSP_STATE_VOICE, 3)) return 0;
  Xspy(apiKey(), 2, "DSP(%d): VOICE Mode", channel);
  app_phone_control(channel, speaker ? DSP_PATH_SPEAKER : DSP_PATH_HANDSET, 0);
  const gw_config_record* c = main_mcb.config_record;
  dsp_voice_mode(channel);
  dsp_vp_config(channel, c ? c->cng : 0);
  dsp_tx_nmu_config(channel);
  dsp_rx_nmu_config(channel);
  dsp_sid_options(channel);
  dsp_vad_config(channel, c && c->vad == 1 ? 2 : 0);
  dsp_digit_actions_config(channel, 1);
  dsp_commit_state(channel);
  return 1;
}

int app_idle_mode(int channel) {
  if (!change(channel, bit(DSP_STATE_DTMF) | bit(DSP_STATE_VOICE), DSP_STATE_IDLE, 2)) return 0;
  Xspy(apiKey(), 2, "DSP(%d): Idle Mode", channel);
  dsp_idle_mode(channel);
  return 1;
}

int app_close_channel(int channel) {
  app_idle_mode(channel);
  if (!change(channel, bit(DSP_STATE_IDLE) | bit(DSP_STATE_DTMF) | bit(DSP_STATE_VOICE), DSP_STATE_CLOSE, 3))
    return 0;
  Xspy(apiKey(), 2, "DSP(%d): Close Mode", channel);
  dsp_close_channel(channel);
  return 1;
}

void app_set_dsp_status(int channel, int state) {
  if (validChannel(channel)) main_mcb.dsp_channel[channel].state = static_cast<UINT16>(state);
}

const char* app_get_dsp_status(int channel) {
  return validChannel(channel) ? stateName(main_mcb.dsp_channel[channel].state) : "UNKNOWN";
}

int app_get_dsp_mode(int channel) { return validChannel(channel) ? main_mcb.dsp_channel[channel].audio_mode : 0; }

void app_get_dsp_string(int channel) { printf("TCID[%d] = %s\n", channel, app_get_dsp_status(channel)); }

// ---- Audio path -----------------------------------------------------------------------------------

namespace {

bool first_time = true;

// A volume step as an index of a table of `steps` entries: the writers do not check their values,
// so a step beyond the table takes its last entry.
int step(UINT16 value, int steps) { return value < steps ? value : steps - 1; }

// The values one path application sends.
struct PathGains {
  bool handset;
  int txAnalog, rxAnalog, aerRxDigital, aerTxDigital, nlpClip, nlpThreshold, rxThreshold;
  int txDigital, rxDigital;
  int sidetone, agcMode;
};

PathGains gainsOf(const DspChannelRecord& r, bool handset) {
  PathGains g{};
  g.handset = handset;
  const int tx = step(r.tx_vol, AUDIO_GAIN_STEPS);
  if (handset) {
    const int rx = step(r.hs_rx_vol, AUDIO_GAIN_STEPS);
    g.rxAnalog = HandSet_AnalogRx_Gain_T[rx];
    g.aerRxDigital = HandSet_Aer_rx_d_Gain_T[rx];
    g.nlpClip = HandSet_Aer_nlp_clipp_T[rx];
    g.nlpThreshold = HandSet_Aer_nlp_clt_T[rx];
    g.rxThreshold = HandSet_Aer_rx_thresh_T[rx];
    if (main_mcb.opp_device == 1) {
      printf("OPP_DEVICE_IPP.. tx gain\n");
      g.txAnalog = dHandSet_AnalogTx_Gain_T[tx];
      g.aerTxDigital = dHandSet_Aer_tx_d_Gain_T[tx];
    } else {
      printf("OPP_DEVICE_PSTN.. tx gain\n");
      g.txAnalog = aHandSet_AnalogTx_Gain_T[tx];
      g.aerTxDigital = aHandSet_Aer_tx_d_Gain_T[tx];
    }
    g.txDigital = HandSet_tx_dg;
    g.rxDigital = HandSet_rx_dg;
    g.sidetone = r.side_vol;
    g.agcMode = 0;
  } else {
    // Steps 16 and 17 are the ring's raised speaker volume: above the table's loudest step, with
    // their own analog gains and the loudest step's echo values.
    const int rx = step(r.spk_rx_vol, AUDIO_SPK_RX_STEPS);
    g.rxAnalog = r.spk_rx_vol == 16 ? -3 : r.spk_rx_vol == 17 ? 0 : Speaker_AnalogRx_Gain_T[rx];
    g.aerRxDigital = Speaker_Aer_rx_d_Gain_T[rx];
    g.nlpClip = Speaker_Aer_nlp_clipp_T[rx];
    g.nlpThreshold = Speaker_Aer_nlp_clt_T[rx];
    g.rxThreshold = Speaker_Aer_rx_thresh_T[rx];
    g.txAnalog = Speaker_AnalogTx_Gain_T[tx];
    g.aerTxDigital = Speaker_Aer_tx_d_Gain_T[tx];
    g.txDigital = Speaker_tx_dg;
    g.rxDigital = Speaker_rx_dg;
    g.sidetone = 0;
    g.agcMode = 2;
  }
  return g;
}

void sendGains(int channel, const PathGains& g) {
  dsp_gain_ctrl(channel, 15, g.txDigital, g.rxDigital, static_cast<INT16>(g.txAnalog), static_cast<INT16>(g.rxAnalog));
}

void setDefaults(DspChannelRecord& r) {
  r.ring_vol = 4;
  r.hs_rx_vol = 4;
  r.spk_rx_vol = 7;
  r.ring_freq = 4;
  r.side_vol = 4;
  r.key_vol = 4;
  r.tx_vol = 4;
  r.off_ring_vol = 4;
  set_opp_device(0);
}

}  // namespace

void app_phone_control(int channel, int path, int listen) {
  if (!validChannel(channel)) return;
  DspChannelRecord& r = main_mcb.dsp_channel[channel];
  const bool handset = path == DSP_PATH_HANDSET;
  r.audio_mode = handset ? (listen ? DSP_AUDIO_HANDSET_LISTEN : DSP_AUDIO_HANDSET) : DSP_AUDIO_SPEAKER;
  if (first_time) {
    setDefaults(r);
    first_time = false;
  }
  if (r.state == DSP_STATE_CLOSE) return;
  const PathGains g = gainsOf(r, handset);
  const char* who = handset ? "HS" : "HF";
  const int codec1 = listen ? 0x4501 : handset ? 0x1101 : 0x4404;
  const int codec2 = handset ? 0x0A00 : 0x0822;
  dsp_ipp_mode_control(channel, 1);
  sidetone_enable(g.sidetone, 0);
  Xspy(apiKey(), 2, "%s - %s NLP", who, "Active");
  Xspy(apiKey(), 2, "%s - %s AER", who, "Active");
  dsp_ec_config(channel, 0, handset ? DSP_PATH_HANDSET : DSP_PATH_SPEAKER, g.txAnalog, g.rxAnalog, g.aerRxDigital,
                g.aerTxDigital, g.nlpClip, g.nlpThreshold, g.rxThreshold);
  dsp_agc_control(channel, g.agcMode, 32500, 20);
  // The AGC mode belongs to the path; the user's AGC setting in the configuration stays as set.
  Xspy(apiKey(), 2, "%s - Active AGC(%s)", who, g.agcMode == 0 ? "Fixed" : "Adaptive");
  dsp_analog_codec_config(channel, codec1, codec2);
  sendGains(channel, g);
  dsp_equalizer_config2(channel, 3);
  dsp_ipp_mode_control(channel, 2);
}

void app_phone_control2(int channel, int path) {
  if (!validChannel(channel)) return;
  DspChannelRecord& r = main_mcb.dsp_channel[channel];
  const bool handset = path == DSP_PATH_HANDSET;
  if (path == DSP_PATH_HANDSET) r.audio_mode = DSP_AUDIO_HANDSET;
  if (path == DSP_PATH_SPEAKER) r.audio_mode = DSP_AUDIO_SPEAKER;
  if (r.state == DSP_STATE_CLOSE) return;
  const PathGains g = gainsOf(r, handset);
  if (!handset)
    printf("speaker_rx_volume = %d, actual_ring_vol = %d, rxgain = %d\n", r.spk_rx_vol,
           actual_ring_vol[step(r.ring_vol, TONE_RING_STEPS)], g.rxAnalog);
  dsp_ipp_mode_control(channel, 1);
  dsp_ec_config2(channel, g.txAnalog, g.rxAnalog, g.aerRxDigital, g.aerTxDigital, g.nlpClip, g.nlpThreshold,
                 g.rxThreshold);
  sendGains(channel, g);
  dsp_ipp_mode_control(channel, 2);
}

void app_handset_reconfig(int channel) {
  Xspy(apiKey(), 2, "DSP(%d): reconfig HANDSET", channel);
  app_phone_control(channel, DSP_PATH_HANDSET, 0);
}

void app_speaker_reconfig(int channel) {
  Xspy(apiKey(), 2, "DSP(%d): reconfig SPEAKER", channel);
  app_phone_control(channel, DSP_PATH_SPEAKER, 0);
}

void app_speaker_listen(int channel) {
  Xspy(apiKey(), 2, "DSP(%d): reconfig COMMON", channel);
  app_phone_control(channel, DSP_PATH_SPEAKER, 1);
}

// ---- Volumes ---------------------------------------------------------------------------------------

void dsp_volume_control(int channel, int path, int level) {
  if (!validChannel(channel)) return;
  const UINT8 v = static_cast<UINT8>(level);
  DspChannelRecord& r = main_mcb.dsp_channel[channel];
  Xspy(smKey(), 2, "KP: ## dsp_volume_control ##");
  printf("hook_status = %d, spk = %d, level = %d\n", static_cast<int>(main_mcb.hook_status),
         static_cast<int>(main_mcb.speaker_on), v);
  if (main_mcb.hook_status && path == DSP_PATH_SPEAKER) {
    printf("app_speaker_listen!!!\n");
    r.spk_rx_vol = v;
    app_speaker_listen(0);
    return;
  }
  if (path == DSP_PATH_SPEAKER)
    r.spk_rx_vol = v;
  else
    r.hs_rx_vol = v;
  app_phone_control2(channel, path);
}

void dsp_volume_headset_ring_control(int channel, int, int level) {
  if (!validChannel(channel)) return;
  Xspy(smKey(), 2, "KP: ## dsp_volume_headset_ring_control ##");
  main_mcb.dsp_channel[channel].spk_rx_vol = static_cast<UINT16>(level);
  app_speaker_reconfig(0);
}

void ring_volume_control(int channel, int level) {
  if (validChannel(channel) && level >= 0 && level < 8) main_mcb.dsp_channel[channel].ring_vol = static_cast<UINT16>(level);
}

void offhook_ring_volume_control(int channel, int level) {
  if (validChannel(channel) && level >= 0 && level < 8)
    main_mcb.dsp_channel[channel].off_ring_vol = static_cast<UINT16>(level);
}

void set_volume_all(int ring_vol, int hs_rx_vol, int spk_rx_vol, int ring_freq, int side_vol, int key_vol, int tx_vol,
                    int off_ring_vol) {
  DspChannelRecord& r = main_mcb.dsp_channel[0];
  r.ring_vol = static_cast<UINT8>(ring_vol);
  r.hs_rx_vol = static_cast<UINT8>(hs_rx_vol);
  r.spk_rx_vol = static_cast<UINT8>(spk_rx_vol);
  r.ring_freq = static_cast<UINT8>(ring_freq);
  r.side_vol = static_cast<UINT8>(side_vol);
  r.key_vol = static_cast<UINT8>(key_vol);
  r.tx_vol = static_cast<UINT8>(tx_vol);
  r.off_ring_vol = static_cast<UINT8>(off_ring_vol);
}

void set_hs_tx_dg(int value) { HandSet_tx_dg = value; }
void set_hs_rx_dg(int value) { HandSet_rx_dg = value; }
void set_hf_tx_dg(int value) { Speaker_tx_dg = value; }
void set_hf_rx_dg(int value) { Speaker_rx_dg = value; }

void enable_recording() {
  dsp_conf_connect(0, 0, 0, 1, 0);
  dsp_conf_connect(0, 0, 1, 1, 0);
  dsp_gain_ctrl(1, 15, 0, 0, 30, 0);
}

// ---- DSP actions -------------------------------------------------------------------------------------

namespace {

enum : UINT8 {
  DSP_MODE_SPEAKER = 0,
  DSP_MODE_HANDSET = 1,
  DSP_MODE_MUTE_ON = 2,
  DSP_MODE_MUTE_OFF = 3,
  DSP_MODE_HEADSET_ON = 4,
  DSP_MODE_HEADSET_OFF = 5,
};

const char* trueFalse(UINT32 v) { return v ? "TRUE" : "FALSE"; }

void speakerAction(UINT8 check) {
  if (check) {
    Xspy(smKey(), 1, "[SM]dsp_action: SPEAKMODE. check on. HDSET(%s)", trueFalse(main_mcb.headset_on));
    if (main_mcb.headset_on) return;
    dsp_tone_off(0);
    app_speaker_reconfig(0);
    return;
  }
  main_mcb.speaker_on = 1;
  Xspy(smKey(), 1, "[SM]dsp_action: SPEAKMODE. check off. HDSET(%s)", trueFalse(main_mcb.headset_on));
  Xspy(smKey(), 1, "[SM]         - hook_status(%s)\n", trueFalse(main_mcb.hook_status));
  if (main_mcb.headset_on) {
    printf("Headset mode. event 'speaker on' - common listen mode\n");
    app_speaker_listen(0);
  } else if (main_mcb.hook_status) {
    Xspy(smKey(), 2, "KP: common listen mode. (Hook Off and Speaker Mode)\n");
    app_speaker_listen(0);
  } else {
    dsp_tone_off(0);
    Xspy(smKey(), 2, "KP: normal mode. (Hook on and Speaker Mode)\n");
    app_speaker_reconfig(0);
  }
}

void handsetAction(UINT8 check) {
  if (check) {
    Xspy(smKey(), 1, "[SM]dsp_action: HANDSET. check on. headset(%s)", trueFalse(main_mcb.headset_on));
    if (!main_mcb.headset_on) app_handset_reconfig(0);
    return;
  }
  main_mcb.speaker_on = 0;
  Xspy(smKey(), 1, "[SM]dsp_action: HANDSET. check off. headset(%s)", trueFalse(main_mcb.headset_on));
  Xspy(smKey(), 1, "[SM]         - hook_status(%s)\n", main_mcb.hook_status ? "Hook Off" : "Hook On");
  if (main_mcb.headset_on) {
    if (kp_get_current_protocol() != KP_PROTOCOL_KP)
      Xspy(smKey(), 1, "HBS: Handset on(Hook off). ");
    else
      Xspy(smKey(), 1, "%s", main_mcb.hook_status ? "KP: NOP" : "KP: Handset on(Hook off). ");
    app_handset_reconfig(0);
  } else if (main_mcb.hook_status) {
    app_handset_reconfig(0);
  } else {
    Xspy(smKey(), 2, "KP: skip mode. (Hook On and Handset Mode)");
  }
}

}  // namespace

int dsp_action_api(UINT8 mode, UINT8 check) {
  switch (mode) {
    case DSP_MODE_SPEAKER: speakerAction(check); break;
    case DSP_MODE_HANDSET: handsetAction(check); break;
    case DSP_MODE_MUTE_ON:
      Xspy(smKey(), 1, "MUTE ON");
      logMsg("DSP_EVENT_MODE_MUTE_ON\n");
      main_mcb.mute_on = 1;
      dsp_conf_disconnect(0, 0, 0, 0, 1);
      break;
    case DSP_MODE_MUTE_OFF:
      Xspy(smKey(), 1, "MUTE OFF");
      logMsg("DSP_EVENT_MODE_MUTE_OFF\n");
      main_mcb.mute_on = 0;
      dsp_conf_connect(0, 0, 0, 0, 1);
      break;
    case DSP_MODE_HEADSET_ON:
      Xspy(smKey(), 1, "HDSET ON");
      main_mcb.headset_on = 1;
      app_handset_reconfig(0);
      break;
    case DSP_MODE_HEADSET_OFF:
      Xspy(smKey(), 1, "HDSET OFF");
      main_mcb.headset_on = 0;
      app_speaker_reconfig(0);
      break;
    default: printf("Unknown dsp_action\n\n"); break;
  }
  return 1;
}

int dsp_tone_action_api(UINT8 code, UINT8 count) {
  if (code == 0)
    kp_tone_off(0);
  else if (code >= 16 && code <= 31)
    kp_tone_on(0, code - 16, count == 255 ? 0 : count);
  return 1;
}

int dsp_ringtone_action_api(UINT8 pattern) {
  if (pattern == 0) {
    kp_ring_off(0);
  } else if (pattern <= 16) {
    if (kp_get_current_protocol() == KP_PROTOCOL_HBS && is_rtp_run()) return 1;
    kp_ring_on(0, pattern - 1, 0);
  }
  return 1;
}

int dsp_beeptone_action_api(UINT8 count) {
  kp_beep_on(0, count);
  return 1;
}

int dsp_volume_action_api(UINT8 kind, UINT8 value) {
  DspChannelRecord& r = main_mcb.dsp_channel[0];
  switch (kind) {
    case 0: ring_volume_control(0, value); break;
    case 1: dsp_volume_control(0, DSP_PATH_HANDSET, value); break;
    case 2: dsp_volume_control(0, DSP_PATH_SPEAKER, value); break;
    case 3: r.ring_freq = value > 15 ? 15 : value; break;
    case 4:
      r.side_vol = value;
      sidetone_enable(value, 0);
      break;
    case 6: r.tx_vol = value; break;
    case 13: offhook_ring_volume_control(0, value); break;
    default: break;
  }
  return 1;
}

int dsp_error_action_api() {
  Xspy(smKey(), 2, "DSP Fatal: Can't write rtp pkt or signal to dsp");
  main_mcb.dsp_booted = 0;
  dsp_restart(static_cast<int>(main_mcb.rtp_running));
  main_mcb.dsp_booted = 1;
  return 1;
}

// ---- Console ------------------------------------------------------------------------------------------

void show_gain_table(int far_end) {
  const INT32* hsTx = far_end == 1 ? dHandSet_AnalogTx_Gain_T : aHandSet_AnalogTx_Gain_T;
  const INT32* hsTxD = far_end == 1 ? dHandSet_Aer_tx_d_Gain_T : aHandSet_Aer_tx_d_Gain_T;
  printf("\n");
  printf("\n         HBS Gain Table [but KP Gain--IPP(1)]             \n");
  printf("HandsetRx  HandsetTx  SpeakerRx  SpeakerTx  HsToneLvl  HfToneLvl\n");
  printf("(ag, dg)   (ag, dg)   (ag, dg)   (ag, dg)    (level)    (level)\n");
  printf("================================================================\n");
  for (int i = 0; i < AUDIO_GAIN_STEPS; ++i)
    printf("(%03d,%03d)  (%03d,%03d)  (%03d,%03d)  (%03d,%03d)   (%05d)    (%05d)\n", HandSet_AnalogRx_Gain_T[i],
           HandSet_Aer_rx_d_Gain_T[i], hsTx[i], hsTxD[i], Speaker_AnalogRx_Gain_T[i], Speaker_Aer_rx_d_Gain_T[i],
           Speaker_AnalogTx_Gain_T[i], Speaker_Aer_tx_d_Gain_T[i], hs_tone_level[i], hf_tone_level[i]);
  for (int i = AUDIO_GAIN_STEPS; i < AUDIO_SPK_RX_STEPS; ++i)
    printf("                      (%03d,%03d)                         (%05d)\n", Speaker_AnalogRx_Gain_T[i],
           Speaker_Aer_rx_d_Gain_T[i], hf_tone_level[i]);
}

void set_agc_enable() {
  agc_option = 1;
  printf("\n## Automatic gain control enable...\n");
}

void set_agc_disable() {
  agc_option = 0;
  printf("\n## Automatic gain contro disable...\n");
}

void show_agc() {
  printf("\n# AGC=%s\n", agc_option == 1 ? "Enable" : "Disable");
  printf("==============\n");
}

namespace {

int dottedValid(const char* text) {
  if (text == nullptr || strlen(text) < 7) return 0;
  if (inet_addr(text) == INADDR_NONE && strcmp(text, "255.255.255.255") != 0) return 0;
  const char* last = strrchr(text, '.');
  if (last == nullptr || strtol(last + 1, nullptr, 10) == 0) return 0;
  int dots = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      if (!isdigit(static_cast<unsigned char>(p[1]))) return 0;
      ++dots;
    } else if (!isdigit(static_cast<unsigned char>(*p))) {
      return 0;
    }
  }
  return dots == 3 ? 1 : 0;
}

}  // namespace

int IPisValid(const char* text) { return dottedValid(text); }

int check_ip_format(const char* text) {
  char local[24];
  if (text == nullptr || strlen(text) >= sizeof local) return 0;
  strcpy(local, text);
  for (char* p = local; *p; ++p)
    if (*p == '*') *p = '.';
  return dottedValid(local);
}

int app_get_ip_addr(char* buffer) {
  UINT32 address = 0;
  hwu_get_ip_address(&address);
  nwx_inet_ntoa_b(address, buffer);
  return 1;
}

void eimshow() {
  const UINT32 w = eimLinkConfigShow(0);
  XdbgPrintf("Link Speed -    Enet0: %s  Enet1: %s\n", (w & 0x40) ? "100" : " 10", (w & 0x4000) ? "100" : " 10");
  XdbgPrintf("Duplex Mode -   Enet0: %s  Enet1: %s\n", (w & 0x20) ? "FDX" : "HDX", (w & 0x2000) ? "FDX" : "HDX");
  XdbgPrintf("Link         -  Enet0: %s  Enet1: %s\n", (w & 0x80) ? " ON" : "OFF", (w & 0x8000) ? " ON" : "OFF");
}

int apptimer_start(XTMRID timer, int seconds, int flag) {
  return XtmrStart(timer, static_cast<UINT32>(seconds * sysClkRateGet()), flag ? 1 : 0) == XS_OK ? 1 : 0;
}

int apptimer_abort(XTMRID timer) { return XtmrAbort(timer) == XS_OK ? 1 : 0; }

SHELL_FUNC(app_get_dsp_string);
SHELL_FUNC(show_gain_table);
SHELL_FUNC(set_agc_enable);
SHELL_FUNC(set_agc_disable);
SHELL_FUNC(show_agc);
SHELL_FUNC(set_hs_tx_dg);
SHELL_FUNC(set_hs_rx_dg);
SHELL_FUNC(set_hf_tx_dg);
SHELL_FUNC(set_hf_rx_dg);
SHELL_FUNC(enable_recording);
SHELL_FUNC(IPisValid);
SHELL_FUNC(check_ip_format);
SHELL_FUNC(app_get_ip_addr);
SHELL_FUNC(eimshow);
