// The host's messages to the DSP and its handling of the DSP's, against the stand-in DSP firmware:
// the stand-in keeps each channel's state and answers a message that comes in the wrong state
// with an error indication, so the order of the host's messages is checked by the far side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "appConfig.h"
#include "dspBench.h"
#include "dspFirmware.h"
#include "dsp_api.h"
#include "dsp_link.h"
#include "dsp_loader.h"
#include "dsp_msg.h"
#include "dspimage.h"
#include "kqs.h"
#include "simDsp.h"
#include "simKernel.h"
#include "taskLib.h"
#include "voice_fakes.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The messages of an open, of a path application and of a gain re-application.
Msgs openSequence(int ch) {
  // taken() writes each host message as channel, colon and name, so these entries carry the same
  // prefix. Tests compare the whole list, so a missing, extra or reordered message fails them.
  const std::string c = std::to_string(ch) + ":";
  return {c + "open_channel", c + "encap_control", c + "tdm_config", c + "profile_define",
          c + "p2p_rx_stm_config", c + "p2p_to_pkt_config", c + "commit_state"};
}
// The channel is fixed at 0, so this list can't stand for a path on channel 1. ipp_mode_control
// appears twice because the path application sends it both before and after the other settings.
Msgs pathSequence() {
  return {"0:ipp_mode_control", "0:ec_config",   "0:agc_control",       "0:analog_codec_config",
          "0:gain_control",     "0:equalizer_config", "0:ipp_mode_control"};
}
// A gain re-application leaves out agc_control, analog_codec_config and equalizer_config. The
// volume test relies on this difference to tell a plain gain change from a full path.
Msgs gainSequence() { return {"0:ipp_mode_control", "0:ec_config", "0:gain_control", "0:ipp_mode_control"}; }
// Flattens the parts in the order given. A braced name such as {"*:hw_config"} becomes a
// one-message part, so single messages and whole sequences can be mixed.
Msgs join(std::initializer_list<Msgs> parts) {
  Msgs all;
  for (const Msgs& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---- Start ----------------------------------------------------------------------------------------

TEST_F(DspLink, BootOpensBothChannelsInOrderWithoutAnError) {
  boot();
  const Taken t = taken();
  // The list has 1 + 7 + 7 + 1 + 7 = 23 entries. The indexes used further down depend on this
  // order, so a change here moves them too. The "*" is how taken() writes channel 255.
  EXPECT_EQ(t.names, join({{"*:hw_config"}, openSequence(0), openSequence(1), {"1:gain_control"}, pathSequence()}));
  EXPECT_EQ(t.firstError, "") << "the stand-in found a message out of its channel's state";
  for (const auto& s : sim::dsp::dspReport().sent) EXPECT_NE(s.id, 0x0069) << "an error indication came back";
  EXPECT_STREQ(app_get_dsp_status(0), "IDLE");
  EXPECT_STREQ(app_get_dsp_status(1), "IDLE");
  EXPECT_EQ(main_mcb.dsp_channel[0].audio_mode, DSP_AUDIO_SPEAKER);
  // Channel 0 with the configured G.711 mu-law at 20 ms first; channel 1 with G.723.1 at 30 ms.
  const auto& m = t.raw;
  // Index 0 is hw_config, 1 to 7 are channel 0's open and 8 to 14 are channel 1's. profile_define
  // is fourth in an open, hence m[4] and m[11], and m[15] is channel 1's gain_control. The
  // assertion stops the test before it would index past a shorter log.
  ASSERT_GE(m.size(), 16u);
  // The low byte of a codec word is the RTP payload type: 0x0900 gives 0 for mu-law, and 0x5104
  // below gives 4 for G.723.1.
  EXPECT_EQ(m[4].payload[5], 0x0900) << "G.711 mu-law, payload type 0, first";
  EXPECT_EQ(m[4].payload[6], 16);
  EXPECT_EQ(m[11].payload[5], 0x5104) << "G.723.1, payload type 4, first";
  // Evaluates to 12, the same value that follows 0x5104 in the profile test's payload.
  EXPECT_EQ(m[11].payload[6], 24 / 8 * 4);
  EXPECT_EQ(main_mcb.dsp_channel[0].payload_type, 0u);
  EXPECT_EQ(main_mcb.dsp_channel[0].packet_time, 20u);
  // The volume test reads words 3 and 4 of this message as the transmit and receive analog gains,
  // so channel 1 starts with 30 and 0.
  EXPECT_EQ(m[15].payload, (std::vector<uint16_t>{15, 0, 0, 30, 0, 0, 0, 0})) << "channel 1's gains";
}

// The usable codec list and the availability bytes follow the restart indication's words.
TEST_F(DspLink, UsableCodecListFollowsTheCapabilityWords) {
  // Each case pairs raw capability words with what the host must derive from them: the traced
  // codec list and the flag in word 14 of its hw_config answer.
  struct Case {
    std::vector<uint16_t> words;  // by byte offset / 2
    std::string list;
    int hwConfig;                  // the 16 kHz flag answered
  };
  // Builds 26 words, 52 bytes, that are zero except for three. Byte offset 0x16 is word 11 and
  // 0x1E is word 15, so the offsets stay in bytes and are halved here.
  auto caps = [](uint16_t w0, uint16_t w16, uint16_t w1e) {
    std::vector<uint16_t> w(26, 0);
    w[0] = w0;
    w[0x16 / 2] = w16;
    w[0x1E / 2] = w1e;
    return w;
  };
  // A codec that isn't offered still leaves blanks in the line, so the spacing is part of the
  // match, and all-zero words give eight blanks. The first case, 0x8010, is 0x8000 for G.711
  // mu-law plus 0x0010 for G.729AB.
  const Case cases[] = {
      {caps(0x8010, 0, 0), "Usable Codec List: G.711U    ,G.729AB   \n", 0},
      {caps(0xC014, 0x0006, 0x0001), "Usable Codec List: G.711U ,G.711A,  ,G.723 6.3K  ,G.729AB  ,G.722 64K \n", 1},
      {caps(0x4000, 0x8001, 0), "Usable Codec List:   ,G.711A,     ,G.728  ,ILBC\n", 0},
      {caps(0, 0, 0), "Usable Codec List: " + std::string(8, ' ') + "\n", 0},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::string out;
    // The image is loaded and booted once. Later cases send a new restart indication, 0x0064, to
    // the host that is already running, which also shows that a second indication replaces what
    // the first one set.
    if (first) {
      boot(c.words, &out);  // the words the stand-in was built with
      EXPECT_TRUE(has(out, c.list)) << out;
      first = false;
      sim::dsp::dspClearLog();
      out = dspSays([] { sim::dsp::dspSendToHost(0x0064, 0, dspimage::restartCapabilities(dspimage::defaultCapabilities())); });
      // One line of each part of the report for the stand-in's own words.
      for (const char* line :
           {"G.723.1A 6.3Kbps enabled\n", "G.726 40Kbps disabled\n", "AER tail length                    = 64\n",
            "Build subrevision number_1         = 21321\n", "DSP Processor Type supported:  C5510,\n",
            "Timeslot Configuration: 2 channels per 16-bit timeslot\n",
            "\nDSP Capabilities 2 ==================================\nRTP enabled\n", "AER enabled\n",
            "Transparent disabled\n", "16kHz sampling rate supported\n", "G.729E disabled\n", "iLBC not present\n",
            "Maximum number of channels supported = 2\n", "G722 64K enabled\n", "FAXSLF disabled\n",
            "V21 tone detect disabled    \n", "CID USGEN enabled  \n", "IDLE2 disabled  \n",
            "Appendix I supported enabled\n", "Maximum voice jitter size in codeword segments = 8\n",
            "10 ms voice frame size supported\n", "5 ms voice frame size not supported\n",
            "=====================================================\n\nCaller ID maximum message fragment length (in bytes) = 32\n"})
        EXPECT_TRUE(has(dsp_info_str, line)) << line << dsp_info_str;
      EXPECT_TRUE(has(out, "Usable Codec List: G.711U ,G.711A,  ,G.723 6.3K  ,G.729AB  ,G.722 64K \n")) << out;
      sim::dsp::dspClearLog();
      // Sends the case's own words again, because the defaults sent just before have overwritten
      // the codec bytes and the checks after this block expect those of the case.
      out = dspSays([&] { sim::dsp::dspSendToHost(0x0064, 0, c.words); });
    } else {
      sim::dsp::dspClearLog();
      out = dspSays([&] { sim::dsp::dspSendToHost(0x0064, 0, c.words); });
    }
    EXPECT_TRUE(has(out, c.list)) << out;
    // The expected byte comes from the same bit the host tests. With 0xC014 both this mask and
    // 0x0010 hit, giving 1 and 1; with 0x4000 both give 0.
    EXPECT_EQ(G711Ulaw_v, (c.words[0] & 0x8000) ? 1 : 0);
    EXPECT_EQ(G729AB_v, (c.words[0] & 0x0010) ? 1 : 0);
    EXPECT_EQ(G726_32K_v, 0) << "never set by the DSP";
    // SetUp put 1 here, and it must still be 1 after capability words that are all zero.
    EXPECT_EQ(SID_p, 1);
    const Taken t = taken();
    // The host answers a restart indication with hw_config. The log was cleared before the last
    // indication, so the message found belongs to this case and not to an earlier one.
    const auto* hw = last(t, "hw_config");
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->payload[14], c.hwConfig);
    EXPECT_EQ(hw->error, 0);
  }
  // The last case ran with all-zero words, so its report must show features as disabled that the
  // default words had enabled.
  EXPECT_TRUE(has(dsp_info_str, "\nDSP Capabilities 1 =================================\n")) << dsp_info_str;
  EXPECT_TRUE(has(dsp_info_str, "G.711 64Kbps u-law disabled\n"));
  EXPECT_TRUE(has(dsp_info_str, "V21 tone detect disabled    \n"));
  EXPECT_TRUE(has(dsp_info_str, "Announcements not supported\n"));
  EXPECT_TRUE(has(dsp_info_str, "Caller ID maximum message fragment length (in bytes) = 0\n"));
}

// A profile of a codec the DSP offers puts it first; the others follow in the walk order.
TEST_F(DspLink, TheProfileListsTheChosenCodecFirst) {
  boot();
  // G.711 mu-law and A-law, G.723.1 and SID offered.
  G723_1_v = 1;
  // These bytes are set after boot() because the restart indication taken during the boot writes
  // them. Values set earlier would be lost and the profile would list other codecs.
  G729AB_v = G722_64_v = iLBC_v = 0;
  sim::dsp::dspClearLog();
  // Boot leaves channel 0 in IDLE, where app_open_channel refuses and sends nothing. The close is
  // therefore needed before a new profile can be sent.
  run([] {
    app_close_channel(0);
    app_open_channel(0, 3, 20);
  });
  const Taken t = taken();
  const auto* p = last(t, "profile_define");
  ASSERT_NE(p, nullptr);
  // The length counts the 8-byte header and the payload, which is 21 words or 42 bytes.
  EXPECT_EQ(p->length, 8 + 42);
  // Codec words start at word 5 and take two words each. The chosen mu-law, payload type 0, leads,
  // followed by types 4, 8 and 13: G.723.1 comes before A-law, so the rest aren't in order of
  // payload type.
  EXPECT_EQ(p->payload, (std::vector<uint16_t>{0x0424, 0, 0x0107, 13, 0, 0x0900, 16, 0x5104, 12, 0x0808, 16, 0xE00D,
                                               0, 0x1000, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p->error, 0);
}

// ---- Channel state ----------------------------------------------------------------------------

TEST_F(DspLink, EachChannelChangeSendsItsMessagesOrNothing) {
  boot();
  // One state change: the call, its return value, the exact messages it may send and channel 0's
  // state afterwards. A refusal returns 0, sends nothing and leaves the state as it was.
  struct Step {
    const char* what;
    std::function<int()> op;
    int result;
    Msgs messages;
    const char* state;
    const char* trace;  // traced on a refusal
  };
  // Voice mode applies the audio path first, then its own settings, and closes with commit_state.
  // Handset and speaker send the same names, so one list serves both.
  const Msgs voice = join({pathSequence(), {"0:voice_mode", "0:plc_config", "0:vp_config", "0:tx_nmu_config",
                                            "0:rx_nmu_config", "0:sid_options", "0:vad_config",
                                            "0:digit_actions_config", "0:commit_state"}});
  // The steps form one chain: each starts in the state the step before it left, beginning with
  // IDLE from boot(). Moving, adding or removing one changes what the next may do. Closing from
  // VOICE, for example, sends idle_mode before close_channel, while closing from IDLE sends
  // close_channel alone.
  const std::vector<Step> steps = {
      {"open while IDLE", [] { return app_open_channel(0, 3, 20); }, 0, {}, "IDLE",
       "DSP(0): Invalid Command( IDLE -> IDLE )"},
      {"idle while IDLE", [] { return app_idle_mode(0); }, 0, {}, "IDLE", "DSP(0): Invalid Command( IDLE -> IDLE )"},
      {"DTMF", [] { return app_dtmf_mode(0); }, 1, {"0:dtmf_mode", "0:commit_state"}, "DTMF", nullptr},
      {"DTMF again", [] { return app_dtmf_mode(0); }, 0, {}, "DTMF", "DSP(0): Invalid Command( DTMF -> DTMF )"},
      {"voice on the handset from DTMF", [] { return app_voice_mode(0, 0); }, 1, voice, "VOICE", nullptr},
      {"voice again", [] { return app_voice_mode(0, 1); }, 0, {}, "VOICE", "DSP(0): Invalid Command( VOICE -> VOICE )"},
      {"DTMF from VOICE", [] { return app_dtmf_mode(0); }, 1, {"0:dtmf_mode", "0:commit_state"}, "DTMF", nullptr},
      {"idle from DTMF", [] { return app_idle_mode(0); }, 1, {"0:idle_mode"}, "IDLE", nullptr},
      {"close from IDLE", [] { return app_close_channel(0); }, 1, {"0:close_channel"}, "CLOSE", nullptr},
      {"voice while CLOSE", [] { return app_voice_mode(0, 0); }, 0, {}, "CLOSE",
       "DSP(0): Invalid Command( CLOSE -> VOICE )"},
      {"close while CLOSE", [] { return app_close_channel(0); }, 0, {}, "CLOSE",
       "DSP(0): Invalid Command( CLOSE -> CLOSE )"},
      {"open", [] { return app_open_channel(0, 9, 20); }, 1, openSequence(0), "IDLE", nullptr},
      {"voice on the speaker", [] { return app_voice_mode(0, 1); }, 1, voice, "VOICE", nullptr},
      {"close from VOICE", [] { return app_close_channel(0); }, 1, {"0:idle_mode", "0:close_channel"}, "CLOSE", nullptr},
      {"a channel without a record", [] { return app_open_channel(2, 3, 20); }, 0, {}, "CLOSE", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    sim::dsp::dspClearLog();
    // The calls answer 0 or 1, so -1 shows up as a failure if the operation never ran.
    int rc = -1;
    std::string out = run([&] { rc = s.op(); });
    const Taken t = taken();
    EXPECT_EQ(rc, s.result);
    EXPECT_EQ(t.names, s.messages);
    EXPECT_EQ(t.firstError, "");
    // The state is read from channel 0 in each step, even in the last one, which opens channel 2.
    // The CLOSE expected there was left by the close just before it.
    EXPECT_STREQ(app_get_dsp_status(0), s.state);
    if (s.trace) {
      EXPECT_TRUE(has(out, s.trace)) << out;
    }
  }
}

// ---- Audio actions --------------------------------------------------------------------------------

struct AudioState {
  // The order matters, as the table fills these by position: {1, 0, 1} is off hook, no headset,
  // speaker on.
  UINT32 hook, headset, speaker;
};

TEST_F(DspLink, AudioActionsSendTheirPathsAndChangeTheFlags) {
  boot();
  // A case gives the flags before and after, and the path that results. The flags and the messages
  // are checked separately because an action may change one without the other.
  struct Case {
    const char* what;
    AudioState before;
    std::function<void()> action;
    Msgs messages;
    AudioState after;
    UINT8 audioMode;
    int codecWord;  // first analog codec word sent, or 0
  };
  // Captures by value, since the returned action runs long after m and check have gone out of
  // scope.
  auto mode = [](UINT8 m, UINT8 check) { return [=] { dsp_action_api(m, check); }; };
  // Going to the full speaker path with the phone on hook stops a tone first. The listen paths off
  // hook or with a headset start at the path itself and leave the tone alone.
  const Msgs tonePath = join({{"0:tone_off"}, pathSequence()});
  // The codec word tells apart paths with the same message names: 0x4404 for the speaker, 0x4501
  // for listening and 0x1101 for handset or headset. "handset, on hook" shows flags moving without
  // messages: speaker_on drops from 1 to 0, yet nothing is sent and audio_mode stays on the
  // speaker.
  const std::vector<Case> cases = {
      {"speaker on, on hook", {0, 0, 0}, mode(0, 0), tonePath, {0, 0, 1}, DSP_AUDIO_SPEAKER, 0x4404},
      {"speaker on, off hook: listen", {1, 0, 0}, mode(0, 0), pathSequence(), {1, 0, 1}, DSP_AUDIO_SPEAKER, 0x4501},
      {"speaker on, headset: listen", {0, 1, 0}, mode(0, 0), pathSequence(), {0, 1, 1}, DSP_AUDIO_SPEAKER, 0x4501},
      {"hook on, re-applied", {0, 0, 0}, mode(0, 1), tonePath, {0, 0, 0}, DSP_AUDIO_SPEAKER, 0x4404},
      {"hook on, headset: nothing", {0, 1, 0}, mode(0, 1), {}, {0, 1, 0}, DSP_AUDIO_SPEAKER, 0},
      {"handset, off hook", {1, 0, 1}, mode(1, 0), pathSequence(), {1, 0, 0}, DSP_AUDIO_HANDSET, 0x1101},
      {"handset, on hook: skipped", {0, 0, 1}, mode(1, 0), {}, {0, 0, 0}, DSP_AUDIO_SPEAKER, 0},
      {"handset, headset", {0, 1, 1}, mode(1, 0), pathSequence(), {0, 1, 0}, DSP_AUDIO_HANDSET, 0x1101},
      {"hook off, re-applied", {1, 0, 0}, mode(1, 1), pathSequence(), {1, 0, 0}, DSP_AUDIO_HANDSET, 0x1101},
      {"hook off, headset: nothing", {1, 1, 0}, mode(1, 1), {}, {1, 1, 0}, DSP_AUDIO_SPEAKER, 0},
      {"headset on", {0, 0, 0}, mode(4, 0), pathSequence(), {0, 1, 0}, DSP_AUDIO_HANDSET, 0x1101},
      {"headset off", {0, 1, 0}, mode(5, 0), pathSequence(), {0, 0, 0}, DSP_AUDIO_SPEAKER, 0x4404},
      {"an unknown mode", {0, 0, 0}, mode(9, 0), {}, {0, 0, 0}, DSP_AUDIO_SPEAKER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this reset audio_mode would carry over. "hook off, headset: nothing" expects
    // DSP_AUDIO_SPEAKER, but the case before it ends on the handset. The log is cleared
    // afterwards, so the messages of the reset don't count.
    sim::runInTask([] { app_speaker_reconfig(0); });  // each case starts on the speaker path
    main_mcb.hook_status = c.before.hook;
    main_mcb.headset_on = c.before.headset;
    main_mcb.speaker_on = c.before.speaker;
    sim::dsp::dspClearLog();
    run(c.action);
    const Taken t = taken();
    EXPECT_EQ(t.names, c.messages);
    EXPECT_EQ(t.firstError, "");
    EXPECT_EQ(main_mcb.hook_status, c.after.hook);
    EXPECT_EQ(main_mcb.headset_on, c.after.headset);
    EXPECT_EQ(main_mcb.speaker_on, c.after.speaker);
    EXPECT_EQ(main_mcb.dsp_channel[0].audio_mode, c.audioMode);
    if (c.codecWord) {
      const auto* codec = last(t, "analog_codec_config");
      ASSERT_NE(codec, nullptr);
      EXPECT_EQ(codec->payload[1], c.codecWord);
      // useSpeaker is 1 for the full speaker path only. Listening, 0x4501, leaves it 0 although
      // audio_mode says speaker.
      EXPECT_EQ(useSpeaker, c.codecWord == 0x4404 ? 1u : 0u);
    }
  }
  main_mcb.hook_status = main_mcb.headset_on = main_mcb.speaker_on = 0;
}

TEST_F(DspLink, MuteDisconnectsAndConnectsTheMicrophone) {
  boot();
  struct Case {
    UINT8 mode;
    const char* name;
    UINT32 mute;
  } cases[] = {{2, "conf_disconnect", 1}, {3, "conf_connect", 0}};
  // The order is part of the check. mute_on starts at 0, so connecting proves that the flag is
  // cleared only because disconnecting has set it first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::dsp::dspClearLog();
    run([&] { dsp_action_api(c.mode, 0); });
    const Taken t = taken();
    ASSERT_EQ(t.names, Msgs{std::string("0:") + c.name});
    // Both messages carry the same four words, so the name alone decides between muting and
    // unmuting.
    EXPECT_EQ(t.raw[0].payload, (std::vector<uint16_t>{0, 0, 0, 1}));
    EXPECT_EQ(main_mcb.mute_on, c.mute);
  }
}

// Volumes: where each kind goes, and a step outside its table takes the table's last entry.
TEST_F(DspLink, VolumeActionsStoreAndApplyTheirSteps) {
  boot();
  // stored is a function so that the record is read after the action has run, not when the table
  // is built.
  struct Case {
    const char* what;
    UINT32 hook;
    UINT8 kind, value;
    Msgs messages;
    std::function<int()> stored;
    int storedValue;
    int rxAnalog;  // receive analog gain of the gain message, when one is sent
    int aerRxDigital;
  };
  const DspChannelRecord& r = main_mcb.dsp_channel[0];
  const Msgs listen = pathSequence();
  // The record keeps the step as given, while the gain lookup limits it: handset 200 is stored as
  // 200 but uses entry 7. Speaker steps 16 and 17 have receive gains of their own, -3 and 0, and
  // 255 falls back to entry 15. The rows depend on each other: "ring 8 is ignored" expects the 3
  // stored one row earlier, and kind 5 expects the 2 left by the off-hook ring.
  const std::vector<Case> cases = {
      {"handset 5", 0, 1, 5, gainSequence(), [&] { return r.hs_rx_vol; }, 5, HandSet_AnalogRx_Gain_T[5],
       HandSet_Aer_rx_d_Gain_T[5]},
      {"handset 200: the loudest step", 0, 1, 200, gainSequence(), [&] { return r.hs_rx_vol; }, 200,
       HandSet_AnalogRx_Gain_T[7], HandSet_Aer_rx_d_Gain_T[7]},
      {"speaker 9", 0, 2, 9, gainSequence(), [&] { return r.spk_rx_vol; }, 9, Speaker_AnalogRx_Gain_T[9],
       Speaker_Aer_rx_d_Gain_T[9]},
      {"speaker 16: the ring's raised step", 0, 2, 16, gainSequence(), [&] { return r.spk_rx_vol; }, 16, -3,
       Speaker_Aer_rx_d_Gain_T[15]},
      {"speaker 17", 0, 2, 17, gainSequence(), [&] { return r.spk_rx_vol; }, 17, 0, Speaker_Aer_rx_d_Gain_T[15]},
      {"speaker 255", 0, 2, 255, gainSequence(), [&] { return r.spk_rx_vol; }, 255, Speaker_AnalogRx_Gain_T[15],
       Speaker_Aer_rx_d_Gain_T[15]},
      {"speaker 6 off hook: listen path", 1, 2, 6, listen, [&] { return r.spk_rx_vol; }, 6,
       Speaker_AnalogRx_Gain_T[6], Speaker_Aer_rx_d_Gain_T[6]},
      {"ring 3", 0, 0, 3, {}, [&] { return r.ring_vol; }, 3, 0, 0},
      {"ring 8 is ignored", 0, 0, 8, {}, [&] { return r.ring_vol; }, 3, 0, 0},
      {"ring frequency 20 is limited", 0, 3, 20, {}, [&] { return r.ring_freq; }, 15, 0, 0},
      {"sidetone", 0, 4, 6, {}, [&] { return r.side_vol; }, 6, 0, 0},
      {"transmit 99, applied later", 0, 6, 99, {}, [&] { return r.tx_vol; }, 99, 0, 0},
      {"off-hook ring 2", 0, 13, 2, {}, [&] { return r.off_ring_vol; }, 2, 0, 0},
      {"kind 5 does nothing", 0, 5, 1, {}, [&] { return r.off_ring_vol; }, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    main_mcb.hook_status = c.hook;
    // Runs after hook_status is set and before the log is cleared, so each row starts from a fresh
    // speaker path whose messages aren't counted.
    sim::runInTask([] { app_speaker_reconfig(0); });
    sim::dsp::dspClearLog();
    run([&] { dsp_volume_action_api(c.kind, c.value); });
    const Taken t = taken();
    EXPECT_EQ(t.names, c.messages);
    EXPECT_EQ(t.firstError, "");
    EXPECT_EQ(c.stored(), c.storedValue);
    // Rows that send no gain message skip these checks, so the zeros in their last two columns are
    // placeholders. When gain_control is sent, ec_config comes with it, and the two must use the
    // same volume step.
    if (const auto* g = last(t, "gain_control")) {
      // Gains travel as 16-bit words and are signed, so the cast is needed: 0xFFFD has to compare
      // as -3.
      EXPECT_EQ(static_cast<int16_t>(g->payload[4]), c.rxAnalog);
      const auto* ec = last(t, "ec_config");
      ASSERT_NE(ec, nullptr);
      EXPECT_EQ(static_cast<int16_t>(ec->payload[8]), c.aerRxDigital);
    }
  }
  // A transmit step beyond the table: the next path takes the table's last entry.
  sim::dsp::dspClearLog();
  // The row "transmit 99" stored its step without sending anything. Applying the handset path now
  // is what looks it up, and 99 has to end at entry 7.
  run([] { app_handset_reconfig(0); });
  const Taken t = taken();
  const auto* g = last(t, "gain_control");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(static_cast<int16_t>(g->payload[3]), aHandSet_AnalogTx_Gain_T[7]);
  main_mcb.hook_status = 0;
  set_volume_all(4, 4, 7, 4, 4, 4, 4, 4);
}

TEST_F(DspLink, ApplyingThePathKeepsTheStoredAgcSetting) {
  boot();
  // Both paths send agc_control, so each pass gives them two chances to write back to the shared
  // config record. Three different values are tried, so a path that stored a constant would be
  // caught.
  for (UINT8 agc : {0, 1, 2}) {
    config_->agc = agc;
    run([] {
      app_handset_reconfig(0);
      app_speaker_reconfig(0);
    });
    EXPECT_EQ(config_->agc, agc);
  }
}

// ---- Indications ------------------------------------------------------------------------------------

std::vector<uint16_t> textWords(const std::string& text) {
  // Rounds up, so an odd last character gets a word of its own with a zero low byte.
  std::vector<uint16_t> w((text.size() + 1) / 2, 0);
  // The first character of a pair goes into the high byte: "abcd" becomes 0x6162, 0x6364. The cast
  // to uint8_t keeps characters above 0x7F from spreading sign bits over the other half.
  for (size_t i = 0; i < text.size(); ++i) w[i / 2] |= static_cast<uint16_t>(static_cast<uint8_t>(text[i]) << (i % 2 ? 0 : 8));
  return w;
}

// Builds the 8-byte header, high byte first, followed by the tail. The length is taken as given
// and not computed, so a test can state one that disagrees with the bytes.
std::vector<uint8_t> frame(uint16_t length, uint16_t channelWord, uint16_t id, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                            static_cast<uint8_t>(channelWord >> 8), static_cast<uint8_t>(channelWord),
                            static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST_F(DspLink, IndicationsAreTracedWithTheirTextsAndTheReadTaskGoesOn) {
  boot();
  struct Case {
    const char* what;
    std::function<void()> inject;
    std::vector<std::string> texts;
  };
  using sim::dsp::dspSendRawToHost;
  using sim::dsp::dspSendToHost;
  // The traced TCID is the low byte of the channel word minus one: 1 gives TCID(0) and 0x0803
  // gives TCID(2). An alarm's second word packs module, type and code: 3 << 10 | 1 << 9 | 5 reads
  // back as module 3, type 1, code 5, and 0x1FF is all code, 511. Signed fields need sign
  // extension, so 0xFF9C prints as -100, and the pair {1, 2} prints as 0x10002.
  const std::vector<Case> cases = {
      {"fatal alarm (fatal tested first)", [] { dspSendToHost(0x0061, 1, {0x18, 3 << 10 | 1 << 9 | 5}); },
       {"DSPAPI:TCID(0) Rx='alarm_indication' fatal=DSP fatal error, code=5(type=1,module=3)"}},
      {"memory alarm", [] { dspSendToHost(0x0061, 2, {0x10, 0x1FF}); },
       {"DSPAPI:TCID(1) Rx='alarm_indication' fatal=DSP memory error, code=511(type=0,module=0)"}},
      {"download alarm", [] { dspSendToHost(0x0061, 0, {0x80, 0}); }, {"fatal=Download Error, code=0"}},
      {"other alarm", [] { dspSendToHost(0x0061, 0, {0x01, 0}); }, {"fatal=unknown error, code=0"}},
      {"error 195", [] { dspSendToHost(0x0069, 1, {5, 195}); },
       {"DSPAPI:TCID(0) Rx='error_indication. cause=5, errnum=195'", "DSPAPI: Message rejected from current state.\r"}},
      {"error 115 shares 44's text", [] { dspSendToHost(0x0069, 1, {0, 115}); },
       {"DSPAPI: Invalid message in BERT channel state\r"}},
      {"error 33 is unknown", [] { dspSendToHost(0x0069, 1, {0, 33}); }, {"DSPAPI: unknown_error(33)"}},
      {"error 231 is unknown", [] { dspSendToHost(0x0069, 1, {0, 231}); }, {"DSPAPI: unknown_error(231)"}},
      {"debug text with its zero", [] { dspSendToHost(0x0062, 1, textWords(std::string("hello\0junk", 10))); },
       {"DSPAPI:TCID(0) Rx='debug_info' msg='hello'"}},
      {"debug text without a zero", [] { dspSendToHost(0x0062, 1, textWords("abcd")); },
       {"DSPAPI:TCID(0) Rx='debug_info' msg='abcd'"}},
      {"debug text of odd length without a zero",
       [] { dspSendRawToHost(frame(8 + 3, 1, 0x0062, {'x', 'y', 'z'})); },
       {"DSPAPI:TCID(0) Rx='debug_info' msg='xyz'"}},
      {"SSRC violation, reason 3", [] { dspSendToHost(0x0070, 1, {1, 0, 0, 0, 0, 0, 0, 3}); },
       {"DSPAPI:TCID(0) Rx='receive_packet_violation'", "                cause=RX SSRC Violation",
        "                reason=Not defined"}},
      {"payload type violation, SSRC changed", [] { dspSendToHost(0x0070, 1, {0, 0, 0, 0, 0, 0, 0, 0x100}); },
       {"cause=RX Payload Type Violation", "reason=SSRC changed"}},
      {"network packet violation on channel 1", [] { dspSendToHost(0x0082, 2, {}); },
       {"DSPAPI:TCID(1) Rx='net_packet_violation'"}},
      {"channel word 0x0803", [] { dspSendToHost(0x006D, 0x0803, {}); }, {"DSPAPI:TCID(2) Rx='receive_packet'"}},
      {"an unknown id", [] { dspSendToHost(0x0123, 1, {}); }, {"DSPAPI:TCID(0) Rx='unknown message - 291'"}},
      {"DTMF digit", [] { dspSendToHost(0x0063, 1, {5, 1, 300}); },
       {"DSPAPI:TCID(0) Rx='dtmf_digit digit=5, on/off=1, timestamp=300"}},
      {"general ack", [] { dspSendToHost(0x0075, 1, {0, 0x0803, 1}); },
       {"DSPAPI:TCID(0) Rx='general_ack' by=2051(processing)"}},
      {"codec register, signed words", [] { dspSendToHost(0x0055, 2, {0, 0x10, 0xFFFF, 0x8000}); },
       {"DSP 1ch: Addr:0x00000010, Data:0xffffffff, Mask:0xffff8000"}},
      {"levels, signed", [] { dspSendToHost(0x0044, 1, {0xFF9C, 3, 0, 0, 0, 7}); },
       {"DSPAPI:TCID(0) Rx='get_levels'", "Average Tx power in 0.1 dBm units = -100",
        "Underrun counts (in frames)       = 7"}},
      {"error statistics, 32-bit values high word first", [] { dspSendToHost(0x0042, 1, {1, 2, 0, 0xA}); },
       {"No of incoming voice pkts dropped due to invalid header = 0x10002",
        "No of transmit voice pkts dropped due to voice buffer overflow\r",
        "                                                        = 0xa"}},
      {"network statistics", [] {
         std::vector<uint16_t> w(26);
         // Each word gets a different value, so a parameter read from the wrong offset shows: the
         // first must print 100 and the 26th 125.
         for (uint16_t i = 0; i < 26; ++i) w[i] = static_cast<uint16_t>(100 + i);
         dspSendToHost(0x0409, 1, w);
       },
       {"DSPAPI:TCID(0) Rx='get_network_stat'", " : 100\r",
        "Param 1:Rx pkts dropped because channel is in CLOSED state.=100",
        "Param26:Low priority msgs received from Host successfully. =125"}},
      {"echo canceller statistics", [] {
         std::vector<uint16_t> w(53, 0);
         // Only a few scattered words are set, to pin down their offsets. 0xFFFE and 0xFFFB must
         // come out as -2 and -5, which also checks that they are read as signed.
         w[5] = 1, w[6] = 0xFFFE, w[8] = 3, w[31] = 4, w[34] = 0xFFFB, w[52] = 9;
         dspSendToHost(0x004B, 1, w);
       },
       {"AER:Y log2_attn=-2, G=3, aer_nlp_clip=4, aer_nlp_clt=-5",
        "Best recent per-NLP cancellation in 3dB(AES=0)   = -2", "AEC features = 9"}},
      {"a length below the header",
       [] {
         // A length of 4 is less than the 8-byte header, so the walk can't tell where the next
         // message starts. "lost" is queued behind it to show that the remainder is given up and
         // not misread.
         dspSendRawToHost(frame(4, 1, 0x0062, {}));
         dspSendToHost(0x0062, 1, textWords("lost"));
       },
       {"Rx message 98 of 4 bytes with"}},
      {"a length beyond the bytes read", [] { dspSendRawToHost(frame(40, 1, 0x0062, {'a', 'b', 'c', 'd'})); },
       {"Rx message 98 of 40 bytes with 12 bytes left"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = dspSays(c.inject);
    for (const std::string& text : c.texts) EXPECT_TRUE(has(out, text)) << out;
    EXPECT_FALSE(has(out, "msg='lost'")) << "the rest of a broken read is dropped";
    // The read task still takes the DSP's messages.
    out = dspSays([] { sim::dsp::dspSendToHost(0x0062, 1, textWords("alive")); });
    EXPECT_TRUE(has(out, "msg='alive'")) << out;
  }
}

// A DSP-to-host ring larger than one read is read in pieces that end on whole messages: every
// message of a burst arrives, none cut in two.
TEST_F(DspLink, ARingLongerThanOneReadIsReadInWholeMessages) {
  // 2048 words hold 4096 bytes, enough for the whole burst to wait in the ring at once.
  boot({}, nullptr, 2048);
  // 40 messages of 40 to 46 bytes: more than a read holds, fewer traces than the trace queue.
  std::string out = dspSays([] {
    for (int i = 0; i < 40; ++i) {
      char text[16];
      snprintf(text, sizeof text, "n%03d", i);
      // The text is 4 + 28 + i % 7 characters, 32 to 38, plus the 8-byte header. The changing size
      // moves the message boundaries, so the end of a read doesn't keep falling at the same place
      // in a message.
      std::vector<uint16_t> w = textWords(std::string(text) + std::string(28 + i % 7, '.'));
      sim::dsp::dspSendToHost(0x0062, 1, w);
    }
  });
  for (int i = 0; i < 40; ++i) {
    char text[32];
    snprintf(text, sizeof text, "msg='n%03d", i);
    EXPECT_TRUE(has(out, text)) << text;
  }
  // A message cut in two would leave a length beyond the read, or text bytes taken for a header.
  // These two traces would show it.
  EXPECT_FALSE(has(out, "rest of the read dropped")) << out;
  EXPECT_FALSE(has(out, "unknown message")) << out;
}

// The walk of one read, message by message.
TEST_F(DspLink, TheWalkDispatchesEachWholeMessage) {
  boot();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts;
    std::vector<std::string> absent;
  };
  auto text = [](const std::string& t, uint16_t channelWord = 1) {
    std::vector<uint8_t> tail(t.begin(), t.end());
    // The header holds the unpadded length while the bytes are filled up to a multiple of 4. "ab"
    // says 10 but takes 12, so the walk has to round up to find the next header.
    std::vector<uint8_t> b = frame(static_cast<uint16_t>(8 + t.size()), channelWord, 0x0062, tail);
    b.resize((b.size() + 3) & ~size_t{3}, 0);
    return b;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A zero length would never move the walk forward, so it must end it, and "after" stays
  // untraced. Messages already passed are still dispatched, as "good" shows.
  const std::vector<Case> cases = {
      {"a 10-byte and an 8-byte message", cat(text("ab"), frame(8, 0, 0x006D, {})),
       {"msg='ab'", "DSPAPI:TCID(0) Rx='receive_packet'"}, {}},
      {"six bytes are ignored", {0, 6, 0, 1, 0, 0x62}, {}, {"debug_info"}},
      {"a zero length ends the walk", cat(frame(0, 1, 0x0062, {}), text("after")), {"Rx message 98 of 0 bytes"},
       {"msg='after'"}},
      {"a length past the read ends it after the good ones", cat(text("good"), frame(200, 1, 0x0062, {'x', 'y'})),
       {"msg='good'", "Rx message 98 of 200 bytes"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls dsp_recv_msg directly instead of going through the ring, which gives exact control
    // over where one read ends.
    std::string out = run([&] {
      std::vector<uint8_t> exact = c.bytes;  // no slack behind the data for a walk to read
      dsp_recv_msg(exact.data(), static_cast<int>(exact.size()));
    });
    for (const std::string& t : c.texts) EXPECT_TRUE(has(out, t)) << out;
    for (const std::string& t : c.absent) EXPECT_FALSE(has(out, t)) << out;
  }
}

// The stand-in answers the gain and AGC requests with what the host set; the host traces them.
TEST_F(DspLink, GainsAndAgcAreReadBackFromTheDsp) {
  boot();
  set_volume_all(4, 4, 7, 4, 4, 4, 4, 4);
  std::string out = run([] {
    app_speaker_reconfig(0);
    dsp_get_gains(0);
    dsp_get_agc_dbgstat(0, 1);
  });
  char line[80];
  snprintf(line, sizeof line, "TX_ANALOG_GAIN      = %d", Speaker_AnalogTx_Gain_T[4]);
  for (const std::string& t :
       {std::string("DSPAPI:TCID(0) Rx='get_gains' bitmap=0xf"), std::string("RX_DIGITAL_GAIN     = -5"),
        std::string(line), std::string("RX_ANALOG_GAIN      = -6"), std::string("AER_RX_DIGITAL_GAIN = 0"),
        std::string("DSPAPI:TCID(0) Rx='get_agc_dbgstat'"), std::string("Y adaptive=1, sat_thresh=32500, sat_hangover=20"),
        std::string("AGC enabled?(enable)                             = 1")})
    EXPECT_TRUE(has(out, t)) << t << "\n" << out;
}

// A message in the wrong state is refused by the DSP, and the host traces its error.
TEST_F(DspLink, TheDspRefusesAMessageOutOfItsChannelsState) {
  boot();
  sim::dsp::dspClearLog();
  std::string out = run([] { dsp_idle_mode(0); });
  EXPECT_EQ(taken().firstError, "idle_mode error 3");
  EXPECT_TRUE(has(out, "DSPAPI:TCID(0) Rx='error_indication. cause=5, errnum=3'")) << out;
  EXPECT_TRUE(has(out, "DSPAPI: Invalid message received in IDLE channel state . message ignored.")) << out;
}

// ---- Sending ------------------------------------------------------------------------------------------

TEST_F(DspLink, APayloadIsFramedWithItsLengthAndFill) {
  boot();
  sim::dsp::dspClearLog();
  // Three payload bytes, 01 02 03, occupy two words, and the last low byte is fill. The header
  // says 8 + 3 = 11, while the trace gives the 12 bytes written after rounding up to a multiple of
  // 4.
  const UINT16 words[2] = {0x0102, 0x0300};
  std::string out = run([&] { dsp_send_msg(3, 0, 0x0825, words, "conn_req", 1); });
  const Taken t = taken();
  ASSERT_EQ(t.raw.size(), 1u);
  EXPECT_EQ(t.raw[0].length, 11);
  EXPECT_EQ(t.raw[0].channelWord, 0x0801);
  EXPECT_EQ(t.raw[0].payload, (std::vector<uint16_t>{0x0102, 0x0300}));
  EXPECT_TRUE(has(out, "DSPAPI:TCID(0) Tx='conn_req'(2085), Len=12")) << out;
}

// Many messages from two tasks at once: each arrives whole, in its sender's order, through every
// wrap of the ring (4-word messages end on the ring's end, 6-word ones straddle it).
TEST_F(DspLink, SendersOfTwoTasksShareTheRing) {
  boot();
  sim::dsp::dspClearLog();
  constexpr int kEach = 300;
  std::atomic<int> done{0};
  // The sizes are captured by value because the sender runs after this lambda has returned, while
  // done is shared by reference so that both tasks count into it.
  auto sender = [&](int channel, UINT16 id, int bytes) {
    return [&, channel, id, bytes] {
      for (int i = 0; i < kEach; ++i) {
        // The first word numbers the messages. With bytes 2 it is the whole payload; with 0
        // nothing of w is sent, so channel 1's messages can be counted but not put in order.
        const UINT16 w[3] = {static_cast<UINT16>(i), 0, 0};
        dsp_send_msg(static_cast<UINT16>(bytes), channel, id, w, "test", 1);
        // Pausing after every seventh message lets the other task in at changing points, so the
        // writes of both mix.
        if (i % 7 == 0) taskDelay(1);
      }
      done++;
    };
  };
  // taskSpawn takes a plain function pointer, and a lambda converts to one only when it captures
  // nothing. Static variables can be used without a capture, so the real work is kept in these
  // two.
  static std::function<void()> a, b;
  a = sender(0, 0x0013, 2);  // aer_mute_indication: 12-byte writes
  b = sender(1, 0x0008, 0);  // status_request: 8-byte writes
  taskSpawn("tSendA", 90, 0, 0x10000, reinterpret_cast<FUNCPTR>(+[]() -> long { a(); return 0; }));
  taskSpawn("tSendB", 90, 0, 0x10000, reinterpret_cast<FUNCPTR>(+[]() -> long { b(); return 0; }));
  // The limit of 2000 ticks turns a sender that never finishes into a failed assertion instead of
  // a test that hangs.
  for (int i = 0; i < 2000 && done < 2; ++i) sim::tickAdvance(1);
  ASSERT_EQ(done, 2);
  const auto r = sim::dsp::dspReport();
  // The text after << is evaluated only when the check fails, so errors[0] isn't touched while the
  // list is empty.
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  int nextA = 0, countB = 0;
  for (const auto& m : r.messages) {
    EXPECT_EQ(m.error, 0) << m.name;
    if (m.id == 0x0013) {
      ASSERT_EQ(m.payload.size(), 1u);
      // Each message must carry exactly the next number, so a lost, repeated or swapped one fails
      // here. The total after the loop catches messages missing at the end.
      EXPECT_EQ(m.payload[0], nextA++);
    } else if (m.id == 0x0008) {
      countB++;
    }
  }
  EXPECT_EQ(nextA, kEach);
  EXPECT_EQ(countB, kEach);
}

TEST_F(DspLink, AMessageLargerThanTheRingIsRefused) {
  boot();
  sim::dsp::dspClearLog();
  const HpiFifoRecord& f = hpi_desc.fifo[host2dsp_fifo_normal];
  static UINT16 words[DSP_MSG_BUFFER_LEN / 2] = {};
  // f.size counts words. For a ring of 256 words this gives 504 bytes, which the 8-byte header
  // brings to 512, the full ring. The limit is therefore tested at its edge, and a message that
  // just equals the ring is already refused.
  const UINT16 tooLong = static_cast<UINT16>(2 * f.size - 8);  // framed, as long as the ring
  std::string out = run([&] { dsp_send_msg(tooLong, 0, 0x000A, words, "tone_on2", 1); });
  EXPECT_TRUE(has(out, "refused: larger than the DSP's signalling ring")) << out;
  EXPECT_TRUE(taken().raw.empty());
  EXPECT_FALSE(has(out, "DSP Fatal")) << "a message too long is not the DSP's fault";
  // Nor can a raw write fill the whole ring.
  std::vector<UINT8> block(2 * f.size, 0);
  int rc = -1;
  // This call goes below the framing and its size check, so the write routine has to refuse the
  // full ring by itself. It answers 0, and -1 would mean that it never ran.
  sim::runInTask([&] { rc = dsp_write_sig_to_fifo(block.data(), static_cast<int>(block.size())); });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(sim::dsp::dspReport().errors.empty());
}

// A DSP that stops taking messages: every attempt made, the time-out traced, the restart started
// with the sender lock free (the restart sends to the DSP it reloaded), the Tx line still traced.
TEST_F(DspLink, ADspThatTakesNothingIsRestartedAfterTheAttempts) {
  boot();
  sim::dsp::dspSetStall(true);
  sim::dsp::dspClearLog();
  fake::restarts = 0;
  // Stands in for the restart. Sending from inside it is the point: if the sender still held its
  // lock while starting the restart, dsp_status_request could not get through.
  fake::onRestart = [](int) {
    sim::dsp::dspSetStall(false);  // the reloaded DSP takes messages again
    sim::dsp::dspStep();
    dsp_status_request(0);
  };
  std::string out = run([] {
    dsp_tone_off(0);  // into the ring, where the stalled DSP leaves it
    dsp_tone_off(0);
  });
  fake::onRestart = nullptr;
  EXPECT_EQ(fake::restarts, 1);
  EXPECT_TRUE(has(out, "DSPAPI:TCID(0) can't write signal MSG(timeout, msg=9)")) << out;
  EXPECT_TRUE(has(out, "DSP Fatal: Can't write rtp pkt or signal to dsp")) << out;
  EXPECT_TRUE(has(out, "DSPAPI:TCID(0) Tx='tone_off'(9), Len=12")) << out;
  EXPECT_EQ(main_mcb.dsp_booted, 1u);
  // Two tone_off calls were made but one arrives. The first was waiting in the ring when the stall
  // ended; the second timed out and isn't sent again.
  EXPECT_EQ(taken().names, (Msgs{"0:tone_off", "0:status_request"})) << "the restart's message went out";
}

// The SSRC comes from the strong source: two encapsulations differ, and the C library's generator
// is left as it was.
TEST_F(DspLink, TheSsrcIsRandomAndLeavesRandAlone) {
  boot();
  srand(7);
  const int expected[3] = {rand(), rand(), rand()};
  // Seeding with 7 again rewinds the generator to the start of the three values drawn above. A
  // single rand() call inside the host would make the first comparison see expected[1].
  srand(7);
  sim::dsp::dspClearLog();
  UINT32 rtcp[3] = {};
  run([&] {
    dsp_encap_control(0, 3);
    rtcp[0] = dsp_rtcp_ssrc;
    dsp_encap_control(0, 3);
    rtcp[1] = dsp_rtcp_ssrc;
    // Channel 1 gets an SSRC of its own, and mode 99 on channel 0 sends zeros. Both calls come
    // before the last copy of dsp_rtcp_ssrc, so the one comparison covers them together.
    dsp_encap_control(1, 3);
    dsp_encap_control(0, 99);
    rtcp[2] = dsp_rtcp_ssrc;
  });
  for (int e : expected) EXPECT_EQ(rand(), e) << "rand() was reseeded or drawn from";
  const Taken t = taken();
  ASSERT_EQ(t.raw.size(), 4u);
  // Words 2 and 3 hold the SSRC, high half first: 0x1234 and 0x5678 make 0x12345678. Widening
  // before the shift keeps a high half of 0x8000 or more from overflowing int.
  auto ssrc = [&](int i) { return static_cast<UINT32>(t.raw[i].payload[2]) << 16 | t.raw[i].payload[3]; };
  EXPECT_EQ(rtcp[0], ssrc(0));
  EXPECT_EQ(rtcp[1], ssrc(1));
  EXPECT_NE(ssrc(0), ssrc(1));
  EXPECT_EQ(rtcp[2], rtcp[1]) << "channel 1 and mode 99 leave the report's SSRC";
  // With mode 99 the message still goes out, carrying the mode as given and zeros for everything
  // after it, the SSRC included.
  EXPECT_EQ(t.raw[3].payload, (std::vector<uint16_t>{1, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
