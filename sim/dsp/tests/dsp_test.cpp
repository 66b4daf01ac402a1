// The stand-in DSP firmware, driven by a minimal host written here from the window's rules (raw
// register-bus accesses), stepped one step at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "dspFirmware.h"
#include "dspVoice.h"
#include "dspimage.h"
#include "simDsp.h"
#include "simKernel.h"
#include "socBus.h"
#include "socHpi.h"
#include "tnetv1050.h"
#include "tnetv1050_hpi.h"
#include "temp_dir.h"
#include "tnetv1050_timer.h"

namespace {

using namespace sim::dsp;
using sim::soc::kHpiHighReadBase;
using sim::soc::kHpiHighWriteBase;
using sim::soc::kHpiLowBase;

uint32_t readAddr(uint32_t a) { return a < sim::soc::kHpiSplit ? kHpiLowBase + a : kHpiHighReadBase + a; }
uint32_t writeAddr(uint32_t a) { return a < sim::soc::kHpiSplit ? kHpiLowBase + a : kHpiHighWriteBase + a; }

// The host's side: aligned 32-bit window accesses; sub-word writes read, merge and write back.
struct Host {
  uint16_t read16(uint32_t a) {
    uint32_t w = busRead32(readAddr(a & ~3u));
    return static_cast<uint16_t>((a & 2) ? w : w >> 16);
  }
  void write16(uint32_t a, uint16_t v) {
    uint32_t w = busRead32(readAddr(a & ~3u));
    w = (a & 2) ? (w & 0xFFFF0000u) | v : (w & 0xFFFFu) | uint32_t(v) << 16;
    busWrite32(writeAddr(a & ~3u), w);
  }
  void writeBytes(uint32_t a, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 2)
      write16(a + static_cast<uint32_t>(i),
              static_cast<uint16_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : read16(a + i) & 0xFF)));
  }
  void run(bool on) {
    uint32_t c = busRead32(sim::soc::kDspCtrlReg);
    busWrite32(sim::soc::kDspCtrlReg, on ? c | 0x80 : c & ~0x80u);
  }
  // Interface start and the parking loop, as before a download.
  void park() {
    tnetv1050_reset_ctrl(20, 1);
    busWrite32(sim::soc::kDspIfReg, 0x50);
    busWrite32(sim::soc::kDspCtrlReg, 0x367);
    busWrite32(kHpiLowBase + 0x100, 0x20202020);
    busWrite32(kHpiLowBase + 0x104, 0x6A000100);
    busWrite32(kHpiLowBase + 0x108, 0x20202020);
  }
  void load(const std::vector<dspimage::MemBlock>& blocks) {
    for (const auto& b : blocks) writeBytes(b.address, b.bytes);
  }
  void bootWords() {
    write16(kHsConfig, 5);
    write16(kHsReady, 0);
    run(false);
    write16(0x100, 0x6A00);
    write16(0x102, 0x1400);
    run(true);
  }
  // The host's FIFO set-up once the DSP is ready: every index 0, then the ready word cleared.
  void enterService(const DspReport& r) {
    for (const DspFifo& q : r.fifos) {
      write16(q.inAddress, 0);
      write16(q.outAddress, 0);
    }
    write16(kHsReady, 0);
  }
  // One framed message into a host-to-DSP ring that starts empty at index `at`.
  void send(const DspFifo& q, const std::vector<uint16_t>& words, uint16_t at) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) b.push_back(static_cast<uint8_t>(w >> 8)), b.push_back(static_cast<uint8_t>(w));
    while (b.size() % 4) b.push_back(0);
    writeBytes(q.base + 2u * at, b);
    write16(q.inAddress, static_cast<uint16_t>((at + b.size() / 2) % q.size));
  }
  // Everything the DSP wrote into a DSP-to-host ring, the out index moved up to the in index.
  std::vector<uint16_t> drain(const DspFifo& q) {
    std::vector<uint16_t> w;
    uint16_t in = read16(q.inAddress), out = read16(q.outAddress);
    for (; out != in; out = static_cast<uint16_t>((out + 1) % q.size)) w.push_back(read16(q.base + 2u * out));
    write16(q.outAddress, in);
    return w;
  }
};

const DspFifo& fifo(const DspReport& r, bool toHost, uint16_t cls) {
  for (const DspFifo& q : r.fifos)
    if (q.toHost == toHost && (q.cls & cls)) return q;
  static DspFifo none{};
  ADD_FAILURE() << "no such FIFO";
  return none;
}

class StandinDsp : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::soc::chipReset();
    ASSERT_TRUE(sim::soc::chipMap());
    ASSERT_TRUE(sim::soc::hpiMap());
  }
  void TearDown() override {
    dspStop();
    sim::soc::hpiUnmap();
    sim::soc::chipUnmap();
  }
  // Loads the firmware built from `plan` and boots it to the ready word.
  DspReport bootTo(const dspimage::FirmwarePlan& plan, bool corrupt = false) {
    EXPECT_TRUE(dspStart(DspRun::Steps)) << "the stand-in was already running";
    host.park();
    host.run(true);
    dspStep();
    host.load(dspimage::buildFirmware(plan, dspimage::defaultCapabilities(), corrupt));
    host.bootWords();
    dspStep();
    return dspReport();
  }
  DspReport inService(const dspimage::FirmwarePlan& plan = {}) {
    DspReport r = bootTo(plan);
    EXPECT_EQ(r.state, DspState::Ready) << r.refusal;
    host.enterService(r);
    dspStep();
    return dspReport();
  }
  Host host;
};

TEST_F(StandinDsp, BootsCheckingItsCoreAndHandshakesInOrder) {
  dspimage::FirmwarePlan plan;
  DspReport r = bootTo(plan);
  ASSERT_EQ(r.state, DspState::Ready) << r.refusal;
  EXPECT_GE(r.parkedSteps, 1u) << "parked at the boot address before the boot words";
  EXPECT_EQ(r.blocksVerified, 3);
  EXPECT_EQ(r.bytesVerified, 3u * 0x400);
  // Handshake words: the descriptor's word address, 0, 0x0100, then ready 5.
  const uint32_t word = uint32_t(host.read16(kHsDescHigh)) << 16 | host.read16(kHsDescLow);
  EXPECT_EQ(2 * word, r.descriptorAddress);
  EXPECT_EQ(host.read16(kHsThird), 0);
  EXPECT_EQ(host.read16(kHsFourth), 0x0100);
  EXPECT_EQ(host.read16(kHsReady), 5);
  // The descriptor as published: header, then one entry per FIFO, the DSP-to-host ones first.
  const uint32_t d = r.descriptorAddress;
  EXPECT_EQ(host.read16(d + 2), 0x0100);
  EXPECT_EQ(host.read16(d + 4), 2);
  EXPECT_EQ(host.read16(d + 6), 2);
  EXPECT_EQ(host.read16(d + 12), 0x0102);
  const uint32_t area = d + 2 * (uint32_t(host.read16(d + 8)) << 16 | host.read16(d + 10));
  EXPECT_EQ(area, r.indexArea);
  EXPECT_EQ(area % 4, 0u);
  ASSERT_EQ(r.fifos.size(), 4u);
  for (size_t k = 0; k < r.fifos.size(); ++k) {
    const uint32_t e = d + 14 + 12 * static_cast<uint32_t>(k);
    const DspFifo& q = r.fifos[k];
    EXPECT_EQ(q.toHost, k < 2);
    EXPECT_EQ(host.read16(e + 2), q.cls);
    EXPECT_EQ(d + 2 * (uint32_t(host.read16(e + 4)) << 16 | host.read16(e + 6)), q.base);
    EXPECT_EQ(host.read16(e + 8), q.size);
    EXPECT_EQ(q.inAddress, area + 8 * k + 4);
    EXPECT_EQ(q.outAddress, area + 8 * k + 8);
    EXPECT_NE(host.read16(q.inAddress), 0) << "indexes hold a mark until the host resets them";
  }
  host.enterService(r);
  dspStep();
  r = dspReport();
  EXPECT_EQ(r.state, DspState::InService);
  EXPECT_TRUE(r.handshakeInOrder);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  // Once in service: the restart indication with its capability words, then the ready indication.
  std::vector<uint16_t> ring = host.drain(fifo(r, true, kFifoClassNormal));
  std::vector<uint16_t> caps = dspimage::restartCapabilities(dspimage::defaultCapabilities());
  ASSERT_EQ(ring.size(), (8 + 2 * caps.size()) / 2 + 4);
  EXPECT_EQ(ring[0], 8 + 2 * caps.size());
  EXPECT_EQ(ring[1], 0);
  EXPECT_EQ(ring[2], 0x0064);
  EXPECT_EQ(std::vector<uint16_t>(ring.begin() + 4, ring.begin() + 4 + caps.size()), caps);
  const std::vector<uint16_t> ready(ring.end() - 4, ring.end());
  EXPECT_EQ(ready, (std::vector<uint16_t>{8, 0, 0x0050, 0}));
}

TEST_F(StandinDsp, HandshakeOutOfOrderIsRecorded) {
  DspReport r = bootTo({});
  ASSERT_EQ(r.state, DspState::Ready);
  host.write16(kHsReady, 0);  // cleared without resetting the indexes
  dspStep();
  r = dspReport();
  EXPECT_EQ(r.state, DspState::InService);
  EXPECT_FALSE(r.handshakeInOrder);
}

TEST_F(StandinDsp, RestartCapabilitiesAreConfigurable) {
  dspimage::FirmwarePlan plan;
  plan.restartCaps = {0x8010, 1, 2};
  DspReport r = inService(plan);
  std::vector<uint16_t> ring = host.drain(fifo(r, true, kFifoClassNormal));
  ASSERT_GE(ring.size(), 7u);
  EXPECT_EQ(std::vector<uint16_t>(ring.begin() + 4, ring.begin() + 7), plan.restartCaps);
}

// An image the firmware must refuse leaves it silent: no handshake word, no ready word.
TEST_F(StandinDsp, BadImagesLeaveItSilent) {
  struct Case {
    const char* what;
    bool corrupt;
    uint16_t flags;
    std::vector<uint8_t> overwriteAtEntry;
    const char* refusal;
  };
  const Case cases[] = {
      {"a code byte changed", true, 0, {}, "core block 1 at 0x04000 is not what was built"},
      {"no firmware at the entry", false, 0, {0, 0, 0, 0}, "no firmware signature"},
      {"header changed", false, 0, {0x53, 0x44, 0x46, 0x57, 0, 1, 0, 0x10}, "does not hold its"},
      {"built to stay silent", false, kFwFlagSilent, {}, "built to stay silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dspimage::FirmwarePlan plan;
    plan.flags = c.flags;
    EXPECT_TRUE(dspStart(DspRun::Steps));
    host.park();
    host.run(true);
    host.load(dspimage::buildFirmware(plan, dspimage::defaultCapabilities(), c.corrupt));
    if (!c.overwriteAtEntry.empty()) host.writeBytes(kFwEntry, c.overwriteAtEntry);
    host.write16(kHsDescHigh, 0);
    host.write16(kHsDescLow, 0);
    host.bootWords();
    for (int i = 0; i < 5; ++i) dspStep();
    DspReport r = dspReport();
    EXPECT_EQ(r.state, DspState::Silent);
    EXPECT_NE(r.refusal.find(c.refusal), std::string::npos) << r.refusal;
    EXPECT_EQ(host.read16(kHsReady), 0);
    EXPECT_EQ(host.read16(kHsDescLow), 0);
    dspStop();
  }
}

TEST_F(StandinDsp, RunsOnlyOutOfReset) {
  ASSERT_TRUE(dspStart(DspRun::Steps));
  tnetv1050_reset_ctrl(20, 0);
  host.run(true);
  dspStep();
  EXPECT_EQ(dspReport().state, DspState::Reset);
  // Something other than the parking loop or the boot branch at the boot address.
  host.park();
  busWrite32(kHpiLowBase + 0x100, 0x12345678);
  host.run(true);
  dspStep();
  DspReport r = dspReport();
  EXPECT_EQ(r.state, DspState::Lost);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors[0].find("0x12345678"), std::string::npos);
  // The interface start sends it back to the boot address, where it parks again.
  host.park();
  host.run(true);
  dspStep();
  EXPECT_EQ(dspReport().state, DspState::AtBoot);
}

// Each host message is checked against the table; a wrong one is answered with an error
// indication {cause: the id, error number}.
TEST_F(StandinDsp, HostMessagesAreCheckedAndLogged) {
  struct Case {
    const char* what;
    std::vector<uint16_t> words;  // header and payload as the host writes them
    const char* name;
    uint16_t error;
  };
  const std::vector<Case> cases = {
      {"open channel 0", {8, 0x0801, 0x0803, 0}, "open_channel", 0},
      {"open it again", {8, 0x0801, 0x0803, 0}, "open_channel", 3},
      {"voice mode on closed channel 1", {8, 0x0802, 0x0802, 0}, "voice_mode", 2},
      {"tone_off with its word", {10, 0x0801, 0x0009, 0, 0x1001}, "tone_off", 0},
      {"tone_off without it", {8, 0x0801, 0x0009, 0}, "tone_off", 70},
      {"a 3-byte payload, filled", {11, 0x0801, 0x0825, 0, 0x0100}, "conn_req", 70},
      {"an id outside the table", {8, 0x0801, 0x0123, 0}, "(unknown)", 1},
      {"channel word without bit 11", {8, 0x0001, 0x0805, 0}, "commit_state", 1},
      {"word 3 not 0", {8, 0x0801, 0x0805, 7}, "commit_state", 1},
      {"channel 5", {8, 0x0806, 0x0805, 0}, "commit_state", 10},
      {"hw_config to a channel", std::vector<uint16_t>{64, 0x0801, 0x0050, 0}, "hw_config", 10},
      {"profile of one entry", {8 + 30, 0x0801, 0x0038, 0, 0x0421, 0, 0x0107, 13, 0, 0x0900, 16, 0x1000, 3, 0, 0, 0, 0, 0, 0},
       "profile_define", 0},
      {"dtmf mode on channel 0", {8, 0x0801, 0x0800, 0}, "dtmf_mode", 0},
      {"dtmf mode again", {8, 0x0801, 0x0800, 0}, "dtmf_mode", 5},
      {"voice before encapsulation and TDM", {8, 0x0801, 0x0802, 0}, "voice_mode", 194},
      {"open channel 0 in DTMF", {8, 0x0801, 0x0803, 0}, "open_channel", 5},
      {"gains for closed channel 1", {24, 0x0802, 0x003E, 0, 15, 0, 0, 0, 0, 0, 0, 0}, "gain_control", 2},
      {"idle from DTMF", {8, 0x0801, 0x0005, 0}, "idle_mode", 0},
      {"idle while idle", {8, 0x0801, 0x0005, 0}, "idle_mode", 3},
      {"close", {8, 0x0801, 0x0804, 0}, "close_channel", 0},
      {"close while closed", {8, 0x0801, 0x0804, 0}, "close_channel", 2},
  };
  DspReport r = inService();
  const DspFifo h2d = fifo(r, false, kFifoClassNormal);
  const DspFifo d2h = fifo(r, true, kFifoClassNormal);
  host.drain(d2h);
  dspClearLog();
  uint16_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> words = c.words;
    if (c.words[2] == 0x0050) words.resize(4 + 28, 0);
    host.send(h2d, words, at);
    at = host.read16(h2d.inAddress);
    dspStep();
    r = dspReport();
    ASSERT_EQ(r.messages.size(), 1u);
    const DspHostMessage& m = r.messages[0];
    EXPECT_EQ(m.name, c.name);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(m.length, c.words[0]);
    EXPECT_EQ(host.read16(h2d.outAddress), at) << "the message was taken";
    std::vector<uint16_t> answer = host.drain(d2h);
    if (c.error) {
      EXPECT_EQ(answer, (std::vector<uint16_t>{12, static_cast<uint16_t>(c.words[1] & 0x7FF), 0x0069, 0, c.words[2], c.error}));
    } else {
      EXPECT_TRUE(answer.empty());
    }
    dspClearLog();
  }
}

// The answers to the host's requests carry what the host set and what the channel counted.
TEST_F(StandinDsp, AnswersStatisticsGainsAndAgcFromWhatTheHostSet) {
  DspReport r = inService();
  const DspFifo h2d = fifo(r, false, kFifoClassNormal);
  const DspFifo d2h = fifo(r, true, kFifoClassNormal);
  const DspFifo voice = fifo(r, false, kFifoClassVoice);
  host.drain(d2h);
  auto exchange = [&](const std::vector<uint16_t>& words) {
    host.send(h2d, words, host.read16(h2d.inAddress));
    dspStep();
    return host.drain(d2h);
  };
  const std::vector<uint16_t> none;
  EXPECT_EQ(exchange({8, 0x0801, 0x0803, 0}), none);
  EXPECT_EQ(exchange({24, 0x0801, 0x003E, 0, 15, 1, 0xFFFB, 84, 0xFFFA, 0, 0, 0}), none);
  EXPECT_EQ(exchange({24, 0x0801, 0x003E, 0, 4, 9, 9, 60, 9, 0, 0, 0}), none) << "mask 4: the transmit analog gain alone";
  EXPECT_EQ(exchange({16, 0x0801, 0x0417, 0, 7, 2, 32500, 20}), none);
  std::vector<uint16_t> ec(4 + 29, 0);
  ec[0] = 8 + 58, ec[1] = 0x0801, ec[2] = 0x0808, ec[4 + 5] = 0xFFF7, ec[4 + 8] = 4;
  EXPECT_EQ(exchange(ec), none);
  // Two voice packets of 20 payload octets for channel 0, one for channel 1.
  uint16_t at = 0;
  for (uint16_t lc : {1, 1, 2}) {
    std::vector<uint16_t> packet(2 + 16, 0);
    packet[0] = 4 + 32;
    packet[1] = static_cast<uint16_t>(0x7800 | lc);
    host.send(voice, packet, at);
    at = host.read16(voice.inAddress);
    dspStep();
  }
  EXPECT_EQ(exchange({12, 0x0801, 0x0057, 0, 15, 0}),
            (std::vector<uint16_t>{28, 1, 0x0057, 0, 15, 1, 0xFFFB, 60, 0xFFFA, 0, 0, 0, 0xFFF7, 4}));
  EXPECT_EQ(exchange({10, 0x0801, 0x041C, 0, 1}), (std::vector<uint16_t>{16, 1, 0x041C, 0, 1, 1, 32500, 20}));
  std::vector<uint16_t> stats = exchange({14, 0x0801, 0x0813, 0, 0, 2, 1});
  ASSERT_EQ(stats.size(), 4u + 52u);
  EXPECT_EQ(stats[0], 8 + 104);
  EXPECT_EQ(stats[2], 0x0043);
  auto u32 = [&](size_t offset) { return uint32_t(stats[4 + offset / 2]) << 16 | stats[4 + offset / 2 + 1]; };
  EXPECT_EQ(u32(0), 2u) << "received voice packets";
  EXPECT_EQ(u32(32), 40u) << "received octets";
  EXPECT_EQ(u32(96), 2u) << "network packets received";
  stats = exchange({14, 0x0801, 0x0813, 0, 0, 2, 0});
  ASSERT_EQ(stats.size(), 4u + 52u);
  EXPECT_EQ(u32(0), 0u) << "the reset of the last request cleared the counters";
  EXPECT_EQ(exchange({14, 0x0801, 0x0813, 0, 0, 0x10, 0}), none) << "only the receive and transmit counters";
  EXPECT_TRUE(dspReport().errors.empty()) << dspReport().errors[0];
}

TEST_F(StandinDsp, PayloadWordsAndChannelsAreDecoded) {
  DspReport r = inService();
  const DspFifo h2d = fifo(r, false, kFifoClassNormal);
  host.send(h2d, {14, 0x0802, 0x0813, 0, 1, 2, 3}, 0);
  dspStep();
  r = dspReport();
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].channel, 1);
  EXPECT_EQ(r.messages[0].payload, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(r.messages[0].name, "stats_req");
}

TEST_F(StandinDsp, TheStallSwitchStopsItConsuming) {
  DspReport r = inService();
  const DspFifo h2d = fifo(r, false, kFifoClassNormal);
  dspSetStall(true);
  host.send(h2d, {8, 0x0801, 0x0803, 0}, 0);
  for (int i = 0; i < 3; ++i) dspStep();
  EXPECT_EQ(host.read16(h2d.outAddress), 0);
  dspSetStall(false);
  dspStep();
  EXPECT_EQ(host.read16(h2d.outAddress), 4);
}

// The rings' other ends belong to the DSP: a host write that changes them is a fault, and so is a
// write over the descriptor or the firmware's own state.
TEST_F(StandinDsp, HostWritesIntoMemoryTheDspOwnsAreLogged) {
  DspReport r = inService();
  const DspFifo h2d = fifo(r, false, kFifoClassNormal);
  const DspFifo d2h = fifo(r, true, kFifoClassNormal);
  dspClearLog();
  host.write16(h2d.inAddress, 0);   // the host's own index, unchanged value
  host.write16(d2h.outAddress, 0);  // the host's own index
  host.writeBytes(h2d.base, {1, 2, 3, 4});
  EXPECT_TRUE(dspReport().errors.empty());
  struct Case {
    const char* what;
    uint32_t address;
  };
  const Case cases[] = {
      {"the descriptor", r.descriptorAddress + 2},
      {"the DSP's in index of its ring", d2h.inAddress},
      {"the DSP's out index of the host's ring", h2d.outAddress},
      {"a DSP-to-host ring", d2h.base + 8},
      {"a handshake word", kHsFourth},
      {"the working area past the rings", 0xF000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dspClearLog();
    host.write16(c.address, static_cast<uint16_t>(host.read16(c.address) ^ 0x0101));
    EXPECT_EQ(dspReport().errors.size(), 1u);
  }
}

// A sub-word write that reads the window word and writes it back loses what the DSP wrote into
// the rest of the word in between, unless the host holds the port across both accesses.
TEST_F(StandinDsp, AHeldPortKeepsTheDspsHalfOfAWord) {
  const uint32_t a = 0x30000;
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    busWrite32(writeAddr(a), 0);
    sim::soc::hpiRaceOnNextRead(a + 2, 0xBEEF);  // the DSP's half
    if (held) tnetv1050_hpi_hold();
    uint32_t w = busRead32(readAddr(a));
    busWrite32(writeAddr(a), (w & 0xFFFF) | 0x11110000u);  // the host's half
    if (held) tnetv1050_hpi_release();
    EXPECT_EQ(sim::soc::dspRead16(a), 0x1111);
    EXPECT_EQ(sim::soc::dspRead16(a + 2), held ? 0xBEEF : 0) << "the DSP's write is lost unless the port is held";
  }
}

TEST_F(StandinDsp, VoicePacketsAreTaken) {
  DspReport r = inService();
  const DspFifo voice = fifo(r, false, kFifoClassVoice);
  host.send(voice, {4 + 12, 0x7801, 0x8000, 1, 2, 3, 4, 5}, 0);
  dspStep();
  EXPECT_EQ(dspReport().voicePackets, 1u);
  EXPECT_EQ(host.read16(voice.outAddress), host.read16(voice.inAddress));
}

// The window takes aligned 32-bit accesses only, and the upper memory has one window per
// direction; the codec registers keep what was written.
TEST_F(StandinDsp, WindowRulesAndRegisters) {
  busWrite32(kHpiHighWriteBase + 0x20000, 0x01020304);
  EXPECT_EQ(busRead32(kHpiHighReadBase + 0x20000), 0x01020304u);
  EXPECT_EQ(busRead32(kHpiLowBase + 0x20000 - 4), 0u);
  sim::soc::hpiClearFaults();
  busRead16(kHpiLowBase + 0x100);
  busWrite32(kHpiLowBase + 0x102, 0);
  busRead32(kHpiHighWriteBase + 0x20000);
  busWrite32(kHpiHighReadBase + 0x20000, 0);
  EXPECT_EQ(sim::soc::hpiFaults().size(), 4u);
  EXPECT_EQ(busRead32(kHpiHighReadBase + 0x20000), 0x01020304u) << "the refused write changed nothing";
  busWrite32(sim::soc::kCodecSidetone1, 0xBF);
  EXPECT_EQ(sim::soc::dspRegister(sim::soc::kCodecSidetone1), 0xBFu);
  ASSERT_FALSE(sim::soc::dspRegWrites().empty());
  EXPECT_EQ(sim::soc::dspRegWrites().back().address, sim::soc::kCodecSidetone1);
}

// Free running: the stand-in on its own thread meets the host only through the window.
TEST_F(StandinDsp, BootsOnItsOwnThread) {
  ASSERT_TRUE(dspStart(DspRun::Thread));
  host.park();
  host.run(true);
  host.load(dspimage::buildFirmware({}, dspimage::defaultCapabilities()));
  host.bootWords();
  // Bounded waits: the thread is scheduled by the host, so only an upper bound is given.
  auto waitFor = [](auto done) {
    for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return host.read16(kHsReady) == 5; }));
  host.enterService(dspReport());
  ASSERT_TRUE(waitFor([] { return dspReport().state == DspState::InService; }));
  const DspFifo d2h = fifo(dspReport(), true, kFifoClassNormal);
  ASSERT_TRUE(waitFor([&] { return host.read16(d2h.inAddress) != 0; })) << "the indications";
  DspReport r = dspReport();
  EXPECT_TRUE(r.handshakeInOrder);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  dspStop();
}

// On the manual clock the stand-in takes a step at every tick of the board's hardware clock.
TEST(StandinDspClock, StepsWithTheManualClock) {
  sim::kernelStart({.manualClock = true, .clockRate = 500});
  sim::soc::chipReset();
  ASSERT_TRUE(sim::soc::chipMap());
  ASSERT_TRUE(sim::soc::hpiMap());
  ASSERT_TRUE(dspStart(DspRun::Clock));
  Host host;
  host.park();
  host.run(true);
  sim::tickAdvance(10);
  unsigned long parked = dspReport().parkedSteps;
  EXPECT_GE(parked, 9u);
  EXPECT_LE(parked, 11u);
  dspStop();
  sim::soc::hwClockStop();
  sim::kernelStop();
  sim::soc::hpiUnmap();
  sim::soc::chipUnmap();
}

}  // namespace

namespace {

// A WAV file of the given format holding `samples` 16-bit words.
std::string wavFile(const std::string& path, uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                    const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b(44 + 2 * samples.size());
  memcpy(&b[0], "RIFF", 4);
  put_le32(&b[4], static_cast<uint32_t>(b.size() - 8));
  memcpy(&b[8], "WAVEfmt ", 8);
  put_le32(&b[16], 16);
  put_le16(&b[20], format);
  put_le16(&b[22], channels);
  put_le32(&b[24], rate);
  put_le32(&b[28], rate * channels * bits / 8);
  put_le16(&b[32], static_cast<uint16_t>(channels * bits / 8));
  put_le16(&b[34], bits);
  memcpy(&b[36], "data", 4);
  put_le32(&b[40], static_cast<uint32_t>(2 * samples.size()));
  for (size_t i = 0; i < samples.size(); ++i) put_le16(&b[44 + 2 * i], static_cast<uint16_t>(samples[i]));
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

// The microphone is a tone of 1 to 3999 Hz or a WAV file of 16-bit mono 8 kHz PCM; anything else
// is refused with its reason, and so is a speaker file that cannot be made.
TEST(StandinVoice, TheMicrophoneAndTheSpeakerAreCheckedAtStart) {
  TempDir tmp("standin_voice");
  const std::string d = tmp.path();
  const std::vector<int16_t> some(800, 1000);
  struct Case {
    std::string mic, speaker;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"tone:1000", "", true, ""},
      {"tone:440.5", d + "/out.wav", true, ""},
      {"tone:0", "", false, "1 to 3999 Hz"},
      {"tone:4000", "", false, "1 to 3999 Hz"},
      {"tone:high", "", false, "1 to 3999 Hz"},
      {d + "/missing.wav", "", false, "cannot read"},
      {wavFile(d + "/good.wav", 1, 1, 8000, 16, some), "", true, ""},
      {wavFile(d + "/stereo.wav", 1, 2, 8000, 16, some), "", false, "16-bit mono 8 kHz"},
      {wavFile(d + "/16k.wav", 1, 1, 16000, 16, some), "", false, "16-bit mono 8 kHz"},
      {wavFile(d + "/float.wav", 3, 1, 8000, 16, some), "", false, "16-bit mono 8 kHz"},
      {wavFile(d + "/empty.wav", 1, 1, 8000, 16, {}), "", false, "no samples"},
      {"tone:1000", d + "/no/such/dir/out.wav", false, "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mic + " " + c.speaker);
    std::string error;
    EXPECT_EQ(voiceConfigure(c.mic, c.speaker, &error), c.ok) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The speaker file made is a valid WAV file from its first moment.
  FILE* f = std::fopen((d + "/out.wav").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t h[44] = {};
  EXPECT_EQ(std::fread(h, 1, sizeof h, f), sizeof h);
  std::fclose(f);
  EXPECT_EQ(memcmp(h, "RIFF", 4), 0);
  EXPECT_EQ(memcmp(h + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32(h + 24), 8000u);
  voiceFinish();
  std::string error;
  voiceConfigure("tone:1000", "", &error);
}

}  // namespace
