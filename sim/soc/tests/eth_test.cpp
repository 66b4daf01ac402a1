// The Ethernet path below the system: the ports and their PHYs, the switch between them, the END
// drivers calling the system's additions (a recording stand-in here), the stack's receive side
// with its ARP input, and the host adapter's fixes of what a veth hands a packet socket. The
// tap transport is tried on a veth pair in two network namespaces this test makes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../src/eth_port_priv.h"
#include "eth_additions_fake.h"
#include "inet_sum.h"
#include "arpLib.h"
#include "ifLib.h"
#include "ipProto.h"
#include "muxLib.h"
#include "simKernel.h"
#include "simNet.h"
#include "socEth.h"
#include "tnetv1050_eth.h"

// The LAN side's sends are no phone's: they pass the loop network's guard.
extern "C" ssize_t __real_sendto(int, const void*, size_t, int, const struct sockaddr*, socklen_t);

namespace {

using namespace sim::soc;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// Destination of frames meant to be flooded. kPeer stands behind the LAN port and kPc behind the
// PC port, so a test can tell by its source address where the switch learned a host.
const Bytes kBroadcast(6, 0xFF);
const Bytes kPeer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kPc = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};

Bytes mac(int unit) {
  Bytes m(6);
  ethfake::macOf(unit, m.data());
  return m;
}

// Builds an Ethernet II frame whose payload byte i holds i, so a byte shifted, lost or overwritten
// on the way shows in a whole-frame compare. An address shorter than six bytes leaves zeros in the
// rest. The length must be at least 14, since the header is written unchecked. The default of 60
// is the shortest frame Ethernet allows without its check sequence.
Bytes frame(const Bytes& dst, const Bytes& src, uint16_t type, size_t length = 60) {
  Bytes f(length, 0);
  std::copy_n(dst.begin(), std::min<size_t>(dst.size(), 6), f.begin());
  std::copy_n(src.begin(), std::min<size_t>(src.size(), 6), f.begin() + 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  for (size_t i = 14; i < length; i++) f[i] = static_cast<uint8_t>(i);
  return f;
}

// An ARP packet for IPv4: operation, sender MAC and address, target address (host order).
Bytes arp(uint16_t op, const Bytes& sender, uint32_t senderIp, uint32_t targetIp) {
  // Requests and replies alike go to the broadcast address. The 28 ARP bytes end at offset 42, and
  // what follows up to 60 is the payload pattern of frame(), as padding.
  Bytes f = frame(kBroadcast, sender, 0x0806);
  // Hardware type 1, protocol 0x0800, address lengths 6 and 4, then the operation. Its high byte
  // is fixed at zero, so op must stay below 256.
  const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, static_cast<uint8_t>(op)};
  memcpy(f.data() + 14, head, 8);
  memcpy(f.data() + 22, sender.data(), 6);
  uint32_t s = htonl(senderIp), t = htonl(targetIp);
  memcpy(f.data() + 28, &s, 4);
  memset(f.data() + 32, 0, 6);
  memcpy(f.data() + 38, &t, 4);
  return f;
}

Bytes cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

// Lists the ports where exactly these bytes left, in the order of recording. A frame that was
// altered, tagged or padded does not count, and one sent twice by a port gives that port twice.
std::vector<int> portsOf(const std::vector<PortFrame>& frames, const Bytes& bytes) {
  std::vector<int> ports;
  for (const PortFrame& p : frames)
    if (p.bytes == bytes) ports.push_back(p.port);
  return ports;
}

class Eth : public ::testing::Test {
 protected:
  // The kernel starts first and stops last, around the resets of network and ports. The link word
  // is a global that outlives a test, so it is cleared by hand. A fatal failure in here makes the
  // framework skip the test body.
  void SetUp() override {
    sim::kernelStart({.manualClock = true, .clockRate = 500});
    ASSERT_TRUE(sim::net::selectBackend("loop", nullptr));
    sim::net::netReset();
    ethPortsReset();
    ethfake::reset();
    cpmac_link_stat = 0;
  }
  void TearDown() override {
    sim::net::netReset();
    ethPortsReset();
    sim::kernelStop();
  }
  // Loads, starts and attaches a unit as start-up does.
  static END_OBJ* bringUp(int unit, END_LOAD_FUNC load, const char* dev) {
    // The checks in this function are EXPECTs because an ASSERT can only return from a function
    // that returns void. A failed load is thus reported, but the calls after it still run.
    void* cookie = muxDevLoad(unit, load, const_cast<char*>(""), TRUE, nullptr);
    EXPECT_NE(cookie, nullptr);
    EXPECT_EQ(muxDevStart(cookie), OK);
    EXPECT_EQ(ipAttach(unit, dev), OK);
    return static_cast<END_OBJ*>(cookie);
  }
  // Runs the tasks until idle after the injection, so that the driver and the stack are done with
  // the frame before the caller checks. A failed ASSERT here leaves this helper alone; the test
  // goes on.
  static void arrive(int port, const Bytes& f) {
    ASSERT_TRUE(ethInject(port, f));
    ASSERT_TRUE(sim::runUntilIdle());
  }
};

// The steps depend on their order, as each frame also teaches the switch its source. The first
// puts kPeer behind the LAN port, so the third goes there alone. The third puts kPc behind the PC
// port, so the fourth and the last reach only that port. The address in the fifth is never learned
// and is flooded to both cables.
TEST_F(Eth, SwitchFloodsLearnsAndHandsTheHostItsFrames) {
  END_OBJ* esw = bringUp(3, eSwitch_END_load, "esw");
  EXPECT_EQ(Bytes(esw->enetAddr, esw->enetAddr + 6), mac(3));
  EXPECT_EQ(dhcpc_end_obj, esw);
  struct Step {
    const char* what;
    int port;  // where it enters; kHostPort: sent by the stack
    Bytes bytes;
    std::vector<int> out;  // ports it leaves by
    bool toHost;
  };
  const Step steps[] = {
      {"broadcast from the LAN", kLanPort, frame(kBroadcast, kPeer, 0x0800), {kPcPort}, true},
      {"to the phone from the LAN", kLanPort, frame(mac(3), kPeer, 0x0800), {}, true},
      {"to the LAN peer from the PC", kPcPort, frame(kPeer, kPc, 0x0800), {kLanPort}, false},
      {"to the PC, learned, from the LAN", kLanPort, frame(kPc, kPeer, 0x0800), {kPcPort}, false},
      {"to an unknown host from the phone", kHostPort, frame({0x02, 9, 9, 9, 9, 9}, mac(3), 0x0800),
       {kLanPort, kPcPort}, false},
      {"to the PC from the phone", kHostPort, frame(kPc, mac(3), 0x0800), {kPcPort}, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ethClearFrames();
    ethfake::reset();
    // The counter runs on across the steps, so only its growth during this one is compared.
    unsigned long before = sim::net::framesDelivered("esw3");
    if (s.port == kHostPort) {
      // The phone's own frames enter through the driver's send path, not by injection at a port.
      // They have left by the time the call returns, so nothing is run before the checks.
      ASSERT_EQ(endFrameSend(esw, s.bytes.data(), static_cast<int>(s.bytes.size())), OK);
    } else {
      arrive(s.port, s.bytes);
    }
    // The match is on the whole frame, so this also proves that the switch passes it unchanged,
    // and that a flood is recorded for the LAN port before the PC port.
    EXPECT_EQ(portsOf(ethLastFrames(), s.bytes), s.out);
    EXPECT_EQ(sim::net::framesDelivered("esw3") - before, s.toHost ? 1u : 0u);
    EXPECT_EQ(ethfake::s.calls, s.toHost ? Calls{"esw3 rx 60"} : Calls{});
  }
}

TEST_F(Eth, RefusedByTheAdditionsNeverReachesTheStack) {
  bringUp(3, eSwitch_END_load, "esw");
  ethfake::s.dropAll = true;
  arrive(kLanPort, frame(kBroadcast, kPeer, 0x0806));
  EXPECT_EQ(ethfake::s.calls, Calls{"esw3 rx 60"});
  EXPECT_EQ(sim::net::framesDelivered("esw3"), 0u);
  // A port without link takes nothing in.
  ethSetLink(kLanPort, false);
  EXPECT_FALSE(ethInject(kLanPort, frame(kBroadcast, kPeer, 0x0800)));
}

TEST_F(Eth, MacPortsKeepToTheirPortsAndReportTheirLinks) {
  END_OBJ* lan = bringUp(0, cpmac_END_load, "cpmac");
  // Unit 1 is loaded and started but not attached to IP. Its frames still reach the additions,
  // which shows that their call does not depend on a stack above.
  void* pc = muxDevLoad(1, cpmac_END_load, const_cast<char*>(""), TRUE, nullptr);
  ASSERT_EQ(muxDevStart(pc), OK);
  EXPECT_EQ(pCpmacEnd[0], lan);
  EXPECT_EQ(pCpmacEnd[1], pc);
  // Both links were up at start: each newly up.
  EXPECT_EQ(ethfake::s.calls, (Calls{"link 0 1", "link 1 1"}));
  // The low byte belongs to the LAN port and the high byte to the PC port, with 0x80 for a link
  // that is up. With the PC link down, 0x80 alone remains further below.
  EXPECT_EQ(cpmac_link_stat, 0x8080u);

  ethfake::reset();
  arrive(kLanPort, frame(kBroadcast, kPeer, 0x0800));
  arrive(kPcPort, frame(kBroadcast, kPc, 0x0800, 90));
  EXPECT_EQ(ethfake::s.calls, (Calls{"cpmac0 rx 60", "cpmac1 rx 90"}));
  EXPECT_EQ(sim::net::framesDelivered("cpmac0"), 1u);  // cpmac1 has no stack attached
  EXPECT_TRUE(ethLastFrames().empty());                // nothing crosses between MAC ports

  // The send additions see the merged frame; an empty one leaves as they padded it.
  ethfake::reset();
  ethfake::s.padTo = 64;
  // The frame is split over two chained blocks: 20 bytes with the header and 40 of tail. The
  // driver has to join them before the additions see it, hence one call with 60 and not two.
  Bytes head = frame(kPeer, mac(0), 0x0800, 20), tail(40, 0xAB);
  M_BLK second{nullptr, tail.data(), 40, 0, 40};
  M_BLK first{&second, head.data(), 20, M_PKTHDR, 20};
  ASSERT_EQ(lan->pFuncTable->send(lan, &first), OK);
  // This block has a buffer but a length of 0. The additions are told 0 and pad to 64 zero bytes;
  // nothing of the head it points at may leak into the frame.
  M_BLK empty{nullptr, head.data(), 0, M_PKTHDR, 20};
  ASSERT_EQ(static_cast<END_OBJ*>(pc)->pFuncTable->send(static_cast<END_OBJ*>(pc), &empty), OK);
  EXPECT_EQ(ethfake::s.calls, (Calls{"cpmac0 tx 60", "cpmac1 tx 0"}));
  std::vector<PortFrame> out = ethLastFrames();
  ASSERT_EQ(out.size(), 2u);
  Bytes merged = head;
  merged.insert(merged.end(), tail.begin(), tail.end());
  EXPECT_EQ(out[0].port, kLanPort);
  EXPECT_EQ(out[0].bytes, merged);
  EXPECT_EQ(out[1].port, kPcPort);
  EXPECT_EQ(out[1].bytes, Bytes(64, 0));

  // Link changes reach the status processing in "tNetTask", once per change.
  ethfake::reset();
  ethSetLink(kPcPort, false);
  // Only the speed argument differs from the call before, and the link is already down, so the two
  // calls together give a single "link 1 0".
  ethSetLink(kPcPort, false, false);
  ASSERT_TRUE(sim::runUntilIdle());
  ethSetLink(kLanPort, false);
  // The tasks run between down and up, so that each of the two changes is processed and reported
  // on its own.
  ASSERT_TRUE(sim::runUntilIdle());
  ethSetLink(kLanPort, true);
  ASSERT_TRUE(sim::runUntilIdle());
  EXPECT_EQ(ethfake::s.calls, (Calls{"link 1 0", "link 0 0", "link 0 1"}));
  EXPECT_EQ(cpmac_link_stat, 0x80u);
  // Sending on a port without link gives a negative error number and not a silent success.
  EXPECT_EQ(ethPortSend(kPcPort, merged.data(), merged.size()), -ENETDOWN);
}

// The PHYs link at the best mode both ends offer; the switch driver keeps the word its
// link-status processing read last.
TEST_F(Eth, ThePhyStatusWordFollowsTheCablesAndTheAdvertisedModes) {
  // In each byte of the word 0x80 means link, 0x40 means 100 Mbit/s and 0x20 full duplex, with the
  // LAN port in the low byte and the PC port in the high one. So 0xE0 is 100 full, 0xC0 is 100
  // half, 0xA0 is 10 full and 0x80 is 10 half.
  END_OBJ* esw = bringUp(3, eSwitch_END_load, "esw");
  struct Step {
    const char* what;
    std::function<void()> change;
    uint32_t word;
  };
  // Each step starts from the state the one before left. The LAN far end stays at 100 half from
  // the fourth step on. It also takes the lesser modes, so advertising 10 full alone (0x040) links
  // as 0xA0, while 100 full alone (0x100) finds no match and the link is down. When both PHYs
  // offer everything again (0x1E1), the LAN still gets no better than 0xC0.
  const Step steps[] = {
      {"power-on", [] {}, 0xE0E0u},
      {"no PC cable", [] { ethSetLink(kPcPort, false); }, 0x00E0u},
      {"a LAN far end of 10 Mbit/s half duplex", [] { ethSetLink(kLanPort, true, false, false); }, 0x0080u},
      {"a LAN far end of 100 Mbit/s half duplex", [] { ethSetLink(kLanPort, true, true, false); }, 0x00C0u},
      {"the LAN PHY advertising 10 full alone", [&] { ASSERT_EQ(eswPhyParamSet(esw, "MdioPhyMode0", 0x040), OK); },
       0x00A0u},
      {"the LAN PHY advertising 100 full alone: nothing in common", [&] {
         ASSERT_EQ(eswPhyParamSet(esw, "MdioPhyMode0", 0x100), OK);
       }, 0x0000u},
      {"the PC cable back, its PHY at 100 half", [&] {
         // The LAN byte stays 0 in this step, because the LAN PHY still advertises only the mode
         // its far end lacks.
         ethSetLink(kPcPort, true);
         ASSERT_EQ(eswPhyParamSet(esw, "MdioPhyMode1", 0x080), OK);
       }, 0xC000u},
      {"both PHYs negotiating everything", [&] {
         ASSERT_EQ(eswPhyParamSet(esw, "MdioPhyMode0", 0x1E1), OK);
         ASSERT_EQ(eswPhyParamSet(esw, "MdioPhyMode1", 0x1E1), OK);
       }, 0xE0C0u},
      {"no LAN cable", [] { ethSetLink(kLanPort, false); }, 0xE000u},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    // The driver copies the word when its link-status processing runs in a task. Without this run
    // its two copies checked below could still hold the word of the step before.
    ASSERT_TRUE(sim::runUntilIdle());
    EXPECT_EQ(ethPhyStatusWord(), s.word);
    EXPECT_EQ(esw_eimLinkConfigShow(0), s.word) << "kept by the driver";
    EXPECT_EQ(DrvPhyStatus, s.word);
  }
  EXPECT_FALSE(ethLinkUp(kLanPort));
  EXPECT_FALSE(ethInject(kLanPort, frame(kBroadcast, kPeer, 0x0800)));
  // Names and values the PHYs do not take, and another driver's object.
  EXPECT_EQ(eswPhyParamSet(esw, "MdioPhyMode2", 0x1E1), ERROR);
  EXPECT_EQ(eswPhyParamSet(esw, "MdioPhyMode0", 0x001), ERROR) << "no mode at all";
  // One bit more than the 16 that the advertisement word has.
  EXPECT_EQ(eswPhyParamSet(esw, "MdioPhyMode0", 0x10000), ERROR);
  // The refused values have left the last accepted one in place.
  EXPECT_EQ(ethPhyAdvertise(kLanPort), 0x1E1u);
  END_OBJ* lan = bringUp(0, cpmac_END_load, "cpmac");
  EXPECT_EQ(eswPhyParamSet(lan, "MdioPhyMode0", 0x1E1), ERROR);
  EXPECT_EQ(errno, ENXIO);
}

// The log's lines without the task that logged each.
std::string logLines(std::string out) {
  // A log line begins with the task's id in hexadecimal and its name. The id differs between runs,
  // so it is cut out from its "0x" to the end of this marker: "0x12ab (tTest): Port 1" becomes
  // "Port 1". Each marker must have a "0x" before it.
  const std::string task = " (tTest): ";
  for (size_t at = out.find(task); at != std::string::npos; at = out.find(task)) {
    size_t start = out.rfind("0x", at);
    out.erase(start, at + task.size() - start);
  }
  return out;
}

TEST_F(Eth, TheLinkWordInWordsGoesToTheDeferredLog) {
  bringUp(3, eSwitch_END_load, "esw");
  // A far end of 10 Mbit/s half duplex, so that the two ports print different words and a mix-up
  // of their bytes would show.
  ethSetLink(kPcPort, true, false, false);
  ASSERT_TRUE(sim::runUntilIdle());
  testing::internal::CaptureStdout();
  UINT32 answer = 0;
  // With argument 1 the call logs the state in words and answers 1, where argument 0 answers the
  // status word itself. It runs in a task because the log line carries the name of the task that
  // called.
  sim::runInTask([&] { answer = esw_eimLinkConfigShow(1); });
  EXPECT_EQ(answer, 1u);
  // The text is printed later than the call that logs it. The tasks have to run and a tick has to
  // pass before the capture ends, or the captured output could lack it.
  ASSERT_TRUE(sim::runUntilIdle());
  sim::tickAdvance(1);
  EXPECT_EQ(logLines(testing::internal::GetCapturedStdout()),
            "Port 1(LAN) Link UP with 100 Mbps FULL DUPLEX\nPort 2(PC) Link UP with 10 Mbps HALF DUPLEX\n");
  ethSetLink(kLanPort, false);
  ASSERT_TRUE(sim::runUntilIdle());
  testing::internal::CaptureStdout();
  sim::runInTask([] { esw_eimLinkConfigShow(1); });
  ASSERT_TRUE(sim::runUntilIdle());
  sim::tickAdvance(1);
  // A port without link gets no speed or duplex, and the blank after DOWN is part of the text.
  EXPECT_EQ(logLines(testing::internal::GetCapturedStdout()),
            "Port 1(LAN) Link DOWN \nPort 2(PC) Link UP with 10 Mbps HALF DUPLEX\n");
}

// The MAC ports' speed and duplex flags force their PHY; one at a time.
TEST_F(Eth, TheMacPortsSpeedFlagsForceItsPhy) {
  END_OBJ* lan = bringUp(0, cpmac_END_load, "cpmac");
  // The steps form a chain. A newly enabled flag replaces the one kept before, two modes at once
  // are refused and leave flag and PHY as they were, and disabling the kept flag goes back to
  // advertising everything. The advertised word is the mode's bit plus the low bit 0x001, as in
  // 0x020 + 0x001 = 0x021 for 10 half.
  struct Step {
    UINT32 flags;
    BOOL enable;
    STATUS rc;
    UINT32 kept;
    uint16_t advertised;
    uint32_t word;
  };
  const Step steps[] = {
      {CPMAC_FLAG_10_HALF, TRUE, OK, CPMAC_FLAG_10_HALF, 0x021, 0x0080},
      {CPMAC_FLAG_100_FULL, TRUE, OK, CPMAC_FLAG_100_FULL, 0x101, 0x00E0},
      {CPMAC_FLAG_10_FULL, TRUE, OK, CPMAC_FLAG_10_FULL, 0x041, 0x00A0},
      {CPMAC_FLAG_100_HALF, TRUE, OK, CPMAC_FLAG_100_HALF, 0x081, 0x00C0},
      {CPMAC_FLAG_10_HALF | CPMAC_FLAG_10_FULL, TRUE, ERROR, CPMAC_FLAG_100_HALF, 0x081, 0x00C0},
      {CPMAC_FLAG_AUTONEG, TRUE, OK, CPMAC_FLAG_AUTONEG, 0x1E1, 0x00E0},
      {CPMAC_FLAG_10_HALF, TRUE, OK, CPMAC_FLAG_10_HALF, 0x021, 0x0080},
      {CPMAC_FLAG_10_HALF, FALSE, OK, 0, 0x1E1, 0x00E0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << s.flags << " " << s.enable);
    EXPECT_EQ(cpmacPrivFlagChange(lan, s.flags, s.enable), s.rc);
    EXPECT_EQ(cpmacPrivFlags(lan), s.kept);
    EXPECT_EQ(ethPhyAdvertise(kLanPort), s.advertised);
    // The mask leaves the LAN port's byte. The PC port has its own PHY and is checked after the
    // loop.
    EXPECT_EQ(ethPhyStatusWord() & 0xFF, s.word);
  }
  EXPECT_EQ(ethPhyAdvertise(kPcPort), 0x1E1u) << "the PC port's PHY is another";
  END_OBJ* esw = bringUp(3, eSwitch_END_load, "esw");
  EXPECT_EQ(cpmacPrivFlagChange(esw, CPMAC_FLAG_10_HALF, TRUE), ERROR);
  EXPECT_EQ(cpmacPrivFlagChange(nullptr, CPMAC_FLAG_10_HALF, TRUE), ERROR);
}

// ---- The switch's VLANs ----

// The frame with an 802.1Q tag (priority, VLAN id) after its addresses.
Bytes tagged(const Bytes& f, int priority, int vid) {
  // The frame grows by four bytes and its type moves from offset 12 to 16. Priority 5 in VLAN 100
  // gives 5 << 13 | 100 = 0xA064. The id must be below 4096, or it would run into the bits above
  // it.
  Bytes t(f.size() + 4);
  memcpy(t.data(), f.data(), 12);
  uint16_t tci = static_cast<uint16_t>(priority << 13 | vid);
  const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(tci >> 8), static_cast<uint8_t>(tci)};
  memcpy(t.data() + 12, tag, 4);
  memcpy(t.data() + 16, f.data() + 12, f.size() - 12);
  return t;
}

// One frame put in and what each side should see of it. A tag expected at a port is part of the
// expected bytes.
struct Through {
  const char* what;
  int port;  // where it enters; kHostPort: the phone sends it
  Bytes in;
  Bytes lan, pc, host;  // as it leaves each; empty: not there
};

struct VlanCase {
  const char* what;
  std::function<void(END_OBJ*)> configure;
  std::vector<Through> steps;
};

TEST_F(Eth, TheSwitchTagsStripsAndKeepsFramesToTheirVlans) {
  const Bytes phone = mac(3);
  // At 64 bytes a frame stays above the 60-byte minimum even after it loses its tag, so padding
  // does not disturb these cases. The last case uses 56 bytes to bring it about.
  const Bytes b = frame(kBroadcast, kPeer, 0x0800, 64), fromPc = frame(kBroadcast, kPc, 0x0800, 64);
  const Bytes toPhone = frame(phone, kPeer, 0x0800, 64), ofPhone = frame(kBroadcast, phone, 0x0800, 64);
  const Bytes none;
  // Bits for the two masks of eswVlanAdd: first the member ports, then those among them where
  // frames leave without a tag.
  constexpr unsigned LAN = 1, PC = 2, HOST = 4;
  // The ASSERT returns from this lambda only. A refused setting is reported, and the rest of the
  // configuration is still applied.
  auto ok = [](STATUS rc) { ASSERT_EQ(rc, OK); };
  const VlanCase cases[] = {
      {"power-on: VLAN 1, untagged everywhere",
       [](END_OBJ*) {},
       {{"a VLAN-1 frame loses its tag", kLanPort, tagged(b, 3, 1), none, b, b},
        {"an untagged frame stays so", kPcPort, fromPc, fromPc, none, fromPc},
        {"a VLAN the switch does not have", kLanPort, tagged(b, 0, 7), none, none, none}}},
      {"a voice VLAN 100 for the phone, priority 5",
       [&](END_OBJ* e) {
         // VLAN 1 is entered again without the host, so untagged traffic from the cables no longer
         // reaches the phone. An untagged frame to the phone's own address is then dropped, not
         // flooded to the PC.
         ok(eswVlanAdd(e, 1, LAN | PC, LAN | PC));
         ok(eswVlanAdd(e, 100, LAN | HOST, HOST));
         // The phone sends untagged. Its port's VLAN id of 100 and the mapping of priority 0 to 5
         // together make the tag 0xA064 seen on the LAN. A frame that brings its own tag with
         // priority 2 is not touched by the mapping of 0.
         ok(eswPortVlanSet(e, kHostPort, 100));
         ok(eswPriorityMapSet(e, kHostPort, 0, 5));
       },
       {{"the phone's frame leaves the LAN tagged", kHostPort, ofPhone, tagged(ofPhone, 5, 100), none, none},
        {"an untagged broadcast is the PC's only", kLanPort, b, none, b, none},
        {"an untagged frame to the phone is dropped", kLanPort, toPhone, none, none, none},
        {"a VLAN-100 frame reaches the phone untagged", kLanPort, tagged(toPhone, 0, 100), none, none, toPhone},
        {"a VLAN-100 broadcast is the phone's only", kLanPort, tagged(b, 6, 100), none, none, b},
        {"the PC's frame leaves untagged", kPcPort, fromPc, fromPc, none, none},
        {"a priority-tagged frame is VLAN 1's", kLanPort, tagged(b, 3, 0), none, b, none},
        {"the phone's own tag keeps its priority", kHostPort, tagged(ofPhone, 2, 100), tagged(ofPhone, 2, 100), none,
         none},
        {"another VLAN", kLanPort, tagged(b, 0, 200), none, none, none}}},
      {"one VLAN 100 for the phone and the PC, each port its priority",
       [&](END_OBJ* e) {
         // The LAN is a member but not in the untagged set, so the shared VLAN is tagged on that
         // cable alone. Between PC and phone the frames go without a tag.
         ok(eswVlanAdd(e, 100, LAN | PC | HOST, PC | HOST));
         for (int p : {kLanPort, kPcPort, kHostPort}) ok(eswPortVlanSet(e, p, 100));
         // The mapping belongs to the port of entry: priority 0 becomes 3 from the PC and 5 from
         // the phone, which tells the two apart on the LAN. The LAN port has no mapping here.
         ok(eswPriorityMapSet(e, kPcPort, 0, 3));
         ok(eswPriorityMapSet(e, kHostPort, 0, 5));
       },
       {{"from the PC", kPcPort, fromPc, tagged(fromPc, 3, 100), none, fromPc},
        {"from the phone", kHostPort, ofPhone, tagged(ofPhone, 5, 100), ofPhone, none},
        {"an untagged frame from the LAN takes the PVID", kLanPort, b, none, b, b},
        {"a mapped priority only for the priority mapped", kPcPort, tagged(fromPc, 4, 100), tagged(fromPc, 4, 100),
         none, fromPc}}},
      {"untagged frames dropped and VLANs checked on the LAN",
       [&](END_OBJ* e) {
         ok(eswVlanAdd(e, 5, PC | HOST, PC | HOST));
         // A tag with VLAN id 0 carries a priority only and counts as untagged here, so such a
         // frame is dropped too.
         ok(eswDropUntaggedSet(e, kLanPort, TRUE));
         ok(eswIngressCheckSet(e, kLanPort, TRUE));
       },
       {{"untagged", kLanPort, b, none, none, none},
        {"priority-tagged", kLanPort, tagged(b, 2, 0), none, none, none},
        {"a VLAN the LAN is no member of", kLanPort, tagged(b, 0, 5), none, none, none},
        {"a VLAN it is a member of", kLanPort, tagged(b, 0, 1), none, b, b},
        {"the PC still sends untagged", kPcPort, fromPc, fromPc, none, fromPc}}},
      {"without the ingress check a VLAN takes a port that is no member",
       [&](END_OBJ* e) { ok(eswVlanAdd(e, 5, PC | HOST, PC)); },
       {{"tagged for VLAN 5", kLanPort, tagged(b, 1, 5), none, b, tagged(b, 1, 5)}}},
      {"the PC port off",
       [&](END_OBJ* e) { ok(eswPortStateSet(e, kPcPort, FALSE)); },
       {{"a broadcast misses it", kLanPort, b, none, none, b},
        {"it takes nothing in", kPcPort, fromPc, none, none, none}}},
      {"the LAN port learning: it learns but passes nothing",
       [&](END_OBJ* e) { ok(eswStpStateSet(e, kLanPort, kStpLearning)); },
       {{"from the LAN", kLanPort, b, none, none, none},
        {"to the host learned behind it", kHostPort, frame(kPeer, phone, 0x0800, 64), none, none, none},
        {"a broadcast of the phone", kHostPort, ofPhone, none, ofPhone, none}}},
      {"the LAN port blocking: it learns nothing either",
       [&](END_OBJ* e) { ok(eswStpStateSet(e, kLanPort, kStpBlocking)); },
       {{"from the LAN", kLanPort, b, none, none, none},
        {"to that host, unknown", kHostPort, frame(kPeer, phone, 0x0800, 64), none, frame(kPeer, phone, 0x0800, 64),
         none}}},
      {"a multicast entry for the LAN alone",
       [&](END_OBJ* e) { ok(eswMcastAdd(e, "01:00:5e:00:00:01", 1, LAN)); },
       {{"its address", kPcPort, frame({1, 0, 0x5e, 0, 0, 1}, kPc, 0x0800, 64), frame({1, 0, 0x5e, 0, 0, 1}, kPc, 0x0800, 64),
         none, none},
        {"another group", kPcPort, frame({1, 0, 0x5e, 0, 0, 2}, kPc, 0x0800, 64), frame({1, 0, 0x5e, 0, 0, 2}, kPc, 0x0800, 64),
         none, frame({1, 0, 0x5e, 0, 0, 2}, kPc, 0x0800, 64)}}},
      {"a short frame that loses its tag is padded for the cable",
       [](END_OBJ*) {},
       {{"56 bytes untagged", kLanPort, tagged(frame(kBroadcast, kPeer, 0x0800, 56), 0, 1),
         none, [] {
           // Only the copy for the cable is filled up with zeros to 60 bytes. The host gets the 56
           // bytes as they are.
           Bytes f = frame(kBroadcast, kPeer, 0x0800, 56);
           f.resize(60, 0);
           return f;
         }(), frame(kBroadcast, kPeer, 0x0800, 56)}}},
  };
  // Each case starts from a reset switch, so no setting or learned address carries over from the
  // one before. Within a case the steps share what was learned. In the learning case kPeer is
  // known behind the LAN port, so the phone's frame to it goes nowhere; in the blocking case it is
  // unknown, and the frame is flooded to the PC.
  for (const VlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::net::netReset();
    ethPortsReset();
    END_OBJ* esw = bringUp(3, eSwitch_END_load, "esw");
    c.configure(esw);
    for (const Through& t : c.steps) {
      SCOPED_TRACE(t.what);
      ethClearFrames();
      ethfake::reset();
      if (t.port == kHostPort) {
        ASSERT_EQ(endFrameSend(esw, t.in.data(), static_cast<int>(t.in.size())), OK);
      } else {
        arrive(t.port, t.in);
      }
      Bytes lan, pc;
      // Keeps the last frame of each port; a port where nothing left stays empty, which is how the
      // tables write "not there".
      for (const PortFrame& f : ethLastFrames()) (f.port == kLanPort ? lan : pc) = f.bytes;
      EXPECT_EQ(lan, t.lan);
      EXPECT_EQ(pc, t.pc);
      // The host side is read from what the receive additions saw, so it shows the frame as the
      // driver hands it up, with or without its tag.
      EXPECT_EQ(ethfake::s.up.empty() ? Bytes{} : ethfake::s.up.back(), t.host);
    }
  }
}

// What the switch driver refuses, and that a refusal changes nothing.
TEST_F(Eth, TheSwitchDriverRefusesWhatTheSwitchCannotTake) {
  END_OBJ* esw = bringUp(3, eSwitch_END_load, "esw");
  END_OBJ* lan = bringUp(0, cpmac_END_load, "cpmac");
  struct Case {
    const char* what;
    std::function<STATUS()> call;
    int err;
  };
  // Most values lie just past an edge: VLAN ids run from 1 to 4094, ports from 0 to 2, priorities
  // from 0 to 7 and member masks up to 7. A wrong value gives EINVAL, and an object that is not
  // the switch driver's gives ENXIO.
  const Case cases[] = {
      {"VLAN 0", [&] { return eswVlanAdd(esw, 0, 1, 1); }, EINVAL},
      {"VLAN 4095", [&] { return eswVlanAdd(esw, 4095, 1, 1); }, EINVAL},
      {"a member mask of 8", [&] { return eswVlanAdd(esw, 5, 8, 0); }, EINVAL},
      {"an untagged port that is no member", [&] { return eswVlanAdd(esw, 5, 1, 2); }, EINVAL},
      {"deleting an absent VLAN", [&] { return eswVlanDelete(esw, 9); }, EINVAL},
      {"PVID 0", [&] { return eswPortVlanSet(esw, 0, 0); }, EINVAL},
      {"PVID 4095", [&] { return eswPortVlanSet(esw, 1, 4095); }, EINVAL},
      {"port 3", [&] { return eswPortVlanSet(esw, 3, 1); }, EINVAL},
      {"port -1", [&] { return eswPortStateSet(esw, -1, TRUE); }, EINVAL},
      {"spanning-tree state 0", [&] { return eswStpStateSet(esw, 0, 0); }, EINVAL},
      {"spanning-tree state 4", [&] { return eswStpStateSet(esw, 0, 4); }, EINVAL},
      {"priority 8 in", [&] { return eswPriorityMapSet(esw, 2, 8, 0); }, EINVAL},
      {"priority 8 out", [&] { return eswPriorityMapSet(esw, 2, 0, 8); }, EINVAL},
      {"mode 32", [&] { return eswModeSet(esw, 32, TRUE); }, EINVAL},
      {"a unicast address as a multicast entry", [&] { return eswMcastAdd(esw, "00:11:22:33:44:55", 1, 1); }, EINVAL},
      {"an address that is none", [&] { return eswMcastAdd(esw, "01:00:5e:00:00", 1, 1); }, EINVAL},
      {"an address with more after it", [&] { return eswMcastAdd(esw, "01:00:5e:00:00:01:02", 1, 1); }, EINVAL},
      {"no address", [&] { return eswMcastAdd(esw, nullptr, 1, 1); }, EINVAL},
      {"deleting an absent entry", [&] { return eswMcastDelete(esw, "01:00:5e:00:00:01", 1, 1); }, EINVAL},
      {"the MAC port's object", [&] { return eswVlanAdd(lan, 5, 1, 1); }, ENXIO},
      {"no object", [&] { return eswPortStateSet(nullptr, 0, TRUE); }, ENXIO},
  };
  const SwitchConfig before = ethSwitchConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each call, so that an error number left by the previous case cannot pass for
    // this one's.
    errno = 0;
    EXPECT_EQ(c.call(), ERROR);
    EXPECT_EQ(errno, c.err);
  }
  const SwitchConfig after = ethSwitchConfig();
  // Compares the whole configuration byte by byte, so a change by a refused call shows whichever
  // field it hit.
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);

  // The VLAN table holds 32; a VLAN added again takes its new sets in its own entry.
  for (int vid = 2; vid <= kSwitchVlans; vid++) ASSERT_EQ(eswVlanAdd(esw, vid, 1, 0), OK) << vid;
  EXPECT_EQ(eswVlanAdd(esw, 100, 1, 0), ERROR);
  EXPECT_EQ(eswVlanAdd(esw, 1, 3, 1), OK);
  EXPECT_EQ(ethSwitchConfig().vlan[0].members, 3);
  EXPECT_EQ(ethSwitchConfig().vlan[0].untagged, 1);
  EXPECT_EQ(eswVlanDelete(esw, 7), OK);
  EXPECT_EQ(eswVlanAdd(esw, 100, 1, 0), OK);
  EXPECT_EQ(eswModeSet(esw, 2, TRUE), OK);
  // Modes are kept as bits: mode 2 is 1 << 2 = 4.
  EXPECT_EQ(ethSwitchConfig().modes, 4u);
}

TEST_F(Eth, TheArpInputReportsAnotherHostWithTheInterfacesAddress) {
  END_OBJ* esw = bringUp(3, eSwitch_END_load, "esw");
  // The address is 0x0A140005 in the table below. A conflict is judged by the sender's address and
  // MAC: the second case is reported though it asks for another host, and the fourth is not though
  // it asks for ours.
  ASSERT_EQ(ifconfig("esw3 inet add 10.20.0.5 netmask 0xffffff00"), OK);
  struct Case {
    const char* what;
    Bytes bytes;
    bool reported;
  };
  const Case cases[] = {
      {"a reply from another host with our address", arp(2, kPeer, 0x0A140005, 0x0A140005), true},
      {"a request from another host with our address", arp(1, kPeer, 0x0A140005, 0x0A140001), true},
      {"our own address from our own MAC", arp(1, mac(3), 0x0A140005, 0x0A140001), false},
      {"another host with its own address", arp(1, kPeer, 0x0A140001, 0x0A140005), false},
      {"cut short", cut(arp(2, kPeer, 0x0A140005, 0x0A140005), 41), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ethfake::s.arp.clear();
    // The block goes straight to the driver's receive hand-over, past the port and the switch. It
    // lives on this stack frame and points into the table, so it must not be used after the call
    // below returns.
    M_BLK m{nullptr, const_cast<uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()), M_PKTHDR,
            static_cast<int>(c.bytes.size())};
    sim::runInTask([&] { EXPECT_EQ(endRcvRtnCall(esw, &m), OK); });
    EXPECT_EQ(ethfake::s.arp, c.reported ? std::vector<Bytes>{kPeer} : std::vector<Bytes>{});
  }
  // Six octets take 17 characters and the terminating null. With room for 9 the text ends after
  // the third octet and is still terminated.
  char text[18];
  EXPECT_STREQ(llAddrConvert(kPeer.data(), 6, text, sizeof text), "02:11:22:33:44:55");
  EXPECT_STREQ(llAddrConvert(kPeer.data(), 6, text, 9), "02:11:22");
}

// ---- The host adapter ----

// The folded sum (0xFFFF over data that holds its own valid checksum).
uint16_t ipChecksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  // The inversion undoes the complement that inet_fold has applied, so the result is the plain
  // sum, not the value a checksum field would hold. That is why it can serve as the start value of
  // a further sum.
  return static_cast<uint16_t>(~inet_fold(inet_sum(p, n, sum)));
}

// An IPv4 frame with a transport segment of `payload` bytes whose checksum field holds junk.
Bytes ipv4Frame(uint8_t proto, size_t payload) {
  // UDP and ICMP both have an 8-byte header, TCP one of 20. The junk in the checksum field is the
  // payload pattern of frame(), which also stays in the header fields not set here. For UDP with
  // 33 bytes the segment has 41, the IP packet 61 and the frame 75.
  size_t l4 = (proto == IPPROTO_TCP ? 20 : 8) + payload;
  Bytes f = frame(kPeer, kPc, 0x0800, 14 + 20 + l4);
  uint8_t* ip = f.data() + 14;
  // Version 4 with a header of five words, thus 20 bytes. The fixed offsets in the checks below
  // rely on a header without options.
  ip[0] = 0x45;
  ip[2] = static_cast<uint8_t>((20 + l4) >> 8);
  ip[3] = static_cast<uint8_t>(20 + l4);
  // Clears the fragment flags and offset. The pattern would otherwise make this look like a
  // fragment, whose checksum is not finished.
  ip[6] = ip[7] = 0;
  ip[9] = proto;
  uint8_t* seg = ip + 20;
  if (proto == IPPROTO_UDP) {
    seg[4] = static_cast<uint8_t>(l4 >> 8);
    seg[5] = static_cast<uint8_t>(l4);
  } else {
    // A TCP header length of five words, without options.
    seg[12] = 0x50;
  }
  return f;
}

bool transportChecksumValid(const Bytes& f) {
  const uint8_t* ip = f.data() + 14;
  // The segment's length comes from the IP header and not from the frame's size, so padding behind
  // the packet is left out of the sum.
  size_t l4 = (static_cast<size_t>(ip[2]) << 8 | ip[3]) - 20;
  // The pseudo header that UDP and TCP include in their checksum: both addresses, the protocol and
  // the segment's length.
  uint32_t pseudo = ipChecksum(ip + 12, 8) + ip[9] + static_cast<uint32_t>(l4);
  return ipChecksum(ip + 20, l4, pseudo) == 0xFFFF;
}

TEST(EthAdapter, ChecksumsLeftToOffloadAreFinished) {
  struct Case {
    const char* what;
    uint8_t proto;
    size_t payload;
    bool finished;
  };
  // The first and third have segments of odd length (8 + 33 = 41 and 20 + 7 = 27), where the last
  // byte has no partner in the 16-bit sum. ICMP has no pseudo header and is left alone.
  const Case cases[] = {{"UDP", IPPROTO_UDP, 33, true}, {"UDP, even", IPPROTO_UDP, 100, true},
                        {"TCP", IPPROTO_TCP, 7, true},   {"ICMP", IPPROTO_ICMP, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = ipv4Frame(c.proto, c.payload);
    EXPECT_EQ(sim::soc::adapt::finishChecksum(f.data(), f.size()), c.finished);
    if (c.finished) {
      EXPECT_TRUE(transportChecksumValid(f));
    }
  }
  // A fragment, a length past the frame and a short frame are left alone.
  Bytes frag = ipv4Frame(IPPROTO_UDP, 10);
  // Sets the more-fragments flag. A fragment does not hold the whole segment, so its checksum
  // cannot be computed from it.
  frag[14 + 6] = 0x20;
  EXPECT_FALSE(sim::soc::adapt::finishChecksum(frag.data(), frag.size()));
  Bytes cut = ipv4Frame(IPPROTO_UDP, 10);
  // One byte less than the IP header claims. The second call, with 20 bytes, ends inside the IP
  // header.
  EXPECT_FALSE(sim::soc::adapt::finishChecksum(cut.data(), cut.size() - 1));
  EXPECT_FALSE(sim::soc::adapt::finishChecksum(cut.data(), 20));
}

TEST(EthAdapter, ATagBesideTheFrameGoesBackIn) {
  Bytes f = frame(kBroadcast, kPeer, 0x0806, 60);
  Bytes room = f;
  // Ten spare bytes behind the 60 of the frame. The tag is put in place by moving everything from
  // offset 12 on by four bytes, so the buffer needs that much room.
  room.resize(70);
  size_t length = f.size();
  ASSERT_TRUE(sim::soc::adapt::insertVlanTag(room.data(), &length, room.size(), 0x8100, 0x2005));
  ASSERT_EQ(length, 64u);
  Bytes want(64);
  std::copy_n(f.begin(), 12, want.begin());
  const uint8_t tag[4] = {0x81, 0x00, 0x20, 0x05};
  std::copy_n(tag, 4, want.begin() + 12);
  std::copy(f.begin() + 12, f.end(), want.begin() + 16);
  EXPECT_EQ(Bytes(room.begin(), room.begin() + 64), want);
  // 67 + 4 = 71 bytes would pass the end of the 70-byte buffer.
  length = 67;
  EXPECT_FALSE(sim::soc::adapt::insertVlanTag(room.data(), &length, room.size(), 0x8100, 1));  // no room
}

// ---- The tap transport on a real veth pair ----

// Two namespaces joined by a veth pair ("p0" in the phone's, "l0" in the LAN's), removed again.
class VethPair {
 public:
  // The process id in the names keeps runs side by side apart. A failure is kept as text and not
  // raised, so the test can skip itself on a host without the rights or tools.
  VethPair() {
    std::string id = std::to_string(getpid());
    phone_ = "ethtest-ph-" + id;
    lan_ = "ethtest-lan-" + id;
    if (geteuid() != 0) {
      why_ = "needs root to make network namespaces";
      return;
    }
    // Joined with &&, so the first failing command ends the setup. The phone's end p0 is left
    // without an address and is not brought up here; only the LAN's end is.
    std::string cmd = "ip netns add " + phone_ + " && ip netns add " + lan_ + " && ip link add p0 netns " + phone_ +
                      " type veth peer name l0 netns " + lan_ + " && ip -n " + lan_ + " link set l0 up && ip -n " +
                      lan_ + " addr add 10.201.0.1/24 dev l0 && ip -n " + lan_ + " link set lo up";
    if (system((cmd + " 2>/dev/null").c_str()) != 0) why_ = "cannot make network namespaces and a veth pair here";
  }
  // Runs after a setup that failed halfway as well. The semicolon lets the second namespace go
  // even if the first was never made, and the veth pair goes with its namespaces.
  ~VethPair() { (void)!system(("ip netns del " + phone_ + " 2>/dev/null; ip netns del " + lan_ + " 2>/dev/null").c_str()); }
  const std::string& why() const { return why_; }
  // Runs fn with the calling thread in a namespace.
  template <typename Fn>
  bool in(const std::string& ns, Fn fn) {
    // The switch holds for the calling thread only, so its present namespace is opened first for
    // the way back. A socket made inside fn stays in the namespace where it was made, which lets
    // the tests use it after returning. If the result is false, fn did not run.
    int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (ok) fn();
    if (self >= 0) setns(self, CLONE_NEWNET);
    if (self >= 0) close(self);
    if (target >= 0) close(target);
    return ok;
  }
  std::string phone_, lan_;

 private:
  std::string why_;
};

// The test takes the frames itself, in place of a driver (without one the ports drop them).
void testReceiveIsr() {}

// Waits (bounded) for a frame on a port that satisfies `want`.
template <typename Want>
bool receiveOn(int port, Bytes* got, Want want) {
  // Gives up after 200 tries. An empty poll waits 10 ms, about two seconds in all; a frame that
  // does not fit uses up a try without waiting. After a failure got holds the last unwanted frame,
  // if one came.
  for (int i = 0; i < 200; i++) {
    uint8_t buf[1600];
    int n = ethPortReceive(port, buf, sizeof buf);
    ethReceiveDone();
    if (n > 0) {
      got->assign(buf, buf + n);
      if (want(*got)) return true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(EthTap, AVethEndCarriesFramesAndItsCarrier) {
  VethPair pair;
  if (!pair.why().empty()) GTEST_SKIP() << "tap transport not tried: " << pair.why();
  sim::kernelStart({.manualClock = true, .clockRate = 500});
  std::string error;
  bool opened = false;
  // The interface p0 exists only in the phone's namespace, so it has to be opened there. The
  // answer of in() tells only whether the switch of namespace worked, so the result of the opening
  // is carried out separately.
  ASSERT_TRUE(pair.in(pair.phone_, [&] { opened = ethTapOpen("p0", "", &error); }));
  ASSERT_TRUE(opened) << error;
  ethPortsReset();
  ethSetIsrs(testReceiveIsr, nullptr);
  // The carrier comes from the host's network and not from the simulated clock, so this waits in
  // real time, up to three seconds.
  for (int i = 0; i < 300 && !ethLinkUp(kLanPort); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ethLinkUp(kLanPort));
  EXPECT_FALSE(ethLinkUp(kPcPort));  // no cable

  // A datagram from the LAN side arrives whole, its checksum finished.
  ASSERT_TRUE(pair.in(pair.lan_, [&] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(68);
    to.sin_addr.s_addr = htonl(0x0AC900FF);
    const char text[] = "offload";
    __real_sendto(s, text, sizeof text, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
  }));
  Bytes got;
  // Takes an IPv4 frame (type byte 0x08) with protocol 17, UDP, at offset 14 + 9 = 23. The host
  // may send frames of its own on the new link, and those are passed over.
  ASSERT_TRUE(receiveOn(kLanPort, &got, [](const Bytes& f) { return f.size() > 23 && f[12] == 8 && f[23] == 17; }));
  EXPECT_TRUE(transportChecksumValid(got));

  // A tagged frame comes with its tag in place.
  Bytes tagged = frame(kBroadcast, kPeer, 0x8100, 64);
  // Offsets 14 and 15 hold the tag 0x2005, priority 1 in VLAN 5, and the next two the inner type
  // 0x0806. The host hands a packet socket such a tag beside the frame, so an equal frame means
  // that it was put back.
  tagged[14] = 0x20;
  tagged[15] = 0x05;
  tagged[16] = 0x08;
  tagged[17] = 0x06;
  ASSERT_TRUE(pair.in(pair.lan_, [&] {
    int s = socket(AF_PACKET, SOCK_RAW, 0);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    // Interface numbers belong to a namespace, so the lookup has to happen while the thread is in
    // the LAN's.
    at.sll_ifindex = static_cast<int>(if_nametoindex("l0"));
    at.sll_halen = 6;
    __real_sendto(s, tagged.data(), tagged.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    close(s);
  }));
  ASSERT_TRUE(receiveOn(kLanPort, &got, [](const Bytes& f) { return f.size() > 17 && f[12] == 0x81; }));
  EXPECT_EQ(got, tagged);

  // What the phone puts on the port reaches the LAN side.
  int listener = -1;
  ASSERT_TRUE(pair.in(pair.lan_, [&] {
    // The listener is opened before the phone sends, or the frame could pass unseen. It takes one
    // EtherType, 0x88B5, set aside for local experiments, so the host's own traffic does not get
    // in, and it does not block, so the wait below stays bounded.
    listener = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(0x88B5));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(0x88B5);
    at.sll_ifindex = static_cast<int>(if_nametoindex("l0"));
    bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }));
  Bytes out = frame(kBroadcast, kPc, 0x88B5, 60);
  EXPECT_EQ(ethPortSend(kLanPort, out.data(), out.size()), 0);
  // Larger than the 60 bytes sent, so a frame that grew on the way would show in the count.
  Bytes seen(100);
  ssize_t n = -1;
  for (int i = 0; i < 200 && n < 0; i++) {
    n = recv(listener, seen.data(), seen.size(), 0);
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(listener);
  ASSERT_EQ(n, 60);
  seen.resize(60);
  EXPECT_EQ(seen, out);

  // The carrier goes with the other end.
  (void)!system(("ip -n " + pair.lan_ + " link set l0 down").c_str());
  // Taking one end of a veth pair down removes the carrier of the other, as pulling a cable would.
  // The port has to notice this, and the return of the link, without being reopened.
  for (int i = 0; i < 300 && ethLinkUp(kLanPort); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ethLinkUp(kLanPort));
  (void)!system(("ip -n " + pair.lan_ + " link set l0 up").c_str());
  for (int i = 0; i < 300 && !ethLinkUp(kLanPort); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ethLinkUp(kLanPort));

  // The port is no interface of the phone's namespace: no ARP, no IPv6.
  std::string flags;
  pair.in(pair.phone_, [&] {
    // The child process inherits this thread's namespace, and these entries show the settings of
    // the namespace of whoever reads them. If the switch or the command fails, the text stays
    // empty and the comparison below fails.
    FILE* f = popen("cat /proc/sys/net/ipv6/conf/p0/disable_ipv6 /proc/sys/net/ipv4/conf/p0/rp_filter", "r");
    char line[32];
    while (f && fgets(line, sizeof line, f)) flags += line;
    if (f) pclose(f);
  });
  EXPECT_EQ(flags, "1\n1\n");
  // The receive routine is taken off before the transport closes, and the kernel stops last.
  ethSetIsrs(nullptr, nullptr);
  ethTapClose();
  sim::kernelStop();
}

}  // namespace
