// Network utilities on the `loop` back end: the address getters in static and PPP mode, the
// conversions, the lease applied to and cleared from the interface as recorded stack calls, the
// image retrieval bounded by the flash section, the raw frame send and the syslog sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "board.h"
#include "bootEnv.h"
#include "flashMgr.h"
#include "ifLib.h"
#include "ipProto.h"
#include "muxLib.h"
#include "net_fakes.h"
#include "net_fixture.h"
#include "netutil.h"
#include "routeLib.h"
#include "simKernel.h"
#include "simNet.h"
#include "socBoard.h"
#include "socEth.h"
#include "storageSeams.h"
#include "sysLib.h"
#include "temp_dir.h"
#include "test_net.h"
#include "tftpd_server.h"
#include "vsftpd_server.h"
#include "simTftp.h"

namespace {

using Records = std::vector<std::string>;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The four bytes of a network-order word, in memory order (wire order).
std::vector<UINT8> wire(UINT32 v) {
  std::vector<UINT8> b(4);
  memcpy(b.data(), &v, 4);
  return b;
}

UINT32 addr(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return a.s_addr;
}

std::string dotted(UINT32 a) {
  // The text is copied into the returned string before the local buffer goes away.
  char t[NWX_DOTTED_LEN];
  return nwx_inet_ntoa_b(a, t);
}

using nettest::env;

// A phone on the simulated board with a fresh boot environment and the loop network at the boot
// tick rate, the test thread holding the CPU.
class Phone : public NetBoard {
 protected:
  Phone() : NetBoard(60) {}
  void SetUp() override {
    NetBoard::SetUp();
    holdCpu();
  }
};

// ---- address getters ----------------------------------------------------------------------------

struct GetterCase {
  // Becomes the suffix of the test's name, so it may hold only letters and digits and must be
  // unique in the table.
  const char* name;
  // 0 is switch mode, where esw3 carries the address; 1 is NAT mode, where cpmac0 does.
  int networkType;
  UINT32 pppoeUp;
  UINT8 networkMode;
  bool attachEsw, attachCpmac;
  // Expected from the address getter and the mask getter alike. The gateway getter has no status,
  // only its value.
  int status;
  const char* ip;
  const char* mask;
  const char* gateway;
  // The exact console output of the three getters; the PPP path prints a line for each and the
  // interface path prints nothing.
  const char* console;
};

// GoogleTest finds this by the parameter's type and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

class Getters : public Phone, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(Getters, AnswerTheInterfaceOrThePppPeer) {
  const GetterCase& c = GetParam();
  netfake::s.networkType = c.networkType;
  // The PPP addresses are set in every case, also where PPP must not be used, so a wrong choice of
  // path shows up as a 203.0.113.x answer.
  netfake::s.pppLocal = "203.0.113.5";
  netfake::s.pppRemote = "203.0.113.1";
  main_mcb.pppoe_up = c.pppoeUp;
  main_mcb.network_mode = c.networkMode;
  if (c.attachEsw) attach("esw", 3, "192.0.2.10", "ffffff00", "192.0.2.1");
  if (c.attachCpmac) attach("cpmac", 0, "198.51.100.20", "fffffe00", "198.51.100.1");

  // Values that no case expects: the zeros of the "NotAttached" case must have been written by the
  // getters and not merely left in place.
  UINT32 ip = 0xDEADBEEF, mask = 0xDEADBEEF, gw = 0xDEADBEEF;
  CaptureStdout();
  int ipStatus = hwu_get_ip_address(&ip);
  int maskStatus = hwu_get_netmask(&mask);
  UINT32 answered = hwu_get_gateway_ip_address(&gw);
  EXPECT_EQ(GetCapturedStdout(), c.console);
  EXPECT_EQ(ipStatus, c.status);
  EXPECT_EQ(maskStatus, c.status);
  EXPECT_EQ(dotted(ip), c.ip);
  EXPECT_EQ(dotted(mask), c.mask);
  EXPECT_EQ(dotted(gw), c.gateway);
  EXPECT_EQ(answered, gw);
  // A null out pointer is allowed for the gateway, since the value is also the return value. In
  // the PPP case this call prints once more, after the capture has ended.
  EXPECT_EQ(hwu_get_gateway_address(nullptr), gw);
}

// The order follows the order of the three getter calls in the test above.
constexpr char kPppLines[] = "PPP: get_ip()\nPPP: get_netmask()\nPPP: get_gateway()\n";

INSTANTIATE_TEST_SUITE_P(
    Modes, Getters,
    ::testing::Values(
        GetterCase{"SwitchStatic", 0, 0, 1, true, false, OK, "192.0.2.10", "255.255.255.0", "192.0.2.1", ""},
        // Both lines kept: the one of the NAT side's interface answers.
        GetterCase{"NatStatic", 1, 0, 1, true, true, OK, "198.51.100.20", "255.255.254.0", "198.51.100.1", ""},
        GetterCase{"PppUp", 0, 1, 3, true, false, OK, "203.0.113.5", "255.255.255.255", "203.0.113.1", kPppLines},
        // PPP mode needs both the flag and mode 3 (PPPD).
        GetterCase{"PppsMode", 0, 1, 4, true, false, OK, "192.0.2.10", "255.255.255.0", "192.0.2.1", ""},
        GetterCase{"PppNotUp", 0, 0, 3, true, false, OK, "192.0.2.10", "255.255.255.0", "192.0.2.1", ""},
        // NAT mode with only the switch attached: the stack refuses and no kept line names cpmac0.
        GetterCase{"NotAttached", 1, 0, 1, true, false, ERROR, "0.0.0.0", "0.0.0.0", "0.0.0.0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// In PPP mode the status stays OK whatever the peer's text is, so a caller has to look at the
// value: both an empty text and a malformed one give 0.
TEST_F(Phone, PppAddressThatIsNoAddressReadsZero) {
  netfake::s.pppLocal = "";
  netfake::s.pppRemote = "not.an.address";
  main_mcb.pppoe_up = 1;
  main_mcb.network_mode = NETWORK_MODE_PPPD;
  // Started at 1 so that the zeros below prove a write.
  UINT32 ip = 1, gw = 1;
  CaptureStdout();
  EXPECT_EQ(hwu_get_ip_address(&ip), OK);
  hwu_get_gateway_ip_address(&gw);
  GetCapturedStdout();
  EXPECT_EQ(ip, 0u);
  EXPECT_EQ(gw, 0u);
}

struct MacCase {
  const char* name;
  const char* hwa0;  // null: no key
  std::vector<UINT8> mac;
};

void PrintTo(const MacCase& c, std::ostream* os) { *os << c.name; }

class Mac : public Phone, public ::testing::WithParamInterface<MacCase> {};

TEST_P(Mac, ComesFromHwa0) {
  const MacCase& c = GetParam();
  if (c.hwa0) {
    ASSERT_EQ(sys_setenv("HWA_0", c.hwa0), 0);
  }
  // Filled with 0xAA so that the all-zero answer for a missing or malformed key must come from the
  // getter.
  std::vector<UINT8> mac(6, 0xAA);
  hwu_get_mac_address(mac.data());
  EXPECT_EQ(mac, c.mac);
}

// "Malformed" has three of the six bytes: the conversion fails, and the getter clears the whole
// address rather than leaving part of it.
INSTANTIATE_TEST_SUITE_P(Keys, Mac,
                         ::testing::Values(MacCase{"Colons", "00:e0:a6:70:75:74", {0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74}},
                                           MacCase{"Upper", "02:1A:2B:3C:4D:5E", {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                                           MacCase{"Missing", nullptr, {0, 0, 0, 0, 0, 0}},
                                           MacCase{"Malformed", "00:e0:a6", {0, 0, 0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused text must leave the stored key as it was, which is why the key is read back after each
// attempt. The three address setters are also checked here: they answer 0 and do nothing.
TEST_F(Phone, SetMacAddressWritesOnlyAMacText) {
  ASSERT_EQ(sys_setenv("HWA_0", "00:e0:a6:70:75:74"), 0);
  EXPECT_EQ(hwu_set_mac_address("not a mac"), 0);
  EXPECT_EQ(env("HWA_0"), "00:e0:a6:70:75:74");
  EXPECT_EQ(hwu_set_mac_address("02:00:00:00:00:01"), 1);
  EXPECT_EQ(env("HWA_0"), "02:00:00:00:00:01");
  EXPECT_EQ(hwu_set_ip_address(), 0);
  EXPECT_EQ(hwu_set_netmask(), 0);
  EXPECT_EQ(hwu_set_gateway_ip_address(), 0);
}

// ---- conversions --------------------------------------------------------------------------------

TEST(Conversions, ByteOrderPutsTheMostSignificantByteFirst) {
  // The expected bytes are in memory order, so this check holds on a host of either byte order; a
  // comparison of plain integers would not.
  EXPECT_EQ(wire(nwx_htonl(0x0A000102u)), (std::vector<UINT8>{0x0A, 0x00, 0x01, 0x02}));
  EXPECT_EQ(nwx_ntohl(nwx_htonl(0x0A000102u)), 0x0A000102u);
  EXPECT_EQ(nwx_ntohl(addr("192.0.2.1")), 0xC0000201u);
  // The 16-bit forms take the low half of their argument.
  UINT16 s = nwx_htons(0x12345678u);
  // The bytes are looked at one by one, because the numeric value of a network-order word depends
  // on the host. Of 0x12345678 only 0x5678 is converted, giving 56 then 78.
  UINT8 b[2];
  memcpy(b, &s, 2);
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(b[1], 0x78);
  EXPECT_EQ(nwx_ntohs(s), 0x5678);
  EXPECT_EQ(nwx_ntohs(nwx_htons(0x0202)), 0x0202);
}

TEST(Conversions, DottedTextRoundTrips) {
  for (const char* t : {"0.0.0.0", "192.0.2.1", "203.0.113.255", "255.255.255.254", "1.2.3.4"}) {
    UINT32 a = nwx_inet_addr(t);
    EXPECT_EQ(a, addr(t)) << t;
    char buf[NWX_DOTTED_LEN];
    // The answer must be the caller's own buffer, which lets the call be used directly as an
    // argument.
    EXPECT_EQ(nwx_inet_ntoa_b(a, buf), buf);
    EXPECT_STREQ(buf, t);
    EXPECT_STREQ(nwx_inet_ntoa(a), t);
  }
}

TEST(Conversions, MalformedTextIsError) {
  // Covers no text at all, a field over 255, a field too many, an empty field and a character
  // after a complete address.
  for (const char* t : {"", "abc", "1.2.3.256", "1.2.3.4.5", "1..2.3", "192.0.2.1x"})
    EXPECT_EQ(nwx_inet_addr(t), static_cast<UINT32>(ERROR)) << "'" << t << "'";
  EXPECT_EQ(nwx_inet_addr(nullptr), static_cast<UINT32>(ERROR));
}

TEST_F(Phone, SecondsInTicksFollowTheClockRate) {
  // The rate is set here so that the product is known: 3 seconds at 500 ticks each are 1500.
  // sec_2_ticks reads the rate on each call, so it needs no restart to follow it.
  ASSERT_EQ(sysClkRateSet(500), OK);
  EXPECT_EQ(sec_2_ticks(3), 1500);
  EXPECT_EQ(sec_2_ticks(0), 0);
}

struct ParseCase {
  const char* text;
  UINT32 expected;  // network order; 0: no address
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseIp : public ::testing::TestWithParam<ParseCase> {};

// Both sides are compared as dotted text, so that a failure shows two addresses instead of two
// numbers in network order.
TEST_P(ParseIp, ReadsFourFieldsWithOneSeparatorEach) {
  EXPECT_EQ(dotted(parse_ip_addr(GetParam().text)), dotted(GetParam().expected)) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseIp,
                         ::testing::Values(ParseCase{"192.0.2.1", addr("192.0.2.1")},
                                           ParseCase{"10-1-2-3", addr("10.1.2.3")},
                                           ParseCase{"1.2.3.4\n", addr("1.2.3.4")},
                                           ParseCase{"001.002.003.004", addr("1.2.3.4")},
                                           ParseCase{"255.255.255.255", addr("255.255.255.255")},
                                           ParseCase{"1.2.3", 0}, ParseCase{"1.2.3.", 0},
                                           ParseCase{"1.2.3.256", 0}, ParseCase{"1.2.3.99999999999", 0},
                                           ParseCase{"1..2.3.4", 0}, ParseCase{"a.b.c.d", 0},
                                           ParseCase{"1.2.3.4.5", 0}, ParseCase{"", 0}));

TEST(ParseIp, NullIsNoAddress) { EXPECT_EQ(parse_ip_addr(nullptr), 0u); }

// ---- the lease record ---------------------------------------------------------------------------

TEST(LeaseRecord, InitClearsTheFirstKilobyteOnly) {
  // The whole 4096-byte block is filled, so that a cleared byte and an untouched one can be told
  // apart.
  memset(&network_data, 0x5A, sizeof network_data);
  network_data_init();
  const auto* bytes = reinterpret_cast<const UINT8*>(&network_data);
  for (size_t i = 0; i < NWX_DATA_CLEARED; i++) ASSERT_EQ(bytes[i], 0) << i;
  // Byte 1024 is the first one past the cleared range; it shows that the clear does not run on
  // through the rest of the block.
  EXPECT_EQ(bytes[NWX_DATA_CLEARED], 0x5A);
  EXPECT_EQ(gw_network_data, &network_data.lease);
  network_data_init();
}

TEST(LeaseRecord, SaveAllInformKeepsTheAddressAndCounts) {
  network_data_init();
  gw_network_data->address = addr("198.51.100.7");
  // These fields are not part of DhcpLeaseValues. They get values that differ from what a clear or
  // a copy would leave, so an overwrite would be noticed.
  gw_network_data->dns_count = 2;
  gw_network_data->time_server_count = 9;
  // Slot 4 is the first beyond the four that the client's values carry; a copy of the wrong length
  // would change it.
  gw_network_data->time_servers[4] = addr("203.0.113.44");
  DhcpLeaseValues v{};
  v.subnet_mask = addr("255.255.254.0");
  v.first_router = addr("198.51.100.1");
  v.server_id = addr("198.51.100.2");
  v.dns[0] = addr("198.51.100.3");
  // The first and the last slot are set, which shows that the whole array is copied although
  // dns_count says 2.
  v.dns[3] = addr("198.51.100.4");
  v.time_offset = -3600;
  v.time_servers[3] = addr("203.0.113.4");
  v.tftp_server = addr("198.51.100.5");
  memset(v.boot_file, 'b', sizeof v.boot_file);  // no NUL: the copy still ends in one
  save_all_inform(&v);
  const NetworkData& d = *gw_network_data;
  EXPECT_EQ(d.address, addr("198.51.100.7"));
  EXPECT_EQ(d.dns_count, 2u);
  EXPECT_EQ(d.time_server_count, 9);
  EXPECT_EQ(d.subnet_mask, v.subnet_mask);
  EXPECT_EQ(d.router, v.first_router);
  EXPECT_EQ(d.dhcp_server, v.server_id);
  EXPECT_EQ(d.dns[0], v.dns[0]);
  EXPECT_EQ(d.dns[3], v.dns[3]);
  EXPECT_EQ(d.time_offset, -3600);
  EXPECT_EQ(d.time_servers[3], v.time_servers[3]);
  EXPECT_EQ(d.time_servers[4], addr("203.0.113.44"));  // only the first four are the client's
  EXPECT_EQ(d.tftp_server, v.tftp_server);
  // Of the 128 bytes the last one is replaced by the NUL, so 127 characters remain.
  EXPECT_EQ(strlen(d.boot_file), static_cast<size_t>(NWX_BOOT_FILE_LEN - 1));
  // The record is global, so it is cleared again for tests that do not use the Phone fixture.
  network_data_init();
}

// ---- lease application --------------------------------------------------------------------------

struct LeaseCase {
  const char* name;
  int networkType;
  const char* dev;
  int unit;
  const char* router;  // "0.0.0.0": the lease named none
  // The stack calls in the order they must be made, with their arguments; a call that the stack
  // refused ends in " ERROR".
  Records records;
  // The gateway that the stack itself holds afterwards, as opposed to the one in the kept boot
  // line.
  const char* gatewayAfter;
};

void PrintTo(const LeaseCase& c, std::ostream* os) { *os << c.name; }

class Lease : public Phone, public ::testing::WithParamInterface<LeaseCase> {};

TEST_P(Lease, AppliedMaskFirstAndKeptInBootLineAndEnvironment) {
  const LeaseCase& c = GetParam();
  netfake::s.networkType = c.networkType;
  attach(c.dev, c.unit, "192.0.2.10", "ffffff00", "192.0.2.1");
  char ifName[16];
  snprintf(ifName, sizeof ifName, "%s%d", c.dev, c.unit);
  // Address, mask and, in most cases, router differ from those that attach set up, so each of them
  // has to be changed by the call under test.
  gw_network_data->address = addr("192.0.2.77");
  gw_network_data->subnet_mask = addr("255.255.254.0");
  gw_network_data->router = addr(c.router);

  CaptureStdout();
  change_current_ip();
  // No output means that the kept line was both found and written back; a miss in either step
  // prints a message.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(sim::net::records(), c.records);
  sim::net::InterfaceInfo i = info(ifName);
  EXPECT_EQ(i.address, 0xC000024Du);
  EXPECT_EQ(i.mask, 0xFFFFFE00u);
  EXPECT_EQ(i.gateway, nwx_ntohl(addr(c.gatewayAfter)));
  EXPECT_EQ(env("IPA"), "192.0.2.77");
  EXPECT_EQ(env("SUBNET_MASK"), "255.255.254.0");
  EXPECT_EQ(env("IPA_GATEWAY"), c.router);
  BOOT_PARAMS p{};
  std::string kept = netfake::keptBootLine(ifName);
  ASSERT_NE(bootStringToStruct(kept.c_str(), &p), nullptr) << kept;
  EXPECT_STREQ(p.ead, "192.0.2.77:fffffe00");
  EXPECT_STREQ(p.gad, c.router);
  // The getters now answer the lease.
  UINT32 gw = 0;
  // The gateway getter reads the kept boot line and not the lease record, so its answer proves
  // that the line was rewritten.
  hwu_get_gateway_ip_address(&gw);
  EXPECT_EQ(dotted(gw), c.router);
}

INSTANTIATE_TEST_SUITE_P(
    Leases, Lease,
    ::testing::Values(
        // Deleting the interface's routes takes the default route too, so its own delete fails.
        LeaseCase{"Switch", 0, "esw", 3, "192.0.2.2",
                  {"ifRouteDelete esw3", "routeDelete 0.0.0.0 192.0.2.1 ERROR", "ifMaskSet esw3 0xfffffe00",
                   "ifAddrSet esw3 192.0.2.77", "routeAdd 0.0.0.0 192.0.2.2"},
                  "192.0.2.2"},
        LeaseCase{"Nat", 1, "cpmac", 0, "192.0.2.2",
                  {"ifRouteDelete cpmac0", "routeDelete 0.0.0.0 192.0.2.1 ERROR", "ifMaskSet cpmac0 0xfffffe00",
                   "ifAddrSet cpmac0 192.0.2.77", "routeAdd 0.0.0.0 192.0.2.2"},
                  "192.0.2.2"},
        // A lease without a router: the default route through 0.0.0.0, which the stack refuses.
        LeaseCase{"NoRouter", 0, "esw", 3, "0.0.0.0",
                  {"ifRouteDelete esw3", "routeDelete 0.0.0.0 192.0.2.1 ERROR", "ifMaskSet esw3 0xfffffe00",
                   "ifAddrSet esw3 192.0.2.77", "routeAdd 0.0.0.0 0.0.0.0 ERROR"},
                  "0.0.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The interface and the environment are still set when no boot line is kept; only the write-back
// of the line is lost.
TEST_F(Phone, LeaseWithoutKeptLineStillSetsTheInterface) {
  attach("esw", 3, "192.0.2.10", "ffffff00", "192.0.2.1");
  netfake::reset();  // start-up kept no line
  gw_network_data->address = addr("192.0.2.77");
  gw_network_data->subnet_mask = addr("255.255.255.0");
  gw_network_data->router = addr("192.0.2.1");
  CaptureStdout();
  change_current_ip();
  // The same message appears twice: once for the failed read of the line and once for the failed
  // write at the end.
  EXPECT_EQ(GetCapturedStdout(), "WzoBootStringToStruct Error \nWzoBootStringToStruct Error \n");
  // There is no "routeDelete" here: without a kept line the old gateway is unknown, and dropRoutes
  // then skips that call.
  EXPECT_EQ(sim::net::records(), (Records{"ifRouteDelete esw3", "ifMaskSet esw3 0xffffff00",
                                          "ifAddrSet esw3 192.0.2.77", "routeAdd 0.0.0.0 192.0.2.1"}));
  EXPECT_EQ(env("IPA"), "192.0.2.77");
}

TEST_F(Phone, ResetTakesTheAddressOff) {
  attach("esw", 3, "192.0.2.10", "ffffff00", "192.0.2.1");
  gw_network_data->address = addr("192.0.2.77");
  gw_network_data->subnet_mask = addr("255.255.255.0");
  gw_network_data->router = addr("192.0.2.2");
  CaptureStdout();
  change_current_ip();
  // Only the calls made by the reset are to be compared, not those of the lease before it.
  sim::net::clearRecords();
  reset_current_ip();
  EXPECT_EQ(GetCapturedStdout(), "DHCP: reset_current_ip...\n");
  EXPECT_EQ(sim::net::records(), (Records{"ifRouteDelete esw3", "routeDelete 0.0.0.0 192.0.2.2 ERROR",
                                          "ifAddrSet esw3 0.0.0.0", "routeAdd 0.0.0.0 0.0.0.0 ERROR"}));
  EXPECT_EQ(info("esw3").address, 0u);
  EXPECT_EQ(gw_network_data->address, 0u);
  EXPECT_EQ(env("IPA"), "0.0.0.0");
  UINT32 ip = 1;
  // OK with an address of 0: the interface still answers, so the status alone does not tell that
  // the phone has an address.
  EXPECT_EQ(hwu_get_ip_address(&ip), OK);
  EXPECT_EQ(ip, 0u);
}

// ---- image retrieval ----------------------------------------------------------------------------

class Image : public Phone {
 protected:
  void SetUp() override {
    // The base setup comes first because the section lookup and the flash write below need the
    // powered board.
    Phone::SetUp();
    ASSERT_EQ(FMMGetSectionInfo("DSP", &base_, &size_), 0);
    // The section must be longer than the pattern, so that a read of the whole section also covers
    // bytes that were never programmed.
    ASSERT_GT(size_, 4096u);
    pattern_.resize(4096);
    // The sequence runs 3, 10, 17 and so on and repeats only after 256 bytes, so data read from a
    // slightly wrong offset would not match.
    for (size_t i = 0; i < pattern_.size(); i++) pattern_[i] = static_cast<UINT8>(i * 7 + 3);
    ASSERT_EQ(flash_program(base_, pattern_.data(), pattern_.size()), 1);
  }
  void TearDown() override {
    // The record owns its block, so the test frees it; after a failed retrieval the pointer is
    // null and the call does nothing.
    hwu_free(record_.data);
    Phone::TearDown();
  }
  UINT32 base_ = 0, size_ = 0;
  std::vector<UINT8> pattern_;
  ImageRetrieval record_{};
};

struct ImageCase {
  const char* name;
  const char* dspSize;  // null: no key; "SECTION" / "SECTION+1": the section's size (plus one)
  UINT32 method;
  int result;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageCases : public Image, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageCases, FlashGivesDspSizeBytesOfTheSection) {
  const ImageCase& c = GetParam();
  std::string sizeText;
  if (c.dspSize && strcmp(c.dspSize, "SECTION") == 0)
    sizeText = std::to_string(size_);
  else if (c.dspSize && strcmp(c.dspSize, "SECTION+1") == 0)
    sizeText = std::to_string(size_ + 1);
  else if (c.dspSize)
    sizeText = c.dspSize;
  // With a null size the key is not written at all, which is a different case from an empty or
  // wrong text.
  if (c.dspSize) {
    ASSERT_EQ(sys_setenv("DSP_SIZE", sizeText.c_str()), 0);
  }
  // Set before the call: the retrieval clears the rest of the record but has to carry this field
  // over.
  record_.owner = 1;
  CaptureStdout();
  int rc = hwu_retrieve_image(c.method, &record_, "any/name.bin");
  std::string console = GetCapturedStdout();
  EXPECT_EQ(rc, c.result);
  EXPECT_EQ(record_.owner, 1u);
  EXPECT_EQ(record_.method, c.method);
  if (c.method == HWU_RETRIEVE_FLASH) {
    // A search from the end limited to position 0 is a test for the start of the text. An equality
    // check would not do, since a size past the section prints a second line.
    EXPECT_EQ(console.rfind("[BOOTMSG] Source: Fixed Flash Area, file: any/name.bin\n", 0), 0u) << console;
  }
  if (rc != 1) {
    // The record is emptied before the method is looked at, so each kind of failure leaves a null
    // pointer and a size of 0.
    EXPECT_EQ(record_.data, nullptr);
    EXPECT_EQ(record_.size, 0u);
    return;
  }
  UINT32 want = static_cast<UINT32>(std::stoul(sizeText));
  ASSERT_EQ(record_.size, want);
  ASSERT_NE(record_.data, nullptr);
  std::vector<UINT8> got(record_.data, record_.data + record_.size);
  // Bytes past the 4096 of the pattern were not programmed and read as 0xFF, the erased state of
  // flash. This matters for the "SectionExactly" case.
  std::vector<UINT8> expected(want, 0xFF);
  memcpy(expected.data(), pattern_.data(), std::min<size_t>(want, pattern_.size()));
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageCases,
    ::testing::Values(ImageCase{"Whole", "4096", HWU_RETRIEVE_FLASH, 1}, ImageCase{"Part", "100", HWU_RETRIEVE_FLASH, 1},
                      ImageCase{"OneByte", "1", HWU_RETRIEVE_FLASH, 1},
                      ImageCase{"SectionExactly", "SECTION", HWU_RETRIEVE_FLASH, 1},
                      // A size past the section would read the next section as DSP code.
                      ImageCase{"PastTheSection", "SECTION+1", HWU_RETRIEVE_FLASH, 0},
                      ImageCase{"Huge", "99999999999999999999", HWU_RETRIEVE_FLASH, 0},
                      ImageCase{"Missing", nullptr, HWU_RETRIEVE_FLASH, 0},
                      ImageCase{"Zero", "0", HWU_RETRIEVE_FLASH, 0},
                      ImageCase{"NotDecimal", "12ab", HWU_RETRIEVE_FLASH, 0},
                      ImageCase{"Negative", "-5", HWU_RETRIEVE_FLASH, 0},
                      ImageCase{"TftpWithoutServer", "4096", HWU_RETRIEVE_TFTP, 0},
                      ImageCase{"UnknownMethod", "4096", 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Image, TheDspLoadersWayReplacesAnEarlierBlock) {
  ASSERT_EQ(sys_setenv("DSP_SIZE", "64"), 0);
  char name[HWU_RETRIEVAL_NAME_LEN];
  // The kind has no influence: different values must all give the same method and name.
  for (int kind : {0, 1, 7}) {
    // Filled with "x" so that the name is right only if its NUL is written too.
    memset(name, 'x', sizeof name);
    EXPECT_EQ(hwu_get_retrieval_method(kind, name), static_cast<int>(HWU_RETRIEVE_FLASH));
    EXPECT_STREQ(name, "flash");
  }
  record_.owner = 1;
  CaptureStdout();
  ASSERT_EQ(hwu_retrieve_image(hwu_get_retrieval_method(1, name), &record_, name), 1);
  ASSERT_EQ(sys_setenv("DSP_SIZE", "32"), 0);
  // The same record goes in again while it still holds the 64-byte block; the retrieval frees that
  // block before it takes the new one of 32 bytes.
  ASSERT_EQ(hwu_retrieve_image(HWU_RETRIEVE_FLASH, &record_, name), 1);
  EXPECT_EQ(GetCapturedStdout(), std::string("[BOOTMSG] Source: Fixed Flash Area, file: flash\n") +
                                     "[BOOTMSG] Source: Fixed Flash Area, file: flash\n");
  EXPECT_EQ(record_.size, 32u);
  EXPECT_EQ(std::vector<UINT8>(record_.data, record_.data + 32), std::vector<UINT8>(pattern_.begin(), pattern_.begin() + 32));
  EXPECT_EQ(hwu_retrieve_image(HWU_RETRIEVE_FLASH, nullptr, name), 0);
  hwu_free(nullptr);
}

// ---- raw frame send -----------------------------------------------------------------------------

std::vector<UINT8> frameOf(int length) {
  std::vector<UINT8> f(static_cast<size_t>(length));
  // Neighbouring bytes differ, so a frame sent from a shifted position would not compare equal.
  for (int i = 0; i < length; i++) f[static_cast<size_t>(i)] = static_cast<UINT8>(i ^ 0x5C);
  return f;
}

struct SendCase {
  const char* name;
  int networkType;
  int length;
  // Whether the frame must leave; a frame that does not is dropped silently, as send_data has no
  // return value.
  bool sent;
  const char* ifName;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class Send : public Phone, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Send, OnlyFramesBelow1519BytesLeave) {
  const SendCase& c = GetParam();
  netfake::s.networkType = c.networkType;
  attach("esw", 3, "192.0.2.10", "ffffff00", "192.0.2.1");
  attach("cpmac", 0, "198.51.100.20", "ffffff00", "198.51.100.1");
  std::vector<UINT8> f = frameOf(c.length > 0 ? c.length : 1);
  unsigned long before = sim::net::framesSent(c.ifName);
  unsigned long refusedBefore = sim::net::framesRefused(c.ifName);
  send_data(f.data(), c.length);
  EXPECT_EQ(sim::net::framesSent(c.ifName) - before, c.sent ? 1u : 0u);
  EXPECT_EQ(sim::net::framesRefused(c.ifName), refusedBefore);  // never handed to the driver
  EXPECT_EQ(sim::net::framesSent(c.networkType ? "esw3" : "cpmac0"), 0u);
  EXPECT_EQ(dhcps_MBlkFreeCount(), NWX_FRAME_BUFFERS);
  if (c.sent) {
    // Out of the LAN port: the MAC port's own, or the switch's.
    std::vector<sim::soc::PortFrame> last = sim::soc::ethLastFrames();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.front().port, sim::soc::kLanPort);
    EXPECT_EQ(last.front().bytes, f);
  }
  EXPECT_EQ(dhcpc_end_obj, c.networkType ? endFindByName("cpmac", 0) : endFindByName("esw", 3));
}

// The lengths sit on both sides of the limit: 1518 is the longest frame sent and 1519 the first
// one refused, in both network modes.
INSTANTIATE_TEST_SUITE_P(Lengths, Send,
                         ::testing::Values(SendCase{"SwitchMinimum", 0, 60, true, "esw3"},
                                           SendCase{"SwitchLongest", 0, 1518, true, "esw3"},
                                           SendCase{"SwitchTooLong", 0, 1519, false, "esw3"},
                                           SendCase{"SwitchFarTooLong", 0, 4000, false, "esw3"},
                                           SendCase{"SwitchEmpty", 0, 0, false, "esw3"},
                                           SendCase{"SwitchNegative", 0, -1, false, "esw3"},
                                           SendCase{"NatLongest", 1, 1518, true, "cpmac0"},
                                           SendCase{"NatTooLong", 1, 1519, false, "cpmac0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Phone, SendWithoutBufferOrDriverIsDroppedWithoutLeak) {
  std::vector<UINT8> f = frameOf(60);
  // Neither driver is found, so dhcps_MBlkGet gets a null object and answers before it takes a
  // buffer.
  send_data(f.data(), 60);  // no device loaded
  EXPECT_EQ(dhcps_MBlkFreeCount(), NWX_FRAME_BUFFERS);

  // Loaded but not started: the driver refuses and the buffer still goes back.
  void* cookie = muxDevLoad(3, eSwitch_END_load, const_cast<char*>(""), TRUE, nullptr);
  ASSERT_NE(cookie, nullptr);
  // Here a buffer is taken and filled and the driver's send fails, so the count below checks the
  // release on the error path.
  send_data(f.data(), 60);
  EXPECT_EQ(sim::net::framesSent("esw3"), 0u);
  EXPECT_EQ(dhcps_MBlkFreeCount(), NWX_FRAME_BUFFERS);

  // Every buffer taken: nothing is sent until one comes back.
  ASSERT_EQ(muxDevStart(cookie), OK);
  std::vector<NetFrameBuf*> held;
  for (int i = 0; i < NWX_FRAME_BUFFERS; i++) {
    held.push_back(dhcps_MBlkGet(60, static_cast<END_OBJ*>(cookie)));
    ASSERT_NE(held.back(), nullptr);
  }
  // The ninth request finds no free buffer and answers null at once; it does not wait for one.
  EXPECT_EQ(dhcps_MBlkGet(60, static_cast<END_OBJ*>(cookie)), nullptr);
  send_data(f.data(), 60);
  EXPECT_EQ(sim::net::framesSent("esw3"), 0u);
  for (NetFrameBuf* b : held) dhcps_MBlkFree(b);
  send_data(f.data(), 60);
  // The total is 1, counted from the start of the test: of the four sends only this last one left.
  EXPECT_EQ(sim::net::framesSent("esw3"), 1u);
  EXPECT_EQ(dhcps_MBlkFreeCount(), NWX_FRAME_BUFFERS);
}

TEST_F(Phone, FrameBufferDataStartTwoBytesIn) {
  attach("esw", 3, "192.0.2.10", "ffffff00", "192.0.2.1");
  // The longest permitted frame with its two-byte offset takes 1520 of the cluster's 1536 bytes.
  NetFrameBuf* b = dhcps_MBlkGet(NWX_FRAME_LIMIT - 1, endFindByName("esw", 3));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->data, b->cluster + NWX_CLUSTER_OFFSET);
  EXPECT_EQ(b->length, NWX_FRAME_LIMIT - 1);
  memset(b->data, 0xEE, static_cast<size_t>(b->length));  // fits the cluster
  // The send gives the buffer back to the pool, so it must not be touched or freed after this
  // line.
  EXPECT_EQ(dhcps_MBlkSend(b), OK);
  EXPECT_EQ(dhcps_MBlkFreeCount(), NWX_FRAME_BUFFERS);
  EXPECT_EQ(dhcps_MBlkGet(60, nullptr), nullptr);
}

// ---- syslog sender ------------------------------------------------------------------------------

// A UDP socket on a loopback address (port 0: any free port).
struct Receiver {
  int fd = -1;
  UINT16 port = 0;
  bool open(UINT16 wanted, const std::string& address = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wanted);
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return true;
  }
  // One datagram within a second, or "<none>".
  std::string receive() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return "<none>";
    char buf[600];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? "<none>" : std::string(buf, static_cast<size_t>(n));
  }
  ~Receiver() {
    if (fd >= 0) close(fd);
  }
};

TEST_F(Phone, SyslogReachesALoopbackReceiverWithoutItsNul) {
  Receiver r;
  ASSERT_TRUE(r.open(0));
  EXPECT_EQ(nwx_send_syslog_to("<14>phone: hello", "127.0.0.1", r.port), 1);
  EXPECT_EQ(r.receive(), "<14>phone: hello");
  // An empty message is still sent as a datagram of zero bytes. The send then answers 0, which
  // counts as success because only a negative answer is a failure.
  EXPECT_EQ(nwx_send_syslog_to("", "127.0.0.1", r.port), 1);
  EXPECT_EQ(r.receive(), "");
}

TEST_F(Phone, SyslogGoesToPort514) {
  TestNet net;  // the well-known port, on an address of the test's own
  Receiver r;
  if (!r.open(NWX_SYSLOG_PORT, net.host(1))) GTEST_SKIP() << "port 514 cannot be bound here";
  EXPECT_EQ(sendSyslog("boot done", net.host(1).c_str()), 1);
  EXPECT_EQ(r.receive(), "boot done");
}

// The simulated network turns away a datagram to an address outside the machine. sendSyslog has to
// report that as 0, and the counters show that it was the guard that stopped it.
TEST_F(Phone, SyslogOffTheMachineIsRefused) {
  unsigned long guarded = sim::net::guardedCalls();
  unsigned long refused = sim::net::refusedCount();
  CaptureStdout();
  EXPECT_EQ(sendSyslog("leak", "192.0.2.1"), 0);
  GetCapturedStdout();
  EXPECT_GT(sim::net::guardedCalls(), guarded);  // the guarded send was linked in
  EXPECT_EQ(sim::net::refusedCount(), refused + 1);
  // A text that is no address, or a null message, is refused before a socket is opened.
  EXPECT_EQ(sendSyslog("x", "not-an-address"), 0);
  EXPECT_EQ(sendSyslog(nullptr, "127.0.0.1"), 0);
}

// The names are looked up as text, the way the console does it, so renaming one of these functions
// breaks this test and the console command together.
TEST(Console, HelpersAreRegisteredWithTheShell) {
  for (const char* name : {"sendSyslog", "parse_ip_addr", "hwu_set_mac_address", "get_current_dhcp_status"})
    EXPECT_NE(sim::shellLookup(name), nullptr) << name;
}

// ---- retrieval over the network (tftpd-hpa, vsftpd on loopback) ---------------------------------

std::vector<uint8_t> fileBytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 13 + 1);
  return v;
}

// The transfers block, so the test thread gives the CPU up and every call runs in a task.
class Retrieve : public Phone {
 protected:
  void SetUp() override {
    Phone::SetUp();
    releaseCpu();
    sim::runInTask([] { sys_setenv("IPA_SVR", "127.0.0.1"); });
  }
  void TearDown() override {
    sim::runInTask([this] { hwu_free(record_.data); });
    sim::tftp::setDefaultPort(sim::tftp::kStandardPort);
    sim::ftp::setDefaultPort(sim::ftp::kStandardPort);
    Phone::TearDown();
  }
  void setenv(const char* k, const char* v) {
    sim::runInTask([&] { v ? sys_setenv(k, v) : sys_unsetenv(k); });
  }
  int retrieve(UINT32 method, const char* name) {
    int r = -1;
    sim::runInTask([&] { r = method == 0 ? hwu_retrieve_ftp_image(&record_, name) : hwu_retrieve_image(method, &record_, name); });
    return r;
  }
  std::vector<uint8_t> got() const { return std::vector<uint8_t>(record_.data, record_.data + record_.size); }
  ImageRetrieval record_{};
};

TEST_F(Retrieve, TftpFetchesTheNamedFileFromTheUpgradeServer) {
  testsupport::TftpdServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  sim::tftp::setDefaultPort(server.port());
  auto image = fileBytes(3000);
  server.put("dsp/image.bin", image);
  server.put("plain.bin", image);
  ASSERT_EQ(retrieve(HWU_RETRIEVE_TFTP, "dsp/image.bin"), 1);
  EXPECT_EQ(got(), image);
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "dsp/missing.bin"), 0);  // the server's error text
  EXPECT_EQ(record_.data, nullptr);
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "plain.bin"), 0);  // a bare name needs FTP_SERVER_DIR
  setenv("FTP_SERVER_DIR", "/");
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "plain.bin"), 1);
  setenv("IPA_SVR", nullptr);
  EXPECT_EQ(retrieve(HWU_RETRIEVE_TFTP, "dsp/image.bin"), 0);
}

TEST_F(Retrieve, FtpTakesTheSizeFromTheListingThenTheFile) {
  testsupport::VsftpdServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  sim::ftp::setDefaultPort(server.port());
  mkdir((server.root() + "/images").c_str(), 0755);
  auto image = fileBytes(5000);
  std::ofstream(server.root() + "/images/dsp.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  setenv("FTP_SERVER_USER", "anonymous");
  setenv("FTP_SERVER_PASS", "");
  ASSERT_EQ(retrieve(0, "images/dsp.bin"), 1);
  EXPECT_EQ(got(), image);
  // No such file, a bare name without FTP_SERVER_DIR, no such directory.
  for (const char* path : {"images/missing.bin", "dsp.bin", "nowhere/dsp.bin"}) EXPECT_EQ(retrieve(0, path), 0) << path;
  setenv("FTP_SERVER_DIR", "images");
  EXPECT_EQ(retrieve(0, "dsp.bin"), 1);
  setenv("FTP_SERVER_USER", nullptr);
  EXPECT_EQ(retrieve(0, "images/dsp.bin"), 0);
}

}  // namespace
