// The media session of a call on the channel calls, the RTP relay and the stand-in DSP on the
// manual clock, with a far end of the test's own on loopback: the start's paths, the same and a
// new destination, SRTP from the provisioned key and its refusals, the stop's lock hand-off, mute,
// the media-signal count, and start and stop from two tasks at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "appConfig.h"
#include "byte_order.h"
#include "dspBench.h"
#include "dspVoice.h"
#include "dsp_api.h"
#include "dsp_loader.h"
#include "dsp_msg.h"
#include "dspimage.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "rtp_api.h"
#include "rtp_mgr.h"
#include "semLib.h"
#include "simDsp.h"
#include "simKernel.h"
#include "srtp_keys.h"
#include "taskLib.h"
#include "test_net.h"
#include "udp_peer.h"
#include "voice_fakes.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using peer::address;
using peer::receiveAll;

// The far end's session of the key and salt of a row of the key tables.
srtp_t farSession(srtp_ssrc_type_t type, const std::vector<unsigned char>& keys, int index) {
  uint8_t key[30];
  memcpy(key, &keys[static_cast<size_t>(index) * SRTP_KEY_ROW], 16);
  memcpy(key + 16, &keys[SRTP_KEY_TABLE_LEN + static_cast<size_t>(index) * SRTP_KEY_ROW], 14);
  srtp_t s = peer::srtpSession(type, key);
  EXPECT_NE(s, nullptr);
  return s;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class MediaSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok());
    main_mcb = AppMainMcb{};
    main_mcb.config_record = appConfig_get_config_record();
    main_mcb.config_record->spy_level = 6;
    G711Ulaw_v = G711Alaw_v = SID_p = 1;
    sim::runInTask([] { kqvCreate(); });
    ASSERT_TRUE(dspimage::buildVariant("standin", {}, &block_));
    ASSERT_EQ(dspld_convert_images(&dspld_image_list, block_.data() + DSPLD_SKIPPED_HEADER,
                                   static_cast<UINT32>(block_.size() - DSPLD_SKIPPED_HEADER)),
              1);
    int rc = 0;
    CaptureStdout();
    sim::dsp::runWhileTicking([&] { rc = dsp_download(0, 1); });
    sim::tickAdvance(20);
    rtp_reset_ram();
    g_srtp_start = g_sec_servs = 0;
    g_tx_session = g_rx_session = nullptr;
    sim::runInTask([] { initRTPTask(); });
    GetCapturedStdout();
    ASSERT_EQ(rc, 1);
    kp_mcb = KpMcb{};
    kp_mcb.wan_link = 1;
    kp_mcb.protocol = 1;  // HBS
    fake::srtpKeys.assign(SRTP_KEY_FILE_LEN, 0);
    for (size_t i = 0; i < fake::srtpKeys.size(); ++i) fake::srtpKeys[i] = static_cast<unsigned char>(i * 7 + i / 251);
    phoneIp_ = net_.host(2);
    for (int i = 0; i < 2; ++i) {
      farIp_[i] = net_.host(3 + i);
      far_[i] = peer::udpBound(address(farIp_[i], 41000));
      farRtcp_[i] = peer::udpBound(address(farIp_[i], 41001));
    }
  }
  void TearDown() override {
    call([] { rtp_stop_action_api(); });
    for (int fd : {far_[0], far_[1], farRtcp_[0], farRtcp_[1]}) close(fd);
    fake::srtpKeys.clear();
    dspld_free_list(&dspld_image_list);
  }
  // Runs fn as a task while the clock runs on; answers what it printed and logged.
  static std::string call(const std::function<void()>& fn, unsigned ticks = 10) {
    CaptureStdout();
    sim::runInTask(fn);
    sim::tickAdvance(ticks);
    return GetCapturedStdout();
  }
  std::string start(int far, int codec = 3) {
    const struct sockaddr_in local = address(phoneIp_, 40000), remote = address(farIp_[far], 41000);
    return call([=] { rtp_start_action_api(codec, 20, local, remote, -1, -1); });
  }
  // The voice the phone sent to a far end over ticks (each 2 ms).
  std::vector<std::vector<uint8_t>> heard(int far, unsigned ticks = 100) {
    receiveAll(far_[far]);
    sim::tickAdvance(ticks);
    return receiveAll(far_[far]);
  }
  std::vector<std::string> messages() {
    std::vector<std::string> names;
    for (const auto& m : sim::dsp::dspReport().messages) names.push_back(std::to_string(m.channel) + ":" + m.name);
    return names;
  }

  sim::dsp::DspBench bench_{true};
  TestNet net_;
  std::vector<uint8_t> block_;
  std::string phoneIp_, farIp_[2];
  int far_[2] = {-1, -1}, farRtcp_[2] = {-1, -1};
};

// The path follows the headset and the hook; the call runs in voice to the far end.
TEST_F(MediaSession, StartSwitchesChannelZeroToVoiceOnThePathOfHeadsetAndHook) {
  struct Case {
    const char* what;
    UINT32 headset, hook;
    UINT32 useSpeaker;  // 1: the speaker path
    UINT32 headsetCall;
    const char* trace;
  };
  const Case cases[] = {
      {"headset, on hook", 1, 0, 0, 1, "HDSET mode"},
      {"handset off hook", 0, 1, 0, 0, "Normal mode(Hook Off)"},
      {"on hook without headset", 0, 0, 1, 0, "Normal mode(Hook On)"},
  };
  main_mcb.config_record->spy_level = 0;
  main_mcb.sm_spy_key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    main_mcb.headset_on = c.headset;
    main_mcb.hook_status = c.hook;
    start(0);
    EXPECT_EQ(main_mcb.rtp_running, 1u);
    EXPECT_STREQ(app_get_dsp_status(0), "VOICE");
    EXPECT_EQ(useSpeaker, c.useSpeaker);
    EXPECT_EQ(main_mcb.headset_call, c.headsetCall);
    auto got = heard(0);
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[0][1] & 0x7F, 0) << "G.711 mu-law";
    EXPECT_EQ(g_tx_coding_type, 3);
    EXPECT_EQ(g_ptime, 20);
    const std::string out = call([] { rtp_stop_action_api(); });
    EXPECT_EQ(main_mcb.rtp_running, 0u);
    EXPECT_EQ(main_mcb.headset_call, 0u);
    EXPECT_STREQ(app_get_dsp_status(0), "IDLE");
    EXPECT_EQ(receiveAll(farRtcp_[0]).size(), 1u) << "the BYE";
  }
}

// A second start to the running destination changes nothing, not even the codec; one to another
// destination stops the call (BYE, statistics request, channel idle) and starts it there.
TEST_F(MediaSession, TheSameDestinationIsKeptAndAnotherOneReplacesTheCall) {
  start(0, 3);
  std::string out = start(0, 4);
  EXPECT_TRUE(has(out, "#### Same Destination !!!! ####")) << out;
  auto got = heard(0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back()[1] & 0x7F, 0) << "still mu-law";
  sim::dsp::dspClearLog();
  out = start(1, 4);
  EXPECT_TRUE(has(out, "############# RTP is running #############")) << out;
  EXPECT_EQ(receiveAll(farRtcp_[0]).size(), 1u) << "the old far end's BYE";
  const auto m = messages();
  auto at = [&](const std::string& n) { return std::find(m.begin(), m.end(), n) - m.begin(); };
  EXPECT_LT(at("0:stats_req"), at("0:idle_mode")) << "statistics at the close, then the channel idle";
  EXPECT_LT(at("0:idle_mode"), at("0:open_channel"));
  got = heard(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back()[1] & 0x7F, 8) << "A-law to the new far end";
  EXPECT_TRUE(heard(0).empty());
}

// SRTP with the provisioned key of the index; the stop holds the locks until the next SRTP start,
// a plain call between needs none, and every call's stop and start go on (none hangs).
TEST_F(MediaSession, SrtpCallsUseTheIndexedKeyAndTheStopHandsTheLocksOn) {
  srtp_t farRx = farSession(ssrc_any_inbound, fake::srtpKeys, 42);
  kp_mcb.srtp_enable = 1;
  kp_mcb.srtp_key_index = 42;
  std::string out = start(0);
  EXPECT_FALSE(has(out, "srtp_create_status")) << out;
  EXPECT_EQ(g_srtp_start, 1);
  EXPECT_EQ(g_sec_servs, 3);
  auto got = heard(0);
  ASSERT_GE(got.size(), 8u);
  for (auto& p : got) {
    int n = static_cast<int>(p.size());
    ASSERT_EQ(srtp_unprotect(farRx, p.data(), &n), srtp_err_status_ok);
  }
  // No key or salt byte in what the start printed.
  EXPECT_FALSE(has(out, std::string(reinterpret_cast<char*>(&fake::srtpKeys[42 * SRTP_KEY_ROW]), 4)));

  call([] { rtp_stop_action_api(); });
  EXPECT_EQ(g_srtp_start, 0);
  EXPECT_EQ(g_sec_servs, 0);
  EXPECT_EQ(g_tx_session, nullptr);
  int held = 0;
  sim::runInTask([&] { held = semTake(g_semMutex_rx, NO_WAIT) != OK && semTake(g_semMutex_tx, NO_WAIT) != OK; });
  EXPECT_EQ(held, 1) << "the stop keeps both locks";
  call([] { rtp_stop_action_api(); }, 5);  // a second stop does not hang
  EXPECT_EQ(main_mcb.rtp_running, 0u);

  kp_mcb.srtp_enable = 0;
  start(1);
  EXPECT_EQ(g_srtp_start, 0);
  got = heard(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].size(), 172u) << "plain";
  call([] { rtp_stop_action_api(); });

  kp_mcb.srtp_enable = 1;
  start(0);
  EXPECT_EQ(g_srtp_start, 1);
  int freeNow = 0;
  sim::runInTask([&] {
    freeNow = semTake(g_semMutex_tx, NO_WAIT) == OK;
    if (freeNow) semGive(g_semMutex_tx);
  });
  EXPECT_EQ(freeNow, 1) << "the new sessions exist: the relay may take the locks";
  srtp_dealloc(farRx);
  farRx = farSession(ssrc_any_inbound, fake::srtpKeys, 42);
  got = heard(0);
  ASSERT_FALSE(got.empty());
  int n = static_cast<int>(got.back().size());
  EXPECT_EQ(srtp_unprotect(farRx, got.back().data(), &n), srtp_err_status_ok);
  srtp_dealloc(farRx);
}

// A call the server asked to protect without a usable key gets no media at all, with a trace.
TEST_F(MediaSession, AProtectedCallWithoutAKeyGetsNoMedia) {
  struct Case {
    const char* what;
    int index;
    bool keyFile;
    const char* trace;
  };
  const Case cases[] = {
      {"an index beyond the tables", 128, true, "key index 128 is not one of the 128 keys: no media"},
      {"the largest index", 255, true, "key index 255 is not one of the 128 keys: no media"},
      {"no key tables on the phone", 3, false, "no key tables on this phone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.keyFile) fake::srtpKeys.clear();
    kp_mcb.srtp_enable = 1;
    kp_mcb.srtp_key_index = static_cast<UINT8>(c.index);
    const std::string out = start(0);
    EXPECT_TRUE(has(out, c.trace)) << out;
    EXPECT_EQ(main_mcb.rtp_running, 1u);
    EXPECT_EQ(manager_info[0].active, 0) << "no RTP session";
    EXPECT_TRUE(heard(0).empty());
    const struct sockaddr_in phone = address(phoneIp_, 40000);
    const uint8_t plain[20] = {0x80, 0, 0, 1};
    const unsigned long in = sim::dsp::voiceReport(0).packetsIn;
    sendto(far_[0], plain, sizeof plain, 0, reinterpret_cast<const struct sockaddr*>(&phone), sizeof phone);
    sim::tickAdvance(10);
    EXPECT_EQ(sim::dsp::voiceReport(0).packetsIn, in) << "nothing taken in";
    call([] { rtp_stop_action_api(); });
    EXPECT_EQ(g_srtp_start, 0);
  }
}

// A start while muted disconnects the microphone; fifty stopped calls raise the media signal.
TEST_F(MediaSession, MuteAndTheMediaSignal) {
  main_mcb.mute_on = 1;
  sim::dsp::dspClearLog();
  start(0);
  const auto m = messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "0:conf_disconnect"), m.end());
  call([] { rtp_stop_action_api(); });
  main_mcb.mute_on = 0;
  main_mcb.call_count = 0;
  main_mcb.media_signal = 0;
  for (int i = 1; i <= 50; ++i) {
    main_mcb.rtp_running = 1;  // a call ran
    call([] { rtp_stop_action_api(); }, 1);
    EXPECT_EQ(rtp_get_media_signal(), i == 50 ? 1 : 0) << i;
  }
  EXPECT_EQ(main_mcb.call_count, 0);
  rtp_set_media_signal(0);
  EXPECT_EQ(rtp_get_media_signal(), 0);
}

// A stop in one task and a start in another, the stop waiting for the receive lock (a relay task
// in the middle of a packet): the start waits for the whole stop, so the new call ends in voice
// with its own sessions, not idled or stripped by the stop's last steps.
TEST_F(MediaSession, StartAndStopFromTwoTasksDoNotInterleave) {
  kp_mcb.srtp_enable = 1;
  kp_mcb.srtp_key_index = 9;
  start(0);
  static struct sockaddr_in sLocal, sRemote;
  sLocal = address(phoneIp_, 40000);
  sRemote = address(farIp_[1], 41000);
  CaptureStdout();
  sim::runInTask(
      [] {
        semTake(g_semMutex_rx, NO_WAIT);
        taskSpawn("tStop", 60, 0, 0x8000, reinterpret_cast<FUNCPTR>(+[] {
                    rtp_stop_action_api();
                    return 0L;
                  }));
        taskSpawn("tStart", 70, 0, 0x8000, reinterpret_cast<FUNCPTR>(+[] {
                    rtp_start_action_api(3, 20, sLocal, sRemote, -1, -1);
                    return 0L;
                  }));
      },
      10);
  sim::tickAdvance(5);
  sim::runInTask([] { semGive(g_semMutex_rx); });
  sim::tickAdvance(20);
  GetCapturedStdout();
  EXPECT_EQ(main_mcb.rtp_running, 1u);
  EXPECT_EQ(manager_info[0].active, 1);
  EXPECT_STREQ(app_get_dsp_status(0), "VOICE");
  EXPECT_EQ(g_srtp_start, 1);
  EXPECT_NE(g_tx_session, nullptr);
  srtp_t farRx = farSession(ssrc_any_inbound, fake::srtpKeys, 9);
  auto got = heard(1);
  ASSERT_FALSE(got.empty()) << "the new call's voice";
  int n = static_cast<int>(got.back().size());
  EXPECT_EQ(srtp_unprotect(farRx, got.back().data(), &n), srtp_err_status_ok);
  srtp_dealloc(farRx);
}

// The close never deletes a receive task that may hold the receive lock: it waits for it.
TEST_F(MediaSession, TheCloseWaitsForTheReceiveTaskToLeaveItsLock) {
  start(0);
  RtpSlot& s = manager_info[0];
  const int rx = s.rx_task;
  s.rx_in_lock = 1;
  CaptureStdout();
  taskSpawn("tStop", 60, 0, 0x8000, reinterpret_cast<FUNCPTR>(+[] {
              rtp_stop_action_api();
              return 0L;
            }));
  sim::tickAdvance(10);
  EXPECT_EQ(taskIdVerify(rx), OK) << "still there while it holds the lock";
  s.rx_in_lock = 0;
  sim::tickAdvance(5);
  GetCapturedStdout();
  EXPECT_NE(taskIdVerify(rx), OK);
  EXPECT_EQ(s.active, 0);
}

}  // namespace
