// The RTP session manager and the media relay against the stand-in DSP on the manual clock, with
// far ends of the test's own on loopback: session requests, the voice both ways, SRTP in the
// relay (round trip, replay, tamper, length edges, a call without a session) and the walk of the
// DSP's voice FIFO.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <spandsp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "byte_order.h"
#include "dspBench.h"
#include "dspVoice.h"
#include "app_mcb.h"
#include "appConfig.h"
#include "dsp_api.h"
#include "dsp_hpi.h"
#include "dsp_msg.h"
#include "dsp_loader.h"
#include "dspimage.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "qos_api.h"
#include "rtp_mgr.h"
#include "simDsp.h"
#include "simKernel.h"
#include "socHpi.h"
#include "temp_dir.h"
#include "test_net.h"
#include "tone_measure.h"
#include "udp_peer.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {


using peer::address;
using peer::receiveAll;

// An RTP packet of G.711 samples of a tone.
std::vector<uint8_t> rtpPacket(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, double hz, int samples = 160) {
  // The buffer holds a 12-byte RTP header and one G.711 byte per sample, so the default 160
  // samples make 172 bytes, or 20 ms at 8 kHz.
  std::vector<uint8_t> p(12 + samples);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>(pt);
  put_be16(&p[2], seq);
  put_be32(&p[4], ts);
  put_be32(&p[8], ssrc);
  for (int i = 0; i < samples; ++i) {
    // The phase comes from the timestamp, not from the start of the packet, so packets whose
    // timestamps advance by 160 join into one unbroken sine that a frequency measurement can use.
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * (ts + i) / 8000.0));
    p[12 + i] = pt == 8 ? linear_to_alaw(s) : linear_to_ulaw(s);
  }
  return p;
}

// Payload type 8 is read as A-law and every other value as mu-law, the same choice rtpPacket makes
// when encoding.
std::vector<int16_t> decodeG711(int pt, const uint8_t* b, size_t n) {
  std::vector<int16_t> s;
  for (size_t i = 0; i < n; ++i) s.push_back(pt == 8 ? alaw_to_linear(b[i]) : ulaw_to_linear(b[i]));
  return s;
}

// Reads 16-bit samples from byte 44 on without parsing chunks, so it fits files with a plain
// 44-byte header. A missing or shorter file gives an empty vector, and an odd last byte is
// dropped.
std::vector<int16_t> wavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s;
  for (size_t i = 44; i + 1 < b.size(); i += 2) s.push_back(static_cast<int16_t>(le16(&b[i])));
  return s;
}

// The same SRTP key on both sides: the phone's sessions and the far end's.
struct SrtpPair {
  // Sending and receiving need separate sessions, because libsrtp ties a session's policy to a
  // direction and keeps sequence and replay state in it.
  srtp_t send = nullptr, receive = nullptr;
  explicit SrtpPair(const uint8_t* key) {
    send = peer::srtpSession(ssrc_any_outbound, key);
    receive = peer::srtpSession(ssrc_any_inbound, key);
    // A constructor cannot use the ASSERT macros, so a failed session is recorded here and the
    // destructor copes with a null pointer.
    EXPECT_TRUE(send && receive);
  }
  ~SrtpPair() {
    if (send) srtp_dealloc(send);
    if (receive) srtp_dealloc(receive);
  }
};

// Fixture that boots the relay on a simulated DSP and kernel for each test. The relay's state is
// global, so SetUp clears it, TearDown stops channel 0 while the bench still runs, and the
// destructor then takes the bench down.
class RtpRelay : public ::testing::Test {
 protected:
  RtpRelay() {
    std::string error;
    // The voice source and speaker file are set before the bench is built. The 1000 Hz given here
    // is the tone VoiceGoesBothWays expects at the far end.
    EXPECT_TRUE(sim::dsp::voiceConfigure("tone:1000", speaker_, &error)) << error;
    bench_ = std::make_unique<sim::dsp::DspBench>(true);
  }
  ~RtpRelay() override {
    for (int fd : {far_.rtp, far_.rtcp, foreign_})
      if (fd >= 0) close(fd);
    g_srtp_start = g_sec_servs = 0;
    g_tx_session = g_rx_session = nullptr;
    // The bench is destroyed by hand so that it is gone before voiceFinish runs; left to member
    // destruction it would outlive that call.
    bench_.reset();
    sim::dsp::voiceFinish();
  }
  void SetUp() override {
    ASSERT_TRUE(bench_->ok());
    sim::runInTask([] { kqvCreate(); });
    std::vector<uint8_t> image;
    ASSERT_TRUE(dspimage::buildVariant("standin", {}, &image));
    // The image is kept in a member, so its bytes stay in place until after TearDown has freed the
    // image list built from them.
    block_ = image;
    // Pointer and length both move past the skipped header; changing one without the other would
    // shift the end of the block.
    ASSERT_EQ(dspld_convert_images(&dspld_image_list, block_.data() + DSPLD_SKIPPED_HEADER,
                                   static_cast<UINT32>(block_.size() - DSPLD_SKIPPED_HEADER)),
              1);
    // Starting from 0 makes a download that never sets a result fail the check below.
    int rc = 0;
    sim::dsp::runWhileTicking([&] { rc = dsp_download(0, 0); });
    ASSERT_EQ(rc, 1);
    // The receive task reads its socket only while this is set, so without it no test would see
    // incoming voice.
    kp_mcb.wan_link = 1;
    // 0xB8 is DSCP 46, expedited forwarding, shifted left by two bits; the first test reads it
    // back from the RTP socket.
    kp_mcb.tos = 0xB8;
    main_mcb.config_record = appConfig_get_config_record();
    G711Ulaw_v = G711Alaw_v = SID_p = 1;
    // Counters and session slots are globals that survive from one test to the next, so they are
    // cleared before the RTP task is initialised.
    rtp_relay_stats_clear();
    rtp_reset_ram();  // a new boot
    CaptureStdout();
    sim::runInTask([] { initRTPTask(); });
    GetCapturedStdout();
    phoneIp_ = net_.host(2);
    farIp_ = net_.host(3);
    far_.at = address(farIp_, 41000);
    far_.rtp = peer::udpBound(far_.at);
    far_.rtcp = peer::udpBound(address(farIp_, 41001));
    // The foreign socket uses the same port as the far end on another host, so the source address
    // is all that tells the two apart.
    foreign_ = peer::udpBound(address(net_.host(9), 41000));
  }
  void TearDown() override {
    stopAll();
    dspld_free_list(&dspld_image_list);
  }

  // Opens a session on channel 0 from local port 40000. The result is 1 for a session opened, 0
  // when that destination is already running and -1 when the socket fails. The mode comes before
  // the direction here but after it in rtp_manager_control.
  int start(int remotePort = 41000, int rtpMode = 0, int direction = 0x11) {
    int rc = 0;
    CaptureStdout();
    sim::runInTask([&] { rc = rtp_manager_control(RTP_CMD_START, 0, address(phoneIp_, 40000), address(farIp_, remotePort), 20,
                                                  direction, rtpMode); });
    GetCapturedStdout();
    return rc;
  }
  // Unlike start, this drops the manager's result, so callers check the outcome through
  // manager_info, the counters or the traffic.
  void control(int command, int tcid, const std::string& ip, int port, int mode, int direction = 0x11) {
    CaptureStdout();
    sim::runInTask([&] {
      rtp_manager_control(command, tcid, address(phoneIp_, 40000), address(ip, port), 20, direction, mode);
    });
    GetCapturedStdout();
  }
  // Mode 3 closes the slots of a channel whatever their destination, so no address is needed. It
  // covers channel 0, the one these tests use.
  void stopAll() { control(RTP_CMD_STOP, 0, "0.0.0.0", 0, 3); }
  // One tick is 2 ms: the 3 ticks in farSends plus 7 more make the 20 ms of one packet, and 500
  // ticks make a second.
  static void tick(unsigned n) { sim::tickAdvance(n); }

  // Channel 0 open and in voice with a G.711 codec at 20 ms, as the media session opens it.
  static void voiceChannel(int pt) {
    sim::runInTask([pt] {
      // Closing first lets a test call this again with the other law, as VoiceGoesBothWays does.
      app_close_channel(0);
      app_open_channel(0, pt == 8 ? 4 : 3, 20);
      app_voice_mode(0, 0);
    });
    tick(5);
  }
  // Packets as the DSP writes them into its DSP-to-host voice ring: each at a multiple of 4.
  static void dspWrites(const std::vector<std::vector<uint8_t>>& framed) {
    // The lock is held over the whole write, so the data and the new in index appear to the reader
    // together.
    sim::soc::DspLockScope lock;
    const HpiFifoRecord& q = hpi_desc.fifo[dsp2host_fifo_vfd];
    uint16_t in = sim::soc::dspRead16(q.in_address);
    for (const auto& f : framed) {
      std::vector<uint8_t> b = f;
      // Rounds up to a multiple of 4 with zero bytes while the length word keeps the true size. A
      // 13-byte packet with its 4-byte header is 17 bytes and takes 20 in the ring, or 10 words.
      b.resize((b.size() + 3) & ~size_t{3}, 0);
      // The ring index counts 16-bit words and wraps at q.size, while addresses count bytes, hence
      // the factor 2 on the index.
      for (size_t i = 0; i < b.size(); i += 2, in = static_cast<uint16_t>((in + 1) % q.size))
        sim::soc::dspWrite16(q.base + 2u * in, be16(&b[i]));
    }
    sim::soc::dspWrite16(q.in_address, in);
  }
  // Puts a 4-byte header before the packet: a length that includes the header, then the channel
  // word. A 172-byte packet gets length 176. A length of 0 or more replaces the true one, which is
  // how the walk test forges bad headers.
  static std::vector<uint8_t> framed(int channelWord, const std::vector<uint8_t>& rtp, int length = -1) {
    std::vector<uint8_t> b(4 + rtp.size());
    put_be16(&b[0], static_cast<uint16_t>(length >= 0 ? length : rtp.size() + 4));
    put_be16(&b[2], static_cast<uint16_t>(channelWord));
    for (size_t i = 0; i < rtp.size(); ++i) b[4 + i] = rtp[i];
    return b;
  }
  // Sends to phoneAt_, which holds the loopback default until phoneAddress() is called, so tests
  // that inject datagrams call that first. The ticks give the receive task time to pick the
  // datagram up.
  void farSends(int fd, const std::vector<uint8_t>& p) {
    sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const struct sockaddr*>(&phoneAt_), sizeof phoneAt_);
    tick(3);
  }

  TestNet net_;
  // Must stay above speaker_, whose initialiser reads this path; members are initialised in the
  // order of declaration.
  TempDir tmp_{"rtp_relay"};
  std::string speaker_ = tmp_.path() + "/speaker.wav";
  std::unique_ptr<sim::dsp::DspBench> bench_;
  std::vector<uint8_t> block_;
  std::string phoneIp_, farIp_;
  struct {
    struct sockaddr_in at {};
    // The value -1 marks a socket that was never opened, which the destructor skips if SetUp ended
    // early.
    int rtp = -1, rtcp = -1;
  } far_;
  int foreign_ = -1;
  struct sockaddr_in phoneAt_ = address("127.0.0.1", 40000);
  void phoneAddress() { phoneAt_ = address(phoneIp_, 40000); }
};

// Start, repeat start, start elsewhere: sockets, TOS, the BYE of the closed session.
TEST_F(RtpRelay, StartsRefusesTheSameDestinationAndMovesToAnother) {
  ASSERT_EQ(start(), 1);
  const RtpSlot& s = manager_info[0];
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(s.lc, 1);
  EXPECT_EQ(get_rtp_status(), 1);
  EXPECT_EQ(get_rtp_fd(), s.rtp_fd);
  int tos = 0;
  socklen_t len = sizeof tos;
  ASSERT_EQ(getsockopt(s.rtp_fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
  EXPECT_EQ(tos, 0xB8);
  struct sockaddr_in bound {};
  socklen_t blen = sizeof bound;
  getsockname(s.rtcp_fd, reinterpret_cast<struct sockaddr*>(&bound), &blen);
  EXPECT_EQ(ntohs(bound.sin_port), 40001) << "RTCP on the port plus 1";
  const int fd = s.rtp_fd;
  // A repeated start is refused without touching the session: the socket stays the same and, as
  // the BYE count below shows, nothing is sent.
  EXPECT_EQ(start(), 0) << "the running destination";
  EXPECT_EQ(manager_info[0].rtp_fd, fd);
  EXPECT_EQ(start(41010), 1) << "another port of the same address";
  EXPECT_EQ(manager_info[0].active, 1);
  EXPECT_EQ(ntohs(manager_info[0].request.remote_rtp.sin_port), 41010);
  auto byes = receiveAll(far_.rtcp);
  ASSERT_EQ(byes.size(), 1u) << "the closed session's BYE to its RTCP port";
  // The BYE is 8 bytes: version 2 with one source, packet type 203, a length of 1 (words minus
  // one) and the four SSRC bytes, which must match those in zvh_rtcp.
  EXPECT_EQ(byes[0], (std::vector<uint8_t>{0x81, 203, 0, 1, zvh_rtcp[4], zvh_rtcp[5], zvh_rtcp[6], zvh_rtcp[7]}));
  // The move reuses slot 0 rather than leaving the old session beside a new one.
  for (int i = 1; i < RTP_MAX_SESSIONS; ++i) EXPECT_EQ(manager_info[i].active, 0);
}

// Stop in each mode, against one session started in each channel-word mode.
TEST_F(RtpRelay, StopModesCloseWhatTheyName) {
  struct Case {
    const char* what;
    // Start mode 0 gives channel word 1 and start mode 1 gives 2, which is why the row where mode
    // 2 turns 2 into 1 starts in mode 1.
    int startMode;
    int tcid;
    int mode;
    const char* ip;
    int port;
    bool closed;
    int lcAfter;
  };
  const std::string far = farIp_;
  const Case cases[] = {
      {"mode 3 closes every slot of the channel", 0, 0, 3, "0.0.0.0", 0, true, 0},
      {"mode 3 of another channel", 0, 1, 3, "0.0.0.0", 0, false, 1},
      {"mode 0 with no address closes the first", 0, 0, 0, "0.0.0.0", 0, true, 0},
      {"mode 0 to another destination", 0, 0, 0, far.c_str(), 41002, false, 1},
      {"mode 0 to its destination", 0, 0, 0, far.c_str(), 41000, true, 0},
      {"mode 1 closes the crossed channel word", 1, 0, 1, "0.0.0.0", 0, true, 0},
      {"mode 1 leaves channel word 1", 0, 0, 1, "0.0.0.0", 0, false, 1},
      {"mode 2 turns 2 into 1", 1, 0, 2, "0.0.0.0", 0, false, 1},
      {"mode 2 closes the rest", 0, 0, 2, "0.0.0.0", 0, true, 0},
      {"an unknown mode does nothing", 0, 0, 7, "0.0.0.0", 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(start(41000, c.startMode), 1);
    // Empties the RTCP socket so that the count below covers just this stop.
    receiveAll(far_.rtcp);
    control(RTP_CMD_STOP, c.tcid, c.ip, c.port, c.mode);
    EXPECT_EQ(manager_info[0].active, c.closed ? 0 : 1);
    EXPECT_EQ(receiveAll(far_.rtcp).size(), c.closed ? 1u : 0u) << "a BYE for each close";
    // The channel word is compared only for a slot that stays open; for a closed one the table's
    // value is unused.
    if (!c.closed) {
      EXPECT_EQ(manager_info[0].lc, c.lcAfter);
    } else {
      EXPECT_EQ(get_rtp_status(), 0);
    }
    // Closes what the case left open, otherwise the next start would find the same destination
    // running and return 0.
    stopAll();
  }
}

// The stand-in's voice both ways through the relay, for both G.711 laws; a datagram from another
// source never reaches the DSP.
TEST_F(RtpRelay, VoiceGoesBothWays) {
  phoneAddress();
  for (int pt : {0, 8}) {
    SCOPED_TRACE(pt);
    voiceChannel(pt);
    ASSERT_EQ(start(), 1);
    receiveAll(far_.rtp);
    tick(500);
    auto got = receiveAll(far_.rtp);
    // 500 ticks are one second, so 50 packets of 20 ms are expected, with a margin of 5 either
    // way.
    ASSERT_GE(got.size(), 45u);
    ASSERT_LE(got.size(), 55u);
    std::vector<int16_t> heard;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), 172u);
      // The mask takes off the marker bit, which shares this byte with the payload type.
      EXPECT_EQ(got[i][1] & 0x7F, pt);
      EXPECT_EQ(be32(&got[i][8]), dsp_rtcp_ssrc) << "the SSRC of the channel's encapsulation";
      if (i > 0) {
        // The cast makes the expected number wrap from 65535 to 0 as RTP sequence numbers do.
        EXPECT_EQ(be16(&got[i][2]), static_cast<uint16_t>(be16(&got[i - 1][2]) + 1));
        EXPECT_EQ(be32(&got[i][4]), be32(&got[i - 1][4]) + 160);
      }
      auto s = decodeG711(pt, &got[i][12], 160);
      heard.insert(heard.end(), s.begin(), s.end());
    }
    EXPECT_NEAR(tone::dominantHz(heard), 1000, 10);

    const unsigned long before = sim::dsp::voiceReport(0).packetsDecoded;
    for (int i = 0; i < 25; ++i) {
      farSends(far_.rtp, rtpPacket(pt, static_cast<uint16_t>(100 + i), 1000u + 160u * i, 77, 440));
      tick(7);  // 20 ms in all
    }
    // The packet has the same SSRC and a later sequence number, so nothing but its source address
    // gives a reason to drop it. Its 2000 Hz tone would also stand out in the speaker file.
    farSends(foreign_, rtpPacket(pt, 200, 99999, 77, 2000));
    EXPECT_EQ(sim::dsp::voiceReport(0).packetsDecoded - before, 25u);
    EXPECT_EQ(rtp_relay_stats.rx_foreign, 1u);
    tick(50);
    auto played = wavSamples(speaker_);
    ASSERT_GT(played.size(), 4000u);
    // The 25 packets carry 25 x 160 = 4000 samples, so the tail is measured and earlier output is
    // left out.
    std::vector<int16_t> last(played.end() - 4000, played.end());
    EXPECT_NEAR(tone::dominantHz(last), 440, 10) << "the far end's tone in the speaker output";
    stopAll();
    rtp_relay_stats_clear();
  }
}

// A WAV microphone is encoded in a loop: a quarter second of 700 Hz, heard for a second.
TEST_F(RtpRelay, AWavMicrophoneIsSentInALoop) {
  phoneAddress();
  // 4000 data bytes are 2000 samples, or 250 ms at 8 kHz. At 700 Hz that is 175 whole cycles, so
  // the loop joins without a jump in phase.
  std::vector<uint8_t> wav(44 + 4000);
  memcpy(&wav[0], "RIFF", 4);
  put_le32(&wav[4], static_cast<uint32_t>(wav.size() - 8));
  memcpy(&wav[8], "WAVEfmt ", 8);
  const uint8_t fmt[16] = {16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0};
  memcpy(&wav[16], fmt, sizeof fmt);
  put_le16(&wav[32], 2);
  put_le16(&wav[34], 16);
  memcpy(&wav[36], "data", 4);
  put_le32(&wav[40], 4000);
  for (int i = 0; i < 2000; ++i)
    put_le16(&wav[44 + 2 * i], static_cast<uint16_t>(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 700 * i / 8000.0))));
  const std::string mic = tmp_.path() + "/mic.wav";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before voiceConfigure is given its path.
  std::ofstream(mic, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<long>(wav.size()));
  std::string error;
  ASSERT_TRUE(sim::dsp::voiceConfigure(mic, "", &error)) << error;
  voiceChannel(0);
  ASSERT_EQ(start(), 1);
  receiveAll(far_.rtp);
  tick(500);
  std::vector<int16_t> heard;
  for (const auto& p : receiveAll(far_.rtp)) {
    auto s = decodeG711(0, &p[12], p.size() - 12);
    heard.insert(heard.end(), s.begin(), s.end());
  }
  // One second is about 8000 samples. More than 6000 means over three passes of the 2000-sample
  // file, which a single play could not give.
  ASSERT_GT(heard.size(), 6000u);
  EXPECT_NEAR(tone::dominantHz(heard), 700, 10);
}

// A session whose direction drops the send bit sends nothing; one without the receive bit reads
// nothing.
TEST_F(RtpRelay, TheDirectionChangeStopsEachWay) {
  phoneAddress();
  voiceChannel(0);
  ASSERT_EQ(start(), 1);
  control(RTP_CMD_CHANGE, 0, farIp_, 41000, 0, RTP_DIR_RECV);
  // Drops packets sent before the change, so that what arrives afterwards can only come from the
  // receive-only state.
  receiveAll(far_.rtp);
  tick(100);
  EXPECT_TRUE(receiveAll(far_.rtp).empty());
  // The DSP keeps producing voice; the relay finds no slot allowed to send it and counts it here.
  EXPECT_GT(rtp_relay_stats.tx_no_slot, 0u);
  control(RTP_CMD_CHANGE, 0, farIp_, 41000, 0, RTP_DIR_SEND);
  const unsigned long in = sim::dsp::voiceReport(0).packetsIn;
  farSends(far_.rtp, rtpPacket(0, 1, 0, 5, 440));
  EXPECT_EQ(sim::dsp::voiceReport(0).packetsIn, in);
  tick(50);
  EXPECT_FALSE(receiveAll(far_.rtp).empty());
}

// With SRTP on, what leaves is protected and what comes in is unprotected; replays, forged and
// short datagrams are dropped and counted and never reach the DSP.
TEST_F(RtpRelay, SrtpProtectsBothWaysAndDropsWhatFailsItsChecks) {
  phoneAddress();
  uint8_t key[64] = {};
  for (int i = 0; i < 30; ++i) key[i] = static_cast<uint8_t>(0x11 * i + 3);
  // Both pairs use one key but hold their own state: what phone.send protects, far.receive opens,
  // and far.send feeds phone.receive.
  SrtpPair phone(key), far(key);
  voiceChannel(0);
  ASSERT_EQ(start(), 1);
  g_tx_session = phone.send;
  g_rx_session = phone.receive;
  g_sec_servs = 3;
  g_srtp_start = 1;
  receiveAll(far_.rtp);
  tick(250);
  auto got = receiveAll(far_.rtp);
  ASSERT_GE(got.size(), 20u);
  for (auto& p : got) {
    ASSERT_EQ(p.size(), 182u) << "the 10-byte tag";
    // srtp_unprotect works in place and rewrites the length: 182 bytes go in and 172 come out.
    int n = static_cast<int>(p.size());
    ASSERT_EQ(srtp_unprotect(far.receive, p.data(), &n), srtp_err_status_ok);
    EXPECT_EQ(n, 172);
  }

  struct Case {
    const char* what;
    bool replay, tamper;
    size_t cut;  // bytes kept (0: all)
    bool reaches;
  };
  // The order matters: the replay row resends the packet that the first row got through.
  const Case cases[] = {
      {"a protected packet", false, false, 0, true},
      {"the same packet again", true, false, 0, false},
      {"a flipped payload byte", false, true, 0, false},
      {"cut to its RTP header", false, false, 12, false},
      {"one byte", false, false, 1, false},
      {"cut before its tag's end", false, false, 181, false},
  };
  std::vector<uint8_t> last;
  uint16_t seq = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> p;
    if (c.replay) {
      p = last;
    } else {
      p = rtpPacket(0, seq, 160u * seq, 9, 440);
      // Every new packet takes a fresh sequence number, so the damaged ones are dropped for their
      // damage and not as replays.
      ++seq;
      // srtp_protect appends its tag to the same buffer, so room is added first and the size is
      // then cut to the returned length, 182.
      p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
      int n = 172;
      ASSERT_EQ(srtp_protect(far.send, p.data(), &n), srtp_err_status_ok);
      p.resize(static_cast<size_t>(n));
      // Byte 40 lies past the 12-byte header, in the encrypted payload. The change and the cut
      // come after protection, so the tag no longer matches or is incomplete.
      if (c.tamper) p[40] ^= 0x01;
      if (c.cut) p.resize(c.cut);
    }
    const unsigned long in = sim::dsp::voiceReport(0).packetsIn;
    farSends(far_.rtp, p);
    EXPECT_EQ(sim::dsp::voiceReport(0).packetsIn - in, c.reaches ? 1u : 0u);
    if (c.reaches) last = p;
  }
  EXPECT_EQ(rtp_relay_stats.rx_replay, 1u);
  // The flipped byte and the three cuts make four. The sum is checked because a drop may land in
  // either counter.
  EXPECT_EQ(rtp_relay_stats.rx_auth_fail + rtp_relay_stats.rx_unprotect_fail, 4u);
  EXPECT_EQ(sim::dsp::voiceReport(0).repeatedSeqIn, 0u);
  stopAll();
  // The globals are cleared before the two pairs go out of scope and free the sessions they point
  // to.
  g_srtp_start = g_sec_servs = 0;
  g_tx_session = g_rx_session = nullptr;
}

// A protected call without sessions (a failed srtp_create) sends and takes in nothing in the
// clear; a session being replaced (its lock taken) likewise.
TEST_F(RtpRelay, AProtectedCallWithoutSessionCarriesNothing) {
  phoneAddress();
  voiceChannel(0);
  ASSERT_EQ(start(), 1);
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "lock taken" : "no session");
    uint8_t key[64] = {1, 2, 3};
    SrtpPair phone(key);
    g_sec_servs = 3;
    g_srtp_start = 1;
    g_tx_session = locked ? phone.send : nullptr;
    g_rx_session = locked ? phone.receive : nullptr;
    // The locks are taken in a task that then ends without giving them back, so the relay meets
    // them held during the ticks below.
    if (locked)
      sim::runInTask([] {
        semTake(g_semMutex_tx, NO_WAIT);
        semTake(g_semMutex_rx, NO_WAIT);
      });
    rtp_relay_stats_clear();
    receiveAll(far_.rtp);
    const unsigned long in = sim::dsp::voiceReport(0).packetsIn;
    tick(100);
    // This packet is unprotected; it must be dropped and counted once rather than passed on in the
    // clear.
    farSends(far_.rtp, rtpPacket(0, 1, 0, 5, 440));
    EXPECT_TRUE(receiveAll(far_.rtp).empty());
    EXPECT_GT(rtp_relay_stats.tx_no_session, 0u);
    EXPECT_EQ(sim::dsp::voiceReport(0).packetsIn, in);
    EXPECT_EQ(rtp_relay_stats.rx_no_session, 1u);
    if (locked)
      sim::runInTask([] {
        semGive(g_semMutex_tx);
        semGive(g_semMutex_rx);
      });
    g_tx_session = g_rx_session = nullptr;
    g_srtp_start = g_sec_servs = 0;
  }
}

// The walk of one read of the DSP's voice FIFO, with the DSP's packets written by the test.
TEST_F(RtpRelay, TheFifoWalkRelaysWholePacketsAndEndsOnLengthsThatCannotBe) {
  // No voice channel is opened here, so the packets in the ring are the ones the test writes.
  ASSERT_EQ(start(), 1);
  auto pkt = [](uint16_t seq) { return rtpPacket(0, seq, 160u * seq, 1, 1000); };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> written;
    size_t sent;
    unsigned long noSlot, badLength;
  };
  // A length of 0 gives no way to find the next header, so the good packet behind it is lost too:
  // none sent, one bad length. With a length of 900, the packet ahead of it has already gone out:
  // one sent, one bad.
  const Case cases[] = {
      {"two packets in one read", {framed(1, pkt(1)), framed(1, pkt(2))}, 2, 0, 0},
      {"a packet of a channel without a session", {framed(2, pkt(3)), framed(1, pkt(4))}, 1, 1, 0},
      {"an odd length, padded to 4", {framed(1, std::vector<uint8_t>(13, 0x80)), framed(1, pkt(5))}, 2, 0, 0},
      {"length 0 ends the walk", {framed(1, pkt(6), 0), framed(1, pkt(7))}, 0, 0, 1},
      {"a length beyond the bytes written", {framed(1, pkt(8)), framed(1, pkt(9), 900)}, 1, 0, 1},
      {"more than one read holds", std::vector<std::vector<uint8_t>>(8, framed(1, pkt(10))), 8, 0, 0},
      {"a good packet after the bad ones", {framed(1, pkt(11))}, 1, 0, 0},
  };
  for (int round = 0; round < 3; ++round) {  // the later rounds wrap the ring
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
      rtp_relay_stats_clear();
      receiveAll(far_.rtp);
      dspWrites(c.written);
      tick(4);
      auto got = receiveAll(far_.rtp);
      EXPECT_EQ(got.size(), c.sent);
      EXPECT_EQ(rtp_relay_stats.tx_no_slot, c.noSlot);
      EXPECT_EQ(rtp_relay_stats.tx_bad_length, c.badLength);
      sim::soc::DspLockScope lock;
      const HpiFifoRecord& q = hpi_desc.fifo[dsp2host_fifo_vfd];
      // Equal indices show that the walk discards the remainder after a bad length too, so the
      // next case starts on an empty ring.
      EXPECT_EQ(sim::soc::dspRead16(q.in_address), sim::soc::dspRead16(q.out_address)) << "the FIFO is emptied";
    }
  }
}

// srtp_protect refusing a packet (a repeated sequence number) keeps it off the wire.
TEST_F(RtpRelay, OnlyPacketsThatProtectAreSent) {
  uint8_t key[64] = {9, 8, 7};
  SrtpPair phone(key);
  ASSERT_EQ(start(), 1);
  g_tx_session = phone.send;
  g_sec_servs = 3;
  g_srtp_start = 1;
  receiveAll(far_.rtp);
  const auto p = rtpPacket(0, 42, 4200, 1, 1000);
  // Sequence number 42 is written twice and 43 once. The second 42 is refused and the walk goes on
  // to 43, so two packets leave and one failure is counted.
  dspWrites({framed(1, p), framed(1, p), framed(1, rtpPacket(0, 43, 4360, 1, 1000))});
  CaptureStdout();
  tick(4);
  GetCapturedStdout();
  EXPECT_EQ(receiveAll(far_.rtp).size(), 2u);
  EXPECT_EQ(rtp_relay_stats.tx_protect_fail, 1u);
  g_srtp_start = g_sec_servs = 0;
  g_tx_session = nullptr;
}

// A start whose RTP port cannot be bound is a failure and leaves the slot free.
TEST_F(RtpRelay, AFailedSocketIsReportedAndLeavesNothingOpen) {
  // Occupies the phone's own RTP address so that the bind in start fails.
  const int taken = peer::udpBound(address(phoneIp_, 40000));
  EXPECT_EQ(start(), -1);
  EXPECT_EQ(manager_info[0].active, 0);
  EXPECT_EQ(manager_info[0].rtp_fd, -1);
  EXPECT_EQ(manager_info[0].rx_task, 0);
  EXPECT_EQ(get_rtp_status(), 0);
  close(taken);
  // With the port free again the same start succeeds, which shows that the failure left no slot or
  // socket behind.
  EXPECT_EQ(start(), 1);
}

// While the LAN link is down the receive task reads nothing; the datagram waits in the socket.
TEST_F(RtpRelay, NothingIsReadWhileTheLinkIsDown) {
  phoneAddress();
  voiceChannel(0);
  ASSERT_EQ(start(), 1);
  kp_mcb.wan_link = 0;
  const unsigned long in = sim::dsp::voiceReport(0).packetsIn;
  farSends(far_.rtp, rtpPacket(0, 1, 0, 5, 440));
  // 200 ms more with the link down, to show that the datagram is held back and not merely late.
  tick(100);
  EXPECT_EQ(sim::dsp::voiceReport(0).packetsIn, in);
  kp_mcb.wan_link = 1;
  tick(60);
  // Exactly one more packet: the waiting datagram is delivered once after the link returns,
  // neither lost nor repeated.
  EXPECT_EQ(sim::dsp::voiceReport(0).packetsIn, in + 1);
}

}  // namespace
