// RTCP and DSP restarts in calls of the running phone. A call of 12 s towards GStreamer's rtpbin,
// which sends and receives on one RTP session and so reports on the phone's stream in its own
// SRs, is captured on loopback and dissected by tshark: the phone's SR and SDES every 5 s, its
// SSRC and counts, one BYE at the stop, nothing malformed; the quality reports reach a monitoring
// server of the test's own with their layout and a plausible round-trip time. Then the stand-in
// DSP stalls during a call: one restart brings channel 0 back in voice to the same far end, and a
// DSP that never comes back resets the board.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "phone_process.h"
#include "test_net.h"
#include "udp_peer.h"

namespace {

constexpr int kPhonePort = 9000;  // the phone's RTP port (the keyphone media port)
constexpr int kFarPort = 42000;   // the far end receives here, RTCP on the port plus 1
constexpr int kFarSendPort = 42010;
constexpr int kMonitorPort = 43000;

// A bound socket whose reads wait at most 100 ms.
int udp(const std::string& ip, int port) {
  const int fd = peer::udpWaiting(peer::address(ip, port));
  EXPECT_GE(fd, 0) << ip << ":" << port;
  return fd;
}

// Datagrams collected on a thread until the object goes.
struct Listener {
  int fd;
  std::atomic<bool> done{false};
  std::mutex m;
  std::vector<std::vector<uint8_t>> got;
  std::thread t;
  Listener(const std::string& ip, int port) : fd(udp(ip, port)) {
    t = std::thread([this] {
      uint8_t b[2048];
      while (!done) {
        const ssize_t n = recv(fd, b, sizeof b, 0);
        std::lock_guard<std::mutex> lock(m);
        if (n > 0) got.emplace_back(b, b + n);
      }
    });
  }
  std::vector<std::vector<uint8_t>> take() {
    std::lock_guard<std::mutex> lock(m);
    return std::move(got);
  }
  ~Listener() {
    done = true;
    t.join();
    close(fd);
  }
};

// The rows tshark prints for a display filter, split at tabs.
std::vector<std::vector<std::string>> rows(const std::string& cap, const std::string& filter,
                                           const std::vector<std::string>& fields) {
  std::vector<std::string> args = {"-r", cap, "-d", "udp.port==" + std::to_string(kPhonePort) + ",rtp", "-d",
                                   "udp.port==" + std::to_string(kPhonePort + 1) + ",rtcp", "-d",
                                   "udp.port==" + std::to_string(kFarPort) + ",rtp", "-d",
                                   "udp.port==" + std::to_string(kFarPort + 1) + ",rtcp", "-Y", filter, "-T", "fields"};
  for (const std::string& f : fields) args.insert(args.end(), {"-e", f});
  Process p("/usr/bin/tshark", args);
  EXPECT_EQ(p.exitCode(30), 0) << p.output();
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(p.output());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Running as user", 0) == 0) continue;  // tshark's note to root
    std::vector<std::string> r;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) r.push_back(c);
    r.resize(fields.size());  // empty fields at the end
    out.push_back(r);
  }
  return out;
}

class RtcpPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    phoneIp_ = net_.host(2);
    serverIp_ = net_.host(3);
    farIp_ = net_.host(4);
    monitorIp_ = net_.host(5);
    ASSERT_EQ(std::system(loopbackFlashCommand("", dir_ + "/phone.flash", phoneIp_, serverIp_).c_str()), 0);
  }
  // The call server with the phone registered, 20 ms packets, no SRTP.
  void registered(Process& server, Process& phone) {
    ASSERT_TRUE(server.waitFor("WIDE_LINK_TEST", 30)) << server.output() << phone.output();
    std::string dspValue = "normal 71 ";
    for (int i = 0; i < 58; ++i) dspValue += i == 16 ? "02" : i >= 19 && i < 27 ? "ff" : "00";
    server.send(dspValue);
    server.send("srtp off");
  }
  std::string farEnd() const { return farIp_ + ":" + std::to_string(kFarPort); }

  TestNet net_;
  TempDir tmp_{"rtcp_call"};
  std::string dir_, phoneIp_, serverIp_, farIp_, monitorIp_;
};

TEST_F(RtcpPhone, ReportsEveryFiveSecondsAndMeasuresTheRoundTripAgainstRtpbin) {
  const std::string cap = dir_ + "/call.pcap";
  Process server(CALLSERVER_PATH, {"--variant", "hbs", "--listen", serverIp_, "--media-port", "off"});
  PhoneProcess phone({"--flash", dir_ + "/phone.flash", "--mic", "tone:1000"});
  registered(server, phone);
  Listener monitor(monitorIp_, kMonitorPort);
  Process tshark("/usr/bin/tshark", {"-i", "lo", "-a", "duration:15", "-w", cap, "-f", "udp and host " + farIp_});
  ASSERT_TRUE(tshark.waitFor("Capturing on", 20)) << tshark.output();
  // rtpbin's session 0 sends a 440 Hz tone and receives the phone's stream, each with its RTCP.
  const std::string far = farIp_, ph = phoneIp_;
  auto sink = [&](int port, int from) {
    return "udpsink host=" + ph + " port=" + std::to_string(port) + " bind-address=" + far +
           " bind-port=" + std::to_string(from) + " sync=false async=false";
  };
  const std::string pipeline =
      "rtpbin name=rb audiotestsrc is-live=true freq=440 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! "
      "mulawenc ! rtppcmupay pt=0 ! rb.send_rtp_sink_0 rb.send_rtp_src_0 ! " + sink(kPhonePort, kFarSendPort) +
      " rb.send_rtcp_src_0 ! " + sink(kPhonePort + 1, kFarSendPort + 1) + " udpsrc address=" + far + " port=" +
      std::to_string(kFarPort) +
      " caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0 ! rb.recv_rtp_sink_0 "
      "rb. ! rtppcmudepay ! fakesink udpsrc address=" + far + " port=" + std::to_string(kFarPort + 1) +
      " ! rb.recv_rtcp_sink_0";
  std::vector<std::string> gstArgs = {"-q", "-e"};
  std::istringstream words(pipeline);
  for (std::string w; words >> w;) gstArgs.push_back(w);
  Process rtpbin("/usr/bin/gst-launch-1.0", gstArgs);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.send("audio start ulaw " + farEnd() + " qos " + monitorIp_ + ":" + std::to_string(kMonitorPort) + " 1");
  ASSERT_TRUE(phone.waitFor("RTP START", 10)) << phone.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(12000));
  phone.send("dspVoiceShow");
  ASSERT_TRUE(phone.waitFor("DSP voice 1:", 10)) << phone.output();
  server.send("audio stop");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::string out = phone.output();
  EXPECT_EQ(tshark.exitCode(30), 0) << tshark.output();

  // The phone's RTP, and its RTCP: SR and SDES of 72 bytes, then the BYE.
  const auto rtp = rows(cap, "rtp && ip.src==" + phoneIp_, {"frame.time_relative", "rtp.ssrc"});
  ASSERT_GT(rtp.size(), 400u) << "12 s of 20 ms packets";
  const std::string ssrc = rtp[0][1];
  const auto rtcp = rows(cap, "rtcp && ip.src==" + phoneIp_,
                         {"frame.time_relative", "udp.length", "rtcp.pt", "rtcp.senderssrc", "rtcp.sdes.text",
                          "rtcp.sender.packetcount", "rtcp.sender.octetcount", "udp.dstport", "rtcp.ssrc.identifier"});
  std::vector<std::vector<std::string>> srs, byes;
  std::string listed;
  for (const auto& r : rtcp) {
    (r[2].find("200") != std::string::npos ? srs : byes).push_back(r);
    for (const std::string& c : r) listed += c + " ";
    listed += "\n";
  }
  ASSERT_EQ(srs.size(), 2u) << "one at 5 s and one at 10 s\n" << listed;
  ASSERT_EQ(byes.size(), 1u) << "one BYE at the stop\n" << listed;
  EXPECT_NEAR(std::stod(srs[1][0]) - std::stod(srs[0][0]), 5.0, 0.3);
  EXPECT_EQ(byes[0][8], ssrc) << "the BYE's SSRC";
  for (const auto& r : srs) {
    SCOPED_TRACE(r[0]);
    EXPECT_EQ(r[1], "80") << "72 bytes of RTCP";
    EXPECT_EQ(r[2], "200,202");
    EXPECT_EQ(r[3], ssrc) << "the SSRC of the phone's stream";
    EXPECT_EQ(r[4], "ZVH86xx");
    EXPECT_EQ(r[7], std::to_string(kFarPort + 1)) << "to the far end's RTCP port";
    // What the DSP had built when it answered: the packets sent before the report, give or take
    // those on their way.
    long before = 0;
    for (const auto& p : rtp)
      if (std::stod(p[0]) < std::stod(r[0])) before++;
    EXPECT_NEAR(std::stol(r[5]), before, 3);
    EXPECT_EQ(std::stol(r[6]), std::stol(r[5]) * 160);
  }
  EXPECT_TRUE(rows(cap, "_ws.malformed || _ws.expert.severity >= \"Warning\"", {"frame.number"}).empty())
      << "nothing malformed";

  // rtpbin's SRs echo the phone's; the quality report after each carries the round trip.
  const auto farSrs = rows(cap, "rtcp.pt==200 && ip.src==" + farIp_ + " && rtcp.ssrc.lsr != 0",
                           {"rtcp.ssrc.lsr", "rtcp.ssrc.dlsr"});
  ASSERT_FALSE(farSrs.empty()) << "rtpbin reported on the phone's stream";
  const auto reports = monitor.take();
  ASSERT_FALSE(reports.empty()) << out;
  bool measured = false;
  for (const auto& q : reports) {
    ASSERT_EQ(q.size(), 54u) << "40 bytes and one entry";
    EXPECT_EQ(q[0], 0x7E);
    EXPECT_EQ(q[1], 0x80);
    EXPECT_EQ(be16(&q[4]), 54);
    EXPECT_EQ((std::vector<uint8_t>(q.begin() + 6, q.begin() + 12)), (std::vector<uint8_t>{0x8B, 0xA0, 0x60, 0, 1, 0}));
    EXPECT_EQ(be16(&q[2]), be32(&q[14]) & 0xFFFF) << "the port value twice";
    EXPECT_EQ(be16(&q[30]), 1) << "the count";
    EXPECT_GE(q[34], 1);
    EXPECT_LE(q[34], 12);
    const uint32_t rtt = be32(&q[42]);
    EXPECT_LT(rtt, 200u) << "round-trip time on loopback, ms";
    std::printf("quality report: rtt %u ms, loss %u %%, jitter %u\n", rtt, be32(&q[46]), be32(&q[50]));
    if (be16(&q[40]) == 5) measured = true;
  }
  EXPECT_TRUE(measured) << "an entry of the far end's report";
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

// A far end of the test's own: sends 20 ms packets to the phone from its RTP address and counts
// what arrives from the phone.
struct FarEnd {
  int fd;
  std::atomic<bool> done{false};
  std::atomic<unsigned long> received{0};
  std::thread tx, rx;
  FarEnd(const std::string& ip, const std::string& phone) : fd(udp(ip, kFarPort)) {
    const struct sockaddr_in to = peer::address(phone, kPhonePort);
    tx = std::thread([this, to] {
      std::vector<uint8_t> p(12 + 160, 0xFF);
      p[0] = 0x80;
      for (uint16_t seq = 1; !done; ++seq) {
        put_be16(&p[2], seq);
        put_be32(&p[4], seq * 160u);
        put_be32(&p[8], 0x0BADCAFE);
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    rx = std::thread([this] {
      uint8_t b[2048];
      while (!done)
        if (recv(fd, b, sizeof b, 0) > 0) received++;
    });
  }
  ~FarEnd() {
    done = true;
    tx.join();
    rx.join();
    close(fd);
  }
};

TEST_F(RtcpPhone, AStalledDspIsRestartedOnceAndTheCallGoesOn) {
  Process server(CALLSERVER_PATH, {"--variant", "hbs", "--listen", serverIp_, "--media-port", "off"});
  PhoneProcess phone({"--flash", dir_ + "/phone.flash"});
  registered(server, phone);
  FarEnd far(farIp_, phoneIp_);
  server.send("audio start ulaw " + farEnd());
  ASSERT_TRUE(phone.waitFor("RTP START", 10)) << phone.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_GT(far.received.load(), 20u);
  phone.send("dspState");
  ASSERT_TRUE(phone.waitFor("DSP state:", 5)) << phone.output();
  const long bootsBefore = counter(phone.output(), "DSP state:", "boots");
  phone.send("dspStall");
  ASSERT_TRUE(phone.waitFor("RTPTASK: Can't write rtp pkt to dsp", 10)) << phone.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const unsigned long before = far.received.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_GT(far.received.load() - before, 30u) << "voice to the same far end again\n" << phone.output();
  phone.send("dsp_count");
  ASSERT_TRUE(phone.waitFor("######### DSP RESTART COUNT = ", 5)) << phone.output();
  phone.send("dspState");
  phone.send("dspVoiceShow");
  ASSERT_TRUE(phone.waitFor("DSP voice 1:", 5)) << phone.output();
  const std::string out = phone.output();
  EXPECT_NE(out.find("######### DSP RESTART COUNT = 1\n"), std::string::npos) << out;
  // The stand-in counts every branch to its entry: the reset pulse and the download, and, as its
  // own thread's timing falls, the old image's branch once more before the loader parks it.
  const long boots = counter(out, "DSP state:", "boots") - bootsBefore;
  EXPECT_GE(boots, 2) << "one reset pulse and one download";
  EXPECT_LE(boots, 3) << "one reload, not a second try";
  EXPECT_NE(out.find("DSP state: in service"), std::string::npos);
  EXPECT_NE(out.find("DSP voice 0: voice"), std::string::npos) << "channel 0 back in voice";
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

TEST_F(RtcpPhone, ADspThatNeverComesBackResetsTheBoard) {
  Process server(CALLSERVER_PATH, {"--variant", "hbs", "--listen", serverIp_, "--media-port", "off"});
  PhoneProcess phone({"--supervise", "--flash", dir_ + "/phone.flash"});
  registered(server, phone);
  FarEnd far(farIp_, phoneIp_);
  server.send("audio start ulaw " + farEnd());
  ASSERT_TRUE(phone.waitFor("RTP START", 10)) << phone.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  phone.send("dspFault 2");
  phone.send("dspStall");
  ASSERT_TRUE(phone.waitFor("board reset", 20)) << phone.output();
  ASSERT_TRUE(phone.waitFor("boot 2", 10)) << phone.output();
  ASSERT_TRUE(phone.waitFor("[BOOTMSG] DSP: Success to download dsp Image.", 20)) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}

}  // namespace
