// A call's voice against a far end nobody here wrote: the call-server simulator orders the audio
// (G.711 at 20 ms, with SRTP and a key index or without) towards ffmpeg, which decodes the
// phone's microphone tone from the phone's stream and sends a tone of its own that the phone's
// speaker output must carry. With SRTP, a relay of the test's own between ffmpeg and the phone
// replays and tampers some of ffmpeg's packets, and a foreign address sends copies: none of them
// may reach the DSP. tshark dissects a capture of a plain call: one RTP stream each way with the
// payload type, continuous sequence numbers and one SSRC, and a BYE at the stop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "phone_process.h"
#include "test_net.h"
#include "tone_measure.h"
#include "udp_peer.h"

namespace {

constexpr int kPhonePort = 9000;  // the phone's RTP port (the keyphone media port)
constexpr double kMicHz = 1000, kFarHz = 440;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> samples(const std::string& bytes, size_t from) {
  std::vector<int16_t> s;
  for (size_t i = from; i + 1 < bytes.size(); i += 2)
    s.push_back(static_cast<int16_t>(le16(reinterpret_cast<const uint8_t*>(bytes.data()) + i)));
  return s;
}

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += t[v >> 18 & 63];
    out += t[v >> 12 & 63];
    out += i + 1 < in.size() ? t[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
  }
  return out;
}

using peer::address;

// A socket whose receive waits at most 100 ms.
int udp(const std::string& ip, int port) {
  const int fd = peer::udpWaiting(address(ip, port));
  EXPECT_GE(fd, 0) << ip << ":" << port;
  return fd;
}

// Between ffmpeg's sender and the phone: forwards each packet from the far end's address, and
// every 5th packet again afterwards (a replay), sends every 7th with one payload bit flipped
// instead of the original (a forgery), and every 4th also from a foreign address.
struct Meddler {
  int in = -1, out = -1, foreign = -1;
  std::atomic<bool> done{false};
  std::thread t;
  unsigned long forwarded = 0, replays = 0, forged = 0, foreigns = 0;
  void start(const std::string& farIp, const std::string& foreignIp, int inPort, const struct sockaddr_in& phone) {
    in = udp(farIp, inPort);
    out = udp(farIp, inPort + 1);
    foreign = udp(foreignIp, inPort);
    t = std::thread([this, phone] {
      uint8_t b[2048];
      std::vector<uint8_t> last;
      for (unsigned n = 1; !done; ++n) {
        ssize_t got = recv(in, b, sizeof b, 0);
        if (got <= 0) {
          --n;
          continue;
        }
        std::vector<uint8_t> p(b, b + got);
        auto to = [&](int fd, const std::vector<uint8_t>& d) {
          sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const struct sockaddr*>(&phone), sizeof phone);
        };
        if (n % 7 == 0) {
          std::vector<uint8_t> f = p;
          f[20] ^= 0x10;
          to(out, f);
          forged++;
        } else {
          to(out, p);
          forwarded++;
        }
        if (n % 4 == 0) {
          to(foreign, p);
          foreigns++;
        }
        if (n % 5 == 0 && !last.empty()) {
          to(out, last);
          replays++;
        }
        if (n % 7 != 0) last = p;
      }
    });
  }
  ~Meddler() {
    done = true;
    if (t.joinable()) t.join();
    for (int fd : {in, out, foreign})
      if (fd >= 0) close(fd);
  }
};

struct Case {
  const char* name;
  const char* law;  // the call server's codec word
  int pt;
  bool srtp;
  bool capture;  // tshark's check of the streams
  int net;       // the test's own loopback addresses
};

class MediaCall : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    phoneIp_ = net_.host(2);
    serverIp_ = net_.host(3);
    farIp_ = net_.host(4);
    foreignIp_ = net_.host(5);
    keys_ = dir_ + "/keys.bin";
    ASSERT_EQ(std::system((std::string(GEN_MASTER_KEY_PATH) + " " + keys_ + " >/dev/null").c_str()), 0);
    const std::string flash = loopbackFlashCommand("--srtp-keys " + keys_, dir_ + "/phone.flash", phoneIp_, serverIp_);
    ASSERT_EQ(std::system(flash.c_str()), 0);
  }
  // The 30 bytes of key and salt of a row, as the call server holds them.
  std::string keyOf(int index) {
    const std::string t = slurp(keys_);
    return t.substr(static_cast<size_t>(index) * 128, 16) + t.substr(16384 + static_cast<size_t>(index) * 128, 14);
  }
  std::string sdp(const Case& c, int index) {
    std::ostringstream s;
    s << "v=0\no=- 0 0 IN IP4 " << farIp_ << "\ns=phone\nc=IN IP4 " << farIp_ << "\nt=0 0\n";
    s << "m=audio " << farPort_ << (c.srtp ? " RTP/SAVP " : " RTP/AVP ") << c.pt << "\n";
    s << "a=rtpmap:" << c.pt << (c.pt == 8 ? " PCMA/8000\n" : " PCMU/8000\n");
    if (c.srtp) s << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << base64(keyOf(index)) << "\n";
    std::string path = dir_ + "/in.sdp";
    std::ofstream(path) << s.str();
    return path;
  }
  TestNet net_;
  TempDir tmp_{"media_call"};
  // ffmpeg binds its ports on every address: each case has its own (and each process).
  const int farPort_ = 30000 + (getpid() % 200) * 160 + GetParam().net * 40;
  std::string dir_, phoneIp_, serverIp_, farIp_, foreignIp_, keys_;
};

TEST_P(MediaCall, VoiceReachesAnIndependentFarEndAndBack) {
  const Case c = GetParam();
  const int keyIndex = 77;
  const std::string speaker = dir_ + "/speaker.wav", heard = dir_ + "/heard.raw", cap = dir_ + "/call.pcap";
  Process server(CALLSERVER_PATH, {"--variant", "hbs", "--listen", serverIp_, "--media-port", "off"});
  PhoneProcess phone({"--flash", dir_ + "/phone.flash", "--speaker", speaker, "--mic", "tone:1000"});
  ASSERT_TRUE(server.waitFor("WIDE_LINK_TEST", 30)) << server.output() << phone.output();
  // 20 ms packets and the voice TOS byte; SRTP on or off.
  std::string dspValue = "normal 71 ";
  for (int i = 0; i < 58; ++i) dspValue += i == 16 ? "02" : i == 18 ? "b8" : i >= 19 && i < 27 ? "ff" : "00";
  server.send(dspValue);
  server.send(c.srtp ? "srtp on" : "srtp off");
  std::unique_ptr<Process> tshark;
  if (c.capture) {
    tshark = std::make_unique<Process>("/usr/bin/tshark", std::vector<std::string>{"-i", "lo", "-a", "duration:9", "-w", cap,
                                                                                "-f", "udp and host " + farIp_});
    ASSERT_TRUE(tshark->waitFor("Capturing on", 20)) << tshark->output();
  }
  Process receiver("/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-protocol_whitelist", "file,udp,rtp,srtp", "-i",
                                       sdp(c, keyIndex), "-t", "3", "-f", "s16le", "-ar", "8000", "-ac", "1", "-y", heard});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.send(std::string("audio start ") + c.law + " " + farIp_ + ":" + std::to_string(farPort_) + " key " +
              std::to_string(keyIndex));
  ASSERT_TRUE(phone.waitFor("RTP START", 10)) << phone.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the session's socket is bound

  // ffmpeg's tone into the phone: straight from the far end's address, or through the meddler.
  Meddler meddler;
  const struct sockaddr_in phoneAt = address(phoneIp_, kPhonePort);
  std::string target = phoneIp_ + ":" + std::to_string(kPhonePort) + "?localaddr=" + farIp_ + "&localport=" +
                       std::to_string(farPort_ + 10);
  if (c.srtp) {
    meddler.start(farIp_, foreignIp_, farPort_ + 20, phoneAt);
    target = farIp_ + ":" + std::to_string(farPort_ + 20) + "?localaddr=" + farIp_ + "&localport=" +
             std::to_string(farPort_ + 10);
  }
  std::vector<std::string> send = {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=8000:samples_per_frame=160", "-t", "3", "-ac", "1",
                                   "-c:a", c.pt == 8 ? "pcm_alaw" : "pcm_mulaw", "-f", "rtp"};
  if (c.srtp) {
    send.insert(send.end(), {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", base64(keyOf(keyIndex)),
                             "srtp://" + target});
  } else {
    send.push_back("rtp://" + target);
  }
  Process sender("/usr/bin/ffmpeg", send);
  EXPECT_EQ(sender.exitCode(20), 0) << sender.output();
  EXPECT_EQ(receiver.exitCode(20), 0) << receiver.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  phone.send("rtpc");
  phone.send("dspVoiceShow");
  ASSERT_TRUE(phone.waitFor("DSP voice 1:", 10)) << phone.output();
  server.send("audio stop");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::string out = phone.output();

  // The microphone's tone, decoded by ffmpeg.
  const std::vector<int16_t> mic = samples(slurp(heard), 0);
  ASSERT_GT(mic.size(), 8000u) << receiver.output();
  EXPECT_NEAR(tone::dominantHz(mic), kMicHz, 10);
  EXPECT_GT(tone::rms(mic), 1000);
  // ffmpeg's tone in the speaker output: the strongest half second.
  const std::vector<int16_t> played = samples(slurp(speaker), 44);
  double best = 0, bestHz = 0;
  for (size_t at = 0; at + 4000 <= played.size(); at += 2000) {
    std::vector<int16_t> w(played.begin() + static_cast<long>(at), played.begin() + static_cast<long>(at) + 4000);
    if (tone::rms(w) > best) best = tone::rms(w), bestHz = tone::dominantHz(w);
  }
  EXPECT_GT(best, 1000) << "the far end's voice is played";
  EXPECT_NEAR(bestHz, kFarHz, 10);

  // Nothing but the far end's own packets reached the DSP.
  EXPECT_EQ(counter(out, "DSP voice 0:", "repeated"), 0) << out;
  const long delivered = counter(out, "RTP relay rx:", "delivered");
  EXPECT_GT(delivered, 100) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  if (c.srtp) {
    EXPECT_EQ(delivered, static_cast<long>(meddler.forwarded));
    EXPECT_EQ(counter(out, "RTP relay rx:", "replay"), static_cast<long>(meddler.replays));
    EXPECT_EQ(counter(out, "RTP relay rx:", "auth_fail"), static_cast<long>(meddler.forged));
    EXPECT_EQ(counter(out, "RTP relay rx:", "foreign"), static_cast<long>(meddler.foreigns));
    EXPECT_GT(meddler.replays, 5u);
  }
  EXPECT_EQ(counter(out, "RTP relay tx:", "protect_fail"), 0);
  EXPECT_EQ(counter(out, "DSP voice 0:", "in"), delivered);

  if (c.capture) {
    EXPECT_EQ(tshark->exitCode(30), 0) << tshark->output();
    const std::string decode = "udp.port==" + std::to_string(kPhonePort) + ",rtp";
    Process fields("/usr/bin/tshark", {"-r", cap, "-d", decode, "-d", "udp.port==" + std::to_string(farPort_) + ",rtp",
                                       "-Y", "rtp", "-T", "fields", "-e", "ip.src", "-e", "rtp.ssrc", "-e", "rtp.seq", "-e",
                                       "rtp.p_type", "-e", "ip.dsfield"});
    ASSERT_EQ(fields.exitCode(30), 0) << fields.output();
    std::map<std::string, std::set<std::string>> ssrcs;
    std::map<std::string, std::vector<long>> seqs;
    std::map<std::string, std::set<std::string>> types, tos;
    std::istringstream lines(fields.output());
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      std::string src, ssrc, seq, pt, ds;
      if (!(f >> src >> ssrc >> seq >> pt >> ds) || !isdigit(static_cast<unsigned char>(src[0]))) continue;
      ssrcs[src].insert(ssrc);
      seqs[src].push_back(std::strtol(seq.c_str(), nullptr, 10));
      types[src].insert(pt);
      tos[src].insert(ds);
    }
    ASSERT_EQ(ssrcs.size(), 2u) << "one stream each way\n" << fields.output().substr(0, 2000);
    EXPECT_GT(seqs[phoneIp_].size(), 100u) << fields.output().substr(0, 2000);
    for (const auto& [src, set] : ssrcs) {
      SCOPED_TRACE(src);
      EXPECT_EQ(set.size(), 1u) << "one SSRC";
      EXPECT_EQ(types[src], std::set<std::string>{std::to_string(c.pt)});
      const std::vector<long>& s = seqs[src];
      for (size_t i = 1; i < s.size(); ++i)
        ASSERT_EQ(s[i], (s[i - 1] + 1) % 65536) << "continuous at " << i << "\n" << fields.output().substr(0, 3000);
    }
    EXPECT_EQ(tos[phoneIp_], std::set<std::string>{"0xb8"}) << "the voice TOS byte";
    Process bye("/usr/bin/tshark", {"-r", cap, "-d", "udp.port==" + std::to_string(farPort_ + 1) + ",rtcp", "-Y",
                                    "rtcp.pt==203 && ip.src==" + phoneIp_, "-T", "fields", "-e", "rtcp.ssrc.identifier", "-e", "frame.time_relative"});
    ASSERT_EQ(bye.exitCode(30), 0) << bye.output();
    EXPECT_NE(bye.output().find(*ssrcs[phoneIp_].begin()), std::string::npos) << "a BYE with the stream's SSRC\n"
                                                                                << bye.output();
  }
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4);
}

INSTANTIATE_TEST_SUITE_P(Calls, MediaCall,
                         ::testing::Values(Case{"SrtpMuLaw", "ulaw", 0, true, false, 0},
                                           Case{"PlainMuLaw", "ulaw", 0, false, true, 1},
                                           Case{"SrtpALaw", "alaw", 8, true, false, 2},
                                           Case{"PlainALaw", "alaw", 8, false, false, 3}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
