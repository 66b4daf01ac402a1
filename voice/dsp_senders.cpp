// One sender per host-to-DSP message, with the payload of each; the codec profile a channel is
// opened with, the voice-frame sizes, the echo-canceller, equaliser, caller-id and encapsulation
// payloads.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "app_mcb.h"
#include "dsp_msg.h"
#include "hwu_api.h"
#include "kqs.h"
#include "logLib.h"
#include "shellFunc.h"
#include "strong_random.h"

UINT8 G711Ulaw_v = 1, G711Alaw_v = 1, G723_1_v = 0, G726_32K_v = 0, G729AB_v = 0, G728_v = 0, SID_p = 1,
      G722_64_v = 0, iLBC_v = 0;
UINT32 useSpeaker = 0;
UINT32 dsp_rtcp_ssrc = 0;

const UINT16 eq_coefs_hf[DSP_EQ_COEFS] = {
    0x4000, 0x828F, 0x3D77, 0, 0, 0, 0, 0, 0, 0x7FFF, 0x8605, 0x3D77, 0, 0, 0, 0, 0, 0, 0x7BC1, 0x954B, 0xF3B6,
    0x23DF, 0xD141, 0x1546, 0xD07D, 0x2CE6, 0xEAB5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0x0001, 0x0000, 0x0003};
const UINT16 eq_coefs_hs[DSP_EQ_COEFS] = {
    0x4000, 0xBC5F, 0x341A, 0, 0, 0, 0, 0, 0, 0x7FFF, 0x8671, 0x3DE0, 0, 0, 0, 0, 0, 0, 0xEC51, 0xE5BD, 0x4022,
    0x032B, 0xEA80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFB, 0x0001, 0x0000, 0x0008};

namespace {

constexpr int kMaxWords = DSP_MSG_BUFFER_LEN / 2;

// A message of `bytes` payload bytes whose leading words are given; the rest are 0.
void send(int channel, UINT16 id, const char* name, int bytes, std::initializer_list<int> words) {
  UINT16 p[kMaxWords] = {};
  int i = 0;
  for (int w : words) p[i++] = static_cast<UINT16>(w);
  dsp_send_msg(static_cast<UINT16>(bytes), channel, id, p, name, 1);
}

void sendNone(int channel, UINT16 id, const char* name) { dsp_send_msg(0, channel, id, nullptr, name, 1); }

}  // namespace

void dsp_idle_mode(int channel) { sendNone(channel, 0x0005, "idle_mode"); }
void dsp_pcm_loopback_mode(int channel, int a1) { send(channel, 0x0007, "pcm_loopback_mode", 2, {a1}); }
void dsp_status_request(int channel) { sendNone(channel, 0x0008, "status_request"); }
void dsp_tone_off(int channel) { send(channel, 0x0009, "tone_off", 2, {0x1001}); }

void dsp_tone_on2(int channel, const UINT16* program, int n) {
  UINT16 p[kMaxWords] = {};
  n = std::clamp(n, 0, kMaxWords - 9 - 4);
  memcpy(p, program, sizeof(UINT16) * static_cast<size_t>(9 + n));
  dsp_send_msg(static_cast<UINT16>(18 + 2 * n), channel, 0x000A, p, "tone_on2", 1);
}

void dsp_tone_on3(int channel, int f1, int f2, int l1, int l2, int s1, int s2, int s3, int s4, int s5, int s6) {
  send(channel, 0x000A, "tone_on2", 50, {f1, f2, 0, 0, l1, l2, 0, 0, 0x1001, s1, s2, s3, s4, s5, s6});
}

void dsp_aer_mute_indication(int channel, int a1) { send(channel, 0x0013, "aer_mute_indication", 2, {a1}); }
void dsp_snd_loopback_on(int channel) { sendNone(channel, 0x0024, "snd_loopback_on"); }
void dsp_snd_loopback_off(int channel) { sendNone(channel, 0x0025, "snd_loopback_off"); }
void dsp_rcv_loopback_on(int channel) { sendNone(channel, 0x0026, "rcv_loopback_on"); }
void dsp_rcv_loopback_off(int channel) { sendNone(channel, 0x0027, "rcv_loopback_off"); }
void dsp_pcm_pattern_det_ctrl(int channel, int a1, int a2, int a3, int a4) {
  send(channel, 0x002E, "pcm_pattern_det_ctrl", 8, {a1, a2, a3, a4});
}

void dsp_caller_id_ctrl(int channel, const char* date, const char* number, const char* name, int mode) {
  UINT8 data[DSP_CALLER_ID_MAX] = {};
  int m = 0;
  data[m++] = 1;
  data[m++] = 8;
  const char* d = date ? date : "01020304";
  for (int i = 0; i < 8; ++i) data[m++] = static_cast<UINT8>(*d ? *d++ : 0);
  // The name's part (at least "unknown" with its two bytes) keeps its room; the number gets the rest.
  constexpr int kNameRoom = 9;
  if (number) {
    const int len = std::min<int>(static_cast<int>(strlen(number)), DSP_CALLER_ID_MAX - m - 2 - kNameRoom);
    data[m++] = 2;
    data[m++] = static_cast<UINT8>(len);
    memcpy(data + m, number, static_cast<size_t>(len));
    m += len;
  }
  const char* who = name ? name : "unknown";
  const int len = std::min<int>(static_cast<int>(strlen(who)), DSP_CALLER_ID_MAX - m - 2);
  data[m++] = 7;
  data[m++] = static_cast<UINT8>(len);
  memcpy(data + m, who, static_cast<size_t>(len));
  m += len;
  UINT16 p[5 + DSP_CALLER_ID_MAX / 2] = {1, static_cast<UINT16>(mode), 0, 0x80, static_cast<UINT16>(m)};
  for (int i = 0; i < m; ++i) p[5 + i / 2] = static_cast<UINT16>(p[5 + i / 2] | (i % 2 ? data[i] : data[i] << 8));
  dsp_send_msg(static_cast<UINT16>(10 + m), channel, 0x002F, p, "caller_id_ctrl", 1);
}

void dsp_conf_connect(int channel, int a1, int a2, int a3, int a4) {
  send(channel, 0x0030, "conf_connect", 8, {a1, a2, a3, a4});
}
void dsp_conf_disconnect(int channel, int a1, int a2, int a3, int a4) {
  send(channel, 0x0031, "conf_disconnect", 8, {a1, a2, a3, a4});
}

UINT32 dsp_codec_payload_type(UINT16 type) {
  switch (type) {
    case DSP_CODEC_G711A: return 8;
    case DSP_CODEC_G723: return 4;
    case DSP_CODEC_G729: return 18;
    case DSP_CODEC_G726_32: return 2;
    case DSP_CODEC_G722: return 9;
    case DSP_CODEC_ILBC: return 116;
    default: return 0;
  }
}

namespace {

struct ProfileEntry {
  UINT32 payload_type;
  UINT16 type;
  int vif;
  int ptime;
};

bool oneOf(int ptime, std::initializer_list<int> accepted) {
  return std::find(accepted.begin(), accepted.end(), ptime) != accepted.end();
}

// The profile's rule: the packet time a codec accepts gives its VIF, else its own default.
ProfileEntry profileEntry(UINT16 type, int ptime) {
  ProfileEntry e{dsp_codec_payload_type(type), type, 0, ptime};
  switch (type) {
    case DSP_CODEC_G711U: case DSP_CODEC_G711A: case DSP_CODEC_G722:
      if (oneOf(ptime, {10, 20, 30})) e.vif = ptime * 64; else e = {e.payload_type, type, 1280, 20};
      break;
    case DSP_CODEC_G726_32:
      if (oneOf(ptime, {10, 20, 30})) e.vif = ptime * 32; else e = {e.payload_type, type, 960, 30};
      break;
    case DSP_CODEC_G729:
      if (ptime >= 10 && ptime <= 80 && ptime % 10 == 0) e.vif = ptime * 8; else e = {e.payload_type, type, 160, 20};
      break;
    case DSP_CODEC_G723:
      if (oneOf(ptime, {30, 60})) e.vif = ptime * 64 / 10; else e = {e.payload_type, type, 192, 30};
      break;
    default: e.vif = 304; break;  // iLBC
  }
  return e;
}

struct Offered {
  UINT16 type;
  const UINT8* available;
  int fallbackVif;  // when the chosen codec is not offered
};

UINT16 packetSizeWord(const ProfileEntry& e) {
  const int base = e.ptime * 4 / 5;
  if (e.payload_type == 0 || e.payload_type == 8 || e.payload_type == 9) return static_cast<UINT16>(base / 4 * 4);
  if (e.payload_type == 116) return 10;
  return static_cast<UINT16>(base / 8 * 4);
}

}  // namespace

void dsp_profile_define(int channel, UINT16 type, int ptime) {
  if (channel == 0) {
    main_mcb.dsp_channel[0].payload_type = dsp_codec_payload_type(type);
    main_mcb.dsp_channel[0].packet_time = static_cast<UINT32>(ptime);
  }
  const Offered walk[] = {{DSP_CODEC_G723, &G723_1_v, 192},  {DSP_CODEC_G729, &G729AB_v, 160},
                          {DSP_CODEC_G711U, &G711Ulaw_v, 1280}, {DSP_CODEC_G711A, &G711Alaw_v, 1280},
                          {DSP_CODEC_G726_32, &G726_32K_v, 960}, {DSP_CODEC_G722, &G722_64_v, 1920},
                          {DSP_CODEC_ILBC, &iLBC_v, 304}};
  ProfileEntry entries[9];
  int n = 0;
  bool chosenOffered = false;
  for (const Offered& o : walk) chosenOffered = chosenOffered || (*o.available && o.type == type);
  if (chosenOffered) {
    entries[n++] = profileEntry(type, ptime);
    for (const Offered& o : walk)
      if (*o.available && o.type != type) entries[n++] = profileEntry(o.type, ptime);
  } else {
    static const int fallbackOrder[] = {2, 3, 0, 1, 4, 5, 6};
    for (int k : fallbackOrder) {
      if (!*walk[k].available) continue;
      ProfileEntry e = profileEntry(walk[k].type, ptime);
      e.vif = walk[k].fallbackVif;
      entries[n++] = e;
    }
  }
  if (SID_p) entries[n++] = {13, DSP_CODEC_SID, 8, 0};
  UINT16 p[kMaxWords] = {static_cast<UINT16>(n | 0x0420), 0, 0x0107, 13, 0};
  int w = 5;
  for (int i = 0; i < n; ++i) {
    const ProfileEntry& e = entries[i];
    p[w++] = static_cast<UINT16>(e.type << 8 | (e.payload_type & 0x7F));
    p[w++] = packetSizeWord(e);
    Xspy(main_mcb.dspapi_spy_key, 0, "DSPAPI:TCID(%d) VP(%d)-PT(%d) CODECT(%d) VIF(%d:%d)", channel, i,
         e.payload_type, e.type, e.vif, packetSizeWord(e) / 4);
  }
  p[w++] = 0x1000;
  p[w++] = 3;
  Xspy(main_mcb.dspapi_spy_key, 0, "DSPAPI:TCID(%d) PP-0x%04x, 0x%04x", channel, 0x1000, 3);
  dsp_send_msg(static_cast<UINT16>(26 + 4 * n), channel, 0x0038, p, "profile_define", 1);
}

void dsp_pattern_generation_control(int channel, int a1, int a2) {
  send(channel, 0x003A, "pattern_generation_control", 4, {a1, a2});
}
void dsp_gain_ctrl(int channel, int a1, int a2, int a3, int a4, int a5) {
  send(channel, 0x003E, "gain_control", 16, {a1, a2, a3, a4, a5});
}
void dsp_pcm_pkttrace(int channel, int b0, int b1, int b2, int b3) {
  send(channel, 0x0047, "pcm_pkttrace", 2, {b0 | b1 * 2 | b2 * 4 | b3 * 8});
}
void dsp_hw_config(int value) {
  send(DSP_TCID_ALL, 0x0050, "hw_config", 56, {4, 2, 0, 5000, 0, 2, 1, 1, 0, 8, 0, 1, 0, 0, value & 0xFF, 1, 1, 5});
}
void dsp_analog_codec_reg_ctrl(int channel, int a1, int a2, int a3, int a4) {
  send(channel, 0x0054, "analog_codec_reg_ctrl", 8, {a1, a2, a3, a4});
}
void dsp_get_gains(int channel) { send(channel, 0x0057, "get_gains", 4, {15, 0}); }
void dsp_p2p_rx_stm_config(int channel) {
  send(channel, 0x0058, "p2p_rx_stm_config", 34, {4, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0x0100});
}
void dsp_req_voice_notification(int channel) { sendNone(channel, 0x0059, "req_voice_notification"); }
void dsp_slim_config(int channel, int a1) { send(channel, 0x005F, "slim_config", 2, {a1 < 6 ? a1 : 0}); }
void dsp_agc_control(int channel, int a1, int a2, int a3) { send(channel, 0x0417, "agc_control", 8, {7, a1, a2, a3}); }
void dsp_analog_codec_config(int channel, int a1, int a2) {
  useSpeaker = (a1 & 0x100) ? 0 : 1;
  send(channel, 0x0418, "analog_codec_config", 6, {3, a1, a2});
}
void dsp_ipp_mode_control(int channel, int mode) {
  send(channel, 0x0419, mode == 1 ? "ipp_mode_control(START)" : "ipp_mode_control(END)", 4, {1, mode});
}
void dsp_get_agc_dbgstat(int channel, int a1) { send(channel, 0x041C, "get_agc_dbgstat", 2, {a1}); }
void dsp_dtmf_mode(int channel) { sendNone(channel, 0x0800, "dtmf_mode"); }
void dsp_voice_mode(int channel) { sendNone(channel, 0x0802, "voice_mode"); }
void dsp_open_channel(int channel) { sendNone(channel, 0x0803, "open_channel"); }
void dsp_close_channel(int channel) { sendNone(channel, 0x0804, "close_channel"); }
void dsp_commit_state(int channel) { sendNone(channel, 0x0805, "commit_state"); }

void dsp_vp_config(int channel, int cng) {
  (void)cng;  // the playout words are fixed
  logMsg(" concealment on\n");
  dsp_plc_config(channel, 2);
  send(channel, 0x0806, "vp_config", 24, {0x1F, 0, 150, 300, 2, 0, 0, 2});
}
void dsp_vad_config(int channel, int mode) { send(channel, 0x0807, "vad_config", 16, {11, mode, 0x7FFF}); }

void dsp_ec_config(int channel, int a1, int path, int tx_analog_gain, int rx_analog_gain, int aer_rx_digital_gain,
                   int aer_tx_digital_gain, int nlp_clipping, int nlp_threshold, int rx_threshold) {
  const bool speaker = path == 0x2000;
  send(channel, 0x0808, "ec_config", 58,
       {2, 0x3FFF, speaker ? 200 : 20, nlp_clipping, nlp_threshold, aer_tx_digital_gain, a1 | 8,
        speaker ? 0x2001 : path, aer_rx_digital_gain, tx_analog_gain, rx_analog_gain, 0x1504, 0x1504,
        speaker ? 20 : 30, 10, rx_threshold, 0x0FF0, 0, 0x0640, speaker ? -70 : -60, 900, 1, speaker ? 4 : -11, 10,
        700, 1});
}

void dsp_ec_config2(int channel, int a1, int a2, int a3, int a4, int a5, int a6, int a7) {
  (void)a1;  // the transmit analog gain goes with the gain message
  send(channel, 0x0808, "ec_config2", 58, {2, 0x214E, 0, a5, a6, a4, 0, 0, a3, 0, a2, 0, 0, 0, 0, a7});
}

void dsp_aer(int channel, const int fields[15]) {
  UINT16 p[kMaxWords] = {2};
  for (int i = 0; i < 15; ++i) p[1 + i] = static_cast<UINT16>(fields[i]);
  dsp_send_msg(58, channel, 0x0808, p, "ec_config", 1);
}

void dsp_tdm_config(int channel) {
  const int m = channel == 0 ? 1 : channel == 1 ? 2 : 0;
  send(channel, 0x0809, "tdm_config", 12, {0x13, m, m, 0, 0, 0xFFFF});
}
void dsp_channel_state(int channel) { send(channel, 0x080A, "channel_state", 8, {1, 0, 0, 0}); }

void dsp_encap_control(int channel, int mode) {
  if (mode == 99) {
    send(channel, 0x080B, "encap_control", 24, {1, 99});
    return;
  }
  // The SSRC identifies the phone's stream to the far end: it must not be guessable from the
  // MAC address and the uptime, so it comes from the strong source, not from the C library.
  UINT16 r[2] = {};
  if (!strong_random(r, sizeof r)) Xspy(main_mcb.dspapi_spy_key, 3, "DSPAPI: no random SSRC source");
  const UINT32 ssrc = static_cast<UINT32>(r[0]) << 16 | r[1];
  if (channel == 0) dsp_rtcp_ssrc = ssrc;
  send(channel, 0x080B, "encap_control", 24, {0x7F, 3, r[0], r[1], 0, 0, 0x80, 0, 0, 0, 0, 1});
}

int get_vifsize_from_ptime(UINT16 type, int ptime) {
  switch (type) {
    case DSP_CODEC_G711U: case DSP_CODEC_G711A: case DSP_CODEC_G722:
      return oneOf(ptime, {10, 20, 30}) ? ptime * 64 : 1920;
    case DSP_CODEC_G726_32: return oneOf(ptime, {10, 20, 30}) ? ptime * 32 : 960;
    case DSP_CODEC_G729: return ptime >= 10 && ptime <= 80 && ptime % 10 == 0 ? ptime * 8 : 240;
    case DSP_CODEC_G723: return oneOf(ptime, {30, 60}) ? ptime * 64 / 10 : 192;
    case DSP_CODEC_ILBC: return 304;
    default: return 1920;
  }
}

void dsp_encode_config(int channel, int payload_type, int ptime) {
  UINT16 type;
  switch (payload_type) {
    case 8: type = DSP_CODEC_G711A; break;
    case 2: type = DSP_CODEC_G726_32; break;
    case 4: type = DSP_CODEC_G723; break;
    case 18: type = DSP_CODEC_G729; break;
    case 9: type = DSP_CODEC_G722; break;
    case 116: type = DSP_CODEC_ILBC; break;
    default: type = DSP_CODEC_G711U; break;
  }
  send(channel, 0x080C, "encode_config", 12, {14, 1, 0, type, payload_type & 0x7F, get_vifsize_from_ptime(type, ptime)});
}

void dsp_p2p_to_pkt_config(int channel) {
  send(channel, 0x080E, "p2p_to_pkt_config", 50, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 50});
}
void dsp_digit_actions_config(int channel, int a1) { send(channel, 0x080F, "digit_actions_config", 2, {a1}); }
void dsp_mfdet_config(int channel, int a1) {
  send(channel, 0x0811, "mfdet_config", 16, {0x7F, 0, a1 ? 1 : 2, -30, 0, 5, 9, -32});
}
void dsp_stats_req(int channel, int a1, int a2, int a3) { send(channel, 0x0813, "stats_req", 6, {a2, a1, a3}); }
void dsp_trans_commit(int channel) { sendNone(channel, 0x0814, "trans_commit"); }
void dsp_sid_options(int channel) { send(channel, 0x0815, "sid_options", 4, {0, 0}); }
void dsp_vqm_control(int channel) { send(channel, 0x081E, "vqm_control", 6, {3, 0, 0}); }
void dsp_tx_nmu_config(int channel) { send(channel, 0x081F, "tx_nmu_config", 6, {3, 2, 5}); }
void dsp_rx_nmu_config(int channel) { send(channel, 0x0820, "rx_nmu_config", 8, {7, 2, 5, -73}); }
void dsp_plc_config(int channel, int a1) { send(channel, 0x0821, "plc_config", 2, {a1}); }

void dsp_conn_req(int channel, int n, const UINT8* entries) {
  UINT16 p[kMaxWords] = {};
  n = std::clamp(n, 0, (DSP_MSG_BUFFER_LEN - 16) / 3);
  p[0] = static_cast<UINT16>(n);
  for (int i = 0; i < 3 * n; ++i)
    p[1 + i / 2] = static_cast<UINT16>(p[1 + i / 2] | (i % 2 ? entries[i] : entries[i] << 8));
  dsp_send_msg(static_cast<UINT16>(3 * n + 1), channel, 0x0825, p, "conn_req", 1);
}

void dsp_security_ctrl(int channel, int a1) { send(channel, 0x0828, "security_ctrl", 2, {a1}); }
void dsp_security_prof(int channel) { sendNone(channel, 0x082A, "security_prof"); }

void dsp_equalizer_config(int channel, int set) {
  if (set != 1 && set != 2) return;
  UINT16 p[kMaxWords] = {7, 0, 1, 2, DSP_EQ_COEFS};
  memcpy(p + 5, set == 1 ? eq_coefs_hf : eq_coefs_hs, sizeof eq_coefs_hf);
  dsp_send_msg(94, channel, 0x0831, p,
               set == 1 ? "equalizer_config(Handsfree)" : "equalizer_config(Handset)", 1);
}
void dsp_equalizer_config2(int channel, int a1) { send(channel, 0x0831, "equalizer_config2", 94, {a1, 0, 0, 3}); }

void dsp_bert_mode(int) {}
void dsp_bidir_silence_det_ctrl(int) {}
void dsp_boot_core_control(int) {}
void dsp_channel_rst_request(int) {}
void dsp_dc_offset_filter_ctrl(int) {}
void dsp_digitsig_rqst(int) {}
void dsp_get_ecpath_coeff(int) {}
void dsp_mem_read(int) {}
void dsp_mem_write(int) {}
void dsp_multiple_tone_detect_config(int) {}
void dsp_net_encap_control(int) {}
void dsp_security_key_ctrl(int) {}
void dsp_send_packet(int) {}
void dsp_sys_dbg_request(int) {}

// The console's senders.
SHELL_FUNC(dsp_pcm_loopback_mode);
SHELL_FUNC(dsp_status_request);
SHELL_FUNC(dsp_aer_mute_indication);
SHELL_FUNC(dsp_snd_loopback_on);
SHELL_FUNC(dsp_snd_loopback_off);
SHELL_FUNC(dsp_rcv_loopback_on);
SHELL_FUNC(dsp_rcv_loopback_off);
SHELL_FUNC(dsp_pcm_pattern_det_ctrl);
SHELL_FUNC(dsp_caller_id_ctrl);
SHELL_FUNC(dsp_tone_on3);
SHELL_FUNC(dsp_conn_req);
SHELL_FUNC(dsp_pattern_generation_control);
SHELL_FUNC(dsp_pcm_pkttrace);
SHELL_FUNC(dsp_analog_codec_reg_ctrl);
SHELL_FUNC(dsp_req_voice_notification);
SHELL_FUNC(dsp_slim_config);
SHELL_FUNC(dsp_channel_state);
SHELL_FUNC(dsp_encode_config);
SHELL_FUNC(dsp_mfdet_config);
SHELL_FUNC(dsp_trans_commit);
SHELL_FUNC(dsp_vqm_control);
SHELL_FUNC(dsp_security_ctrl);
SHELL_FUNC(dsp_security_prof);
SHELL_FUNC(dsp_equalizer_config);
