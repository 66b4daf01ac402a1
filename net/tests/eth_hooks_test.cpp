// The system's additions in the Ethernet drivers' paths and the ARP input, on frames as byte
// arrays: called as the drivers call them, and once through the drivers on the loop ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "byte_order.h"
#include "inet_sum.h"
#include "arpLib.h"
#include "board.h"
#include "eth_hooks.h"
#include "net_fakes.h"
#include "net_fixture.h"
#include "sysLib.h"

namespace {

using Bytes = std::vector<UINT8>;
const Bytes kPhone = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};  // what the fakes' board answers for HWA_0
const Bytes kOther = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kBroadcast(6, 0xFF);

// Writes v big-endian at byte offset at, with no bounds check: the frame must already be at least
// at + 2 bytes long.
void put16(Bytes& f, size_t at, unsigned v) { put_be16(f.data() + at, static_cast<uint16_t>(v)); }
unsigned get16(const Bytes& f, size_t at) { return be16(f.data() + at); }

// Undoes the complement that inet_fold applies. A range that includes a correct checksum therefore
// gives 0xFFFF, and ~onesSum over a range whose checksum field is still zero is the value to store
// there. s carries in the sum of an earlier range.
UINT16 onesSum(const UINT8* p, size_t n, UINT32 s = 0) { return static_cast<UINT16>(~inet_fold(inet_sum(p, n, s))); }

Bytes ethernet(const Bytes& dst, const Bytes& src, unsigned type, size_t length) {
  Bytes f(length, 0);
  memcpy(f.data(), dst.data(), 6);
  memcpy(f.data() + 6, src.data(), 6);
  put16(f, 12, type);
  return f;
}

// A UDP datagram over IPv4 (header of 20 bytes) with a valid header checksum.
Bytes udp(const Bytes& dst, const Bytes& src, unsigned from, unsigned to, const char* srcIp, const char* dstIp,
          size_t payload = 300) {
  // 42 is 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP. The default payload of 300 gives a frame
  // of 342 bytes, an IP length of 328 and a UDP length of 308.
  Bytes f = ethernet(dst, src, 0x0800, 42 + payload);
  f[14] = 0x45;
  put16(f, 16, static_cast<unsigned>(28 + payload));
  f[22] = 64;
  f[23] = 17;
  // inet_addr returns network byte order, so the addresses are copied in without a swap.
  UINT32 s = inet_addr(srcIp), d = inet_addr(dstIp);
  memcpy(f.data() + 26, &s, 4);
  memcpy(f.data() + 30, &d, 4);
  // Must follow all other writes to bytes 14 to 33, and needs bytes 24 and 25 still zero, or the
  // header checksum comes out wrong.
  put16(f, 24, static_cast<UINT16>(~onesSum(f.data() + 14, 20)));
  put16(f, 34, from);
  put16(f, 36, to);
  put16(f, 38, static_cast<unsigned>(8 + payload));
  // Not a computed checksum, just a nonzero value, so that a test can see the field being cleared.
  put16(f, 40, 0x1234);
  return f;
}

// Only the low byte of op is stored, and the target's hardware address at offset 32 stays zero.
Bytes arp(unsigned op, const Bytes& sender, const char* senderIp, const char* targetIp) {
  Bytes f = ethernet(kBroadcast, sender, 0x0806, 60);
  const UINT8 head[8] = {0, 1, 8, 0, 6, 4, 0, static_cast<UINT8>(op)};
  memcpy(f.data() + 14, head, 8);
  memcpy(f.data() + 22, sender.data(), 6);
  UINT32 s = inet_addr(senderIp), t = inet_addr(targetIp);
  memcpy(f.data() + 28, &s, 4);
  memcpy(f.data() + 38, &t, 4);
  return f;
}

// The folded sum of a frame's 24-byte TCP segment with its pseudo header.
UINT16 tcpSum(const Bytes& f) {
  // The source and destination addresses lie side by side at offset 26, so one copy of 8 bytes
  // takes both. Protocol 6 and length 24 are fixed, which ties this to the segment syn() builds.
  UINT8 pseudo[12];
  memcpy(pseudo, f.data() + 26, 8);
  pseudo[8] = 0;
  pseudo[9] = 6;
  pseudo[10] = 0;
  pseudo[11] = 24;
  return onesSum(f.data() + 34, 24, onesSum(pseudo, 12));
}

// A TCP SYN over IPv4 with MSS 1460 as its first option and a valid checksum.
Bytes syn(unsigned mss = 1460, UINT8 firstOption = 2, UINT8 ipFirst = 0x45, UINT8 flags = 0x02) {
  // The parameters spoil one property each, so a case can differ from a plain SYN in a single
  // respect. Offsets stay fixed even when ipFirst claims a longer header, so tcpSum still finds
  // the segment at 34.
  Bytes f = ethernet(kOther, kPhone, 0x0800, 14 + 20 + 24);
  f[14] = ipFirst;
  put16(f, 16, 44);
  f[23] = 6;
  UINT32 s = inet_addr("192.168.100.2"), d = inet_addr("10.0.0.1");
  memcpy(f.data() + 26, &s, 4);
  memcpy(f.data() + 30, &d, 4);
  put16(f, 34, 40000);
  put16(f, 36, 80);
  f[46] = 0x60;  // data offset: 24 bytes
  f[47] = flags;
  put16(f, 48, 65535);
  f[54] = firstOption;
  f[55] = 4;
  put16(f, 56, mss);
  // Comes last because the sum covers the ports, flags and options; the checksum field at 50 is
  // still zero here.
  put16(f, 50, static_cast<UINT16>(~tcpSum(f)));
  return f;
}

bool tcpChecksumValid(const Bytes& f) { return tcpSum(f) == 0xFFFF; }

// Owns the frame and an M_BLK that points into it. The M_BLK is valid only while the Packet lives,
// and a copied Packet would still point at the buffer of its source.
struct Packet {
  Bytes bytes;
  M_BLK m;
  explicit Packet(Bytes b, size_t room = 0) : bytes(std::move(b)) {
    if (room > bytes.size()) bytes.resize(room, 0xEE);  // stale bytes beyond the frame
    m = M_BLK{nullptr, bytes.data(), static_cast<int>(room ? 0 : bytes.size()), M_PKTHDR, static_cast<int>(bytes.size())};
  }
  // An int as second argument selects this constructor, a size_t the one above. length is what the
  // M_BLK claims for its own buffer, while its last field keeps the full size: Packet(offer, 20)
  // says 20 of 342.
  Packet(Bytes b, int length) : bytes(std::move(b)) {
    m = M_BLK{nullptr, bytes.data(), length, M_PKTHDR, static_cast<int>(bytes.size())};
  }
};

// Runs fn holding the CPU, as the drivers' context does; the tasks run between such calls.
template <typename Fn>
auto inCpu(Fn fn) {
  // Held until fn has returned, so its result is computed before a task can run.
  sim::CpuScope cpu;
  return fn();
}

class Hooks : public NetBoard {
 protected:
  void SetUp() override {
    // The base comes first: it formats the boot environment, which would wipe a variable set
    // earlier.
    NetBoard::SetUp();
    inCpu([] { return sys_setenv("HWA_0", "00:e0:a6:66:46:a2"); });
  }
  // The mode and the DHCP client's state the additions look at.
  static void mode(UINT8 networkMode, int dhcpState = DHCP_SELECTING) {
    main_mcb.network_mode = networkMode;
    dhcp_current_state = dhcpState;
  }
};

struct RewriteCase {
  const char* what;
  UINT8 mode;
  int dhcpState;
  Bytes frame;
  bool rewritten;
};

TEST_F(Hooks, DhcpRepliesToThePhoneBecomeBroadcastsUntilTheLease) {
  // Held to the end of the test, so the hooks are called as in the drivers' context and no task
  // interferes.
  holdCpu();
  attach("esw", 3);
  END_OBJ* esw = endFindByName("esw", 3);
  const Bytes offer = udp(kPhone, kOther, 67, 68, "10.0.0.1", "10.0.0.77");
  const RewriteCase cases[] = {
      {"an OFFER while selecting", NETWORK_MODE_DHCP, DHCP_SELECTING, offer, true},
      {"an ACK while requesting", NETWORK_MODE_DHCP, DHCP_REQUESTING, offer, true},
      {"once bound", NETWORK_MODE_DHCP, DHCP_BOUND, offer, false},
      {"while rebinding", NETWORK_MODE_DHCP, DHCP_REBINDING, offer, false},
      {"in static mode", NETWORK_MODE_STATIC, DHCP_IDLE, offer, false},
      {"to another MAC", NETWORK_MODE_DHCP, DHCP_SELECTING, udp(kOther, kOther, 67, 68, "10.0.0.1", "10.0.0.77"), false},
      {"from port 68", NETWORK_MODE_DHCP, DHCP_SELECTING, udp(kPhone, kOther, 68, 68, "10.0.0.1", "10.0.0.77"), false},
      {"cut before the UDP header ends", NETWORK_MODE_DHCP, DHCP_SELECTING, Bytes(offer.begin(), offer.begin() + 41),
       false},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    mode(c.mode, c.dhcpState);
    Packet p(c.frame, static_cast<int>(c.frame.size()));
    // The result is 1 whether or not the frame was rewritten: it goes on to the stack in both
    // cases.
    EXPECT_EQ(eswitch_receive_additions(esw, &p.m), 1);
    EXPECT_EQ((p.m.mFlags & M_DHCP_REWRITE) != 0, c.rewritten);
    if (!c.rewritten) {
      EXPECT_EQ(p.bytes, c.frame);
      continue;
    }
    EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.begin() + 6), kBroadcast);
    EXPECT_EQ(Bytes(p.bytes.begin() + 30, p.bytes.begin() + 34), Bytes(4, 0xFF));
    EXPECT_EQ(onesSum(p.bytes.data() + 14, 20), 0xFFFF) << "a valid header checksum";
    // The UDP checksum covers the IP destination, so the old one no longer fits; zero means none
    // was computed in UDP over IPv4.
    EXPECT_EQ(get16(p.bytes, 40), 0u) << "no UDP checksum";
    EXPECT_EQ(Bytes(p.bytes.begin() + 42, p.bytes.end()), Bytes(c.frame.begin() + 42, c.frame.end()));
  }
  // A packet of two buffers is not looked at.
  mode(NETWORK_MODE_DHCP);
  // The cut at 20 falls inside the IP header (bytes 14 to 33), leaving 322 bytes in the second
  // buffer.
  Packet head(offer, 20), tail(Bytes(offer.begin() + 20, offer.end()), static_cast<int>(offer.size() - 20));
  head.m.mNext = &tail.m;
  EXPECT_EQ(eswitch_receive_additions(esw, &head.m), 1);
  EXPECT_EQ(head.m.mFlags & M_DHCP_REWRITE, 0);
}

// passed is the hook's result: 1 lets the frame on to the stack, 0 drops it.
struct ArpCase {
  const char* what;
  UINT8 mode;
  int dhcpState;
  int passed;
};

TEST_F(Hooks, ArpIsDroppedUntilTheLeaseInDhcpModeOnly) {
  holdCpu();
  attach("cpmac", 0);
  const ArpCase cases[] = {
      {"DHCP, selecting", NETWORK_MODE_DHCP, DHCP_SELECTING, 0}, {"DHCP, init", NETWORK_MODE_DHCP, DHCP_INIT, 0},
      {"DHCP, bound", NETWORK_MODE_DHCP, DHCP_BOUND, 1},         {"DHCP, renewing", NETWORK_MODE_DHCP, DHCP_RENEWING, 1},
      {"static", NETWORK_MODE_STATIC, DHCP_IDLE, 1},             {"PPPoE", NETWORK_MODE_PPPD, DHCP_IDLE, 1},
  };
  for (const ArpCase& c : cases) {
    SCOPED_TRACE(c.what);
    mode(c.mode, c.dhcpState);
    Packet p(arp(1, kOther, "10.0.0.1", "10.0.0.77"));
    EXPECT_EQ(cpmac_receive_additions(getEndObj(0), &p.m), c.passed);
  }
}

TEST_F(Hooks, ThroughTheDriverNoArpReachesTheStackBeforeTheLease) {
  // The CPU is held just for the attach. The injected frames are handled by tasks, which could not
  // run under holdCpu().
  inCpu([] {
    attach("esw", 3, "10.0.0.77", "ffffff00", "10.0.0.1");
    return 0;
  });
  const Bytes request = arp(1, kOther, "10.0.0.1", "10.0.0.77");
  mode(NETWORK_MODE_DHCP, DHCP_SELECTING);
  ASSERT_TRUE(sim::soc::ethInject(sim::soc::kLanPort, request));
  ASSERT_TRUE(sim::runUntilIdle());
  EXPECT_EQ(sim::net::framesDelivered("esw3"), 0u);
  mode(NETWORK_MODE_DHCP, DHCP_BOUND);
  ASSERT_TRUE(sim::soc::ethInject(sim::soc::kLanPort, request));
  ASSERT_TRUE(sim::runUntilIdle());
  // The same request as before; only the DHCP state differs, so the state alone decides.
  EXPECT_EQ(sim::net::framesDelivered("esw3"), 1u);
}

// A lowered MSS is 8 less than the one sent, the room PPPoE and PPP headers take: 1460 becomes
// 1452 and 1400 becomes 1392. In the other cases mss repeats the value the frame was built with.
struct MssCase {
  const char* what;
  UINT8 mode;
  int unit;  // the MAC port the frame is on
  Bytes frame;
  unsigned mss;  // after
};

TEST_F(Hooks, TheMssOfPcConnectionsIsLoweredInPppdModeOnly) {
  holdCpu();
  attach("cpmac", 0);
  attach("cpmac", 1);
  const MssCase cases[] = {
      {"a SYN from the PC in PPPD mode", NETWORK_MODE_PPPD, 1, syn(), 1452},
      {"a SYN+ACK", NETWORK_MODE_PPPD, 1, syn(1400, 2, 0x45, 0x12), 1392},
      {"on the LAN port", NETWORK_MODE_PPPD, 0, syn(), 1460},
      {"in PPPS mode", NETWORK_MODE_PPPS, 1, syn(), 1460},
      {"first option not the MSS", NETWORK_MODE_PPPD, 1, syn(1460, 3), 1460},
      {"an IPv4 header with options", NETWORK_MODE_PPPD, 1, syn(1460, 2, 0x46), 1460},
      {"no SYN", NETWORK_MODE_PPPD, 1, syn(1460, 2, 0x45, 0x10), 1460},
      {"an MSS too small to lower", NETWORK_MODE_PPPD, 1, syn(8), 8},
  };
  for (const MssCase& c : cases) {
    SCOPED_TRACE(c.what);
    mode(c.mode, DHCP_IDLE);
    for (bool send : {false, true}) {
      // A fresh copy for each direction; otherwise the send pass would start from an MSS the
      // receive pass had already lowered.
      Packet p(c.frame, static_cast<int>(c.frame.size()));
      if (send)
        cpmac_send_additions(getEndObj(c.unit), &p.m);
      else
        cpmac_receive_additions(getEndObj(c.unit), &p.m);
      EXPECT_EQ(get16(p.bytes, 56), c.mss) << (send ? "send" : "receive");
      // Checked for untouched frames as well. A changed MSS without an adjusted checksum would
      // fail here.
      EXPECT_TRUE(tcpChecksumValid(p.bytes)) << (send ? "send" : "receive");
    }
  }
}

TEST_F(Hooks, ChecksumFixupMatchesAFullSum) {
  // Replaced words, odd lengths included: the updated sum equals one computed anew.
  const std::vector<std::pair<Bytes, Bytes>> changes = {
      {{0x05, 0xB4}, {0x05, 0xAC}}, {{0x00, 0x00}, {0xFF, 0xFF}}, {{0x12, 0x34, 0x56}, {0xAB, 0xCD, 0xEF}},
      {{0xFF, 0xFF, 0x00, 0x01}, {0x00, 0x01, 0xFF, 0xFF}}};
  for (const auto& [before, after] : changes) {
    // Eight fixed bytes, an even number, so the replaced part starts on a 16-bit boundary as the
    // fixup's word sums need.
    Bytes data = {0x45, 0x00, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB};
    data.insert(data.end(), before.begin(), before.end());
    UINT16 stored = static_cast<UINT16>(~onesSum(data.data(), data.size()));
    Bytes changed(data.begin(), data.begin() + 8);
    changed.insert(changed.end(), after.begin(), after.end());
    UINT16 want = static_cast<UINT16>(~onesSum(changed.data(), changed.size()));
    // Each pair has equal lengths because one length serves both. For the first pair, in
    // big-endian words, the sum 0xF975 drops by 8 to 0xF96D, so the stored 0x068A must become
    // 0x0692.
    UINT16 got = chksum_fixup(stored, before.data(), after.data(), static_cast<int>(before.size()));
    // 0 and 0xFFFF are the same number in ones' complement.
    EXPECT_TRUE(got == want || (got == 0 && want == 0xFFFF) || (got == 0xFFFF && want == 0)) << got << " " << want;
  }
}

// length is the M_BLK's mLen before the send hook, after the one expected when it returns.
struct PadCase {
  const char* what;
  UINT8 mode;
  int length;
  int after;
};

TEST_F(Hooks, EmptySendsArePaddedWithZerosInPppoeModes) {
  holdCpu();
  attach("cpmac", 0);
  const PadCase cases[] = {{"PPPD", NETWORK_MODE_PPPD, 0, 64},
                           {"PPPS", NETWORK_MODE_PPPS, 0, 64},
                           {"DHCP", NETWORK_MODE_DHCP, 0, 0},
                           {"PPPD, not empty", NETWORK_MODE_PPPD, 20, 20}};
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.what);
    mode(c.mode, DHCP_IDLE);
    // The buffer is full of 0xEE whatever its claimed length, so a hook that raised mLen without
    // clearing the bytes would be caught.
    Packet p(Bytes(1536, 0xEE), c.length);
    cpmac_send_additions(getEndObj(0), &p.m);
    EXPECT_EQ(p.m.mLen, c.after);
    if (c.after == 64) {
      EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.begin() + 64), Bytes(64, 0)) << "nothing of before";
    }
  }
}

TEST_F(Hooks, TheLinkWordFollowsTheMacPorts) {
  netfake::s.networkType = ZVH_NETWORK_NAT;
  cpmac_link_stat = 0;
  // Each call builds on the word the last one left: port 1 up sets 0x8000, port 0 up adds 0x0080,
  // and port 1 down clears its own bit only.
  link_change(1, 1);
  EXPECT_EQ(eimLinkConfigShow(0), 0x8000u);
  link_change(0, 1);
  EXPECT_EQ(eimLinkConfigShow(0), 0x8080u);
  link_change(1, 0);
  EXPECT_EQ(eimLinkConfigShow(0), 0x0080u);
}

TEST_F(Hooks, PcDhcpClientsAreListedOnceAndTheListIsCapped) {
  holdCpu();
  attach("cpmac", 0);
  attach("cpmac", 1);
  const Bytes discover = udp(kBroadcast, kOther, 68, 67, "0.0.0.0", "255.255.255.255");
  for (int i = 0; i < 3; i++) {
    // The same client three times over must count once.
    Packet p(discover);
    cpmac_receive_additions(getEndObj(1), &p.m);
  }
  Packet lan(udp(kBroadcast, kPhone, 68, 67, "0.0.0.0", "255.255.255.255"));
  cpmac_receive_additions(getEndObj(0), &lan.m);  // the LAN port's clients are not the PC's
  EXPECT_EQ(mac_list_count(), 1);
  EXPECT_EQ(mac_list_is_exist(kOther.data()), 1);
  EXPECT_EQ(mac_list_is_exist(kPhone.data()), 0);
  // Twelve hex digits without separators, and the terminator.
  char text[13];
  ASSERT_EQ(get_first_maclist(text), 1);
  EXPECT_STREQ(text, "021122334455");
  for (int i = 0; i < MAC_LIST_MAX + 10; i++) {
    // i is spread over two bytes to keep the addresses distinct past 255. kOther is already
    // listed, so the cap is met before the loop ends.
    Bytes mac = {0x02, 0, 0, 0, static_cast<UINT8>(i >> 8), static_cast<UINT8>(i)};
    mac_list_addone(mac.data());
  }
  EXPECT_EQ(mac_list_count(), MAC_LIST_MAX);
  mac_list_alldelete();
  EXPECT_EQ(mac_list_count(), 0);
  EXPECT_EQ(get_first_maclist(text), 0);
}

TEST_F(Hooks, AnotherHostWithOurAddressRaisesTheConflict) {
  holdCpu();
  in_arpinput_conflict(kOther.data());
  // An ASSERT, since the next line indexes the vector.
  ASSERT_EQ(netfake::s.networkMessages.size(), 1u);
  EXPECT_EQ(netfake::s.networkMessages[0], (netfake::NetworkMessage{3, 0, 0, "02:11:22:33:44:55"}));
}

struct EndCase {
  const char* what;
  Bytes frame;
  bool ends;
};

TEST_F(Hooks, AnArpRequestFromThatHostForAnotherAddressEndsItInATask) {
  inCpu([] {
    attach("esw", 3, "10.0.0.77", "ffffff00", "10.0.0.1");
    return 0;
  });
  // In static mode ARP is not held back for a lease, so the result is 1 for each case.
  mode(NETWORK_MODE_STATIC);
  memcpy(netfake::s.conflictMac, kOther.data(), 6);
  const EndCase cases[] = {
      {"a request for another address", arp(1, kOther, "10.0.0.5", "10.0.0.1"), true},
      {"still claiming our address", arp(1, kOther, "10.0.0.77", "10.0.0.1"), false},
      {"a reply", arp(2, kOther, "10.0.0.5", "10.0.0.1"), false},
      {"from another host", arp(1, kPhone, "10.0.0.5", "10.0.0.1"), false},
      {"cut short", Bytes(40, 0), false},
  };
  END_OBJ* esw = endFindByName("esw", 3);
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    netfake::s.conflictFlag = 1;
    // The counters add up across calls, so each case starts them from zero.
    netfake::s.conflictCleaned = netfake::s.cleanedByTask = 0;
    Packet p(c.frame), again(c.frame);
    inCpu([&] {
      EXPECT_EQ(eswitch_receive_additions(esw, &p.m), 1);
      EXPECT_EQ(netfake::s.conflictCleaned, 0) << "not in the receive path";
      return eswitch_receive_additions(esw, &again.m);  // a second frame asks for no second end
    });
    // Three seconds at 500 Hz, in steps of 50 ticks. The fake clean_conflict_flag itself sleeps
    // for a second, so a shorter wait could leave the task running into the next case.
    for (int i = 0; i < 3 * 500; i += 50) sim::tickAdvance(50);
    // One and not two, although two matching frames came in.
    EXPECT_EQ(netfake::s.conflictCleaned, c.ends ? 1 : 0);
    EXPECT_EQ(netfake::s.cleanedByTask, c.ends ? 1 : 0);
  }
}

}  // namespace
