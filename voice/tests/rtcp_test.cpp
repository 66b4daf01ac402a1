// RTCP and the call-quality monitor, and the DSP restart: the packets and the reading of the far
// end's datagrams as byte tables; then calls against the stand-in DSP on the manual clock with a
// far end and a monitoring server of the test's own on loopback (the report period, the DSP's
// figures in the reports, round-trip time, the quality reports, each call's own report state);
// then the restart of a stalled DSP and of one that never comes back.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "app_mcb.h"
#include "byte_order.h"
#include "dspBench.h"
#include "dspVoice.h"
#include "dsp_api.h"
#include "dsp_loader.h"
#include "dsp_msg.h"
#include "dsp_restart.h"
#include "dspimage.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "qos_api.h"
#include "rtp_api.h"
#include "rtp_mgr.h"
#include "simDsp.h"
#include "simKernel.h"
#include "sysLib.h"
#include "taskLib.h"
#include "temp_dir.h"
#include "test_net.h"
#include "tickLib.h"
#include "udp_peer.h"
#include "voice_fakes.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

ULONG rate() { return static_cast<ULONG>(sysClkRateGet()); }

// An SR of the far end: its NTP time and, with `blocks`, one report block.
Bytes farSr(uint32_t ntpSec, uint32_t ntpFrac, int blocks, uint8_t fraction = 0, uint32_t jitter = 0,
            uint32_t lsr = 0, uint32_t dlsr = 0) {
  Bytes b(28 + 24 * blocks, 0);
  b[0] = static_cast<uint8_t>(0x80 | blocks);
  b[1] = 200;
  put_be16(&b[2], static_cast<uint16_t>(b.size() / 4 - 1));
  put_be32(&b[4], 0xFA12E4D0);
  put_be32(&b[8], ntpSec);
  put_be32(&b[12], ntpFrac);
  if (blocks) {
    put_be32(&b[28], 0x5A17C0DE);
    b[32] = fraction;
    put_be32(&b[40], jitter);
    put_be32(&b[44], lsr);
    put_be32(&b[48], dlsr);
  }
  return b;
}

Bytes bye() { return {0x81, 203, 0, 1, 0xFA, 0x12, 0xE4, 0xD0}; }

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Packets ------------------------------------------------------------------------------------

TEST(RtcpPackets, TemplatesCarryTheChannelSsrcAndTheCname) {
  dsp_rtcp_ssrc = 0x11223344;
  memset(zvh_rtcp, 0xEE, sizeof zvh_rtcp);
  initRTCPReportSR();
  makeRTCPReportBYE();
  Bytes expect = {0x81, 200, 0, 12, 0x11, 0x22, 0x33, 0x44};
  expect.resize(52, 0);
  const Bytes sdes = {0x81, 202, 0, 4, 0x11, 0x22, 0x33, 0x44, 1, 7, 'Z', 'V', 'H', '8', '6', 'x', 'x', 0, 0, 0};
  expect.insert(expect.end(), sdes.begin(), sdes.end());
  EXPECT_EQ(Bytes(zvh_rtcp, zvh_rtcp + RTCP_SR_LEN), expect);
  EXPECT_EQ(Bytes(zvh_rtcp_bye, zvh_rtcp_bye + RTCP_BYE_LEN), (Bytes{0x81, 203, 0, 1, 0x11, 0x22, 0x33, 0x44}));
}

TEST(RtcpPackets, TheReportTakesTheDspFiguresAndTheFarEndsTimes) {
  std::vector<UINT16> w(RTCP_STATS_WORDS, 0);
  auto put = [&w](int byte, uint32_t v) {
    w[byte / 2] = static_cast<UINT16>(v >> 16);
    w[byte / 2 + 1] = static_cast<UINT16>(v);
  };
  put(4, 250);          // transmitted voice packets
  put(20, 37);          // average interarrival figure
  put(28, 40000);       // transmitted octets
  put(56, 0xCAFEF00D);  // transmit last timestamp
  put(72, 0xFA12E4D0);  // receive last SSRC
  w[38] = 2;            // receive sequence cycles
  w[39] = 0x0102;       // receive last sequence number
  put(80, 0x01ABCDEF);  // lost: only the low 24 bits go out
  initRTCPReportSR();
  const ULONG ticks = rate() * 7 + rate() / 2;  // 7.5 s after the start
  rtcp_fill_sr(zvh_rtcp, rtcp_read_stats(w.data()), ticks, 12, 0x00051234, 0x00010000);
  const struct {
    const char* what;
    int at;
    uint32_t value;
  } rows[] = {
      {"NTP seconds", 8, 7},         {"NTP fraction", 12, 500u * 4294967u}, {"RTP timestamp", 16, 0xCAFEF00D},
      {"packets", 20, 250},          {"octets", 24, 40000},                 {"source", 28, 0xFA12E4D0},
      {"lost and fraction", 32, 0x0CABCDEF}, {"highest sequence", 36, 0x00020102}, {"jitter", 40, 37},
      {"LSR", 44, 0x00051234},       {"DLSR", 48, 0x00010000},
  };
  for (const auto& r : rows) EXPECT_EQ(be32(zvh_rtcp + r.at), r.value) << r.what;
}

TEST(RtcpPackets, FractionLostSinceThePreviousReport) {
  const struct {
    long lost, received;
    int fraction;
  } rows[] = {{0, 0, 0}, {0, 100, 0}, {5, 95, 12}, {100, 100, 128}, {-3, 100, 0}, {10, 0, 0}, {10, -4, 0}};
  for (const auto& r : rows) EXPECT_EQ(rtcp_fraction_lost(r.lost, r.received), r.fraction) << r.lost << "/" << r.received;
}

// The delay since the far end's SR and the round-trip time stay right long after the start, over
// a minute of holding, across the wrap of the 32-bit tick counter and of the 16 bits of seconds.
TEST(RtcpPackets, TimeDifferencesDoNotOverflow) {
  const ULONG r = rate();
  const struct {
    const char* what;
    ULONG now, arrival;
    uint32_t dlsr;
  } delays[] = {
      {"none", 100, 100, 0},
      {"one second", 5 * r, 4 * r, 65536},
      {"80 s held", 100 * r, 20 * r, 80u * 65536u},
      {"the tick counter wrapped", 0x100000000ul + r, 0x100000000ul - r, 2u * 65536u},
  };
  for (const auto& d : delays) EXPECT_EQ(rtcp_dlsr(d.now, d.arrival), d.dlsr) << d.what;

  // The far end echoes our SR's NTP middle (sent at `sent` s), holds it `heldMs`, its SR arrives at `at` s.
  const struct {
    const char* what;
    double sent, at;
    int heldMs;
    int rttMs;
  } trips[] = {
      {"plain", 10.0, 10.3, 250, 50},
      {"an hour into the call", 3600.5, 3601.0, 400, 100},
      {"across the 16-bit seconds", 65535.9, 65536.1, 100, 100},
      {"the far end held longer than the trip", 10.0, 10.1, 300, 0},
  };
  for (const auto& t : trips) {
    UINT32 sec, frac;
    rtcp_ntp_time(static_cast<ULONG>(t.sent * static_cast<double>(r)), &sec, &frac);
    const UINT32 lsr = (sec & 0xFFFF) << 16 | frac >> 16;
    const UINT32 dlsr = static_cast<UINT32>(t.heldMs * 65536 / 1000);
    EXPECT_NEAR(static_cast<int>(rtcp_rtt_ms(lsr, dlsr, static_cast<ULONG>(t.at * static_cast<double>(r)))), t.rttMs, 2)
        << t.what;
  }
  EXPECT_EQ(rtcp_rtt_ms(0x12345678, 0, 50 * r), 0u) << "no DLSR, no round-trip time";
}

// Each datagram in a buffer of exactly its size: nothing past it is read.
TEST(RtcpParse, ReadsNoFurtherThanThePacketsHold) {
  Bytes shortBlock = farSr(9, 0x80000000, 1);
  shortBlock.resize(40);
  Bytes ownLengthShort = farSr(9, 0, 1, 64, 7, 1, 2);
  put_be16(&ownLengthShort[2], 6);  // the SR says it is 28 bytes
  Bytes runsPast = cat(farSr(9, 0, 0), {0x81, 203, 0, 9, 1, 2, 3, 4});
  Bytes cutSenderInfo = farSr(9, 0, 0);
  cutSenderInfo.resize(20);
  const struct {
    const char* what;
    Bytes datagram;
    int type, sr, block, bye;
    uint32_t ntpSec, lsr;
  } rows[] = {
      {"empty", {}, -1, 0, 0, 0, 0, 0},
      {"three bytes", {0x81, 200, 0}, -1, 0, 0, 0, 0, 0},
      {"a receiver report", {0x80, 201, 0, 1, 1, 2, 3, 4}, 201, 0, 0, 0, 0, 0},
      {"an SR cut before its sender info ends", cutSenderInfo, 200, 0, 0, 0, 0, 0},
      {"an SR without report block", farSr(9, 0x80000000, 0), 200, 1, 0, 0, 9, 0},
      {"an SR whose block is cut", shortBlock, 200, 1, 0, 0, 9, 0},
      {"a block beyond the SR's own length", ownLengthShort, 200, 1, 0, 0, 9, 0},
      {"an SR with its block", farSr(9, 0, 1, 64, 7, 0x00091234, 2), 200, 1, 1, 0, 9, 0x00091234},
      {"a BYE", bye(), 203, 0, 0, 1, 0, 0},
      {"an SR, a BYE behind it", cat(farSr(9, 0, 1, 0, 0, 5, 0), bye()), 200, 1, 1, 1, 9, 5},
      {"a BYE whose length runs past the datagram", runsPast, 200, 1, 0, 1, 9, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::unique_ptr<UINT8[]> exact(new UINT8[r.datagram.size() + 1]);
    std::copy(r.datagram.begin(), r.datagram.end(), exact.get());
    const RtcpFarReport p = rtcp_parse(r.datagram.empty() ? nullptr : exact.get(), static_cast<int>(r.datagram.size()));
    EXPECT_EQ(p.type, r.type);
    EXPECT_EQ(p.is_sr, r.sr);
    EXPECT_EQ(p.has_block, r.block);
    EXPECT_EQ(p.has_bye, r.bye);
    EXPECT_EQ(p.ntp_sec, r.ntpSec);
    EXPECT_EQ(p.lsr, r.lsr);
  }
}

// ---- The quality monitor ------------------------------------------------------------------------

TEST(QosMonitor, OpensOnceWithAServerAndKeepsAtMostFiftyEntries) {
  qos_monitor_close();
  kp_mcb.lpm_port = 0x1234;
  const UINT32 server = inet_addr("127.0.0.9");
  EXPECT_EQ(qos_monitor_open(0, 4000, 3, 1), 0) << "no address";
  EXPECT_EQ(qos_monitor_open(server, 0, 3, 1), 0) << "no port";
  ASSERT_EQ(qos_monitor_open(server, 4000, 80, inet_addr("127.0.0.4")), 1);
  EXPECT_EQ(qos_monitor_open(server, 4000, 3, 1), 0) << "already open";
  EXPECT_EQ(qos_get_monitorcount(), 50);
  UINT8 report[QOS_HEADER_LEN + QOS_ENTRY_LEN * QOS_MAX_RESULTS + 8];
  EXPECT_EQ(qos_build_report(report, sizeof report), 740);
  const Bytes head = {0x7E, 0x80, 0x12, 0x34, 0x02, 0xE4, 0x8B, 0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0x12, 0x34,
                      0,    0,    0,    0,    0,    0,    0,    0,    127,  0, 0, 4, 0, 50};
  EXPECT_EQ(Bytes(report, report + head.size()), head);
  EXPECT_GE(be16(report + 32), 1970) << "the call's start, local time";
  EXPECT_GE(report[34], 1);
  EXPECT_LE(report[34], 12);
  EXPECT_EQ(report[39], 0);
  EXPECT_EQ(g_qos_server_ip, server);
  EXPECT_EQ(g_qos_server_port, htons(4000));
  EXPECT_EQ(qos_monitor_close(), 1);
  EXPECT_EQ(qos_send_result_to_monitoring_server(), 0) << "nothing while closed";
}

// ---- Calls against the stand-in DSP -------------------------------------------------------------

using peer::address;
using peer::receiveAll;

int udp(const struct sockaddr_in& at) {
  const int fd = peer::udpBound(at);
  EXPECT_GE(fd, 0) << strerror(errno);
  return fd;
}

class RtcpCall : public ::testing::Test {
 protected:
  RtcpCall() {
    std::string error;
    EXPECT_TRUE(sim::dsp::voiceConfigure("tone:1000", "", &error)) << error;
    bench_ = std::make_unique<sim::dsp::DspBench>(true);
  }
  ~RtcpCall() override {
    for (int fd : {far_.rtp, far_.rtcp, monitor_, foreign_})
      if (fd >= 0) close(fd);
    fake::onRestart = nullptr;
    sim::dsp::dspSetFault(sim::dsp::DspFault::None);
    bench_.reset();
    sim::dsp::voiceFinish();
  }
  void SetUp() override {
    ASSERT_TRUE(bench_->ok());
    sim::runInTask([] {
      kqvCreate();
      main_mcb.sm_spy_key = jz_spy_table_add_entry("SM", 3, 0);  // failures only
    });
    ASSERT_TRUE(dspimage::buildVariant("standin", {}, &block_));
    ASSERT_EQ(dspld_convert_images(&dspld_image_list, block_.data() + DSPLD_SKIPPED_HEADER,
                                   static_cast<UINT32>(block_.size() - DSPLD_SKIPPED_HEADER)),
              1);
    int rc = 0;
    CaptureStdout();
    sim::dsp::runWhileTicking([&] { rc = dsp_download(0, 1); });
    tick(20);
    ASSERT_EQ(rc, 1);
    XspySetLevel(main_mcb.dspapi_spy_key, 3);
    kp_mcb.wan_link = 1;
    kp_mcb.codec = 3;  // G.711 mu-law
    kp_mcb.frame_size = 20;
    main_mcb.rtp_running = 0;
    g_semMutex_tx = g_semMutex_rx = nullptr;  // a new boot
    sim::runInTask([] { initRTPTask(); });
    GetCapturedStdout();
    qos_monitor_close();
    phoneIp_ = net_.host(2);
    farIp_ = net_.host(3);
    far_.rtp = udp(address(farIp_, 41000));
    far_.rtcp = udp(address(farIp_, 41001));
    monitor_ = udp(address(net_.host(4), 43000));
    foreign_ = udp(address(net_.host(9), 41001));
  }
  void TearDown() override {
    control(RTP_CMD_STOP);
    qos_monitor_close();
    dspld_free_list(&dspld_image_list);
  }

  static void tick(unsigned n) { sim::tickAdvance(n); }
  static void seconds(double s) { tick(static_cast<unsigned>(s * static_cast<double>(rate()))); }
  // Channel 0 open and in voice as the media session leaves it.
  static void voiceChannel() {
    sim::runInTask([] {
      app_close_channel(0);
      app_open_channel(0, 3, 20);
      app_voice_mode(0, 0);
    });
    tick(5);
  }
  void control(int command) {
    CaptureStdout();
    sim::runInTask([&] {
      if (command == RTP_CMD_START)
        rtp_manager_control(RTP_CMD_START, 0, address(phoneIp_, 40000), address(farIp_, 41000), 20, 0x11, 0);
      else
        rtp_manager_control(RTP_CMD_STOP, 0, address(phoneIp_, 40000), address("0.0.0.0", 0), 20, 0x11, 3);
    });
    tick(12);
    console_ += GetCapturedStdout();
  }
  void farSends(int fd, const Bytes& p, int port = 40001) {
    const struct sockaddr_in to = address(phoneIp_, port);
    sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
    tick(3);
  }
  // Packets of the far end's stream with the given sequence numbers.
  void farRtp(const std::vector<uint16_t>& seqs) {
    for (uint16_t seq : seqs) {
      Bytes p(12 + 160, 0xFF);
      p[0] = 0x80;
      p[1] = 0;
      put_be16(&p[2], seq);
      put_be32(&p[4], seq * 160u);
      put_be32(&p[8], 0xFA12E4D0);
      farSends(far_.rtp, p, 40000);
    }
  }
  // Ticks in steps until a datagram arrives on fd or `limit` seconds have passed.
  std::vector<Bytes> awaitOn(int fd, double limit) {
    for (ULONG waited = 0; waited < static_cast<ULONG>(limit * static_cast<double>(rate())); waited += 5) {
      tick(5);
      std::vector<Bytes> got = receiveAll(fd);
      if (!got.empty()) return got;
    }
    return {};
  }
  // Our SR's NTP middle, as the far end echoes it.
  static uint32_t lsrOf(const Bytes& sr) { return (be32(&sr[8]) & 0xFFFF) << 16 | be32(&sr[12]) >> 16; }

  TestNet net_;
  std::unique_ptr<sim::dsp::DspBench> bench_;
  std::vector<uint8_t> block_;
  std::string phoneIp_, farIp_, console_;
  struct {
    int rtp = -1, rtcp = -1;
  } far_;
  int monitor_ = -1, foreign_ = -1;
};

// A call of 12 s: SRs at 5 s and 10 s with the stream's SSRC and the DSP's counts, a BYE at the
// close and no SR from the close's own statistics request.
TEST_F(RtcpCall, ReportsEveryFiveSecondsWithTheDspCountsAndSaysByeAtTheClose) {
  voiceChannel();
  control(RTP_CMD_START);
  std::vector<Bytes> rtp, reports;
  std::vector<size_t> rtpBefore;
  std::vector<ULONG> at;
  const ULONG start = tickGet();
  for (ULONG t = 0; t < 12 * rate(); t += 5) {
    tick(5);
    for (Bytes& p : receiveAll(far_.rtp)) rtp.push_back(std::move(p));
    for (Bytes& r : receiveAll(far_.rtcp)) {
      reports.push_back(std::move(r));
      rtpBefore.push_back(rtp.size());
      at.push_back(tickGet() - start);
    }
  }
  ASSERT_EQ(reports.size(), 2u) << "one report each 5 s";
  ASSERT_FALSE(rtp.empty());
  const uint32_t ssrc = be32(&rtp[0][8]);
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& r = reports[i];
    ASSERT_EQ(r.size(), 72u);
    EXPECT_EQ(r[1], 200);
    EXPECT_EQ(r[53], 202);
    EXPECT_EQ(std::string(r.begin() + 62, r.begin() + 69), "ZVH86xx");
    EXPECT_EQ(be32(&r[4]), ssrc) << "the SSRC of the stream";
    EXPECT_EQ(be32(&r[56]), ssrc);
    EXPECT_NEAR(static_cast<double>(at[i]), static_cast<double>((i + 1) * 5 * rate()), 0.05 * rate());
    const uint32_t packets = be32(&r[20]);
    EXPECT_NEAR(static_cast<double>(packets), static_cast<double>(rtpBefore[i]), 2) << "what the DSP built and the far end got";
    EXPECT_EQ(be32(&r[24]), packets * 160) << "octets";
    EXPECT_EQ(be32(&r[44]), 0u) << "no SR of the far end yet";
    EXPECT_EQ(be32(&r[48]), 0u);
  }
  EXPECT_EQ(be32(&reports[1][20]) - be32(&reports[0][20]), 250u) << "5 s of 20 ms packets";
  control(RTP_CMD_STOP);
  tick(20);
  const std::vector<Bytes> after = receiveAll(far_.rtcp);
  ASSERT_EQ(after.size(), 1u) << "the BYE, and no report from the close's request";
  EXPECT_EQ(after[0], (Bytes{0x81, 203, 0, 1, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                             static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)}));
}

// The far end's SRs echo ours: round-trip time, loss and jitter reach the monitoring server after
// every third, and at its BYE; our next SR echoes the far end's. Another address is not heard.
TEST_F(RtcpCall, FarEndReportsGiveRoundTripTimeAndQualityReports) {
  kp_mcb.lpm_port = 0x0456;
  ASSERT_EQ(qos_monitor_open(inet_addr(net_.host(4).c_str()), 43000, 3, inet_addr(farIp_.c_str())), 1);
  voiceChannel();
  control(RTP_CMD_START);
  const std::vector<Bytes> ours = awaitOn(far_.rtcp, 6);
  ASSERT_EQ(ours.size(), 1u);
  const uint32_t lsr = lsrOf(ours[0]);
  // Each far SR held 50 ms less than it has been since our SR: a 50 ms round trip, and the few
  // ms the phone takes to read it.
  farSends(foreign_, farSr(1000, 0, 1, 64, 99, lsr, 1));
  const struct {
    uint8_t fraction;
    uint32_t jitter;
  } far[] = {{64, 11}, {0, 22}, {128, 33}, {32, 44}};
  const double ourSrMs = be32(&ours[0][8]) * 1000.0 + be32(&ours[0][12]) / 4294967.0;
  for (int i = 0; i < 4; ++i) {
    seconds(0.3);
    const double nowMs = static_cast<double>(tickGet()) * 1000 / static_cast<double>(rate());
    const uint32_t dlsr = static_cast<uint32_t>((nowMs - ourSrMs - 50) / 1000 * 65536);
    farSends(far_.rtcp, farSr(2000 + i, 0x40000000, 1, far[i].fraction, far[i].jitter, lsr, dlsr));
    if (i == 2) {
      const std::vector<Bytes> q = receiveAll(monitor_);
      ASSERT_EQ(q.size(), 1u) << "a report after the third SR";
      ASSERT_EQ(q[0].size(), 40u + 3 * 14);
      EXPECT_EQ(be16(&q[0][2]), 0x0456);
      EXPECT_EQ(be16(&q[0][4]), 82);
      for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        const uint8_t* entry = &q[0][40 + 14 * e];
        EXPECT_EQ(be16(entry), 5);
        EXPECT_GE(be32(entry + 2), 49u) << "round-trip time in ms";
        EXPECT_LE(be32(entry + 2), 58u) << "round-trip time in ms";
        EXPECT_EQ(be32(entry + 6), far[e].fraction * 100u / 256u) << "loss in percent";
        EXPECT_EQ(be32(entry + 10), far[e].jitter);
      }
    }
  }
  EXPECT_TRUE(receiveAll(monitor_).empty());
  farSends(far_.rtcp, bye());
  const std::vector<Bytes> q = receiveAll(monitor_);
  ASSERT_EQ(q.size(), 1u) << "the far end's BYE sends what there is";
  ASSERT_EQ(q[0].size(), 82u);
  EXPECT_EQ(be32(&q[0][40 + 10]), 44u) << "the SR after the last report";
  EXPECT_EQ(Bytes(q[0].begin() + 54, q[0].end()), Bytes(28, 0)) << "two entries not filled";

  const std::vector<Bytes> next = awaitOn(far_.rtcp, 6);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(be32(&next[0][44]), (2003u & 0xFFFF) << 16 | 0x4000) << "LSR: the far end's last SR";
  EXPECT_GT(be32(&next[0][48]), 0u) << "DLSR";
  EXPECT_LT(be32(&next[0][48]), 6u * 65536);
}

// The list of results is never written past the report's own count, whatever the far end sends.
TEST_F(RtcpCall, ManyFarReportsStayInsideTheResultList) {
  voiceChannel();
  control(RTP_CMD_START);
  for (int i = 0; i < 60; ++i) farSends(far_.rtcp, farSr(10, 0, 1, 0, 7, 0, 0));
  for (const QosResult& r : g_qos_monitor.result) EXPECT_EQ(r.jitter, 0u) << "nothing kept while not monitoring";
  ASSERT_EQ(qos_monitor_open(inet_addr(net_.host(4).c_str()), 43000, 0, 1), 1);
  for (int i = 0; i < 60; ++i) farSends(far_.rtcp, farSr(10, 0, 1, 0, 7, 0, 0));
  EXPECT_TRUE(receiveAll(monitor_).empty()) << "a count of 0 reports only at the BYE";
  farSends(far_.rtcp, bye());
  const std::vector<Bytes> q = receiveAll(monitor_);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].size(), 40u);
}

// A second call's reports count from its own start: no loss carried over, no echo of the first
// call's far end.
TEST_F(RtcpCall, ANewCallReportsAfresh) {
  voiceChannel();
  control(RTP_CMD_START);
  farRtp({1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});  // 5 lost of 20
  farSends(far_.rtcp, farSr(77, 0, 1, 0, 0, 0, 0));
  std::vector<Bytes> first = awaitOn(far_.rtcp, 6);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][32], 64) << "fraction lost";
  EXPECT_EQ(be32(&first[0][32]) & 0xFFFFFF, 5u) << "cumulative lost";
  EXPECT_NE(be32(&first[0][44]), 0u) << "the far end's SR echoed";
  control(RTP_CMD_STOP);
  receiveAll(far_.rtcp);

  console_.clear();
  control(RTP_CMD_START);
  farRtp({500, 501, 502, 503, 504, 505, 506, 507});
  CaptureStdout();
  std::vector<Bytes> second = awaitOn(far_.rtcp, 6);
  console_ += GetCapturedStdout();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0][32], 0) << "no loss in this call";
  EXPECT_EQ(be32(&second[0][32]) & 0xFFFFFF, 0u);
  EXPECT_EQ(be32(&second[0][44]), 0u) << "no SR of this call's far end";
  EXPECT_EQ(be32(&second[0][48]), 0u);
  EXPECT_EQ(console_.find("diff_pkts_lost"), std::string::npos) << console_;
}

// ---- DSP restart --------------------------------------------------------------------------------

class DspRestart : public RtcpCall {
 protected:
  void SetUp() override {
    RtcpCall::SetUp();
    restart_cnt = 0;
    fake::restarts = 0;
    fake::boardResets = 0;
    fake::onRestart = [](int rtp_running) { dsp_reset_task_init(rtp_running); };
  }
  // Messages into the stalled DSP: the second send fails and asks for the restart.
  static void failingSend() {
    sim::dsp::dspSetStall(true);
    CaptureStdout();
    sim::runInTask([] {
      dsp_tone_off(0);  // into the empty ring
      dsp_tone_off(0);  // finds it still full
    });
    GetCapturedStdout();
  }
  static unsigned boots() { return sim::dsp::dspReport().boots; }
  // Runs until "DSP_RESET" has ended.
  static void untilRestarted(double limit = 5) {
    for (ULONG t = 0; t < static_cast<ULONG>(limit * static_cast<double>(rate())) && taskNameToId("DSP_RESET") != ERROR;
         t += 10)
      tick(10);
    ASSERT_EQ(taskNameToId("DSP_RESET"), ERROR) << "the restart ended";
  }
  static std::vector<sim::dsp::DspHostMessage> messagesOf(uint16_t id) {
    std::vector<sim::dsp::DspHostMessage> out;
    for (const auto& m : sim::dsp::dspReport().messages)
      if (m.id == id) out.push_back(m);
    return out;
  }
};

TEST_F(DspRestart, TwoRequestsStartOneRestart) {
  int first = 0, second = 0;
  CaptureStdout();
  sim::runInTask([&] {
    first = dsp_reset_task_init(0);
    second = dsp_reset_task_init(0);
  });
  GetCapturedStdout();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -1) << "a restart runs";
  untilRestarted();
  EXPECT_EQ(restart_cnt, 1u);
  CaptureStdout();
  dsp_count();
  EXPECT_EQ(GetCapturedStdout(), "######### DSP RESTART COUNT = 1\n");
}

// The media session holds both SRTP locks between calls: the restart does not wait for them.
TEST_F(DspRestart, LocksHeldBetweenCallsDoNotHoldTheRestartUp) {
  ASSERT_NE(g_semMutex_rx, nullptr);
  sim::runInTask([] {
    semTake(g_semMutex_rx, WAIT_FOREVER);
    semTake(g_semMutex_tx, WAIT_FOREVER);
  });
  failingSend();
  EXPECT_EQ(fake::restarts, 1);
  untilRestarted();
  EXPECT_EQ(dsp_is_in_service(), 1);
  STATUS taken = OK;
  sim::runInTask([&] {
    taken = semTake(g_semMutex_rx, NO_WAIT);
    semGive(g_semMutex_tx);
    semGive(g_semMutex_rx);
  });
  EXPECT_EQ(taken, ERROR) << "the lock stayed the media session's";
}

// A stalled DSP is reloaded and its channel 0 set back as the phone had it: the path without a
// call, the voice of a call to the same far end.
TEST_F(DspRestart, AStalledDspComesBackInThePhonesState) {
  const struct {
    const char* what;
    int rtpRunning;
    int audioMode;
    uint16_t ecPathWord;  // word 7 of the echo canceller's set-up: the path
  } cases[] = {
      {"handset with speaker listen, no call", 0, 2, 0x8000},
      {"speaker, no call", 0, 0, 0x2001},
      {"a call on the handset", 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart_cnt = 0;
    fake::restarts = 0;
    voiceChannel();
    main_mcb.rtp_running = static_cast<UINT32>(c.rtpRunning);
    if (c.rtpRunning) control(RTP_CMD_START);
    main_mcb.dsp_channel[0].audio_mode = static_cast<UINT8>(c.audioMode);
    g_tx_coding_type = 9;
    g_ptime = 20;
    g_headset_mode = 1;
    const unsigned bootsBefore = boots();
    sim::dsp::dspClearLog();
    failingSend();
    EXPECT_EQ(fake::restarts, 1);
    ASSERT_NE(taskNameToId("DSP_RESET"), ERROR);
    EXPECT_EQ(dsp_is_in_service(), 0) << "out of service while it reloads";
    CaptureStdout();
    sim::runInTask([] { dsp_tone_off(0); });
    const std::string dropped = GetCapturedStdout();
    EXPECT_EQ(fake::restarts, 1) << "a send meanwhile is dropped and asks for nothing";
    untilRestarted();
    EXPECT_EQ(boots() - bootsBefore, 2u) << "one reload: the reset pulse starts the old image, the download the new";
    EXPECT_EQ(dsp_is_in_service(), 1);
    EXPECT_EQ(restart_cnt, 1u);
    EXPECT_EQ(messagesOf(0x0803).size(), 2u) << "both channels opened";
    const auto profiles = messagesOf(0x0038);
    ASSERT_FALSE(profiles.empty());
    EXPECT_EQ(profiles[0].payload[5], 0x0900) << "the call's codec";
    EXPECT_EQ(profiles[0].payload[6], 16) << "and its packet time";
    const bool voice = sim::dsp::voiceReport(0).voice || !messagesOf(0x0802).empty();
    EXPECT_EQ(voice, c.rtpRunning == 1);
    if (c.rtpRunning) {
      EXPECT_EQ(g_tx_coding_type, 9) << "the session's values stay";
      tick(static_cast<unsigned>(rate()));
      EXPECT_FALSE(receiveAll(far_.rtp).empty()) << "voice to the same far end";
      control(RTP_CMD_STOP);
    } else {
      EXPECT_EQ(g_tx_coding_type, 0);
      EXPECT_EQ(g_ptime, 0);
      EXPECT_EQ(g_headset_mode, 0);
      bool path = false;
      for (const auto& m : messagesOf(0x0808))
        if (m.payload.size() > 7 && m.payload[7] == c.ecPathWord) path = true;
      EXPECT_TRUE(path) << "the path set again";
    }
    main_mcb.rtp_running = 0;
  }
}

// Ten reloads that fail: the board is reset before an eleventh reset pulse.
TEST_F(DspRestart, ADspThatNeverComesBackResetsTheBoardAfterTheTenthTry) {
  const struct {
    const char* what;
    sim::dsp::DspFault fault;
    unsigned bootsPerTry;
    double limit;
  } cases[] = {
      {"its handshake is refused", sim::dsp::DspFault::BadHandshake, 1, 5},
      {"it never says it is ready", sim::dsp::DspFault::Silent, DSP_BOOT_ATTEMPTS, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::boardResets = 0;
    sim::dsp::dspSetFault(c.fault);
    const unsigned bootsBefore = boots();
    failingSend();
    CaptureStdout();
    untilRestarted(c.limit);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(fake::boardResets, 1);
    EXPECT_EQ(boots() - bootsBefore, DSP_RESTART_TRIES * (1 + c.bootsPerTry)) << "ten reset pulses and downloads";
    EXPECT_EQ(dsp_is_in_service(), 0) << out;
    sim::dsp::dspSetFault(sim::dsp::DspFault::None);
    // The next failure finds a DSP that boots again.
    int rc = 0;
    sim::runInTask([&] { rc = dsp_reset_task_init(0); });
    EXPECT_EQ(rc, 0);
    untilRestarted();
    EXPECT_EQ(dsp_is_in_service(), 1);
  }
}

}  // namespace
