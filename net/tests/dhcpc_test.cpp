// The DHCP client on the manual clock. The test plays the server: it reads the client's
// broadcasts from the LAN port (the loop back end keeps what leaves) and its unicasts on UDP port
// 67, and answers on port 68, all on loopback in a network namespace of the test's own. The
// parser is also tried alone on byte arrays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "board.h"
#include "bootEnv.h"
#include "dhcpc.h"
#include "eth_hooks.h"
#include "inet_sum.h"
#include "flashMgr.h"
#include "ifLib.h"
#include "ipProto.h"
#include "kqs.h"
#include "muxLib.h"
#include "net_fakes.h"
#include "net_fixture.h"
#include "netutil.h"
#include "simKernel.h"
#include "simNet.h"
#include "socBoard.h"
#include "socEth.h"
#include "storageSeams.h"
#include "sysLib.h"
#include "tickLib.h"

namespace {

using Bytes = std::vector<UINT8>;
// Ticks per second of the manual clock. The tests step it 5 ticks at a time, so one step is 10 ms.
constexpr int kRate = 500;
// Must match the HWA_0 string that SetUp stores, since the frame tests compare the client's source
// address, chaddr and client identifier with it.
const Bytes kMac = {0x00, 0xe0, 0xa6, 0x70, 0x75, 0x74};

UINT32 ip(const char* dotted) { return inet_addr(dotted); }  // network order

std::string dotted(UINT32 a) {
  char t[NWX_DOTTED_LEN];
  return nwx_inet_ntoa_b(a, t);
}

using nettest::env;

// ---- Messages the test sends as the server ----

struct Opt {
  UINT8 code;
  Bytes value;
};
// Big-endian, as DHCP options carry numbers: u32(3600) gives 00 00 0E 10.
Bytes u32(UINT32 hostOrder) {
  return {static_cast<UINT8>(hostOrder >> 24), static_cast<UINT8>(hostOrder >> 16), static_cast<UINT8>(hostOrder >> 8),
          static_cast<UINT8>(hostOrder)};
}
// inet_addr already returns the bytes in dotted order, so they are copied as they lie in memory
// and not passed through u32, which would swap them on a little-endian host.
Bytes addr(const char* dotted) {
  UINT32 a = ip(dotted);
  Bytes b(4);
  memcpy(b.data(), &a, 4);
  return b;
}
Bytes addrs(std::initializer_list<const char*> list) {
  Bytes b;
  for (const char* a : list) {
    Bytes one = addr(a);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// A BOOTREPLY to the client's message `to`.
Bytes reply(const Bytes& to, int type, const char* yiaddr, std::vector<Opt> opts, const char* siaddr = "0.0.0.0") {
  // 236 bytes of fixed BOOTP fields and the 4-byte magic cookie; the options are appended from
  // offset 240.
  Bytes m(240, 0);
  m[0] = 2;
  m[1] = 1;
  m[2] = 6;
  // The client matches a reply to its own message by xid and hardware address, so both are copied
  // from `to`. That message must hold at least 44 bytes, which is why bind() first checks that a
  // DISCOVER was seen.
  memcpy(m.data() + 4, to.data() + 4, 4);  // xid
  UINT32 y = ip(yiaddr), s = ip(siaddr);
  memcpy(m.data() + 16, &y, 4);
  memcpy(m.data() + 20, &s, 4);
  memcpy(m.data() + 28, to.data() + 28, 16);
  m[236] = 0x63;
  m[237] = 0x82;
  m[238] = 0x53;
  m[239] = 0x63;
  // Message type goes first, ahead of whatever the caller lists, so a caller must not put option
  // 53 in `opts`.
  opts.insert(opts.begin(), Opt{53, {static_cast<UINT8>(type)}});
  for (const Opt& o : opts) {
    m.push_back(o.code);
    // The length is a single byte, so a value can have at most 255 bytes.
    m.push_back(static_cast<UINT8>(o.value.size()));
    m.insert(m.end(), o.value.begin(), o.value.end());
  }
  m.push_back(255);
  // Pads to 300 bytes, the traditional BOOTP minimum. Longer messages keep their size, because the
  // resize never goes below what was built.
  m.resize(std::max<size_t>(m.size(), 300), 0);
  return m;
}

// The options of a server's usual lease: server 127.0.0.1, the given lease time.
std::vector<Opt> lease(UINT32 seconds, std::vector<Opt> more = {}) {
  std::vector<Opt> o = {{54, addr("127.0.0.1")}, {51, u32(seconds)}, {1, addr("255.0.0.0")}, {3, addr("127.0.0.1")},
                        {6, addrs({"127.0.0.53", "127.0.0.54"})}};
  // The extras go last, so a test can repeat a code already in the usual lease and see which of
  // the two the client uses.
  o.insert(o.end(), more.begin(), more.end());
  return o;
}

// The options a message carries, in order: {code, value}.
std::vector<Opt> optionsOf(const Bytes& m) {
  std::vector<Opt> out;
  // Starts just past the magic cookie. A pad has no length byte and takes one byte; another option
  // takes its code, its length byte and its value, hence 2 + length.
  for (size_t at = 240; at < m.size() && m[at] != 255;) {
    if (m[at] == 0) {
      at++;
      continue;
    }
    out.push_back({m[at], Bytes(m.begin() + static_cast<long>(at) + 2, m.begin() + static_cast<long>(at) + 2 + m[at + 1])});
    at += 2 + m[at + 1];
  }
  return out;
}

// A span that includes its own correct checksum gives 0xFFFF here. `s` carries in the sum of an
// earlier span, which is how the UDP check adds its pseudo header.
UINT16 sum(const UINT8* p, size_t n, UINT32 s = 0) { return static_cast<UINT16>(~inet_fold(inet_sum(p, n, s))); }

// Enters a network namespace of the process's own, once: the test server needs ports 67 and 68.
std::string ownNamespace() {
  // The static initialiser runs once per process, and later calls return the stored result, since
  // another unshare would move the caller to yet another empty namespace. An empty string means
  // success; otherwise it is the reason the tests give for skipping.
  static std::string why = [] {
    // This moves the calling thread, and threads it starts afterwards inherit the namespace. SetUp
    // therefore calls it before it brings up the board.
    if (unshare(CLONE_NEWNET) != 0) return std::string("cannot make a network namespace (needs root)");
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r{};
    snprintf(r.ifr_name, IFNAMSIZ, "lo");
    // Loopback is down in a new network namespace, and without it no datagram between the test
    // server and the client would arrive.
    r.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    int rc = ioctl(s, SIOCSIFFLAGS, &r);
    close(s);
    return rc == 0 ? std::string() : std::string("cannot bring loopback up in its namespace");
  }();
  return why;
}

// Fixture with the board up in DHCP mode and a server socket on port 67. The client itself does
// not run until a test calls start() or bind(), so a test can still send nothing and watch the
// first DISCOVER.
class DhcpClient : public NetBoard {
 protected:
  void SetUp() override {
    std::string why = ownNamespace();
    // Skipping returns from SetUp before the board exists, yet gtest still calls TearDown, which
    // has to cope with that.
    if (!why.empty()) GTEST_SKIP() << "DHCP client on the manual clock not tried: " << why;
    NetBoard::SetUp();
    {
      sim::CpuScope cpu;
      sys_setenv("HWA_0", "00:e0:a6:70:75:74");
      sys_setenv("NETWORK_MODE", "DHCP");
    }
    main_mcb.network_mode = NETWORK_MODE_DHCP;
    // The switch as start-up leaves it in DHCP mode: attached, no address, its line kept.
    sim::runInTask([] {
      kqvCreate();
      attach("esw", 3);
    });
    netfake::keepBootLine("esw(3,0)host:file h=127.0.0.1 e=127.0.0.2:FF000000 g=127.0.0.1");
    // Non-blocking, because the tests poll for unicasts between clock steps; a blocking read would
    // stop the clock that makes the client send.
    server_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(server_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(67);
    at.sin_addr.s_addr = ip("127.0.0.1");
    // The :: is needed: inside the fixture a plain bind names the member function that runs the
    // whole exchange.
    ASSERT_EQ(::bind(server_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << strerror(errno);
  }
  // Some tests call TearDown and SetUp themselves to give each table row a fresh client, so this
  // resets server_ and dir_ and leaves the fixture ready for another round.
  void TearDown() override {
    if (server_ >= 0) close(server_);
    server_ = -1;
    if (dir_.empty()) return;  // skipped before the board came up
    sim::runInTask([] { kqvDeleteEnv(); });
    NetBoard::TearDown();
    dir_.clear();
  }

  // dhcpc_init has to report 1. Running until idle lets the client send its first DISCOVER, so
  // lastBroadcast() can be read straight after this returns.
  void start() {
    sim::runInTask([] { ASSERT_EQ(dhcpc_init(SPY_LEVEL_OFF), 1); });
    sim::runUntilIdle();
  }
  // Advances in small steps so that the client can act between them. seconds(0.1) is 50 ticks in
  // 10 steps; a span that is no multiple of 5 ticks runs on to the next one.
  static void seconds(double s) {
    for (int t = 0; t < static_cast<int>(s * kRate); t += 5) sim::tickAdvance(5);
  }
  static ULONG now() { return tickGet(); }

  // The client's broadcasts so far (their DHCP messages), oldest first.
  static std::vector<Bytes> broadcasts() {
    std::vector<Bytes> out;
    // 42 is 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP; bytes 36 and 37 are the UDP destination
    // port, high byte first. This relies on an IPv4 header without options.
    for (const sim::soc::PortFrame& f : sim::soc::ethLastFrames())
      if (f.port == sim::soc::kLanPort && f.bytes.size() > 42 && f.bytes[36] == 0 && f.bytes[37] == 67)
        out.emplace_back(f.bytes.begin() + 42, f.bytes.end());
    return out;
  }
  static Bytes lastBroadcast() {
    std::vector<Bytes> b = broadcasts();
    // Empty when nothing was sent, so check it before indexing into the result or passing it to
    // reply().
    return b.empty() ? Bytes{} : b.back();
  }
  // A unicast to the server's port 67, if one came.
  std::optional<Bytes> unicast() {
    Bytes m(1500);
    // Each successful call takes one datagram off the socket's queue, oldest first. Renewals that
    // a test has not read stay queued for a later call.
    ssize_t n = recv(server_, m.data(), m.size(), MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    m.resize(static_cast<size_t>(n));
    return m;
  }
  // Sends to the client's port 68 (its socket is bound to any address, or to its lease).
  void send(const Bytes& m, const char* to = "127.0.0.1") {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(68);
    at.sin_addr.s_addr = ip(to);
    ASSERT_EQ(sendto(server_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at),
              static_cast<ssize_t>(m.size()));
  }
  // DISCOVER, OFFER, REQUEST, ACK: the client bound to `address` with the given options.
  void bind(const char* address, const std::vector<Opt>& opts) {
    // A failed ASSERT in here returns from this helper and not from the test that called it, so
    // the test's own checks still run afterwards.
    start();
    Bytes discover = lastBroadcast();
    ASSERT_FALSE(discover.empty());
    send(reply(discover, DHCPOFFER, address, opts));
    seconds(0.1);
    Bytes request = lastBroadcast();
    // Byte 242 is the message type: the client puts option 53 first, with its code at 240 and its
    // length at 241.
    ASSERT_EQ(request[242], DHCPREQUEST);
    send(reply(request, DHCPACK, address, opts));
    seconds(0.1);
    ASSERT_EQ(get_current_dhcp_status(), DHCP_BOUND);
  }
  std::string interfaceAddress() {
    sim::net::InterfaceInfo i;
    sim::net::interfaceInfo("esw3", &i);
    // The interface reports its address in host order while dotted() takes network order.
    return dotted(htonl(i.address));
  }

  int server_ = -1;
};

TEST_F(DhcpClient, TheDiscoverAndTheRequestAreThePartsFramesByteForByte) {
  start();
  // The front frame is the oldest, hence the DISCOVER.
  std::vector<sim::soc::PortFrame> frames = sim::soc::ethLastFrames();
  ASSERT_FALSE(frames.empty());
  const Bytes& f = frames.front().bytes;
  // Ethernet, IPv4 and UDP headers, then a DHCP message of 300 bytes. The lengths checked below
  // follow from it: 308 for UDP with its header and 328 for the IPv4 packet.
  ASSERT_EQ(f.size(), 14u + 20 + 8 + 300);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(6, 0xFF));
  EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), kMac);
  EXPECT_EQ(f[12], 0x08);
  EXPECT_EQ(f[13], 0x00);
  const UINT8* iph = f.data() + 14;
  EXPECT_EQ(iph[0], 0x45);
  EXPECT_EQ(iph[2] << 8 | iph[3], 328);
  EXPECT_EQ(iph[8], 32);  // time to live
  EXPECT_EQ(iph[9], 17);
  EXPECT_EQ(Bytes(iph + 12, iph + 20), (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));
  EXPECT_EQ(sum(iph, 20), 0xFFFF) << "IPv4 header checksum";
  const UINT8* udp = iph + 20;
  EXPECT_EQ(udp[0] << 8 | udp[1], 68);
  EXPECT_EQ(udp[2] << 8 | udp[3], 67);
  EXPECT_EQ(udp[4] << 8 | udp[5], 308);
  // The UDP checksum also covers source, destination, protocol 17 and the UDP length, which are
  // not in the UDP header itself. The length 308 is split into bytes 1 and 52.
  UINT8 pseudo[12] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 17, 308 >> 8, 308 & 0xFF};
  EXPECT_EQ(sum(udp, 308, sum(pseudo, 12)), 0xFFFF) << "UDP checksum";

  Bytes d(f.begin() + 42, f.end());
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{1, 1, 6, 0}));
  EXPECT_NE(Bytes(d.begin() + 4, d.begin() + 8), Bytes(4, 0)) << "xid";
  EXPECT_EQ(Bytes(d.begin() + 8, d.begin() + 28), Bytes(20, 0));  // secs, flags, four addresses
  Bytes chaddr = kMac;
  chaddr.resize(16, 0);
  EXPECT_EQ(Bytes(d.begin() + 28, d.begin() + 44), chaddr);
  EXPECT_EQ(Bytes(d.begin() + 44, d.begin() + 236), Bytes(192, 0));  // sname, file
  EXPECT_EQ(Bytes(d.begin() + 236, d.begin() + 240), (Bytes{0x63, 0x82, 0x53, 0x63}));
  // Client identifier: hardware type 1, then the six address bytes.
  Bytes id = {1};
  id.insert(id.end(), kMac.begin(), kMac.end());
  const Bytes host = {'v', 'o', 'i', 'p', 'd', 'e', 'v'};
  const Bytes asked = {1, 15, 3, 6, 66, 67, 2, 4, 33, 249, 43};
  // The comparison goes by position, so a change in the order of the options fails here just as a
  // changed value does.
  std::vector<Opt> want = {{53, {1}}, {116, {1}}, {61, id}, {12, host}, {55, asked}};
  std::vector<Opt> got = optionsOf(d);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].value, want[i].value) << i;
  }
  // The options take 3 + 3 + 9 + 9 + 13 = 37 bytes from 240, so the end option stands at 277 and
  // the padding starts at 278.
  EXPECT_EQ(Bytes(d.begin() + 278, d.end()), Bytes(22, 0)) << "the end option, then zeros to 300 bytes";

  send(reply(d, DHCPOFFER, "127.0.0.77", lease(3600)));
  seconds(0.1);
  Bytes r = lastBroadcast();
  ASSERT_EQ(r.size(), 300u);
  EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), Bytes(d.begin() + 4, d.begin() + 8)) << "the OFFER's xid";
  // The client has no address of its own yet, so it asks for the offered one in option 50 and
  // leaves ciaddr zero.
  EXPECT_EQ(Bytes(r.begin() + 12, r.begin() + 16), Bytes(4, 0)) << "ciaddr";
  want = {{53, {3}}, {61, id}, {50, addr("127.0.0.77")}, {54, addr("127.0.0.1")}, {12, host}, {55, asked}};
  got = optionsOf(r);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].value, want[i].value) << i;
  }
}

TEST_F(DhcpClient, TheFirstLeaseIsAppliedAndCompletesTheBringUpOnce) {
  bind("127.0.0.77", lease(3600, {{4, Bytes(80, 0x7F)}, {3, Bytes(24, 0x7F)}, {6, Bytes(20, 0x7F)}}));
  // Routers, DNS and time servers as many as fit: 5, 4, a count of 16 with 4 kept. The later
  // options 3 and 6 replaced the earlier ones.
  const NetworkData& d = *gw_network_data;
  EXPECT_EQ(dotted(d.address), "127.0.0.77");
  EXPECT_EQ(dotted(d.subnet_mask), "255.0.0.0");
  EXPECT_EQ(d.dns_count, 4u);
  EXPECT_EQ(d.time_server_count, 16);
  EXPECT_EQ(d.time_servers[3], 0x7F7F7F7Fu);
  EXPECT_EQ(d.time_servers[4], 0u);
  EXPECT_EQ(dotted(d.dhcp_server), "127.0.0.1");
  EXPECT_EQ(interfaceAddress(), "127.0.0.77");
  EXPECT_EQ(env("IPA"), "127.0.0.77");
  EXPECT_EQ(env("SUBNET_MASK"), "255.0.0.0");
  EXPECT_EQ(env("IPA_GATEWAY"), "127.127.127.127");
  EXPECT_EQ(env("DNS1"), "127.127.127.127");
  EXPECT_EQ(dhcp_success, 1);
  EXPECT_EQ(netfake::s.completions, 1);
  // Without options 58 and 59: T1 half the lease, T2 seven eighths.
  DhcpcTimes t = dhcpc_times();
  EXPECT_EQ(t.lease, 3600u);
  EXPECT_EQ(t.renew, 1800u);
  EXPECT_EQ(t.rebind, 3150u);
}

struct TimesCase {
  const char* what;
  std::vector<Opt> opts;
  // What dhcpc_times() must report once `opts` has been added to a lease of 400 s.
  UINT32 renew, rebind;
};

TEST_F(DhcpClient, RenewalAndRebindingTimesAreCheckedAgainstTheLease) {
  // With a lease of 400 s the defaults are 200 and 350. A T2 of 5000 falls back to 350, and a T1
  // of 900 to 200. A T1 of 300 against a T2 of 200 ends at 200, which is both T2 and half the
  // lease.
  const TimesCase cases[] = {
      {"as given", {{58, u32(100)}, {59, u32(200)}}, 100, 200},
      {"T2 beyond the lease", {{58, u32(100)}, {59, u32(5000)}}, 100, 350},
      {"T1 beyond T2", {{58, u32(300)}, {59, u32(200)}}, 200, 200},
      {"T1 beyond the lease", {{58, u32(900)}}, 200, 350},
  };
  for (const TimesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest has already run SetUp for this test, so the board is taken down before every row, the
    // first included.
    TearDown();
    SetUp();
    bind("127.0.0.77", lease(400, c.opts));
    EXPECT_EQ(dhcpc_times().renew, c.renew);
    EXPECT_EQ(dhcpc_times().rebind, c.rebind);
  }
}

TEST_F(DhcpClient, RenewsAtT1ByUnicastAndKeepsItsAddressWhenTheAckDiffers) {
  start();
  Bytes discover = lastBroadcast();
  seconds(9.5);  // the lease comes 9.5 s after the DISCOVER (before its second wait ends); T1 is 5 s
  std::vector<Opt> opts = lease(60, {{58, u32(5)}, {59, u32(30)}});
  send(reply(lastBroadcast(), DHCPOFFER, "127.0.0.77", opts));
  seconds(0.1);
  send(reply(lastBroadcast(), DHCPACK, "127.0.0.77", opts));
  seconds(0.1);
  ASSERT_EQ(get_current_dhcp_status(), DHCP_BOUND);
  ULONG bound = now();
  std::optional<Bytes> renew;
  // The limit of 5 s ends the loop if no renewal comes. Polling at every step fixes the time of
  // arrival to within 10 ms.
  while (!renew && now() - bound < 5 * kRate) {
    sim::tickAdvance(5);
    renew = unicast();
  }
  ASSERT_TRUE(renew);
  // 1 s after bound, which came a moment before the test looked.
  EXPECT_NEAR(static_cast<double>(now() - bound) / kRate, 0.95, 0.1);
  EXPECT_EQ(get_current_dhcp_status(), DHCP_RENEWING);
  EXPECT_EQ(Bytes(renew->begin() + 12, renew->begin() + 16), addr("127.0.0.77")) << "ciaddr";
  // A renewal is a new transaction with its own xid, so the ACK below is built from it and not
  // from the first exchange.
  EXPECT_NE(Bytes(renew->begin() + 4, renew->begin() + 8), Bytes(discover.begin() + 4, discover.begin() + 8));
  EXPECT_EQ(optionsOf(*renew)[0].value, Bytes{DHCPREQUEST});
  // The DHCP standard forbids requested address and server identifier in a renewal; ciaddr names
  // the lease instead.
  for (const Opt& o : optionsOf(*renew)) EXPECT_TRUE(o.code != 50 && o.code != 54) << int(o.code);
  // The ACK names another address: only traced; the phone keeps its own.
  send(reply(*renew, DHCPACK, "127.0.0.78", lease(60, {{58, u32(20)}, {59, u32(40)}})), "127.0.0.77");
  seconds(0.1);
  EXPECT_EQ(get_current_dhcp_status(), DHCP_BOUND);
  EXPECT_EQ(interfaceAddress(), "127.0.0.77");
  // The new times are taken from the ACK even though its address is not: T1 was 5 and is now 20.
  EXPECT_EQ(dhcpc_times().renew, 20u);
  EXPECT_EQ(netfake::s.resets, 0);
}

TEST_F(DhcpClient, RebindsByBroadcastAtT2AndStartsAgainWhenTheLeaseRunsOut) {
  bind("127.0.0.77", lease(40, {{58, u32(10)}, {59, u32(20)}}));
  ULONG bound = now();
  // Counted after binding, so that the DISCOVER and the first REQUEST are not mistaken for the
  // rebinding broadcast.
  size_t before = broadcasts().size();
  // The server stays silent: renewing until T2, then broadcasts.
  while (broadcasts().size() == before && now() - bound < 30 * kRate) sim::tickAdvance(5);
  ASSERT_GT(broadcasts().size(), before);
  EXPECT_EQ(get_current_dhcp_status(), DHCP_REBINDING);
  double at = static_cast<double>(now() - bound) / kRate;
  // bind() lets 0.1 s pass after the REQUEST and 0.1 s after the ACK, so `bound` is about 0.2 s
  // late and T2 at 20 s shows up at 19.8.
  EXPECT_GE(at, 19.8);  // T2 counts from the REQUEST, a moment before the ACK
  EXPECT_LE(at, 20.5);
  Bytes rebind = lastBroadcast();
  EXPECT_EQ(rebind[242], DHCPREQUEST);
  EXPECT_EQ(Bytes(rebind.begin() + 12, rebind.begin() + 16), addr("127.0.0.77")) << "ciaddr";
  // The loop above did not read the server socket, so the unicasts sent between T1 and T2 are
  // still queued.
  EXPECT_TRUE(unicast()) << "the renewals went to the server first";
  // Still silent until the lease is over: a new DISCOVER, and the address comes off.
  while (get_current_dhcp_status() != DHCP_SELECTING && now() - bound < 60 * kRate) sim::tickAdvance(5);
  EXPECT_EQ(get_current_dhcp_status(), DHCP_SELECTING);
  EXPECT_EQ(lastBroadcast()[242], DHCPDISCOVER);
  EXPECT_EQ(interfaceAddress(), "0.0.0.0");
  EXPECT_EQ(env("IPA"), "0.0.0.0");
}

struct NakCase {
  const char* what;
  const char* second;  // the address of the exchange after the NAK
  bool restarts;
};

TEST_F(DhcpClient, AfterANakTheSameAddressGoesBackOnAndAnotherRestartsThePhone) {
  const NakCase cases[] = {{"the same address", "127.0.0.77", false}, {"another address", "127.0.0.99", true}};
  for (const NakCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::vector<Opt> opts = lease(60, {{58, u32(5)}, {59, u32(50)}});
    bind("127.0.0.77", opts);
    std::optional<Bytes> renew;
    // Up to 2000 steps of 10 ms, 20 s in all: well past T1 at 5 s and short of T2 at 50 s, so the
    // message caught is a renewal.
    for (int i = 0; i < 2000 && !renew; i++) {
      sim::tickAdvance(5);
      renew = unicast();
    }
    ASSERT_TRUE(renew);
    // Sent to the lease, where the client listens while it is renewing.
    send(reply(*renew, DHCPNAK, "0.0.0.0", {{54, addr("127.0.0.1")}}), "127.0.0.77");
    seconds(0.1);
    ASSERT_EQ(get_current_dhcp_status(), DHCP_SELECTING);
    EXPECT_EQ(interfaceAddress(), "0.0.0.0");
    // After the NAK the client is selecting again, so the last broadcast is its new DISCOVER and a
    // full exchange has to follow.
    send(reply(lastBroadcast(), DHCPOFFER, c.second, opts));
    seconds(0.1);
    send(reply(lastBroadcast(), DHCPACK, c.second, opts));
    seconds(0.1);
    if (c.restarts) {
      EXPECT_EQ(netfake::s.display, "IP Changed");
      EXPECT_EQ(netfake::s.resets, 0);
      // Brings the clock to 3.0 s after the ACK was sent, with the restart still to come; the next
      // 0.2 s passes it.
      seconds(2.9);
      EXPECT_EQ(netfake::s.resets, 0) << "shown for 3 s first";
      seconds(0.2);
      EXPECT_EQ(netfake::s.resets, 1);
      // The different address is not put on the interface before the restart.
      EXPECT_EQ(interfaceAddress(), "0.0.0.0");
    } else {
      EXPECT_EQ(get_current_dhcp_status(), DHCP_BOUND);
      EXPECT_EQ(interfaceAddress(), "127.0.0.77");
      EXPECT_EQ(env("IPA"), "127.0.0.77");
      EXPECT_EQ(netfake::s.resets, 0);
    }
    EXPECT_EQ(netfake::s.completions, 1) << "the bring-up completes once";
  }
}

TEST_F(DhcpClient, OffersItCannotUseKeepItSelectingWithinItsTimeOuts) {
  start();
  Bytes discover = lastBroadcast();
  ULONG started = now();
  // An OFFER without an address, then a stream of replies of another transaction, faster than
  // once a second: the wait still ends at its time-out and the same DISCOVER goes again.
  send(reply(discover, DHCPOFFER, "0.0.0.0", lease(60)));
  seconds(0.1);
  EXPECT_EQ(get_current_dhcp_status(), DHCP_SELECTING);
  Bytes stranger = discover;
  // Changes one byte of the xid, which is enough to make the reply belong to another transaction.
  stranger[4] ^= 0xFF;
  size_t before = broadcasts().size();
  while (broadcasts().size() == before && now() - started < 20 * kRate) {
    send(reply(stranger, DHCPOFFER, "127.0.0.5", lease(60)));
    seconds(0.5);
  }
  ASSERT_GT(broadcasts().size(), before);
  // Stray replies come every 0.5 s. If one of them restarted the wait, no second DISCOVER would
  // come and the loop would run to its 20 s limit.
  EXPECT_LE(static_cast<double>(now() - started) / kRate, 4.6);
  Bytes again = lastBroadcast();
  EXPECT_EQ(Bytes(again.begin() + 4, again.begin() + 8), Bytes(discover.begin() + 4, discover.begin() + 8))
      << "the same DISCOVER, not a new one from init";
  // An OFFER without a lease time and an ACK without a server are not taken either.
  send(reply(lastBroadcast(), DHCPOFFER, "127.0.0.5", {{54, addr("127.0.0.1")}}));
  seconds(0.1);
  EXPECT_EQ(get_current_dhcp_status(), DHCP_SELECTING);
}

TEST_F(DhcpClient, AnInfiniteLeaseStaysBound) {
  // All ones is DHCP's value for a lease without end, so neither a unicast nor a new broadcast may
  // appear in the two minutes below.
  bind("127.0.0.77", lease(0xFFFFFFFF));
  size_t before = broadcasts().size();
  seconds(120);
  EXPECT_EQ(get_current_dhcp_status(), DHCP_BOUND);
  EXPECT_FALSE(unicast());
  EXPECT_EQ(broadcasts().size(), before);
}

// ---- The parser alone ----

struct ParseCase {
  const char* what;
  Bytes message;
  // 0 means the parser refused the message; otherwise it is the DHCP message type.
  int type;                  // answered
  std::vector<int> filled;   // slots that must be filled
  std::vector<int> empty;    // slots that must be empty
};

Bytes sentTemplate() {
  Bytes m(DHCP_MSG_MAX, 0);
  // Stands for the message the client sent. The parser compares a reply's xid and hardware address
  // with it, and reply() copies both from it.
  dhcpc_build_discover(m.data(), kMac.data(), 0x01020304);
  return m;
}

Bytes offerWith(std::vector<Opt> opts, size_t cutTo = 0) {
  Bytes m = reply(sentTemplate(), DHCPOFFER, "10.0.0.9", opts);
  // A cutTo of 0 keeps the whole message; 239 leaves it one byte short of the fixed part with its
  // cookie.
  if (cutTo) m.resize(cutTo);
  return m;
}

Bytes raw(Bytes options) {
  Bytes m = reply(sentTemplate(), DHCPOFFER, "10.0.0.9", {});
  // Drops the type option, the end option and the padding that reply() added. The given bytes then
  // follow the cookie directly and the message may stop in the middle of an option.
  m.resize(240);
  m.insert(m.end(), options.begin(), options.end());
  return m;
}

TEST(DhcpParse, EveryReadStaysInsideTheReceivedBytes) {
  Bytes other = sentTemplate();
  other[4] ^= 1;
  Bytes otherMac = reply(sentTemplate(), DHCPOFFER, "10.0.0.9", lease(60));
  // Byte 33 is the last of the six hardware address bytes, which start at 28.
  otherMac[33] ^= 1;
  Bytes request = reply(sentTemplate(), DHCPOFFER, "10.0.0.9", lease(60));
  request[0] = 1;
  // A walk that ends early keeps what it has already found. In the row with 3, 200, 10, 0 the
  // router option claims 200 bytes and has 2, but type and lease were read, so the OFFER stands.
  // Where the lease itself is cut short the answer is 0, though the server slot is already filled.
  const ParseCase cases[] = {
      {"a whole OFFER", offerWith(lease(60)), DHCPOFFER, {OPT_SLOT_SERVER_ID, OPT_SLOT_LEASE, OPT_SLOT_ROUTERS}, {}},
      {"another transaction", reply(other, DHCPOFFER, "10.0.0.9", lease(60)), 0, {}, {}},
      {"another client", otherMac, 0, {}, {}},
      {"a request, not a reply", request, 0, {}, {}},
      {"shorter than the fixed part", offerWith(lease(60), 239), 0, {}, {}},
      {"no message type", raw({51, 4, 0, 0, 0, 60, 255}), 0, {}, {}},
      {"an OFFER without a lease time", offerWith({{54, addr("10.0.0.1")}}), 0, {}, {}},
      {"an ACK without a server", reply(sentTemplate(), DHCPACK, "10.0.0.9", {{51, u32(60)}}), 0, {}, {}},
      {"a NAK", reply(sentTemplate(), DHCPNAK, "0.0.0.0", {}), DHCPNAK, {}, {}},
      {"routers of 6 bytes are no list", offerWith({{54, addr("10.0.0.1")}, {51, u32(60)}, {3, Bytes(6, 1)}}), DHCPOFFER,
       {OPT_SLOT_LEASE}, {OPT_SLOT_ROUTERS}},
      {"a length byte past the data ends the walk", raw({53, 1, 2, 51, 4, 0, 0, 0, 60, 3, 200, 10, 0}), DHCPOFFER,
       {OPT_SLOT_LEASE}, {OPT_SLOT_ROUTERS}},
      {"a fixed length past the data ends the walk", raw({53, 1, 2, 54, 4, 10, 0, 0, 1, 51, 0, 0, 60}), 0,
       {OPT_SLOT_SERVER_ID}, {OPT_SLOT_LEASE}},
      {"a code without a length byte", raw({53, 1, 2, 51, 4, 0, 0, 0, 60, 6}), DHCPOFFER, {OPT_SLOT_LEASE},
       {OPT_SLOT_DNS}},
      {"pads and codes beyond 177 are passed over", raw({0, 0, 200, 3, 9, 9, 9, 53, 1, 2, 51, 4, 0, 0, 0, 60, 255}),
       DHCPOFFER, {OPT_SLOT_LEASE}, {}},
      {"a server message without its NUL", offerWith(lease(60, {{56, Bytes(255, 'x')}})), DHCPOFFER,
       {OPT_SLOT_MESSAGE}, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly the received bytes, so that AddressSanitizer sees any read past them.
    std::vector<UINT8> heap(c.message);
    DhcpOptions o;
    Bytes sent = sentTemplate();
    EXPECT_EQ(parseDhcpMsg(heap.data(), static_cast<int>(heap.size()), sent.data(), &o), c.type);
    for (int s : c.filled) EXPECT_NE(o.slot[s], nullptr) << s;
    for (int s : c.empty) EXPECT_EQ(o.slot[s], nullptr) << s;
  }
}

}  // namespace
