// The simulated network on the `loop` back end: END devices, interface addresses, routes, raw
// frames, the stack's receive side, and the loopback-only guard. Traffic stays on 127.0.0.1.
// Stand-in drivers take the board's units ("esw" 3, "cpmac" 0 and 1) and keep what they are given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "arpLib.h"
#include "endLib.h"
#include "ifLib.h"
#include "ipProto.h"
#include "muxLib.h"
#include "routeLib.h"
#include "simNet.h"

namespace {

using Records = std::vector<std::string>;

// ---- Stand-in drivers ----

struct TestDrv {
  // The cookie that muxDevLoad returns is the address of this member, so the device's place in
  // testDrvs identifies it. A slot must not move while the device is loaded.
  END_OBJ obj{};
  bool started = false;
  std::vector<std::vector<uint8_t>> sent;
};
TestDrv testDrvs[3];  // esw3, cpmac0, cpmac1

// Finds the slot by the address of its embedded object. The driver functions below use the result
// unchecked, so they may be called only for objects that testLoad handed out.
TestDrv* testDrvOf(END_OBJ* e) {
  for (TestDrv& d : testDrvs)
    if (&d.obj == e) return &d;
  return nullptr;
}

STATUS testStart(END_OBJ* e) {
  testDrvOf(e)->started = true;
  return OK;
}
STATUS testStop(END_OBJ* e) {
  testDrvOf(e)->started = false;
  return OK;
}
STATUS testSend(END_OBJ* e, M_BLK_ID m) {
  // Copies the mLen bytes at mData, so the test can compare frames after the sender's buffer has
  // changed or gone.
  testDrvOf(e)->sent.emplace_back(m->mData, m->mData + m->mLen);
  return OK;
}
const NET_FUNCS kTestFuncs = {testStart, testStop, testSend};

END_OBJ* testLoad(TestDrv& d, const char* dev, int unit) {
  // The slots outlive a test. Assigning a fresh TestDrv drops frames and the started flag left by
  // an earlier one, while the address of obj stays the same.
  d = TestDrv{};
  // The name goes in without the unit, because endFindByName matches the two separately: "esw"
  // with 3, not "esw3".
  snprintf(d.obj.devName, sizeof d.obj.devName, "%s", dev);
  d.obj.unit = unit;
  d.obj.pFuncTable = &kTestFuncs;
  return &d.obj;
}

// The unit arrives as the number at the front of the init string. A nullptr answer makes
// muxDevLoad fail, which is how a driver turns down a unit it does not have.
END_OBJ* testSwitchLoad(char* init, void*) { return atoi(init) == 3 ? testLoad(testDrvs[0], "esw", 3) : nullptr; }
END_OBJ* testMacLoad(char* init, void*) {
  int unit = atoi(init);
  // Slot 0 belongs to the switch, so cpmac0 uses slot 1 and cpmac1 slot 2. The unit test also
  // keeps the index inside the array: unit 2 would give 3.
  return unit == 0 || unit == 1 ? testLoad(testDrvs[1 + unit], "cpmac", unit) : nullptr;
}

class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chosen back end outlives a test, so it is set again each time. A failed ASSERT in SetUp
    // makes gtest skip the test body.
    ASSERT_TRUE(sim::net::selectBackend("loop", nullptr));
    sim::net::netReset();
  }
  void TearDown() override { sim::net::netReset(); }
  // The switch loaded, started and attached, as start-up leaves it in switch mode.
  static void bringUpSwitch(const char* ifconfigLine = "esw3 inet add 192.168.1.3 netmask 0xfffffe00") {
    // ASSERT macros need a function returning void and leave only this helper. After a failure
    // here the calling test still goes on.
    void* cookie = muxDevLoad(3, testSwitchLoad, const_cast<char*>(""), TRUE, nullptr);
    ASSERT_NE(cookie, nullptr);
    ASSERT_EQ(muxDevStart(cookie), OK);
    ASSERT_EQ(ipAttach(3, "esw"), OK);
    // With nullptr the interface stays attached but has no address, which is the starting point
    // for tests that set one themselves.
    if (ifconfigLine) {
      ASSERT_EQ(ifconfig(ifconfigLine), OK);
    }
    // Start-up calls are recorded too. Clearing them lets a test compare the whole record list
    // with just its own calls.
    sim::net::clearRecords();
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed lookup
  // fails the test but still returns a struct.
  static sim::net::InterfaceInfo info(const char* name) {
    sim::net::InterfaceInfo i;
    EXPECT_TRUE(sim::net::interfaceInfo(name, &i));
    return i;
  }
};

// Makes the start-up calls itself instead of using bringUpSwitch, since that helper clears the
// very records checked here.
TEST_F(Net, SwitchStartUpIsRecordedAndReadsBack) {
  void* cookie = muxDevLoad(3, testSwitchLoad, const_cast<char*>(""), TRUE, nullptr);
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(muxDevStart(cookie), OK);
  END_OBJ* end = endFindByName("esw", 3);
  ASSERT_EQ(static_cast<void*>(end), cookie);
  EXPECT_STREQ(end->devName, "esw");
  EXPECT_EQ(end->unit, 3);
  EXPECT_EQ(ipAttach(3, "esw"), OK);
  EXPECT_EQ(ifconfig("esw3 inet add 192.168.1.3 netmask 0xfffffe00"), OK);
  EXPECT_EQ(routeAdd("0.0.0.0", "192.168.1.1"), OK);
  EXPECT_EQ(usrNetIpv6Attach("esw", 3), OK);
  // The comparison covers order as well as text. A device is recorded as name and unit joined, so
  // ipAttach(3, "esw") reads "ipAttach esw3".
  EXPECT_EQ(sim::net::records(),
            (Records{"muxDevLoad esw3", "muxDevStart esw3", "ipAttach esw3",
                     "ifconfig esw3 inet add 192.168.1.3 netmask 0xfffffe00", "routeAdd 0.0.0.0 192.168.1.1",
                     "usrNetIpv6Attach esw3"}));

  sim::net::InterfaceInfo i = info("esw3");
  EXPECT_TRUE(i.attached && i.started && i.ipv6 && i.up);
  EXPECT_EQ(i.address, 0xC0A80103u);
  EXPECT_EQ(i.mask, 0xFFFFFE00u);
  // The gateway is not part of the ifconfig line; it comes from the default route added above.
  EXPECT_EQ(i.gateway, 0xC0A80101u);
  char addr[INET_ADDR_LEN];
  EXPECT_EQ(ifAddrGet("esw3", addr), OK);
  EXPECT_STREQ(addr, "192.168.1.3");
  int mask = 0;
  EXPECT_EQ(ifMaskGet("esw3", &mask), OK);
  // ifMaskGet fills an int, and this mask has its top bit set, so it is cast to unsigned before
  // the comparison.
  EXPECT_EQ(static_cast<unsigned>(mask), 0xFFFFFE00u);
  // Another interface is not touched.
  EXPECT_FALSE(info("cpmac0").loaded);
  EXPECT_EQ(ifAddrGet("cpmac0", addr), ERROR);
}

// One load attempt. The rows of kLoads run in order with no reset between them, so the "again"
// rows fail only because an earlier row loaded the same unit.
struct Load {
  const char* what;
  int unit;
  END_LOAD_FUNC driver;
  bool loads;
};

const Load kLoads[] = {
    {"switch unit 3", 3, testSwitchLoad, true},      {"switch unit 0", 0, testSwitchLoad, false},
    {"MAC unit 0", 0, testMacLoad, true},           {"MAC unit 1", 1, testMacLoad, true},
    {"MAC unit 2", 2, testMacLoad, false},          {"MAC unit 3", 3, testMacLoad, false},
    {"again: MAC unit 0", 0, testMacLoad, false},   {"no driver", 0, nullptr, false},
    {"again: switch unit 3", 3, testSwitchLoad, false},
};

TEST_F(Net, OnlyUnitsOfADriverLoadAndEachOnce) {
  // The driver's answer alone decides the first loads; a repeat is refused even though the driver
  // would accept the unit.
  for (const Load& c : kLoads)
    EXPECT_EQ(muxDevLoad(c.unit, c.driver, const_cast<char*>(""), TRUE, nullptr) != nullptr, c.loads) << c.what;
  EXPECT_NE(endFindByName("cpmac", 1), nullptr);
  EXPECT_EQ(endFindByName("cpmac", 2), nullptr);
  EXPECT_EQ(endFindByName("cpmac1", 1), nullptr);  // a device name carries no unit
  EXPECT_EQ(endFindByName("esw", 0), nullptr);     // no such unit
  EXPECT_EQ(endFindByName(nullptr, 0), nullptr);
}

// Walks the required order: load, then ipAttach, then addresses and IPv6. Each step is first tried
// too early and must answer ERROR.
TEST_F(Net, AttachNeedsALoadedDevice) {
  EXPECT_EQ(ipAttach(3, "esw"), ERROR);
  EXPECT_EQ(usrNetIpv6Attach("esw", 3), ERROR);
  EXPECT_EQ(muxDevStart(nullptr), ERROR);
  ASSERT_NE(muxDevLoad(3, testSwitchLoad, const_cast<char*>(""), TRUE, nullptr), nullptr);
  EXPECT_EQ(ifconfig("esw3 inet add 192.168.1.3"), ERROR);  // the stack is not attached yet
  // Loading the device is not enough for IPv6; it fails until ipAttach has succeeded. Note that
  // ipAttach takes the unit first and this call takes the name first.
  EXPECT_EQ(usrNetIpv6Attach("esw", 3), ERROR);
  EXPECT_EQ(ipAttach(3, "esw"), OK);
  EXPECT_EQ(ipAttach(3, "esw"), OK);  // harmless twice
  EXPECT_EQ(ipAttach(3, nullptr), ERROR);
  // Failed calls are recorded as well, with " ERROR" at the end. A null name or cookie shows as
  // "?", so ipAttach(3, nullptr) reads "ipAttach ?3 ERROR".
  EXPECT_EQ(sim::net::records(),
            (Records{"ipAttach esw3 ERROR", "usrNetIpv6Attach esw3 ERROR", "muxDevStart ? ERROR", "muxDevLoad esw3",
                     "ifconfig esw3 inet add 192.168.1.3 ERROR", "usrNetIpv6Attach esw3 ERROR", "ipAttach esw3",
                     "ipAttach esw3", "ipAttach ?3 ERROR"}));
}

// One ifconfig line and the state expected after it. Rows that fail expect zero address and mask
// and an interface that is down, so a bad line must change nothing, even when its address part was
// valid.
struct IfconfigCase {
  const char* command;
  bool ok;
  uint32_t address;
  uint32_t mask;
  bool up;
};

// Without a netmask the address class decides: 10.x gives 0xFF000000, 172.16.x gives 0xFFFF0000
// and 192.168.x gives 0xFFFFFF00. Masks may be hex in either case or dotted. 0x1ffffff00 needs 33
// bits; cut to 32 it would be the valid mask 0xffffff00, so the parser must notice the overflow.
// "down" still stores the address and mask.
const IfconfigCase kIfconfig[] = {
    {"esw3 inet add 192.168.1.3 netmask 0xfffffe00", true, 0xC0A80103, 0xFFFFFE00, true},
    {"esw3 inet add 192.168.1.3 netmask 0xFFFFFF80", true, 0xC0A80103, 0xFFFFFF80, true},
    {"esw3 192.168.1.3", true, 0xC0A80103, 0xFFFFFF00, true},
    {"esw3 inet add 10.1.2.3", true, 0x0A010203, 0xFF000000, true},
    {"esw3 inet add 172.16.0.9", true, 0xAC100009, 0xFFFF0000, true},
    {"esw3 inet add 10.1.2.3 netmask 255.255.0.0", true, 0x0A010203, 0xFFFF0000, true},
    {"esw3   inet  add  127.0.0.2  netmask 0xff000000  down", true, 0x7F000002, 0xFF000000, false},
    {"esw3 inet add 10.1.2.3 netmask 0xff00ff00", false, 0, 0, false},  // holes in the mask
    {"esw3 inet add 300.1.2.3", false, 0, 0, false},
    {"esw3 inet add", false, 0, 0, false},
    {"esw3 inet add 1.2.3.4 netmask", false, 0, 0, false},
    {"esw3 inet add 1.2.3.4 netmask 0x1ffffff00", false, 0, 0, false},
    {"esw3 inet add 1.2.3.4 bogus", false, 0, 0, false},
    {"esw3 inet add 1.2.3.4 delete 1.2.3.4", false, 0, 0, false},
    {"cpmac0 inet add 1.2.3.4", false, 0, 0, false},  // not attached
    {"esw 1.2.3.4", false, 0, 0, false},
    {"", false, 0, 0, false},
};

TEST_F(Net, IfconfigText) {
  for (const IfconfigCase& c : kIfconfig) {
    SCOPED_TRACE(c.command);
    // Each row starts from an interface without an address. The reset also forgets the loaded
    // device, without which loading esw3 again would fail.
    sim::net::netReset();
    bringUpSwitch(nullptr);
    EXPECT_EQ(ifconfig(c.command), c.ok ? OK : ERROR);
    sim::net::InterfaceInfo i = info("esw3");
    EXPECT_EQ(i.address, c.address);
    EXPECT_EQ(i.mask, c.mask);
    EXPECT_EQ(i.up, c.up);
    // The record keeps the command exactly as given, runs of spaces included, and reading the
    // interface info adds no entry.
    EXPECT_EQ(sim::net::records(), Records{std::string("ifconfig ") + c.command + (c.ok ? "" : " ERROR")});
  }
  EXPECT_EQ(ifconfig(nullptr), ERROR);
  // An address comes off only by its own name.
  ASSERT_EQ(ifconfig("esw3 inet add 192.168.1.3"), OK);
  EXPECT_EQ(ifconfig("esw3 inet delete 192.168.1.4"), ERROR);
  EXPECT_EQ(ifconfig("esw3 inet delete 192.168.1.3"), OK);
  // Deleting the address also takes the interface down.
  EXPECT_EQ(info("esw3").address, 0u);
  EXPECT_FALSE(info("esw3").up);
}

// The mask is set first: without it, setting the address takes the address's class mask.
TEST_F(Net, AddressTakesTheMaskSetBeforeIt) {
  bringUpSwitch(nullptr);
  EXPECT_EQ(ifAddrSet("esw3", "10.0.0.5"), OK);
  EXPECT_EQ(info("esw3").mask, 0xFF000000u);
  EXPECT_EQ(ifMaskSet("esw3", static_cast<int>(0xFFFFFF00)), OK);
  EXPECT_EQ(ifAddrSet("esw3", "10.0.1.6"), OK);
  EXPECT_EQ(info("esw3").mask, 0xFFFFFF00u);
  EXPECT_EQ(info("esw3").address, 0x0A000106u);
  EXPECT_EQ(ifAddrSet("esw3", "10.0.1"), ERROR);
  EXPECT_EQ(ifMaskSet("esw3", 0x00FF00FF), ERROR);
  EXPECT_EQ(ifAddrSet("cpmac0", "10.0.1.7"), ERROR);
  EXPECT_EQ(ifAddrSet("esw3", "0.0.0.0"), OK);  // removes the address
  char addr[INET_ADDR_LEN];
  EXPECT_EQ(ifAddrGet("esw3", addr), OK);
  EXPECT_STREQ(addr, "0.0.0.0");
  EXPECT_EQ(sim::net::records(),
            (Records{"ifAddrSet esw3 10.0.0.5", "ifMaskSet esw3 0xffffff00", "ifAddrSet esw3 10.0.1.6",
                     "ifAddrSet esw3 10.0.1 ERROR", "ifMaskSet esw3 0xff00ff ERROR", "ifAddrSet cpmac0 10.0.1.7 ERROR",
                     "ifAddrSet esw3 0.0.0.0"}));
}

// One routing call with its expected answer. The lambdas capture nothing, so they convert to plain
// function pointers. Rows depend on the routes left by the rows before them, so moving one changes
// the answers of others.
struct RouteStep {
  const char* what;
  STATUS (*call)();
  STATUS answer;
  int err;  // errno after an ERROR
};

// Steps on the switch at 192.168.1.3/23, in order: the re-addressing of a DHCP lease.
const RouteStep kRouteSteps[] = {
    {"default route", [] { return routeAdd("0.0.0.0", "192.168.1.1"); }, OK, 0},
    {"the same again", [] { return routeAdd("0.0.0.0", "192.168.1.1"); }, ERROR, EEXIST},
    {"gateway off every subnet", [] { return routeAdd("0.0.0.0", "10.0.0.1"); }, ERROR, ENETUNREACH},
    {"gateway not an address", [] { return routeAdd("0.0.0.0", "gw"); }, ERROR, EINVAL},
    {"delete through another gateway", [] { return routeDelete("0.0.0.0", "192.168.1.254"); }, ERROR, ESRCH},
    {"network route with a mask", [] { return mRouteAdd("10.0.0.0", "192.168.1.254", 0xFF000000, 0, 0); }, OK, 0},
    {"a mask with holes", [] { return mRouteAdd("10.0.0.0", "192.168.1.254", 0xFF00FF00, 0, 0); }, ERROR, EINVAL},
    {"delete a route that is not there", [] { return mRouteDelete("0.0.0.0", 0xFF000000, 0, 0); }, ERROR, ESRCH},
    {"delete the default route", [] { return mRouteDelete("0.0.0.0", 0, 0, 0); }, OK, 0},
    {"add it back", [] { return mRouteAdd("0.0.0.0", "192.168.0.1", 0, 0, 0); }, OK, 0},
    {"delete by gateway", [] { return routeDelete("0.0.0.0", "192.168.0.1"); }, OK, 0},
};

TEST_F(Net, RoutesAreCheckedAndRecorded) {
  bringUpSwitch();
  for (const RouteStep& s : kRouteSteps) {
    // Cleared so that a value left by an earlier step cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(s.call(), s.answer) << s.what;
    if (s.answer == ERROR) {
      EXPECT_EQ(errno, s.err) << s.what;
    }
  }
  std::vector<sim::net::Route> left = sim::net::routes();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].destination, 0x0A000000u);
  EXPECT_EQ(left[0].mask, 0xFF000000u);
  EXPECT_EQ(left[0].ifName, "esw3");
  EXPECT_EQ(info("esw3").gateway, 0u);  // no default route now
  Records r = sim::net::records();
  // Each step leaves exactly one record, failed or not, so r[n] belongs to row n of kRouteSteps.
  ASSERT_EQ(r.size(), std::size(kRouteSteps));
  EXPECT_EQ(r[0], "routeAdd 0.0.0.0 192.168.1.1");
  EXPECT_EQ(r[2], "routeAdd 0.0.0.0 10.0.0.1 ERROR");
  EXPECT_EQ(r[5], "mRouteAdd 10.0.0.0 192.168.1.254 0xff000000 0 0");
  EXPECT_EQ(r[8], "mRouteDelete 0.0.0.0 0x0 0 0");
}

TEST_F(Net, InterfaceRoutesGoWithIfRouteDeleteAndArpIsFlushed) {
  bringUpSwitch();
  ASSERT_EQ(routeAdd("0.0.0.0", "192.168.1.1"), OK);
  ASSERT_EQ(routeAdd("10.9.8.7", "192.168.1.254"), OK);  // a host route
  EXPECT_EQ(sim::net::routes()[1].mask, 0xFFFFFFFFu);
  // The answer is the number of routes removed. The next call names the same interface as name
  // plus unit and finds none left, giving 0; an unknown interface gives ERROR instead.
  EXPECT_EQ(ifRouteDelete("esw3", 0), 2);
  EXPECT_EQ(ifRouteDelete("esw", 3), 0);
  EXPECT_EQ(ifRouteDelete("nope0", 0), ERROR);
  arpFlush();
  EXPECT_TRUE(sim::net::routes().empty());
  EXPECT_EQ(sim::net::records(), (Records{"routeAdd 0.0.0.0 192.168.1.1", "routeAdd 10.9.8.7 192.168.1.254",
                                          "ifRouteDelete esw3", "ifRouteDelete esw3", "ifRouteDelete nope0 ERROR",
                                          "arpFlush"}));
}

TEST_F(Net, RawFramesAreCountedDroppedAndBoundedInSize) {
  bringUpSwitch();
  END_OBJ* end = endFindByName("esw", 3);
  ASSERT_NE(end, nullptr);
  struct Case {
    int length;
    bool sent;
  };
  // The accepted lengths run from 1 to 1518 inclusive, with rows on both sides of each limit. The
  // -1 row checks that a negative length is refused and not turned into a huge unsigned one.
  const Case cases[] = {{0, false}, {1, true}, {14, true}, {60, true}, {1518, true}, {1519, false}, {4000, false},
                        {-1, false}};
  // As long as the largest length in the table, so no row points past the end of the buffer.
  std::vector<uint8_t> frame(4000);
  // Byte values repeat every 256, so neighbouring bytes differ and a copy that starts at the wrong
  // place would show.
  for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i);
  unsigned long sent = 0, refused = 0;
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(endFrameSend(end, frame.data(), c.length), c.sent ? OK : ERROR) << c.length;
    if (!c.sent) {
      EXPECT_EQ(errno, EMSGSIZE) << c.length;
    }
    (c.sent ? sent : refused)++;
  }
  // Missing data counts as a refused frame too. That makes 4 sent (1, 14, 60 and 1518) and 5
  // refused.
  EXPECT_EQ(endFrameSend(end, nullptr, 60), ERROR);
  refused++;
  EXPECT_EQ(sim::net::framesSent("esw3"), sent);
  EXPECT_EQ(sim::net::framesRefused("esw3"), refused);
  const std::vector<std::vector<uint8_t>>& got = testDrvs[0].sent;
  ASSERT_EQ(got.size(), sent);
  // The last accepted row is 1518 long, so the newest frame kept by the driver must be the first
  // 1518 bytes of the pattern.
  EXPECT_EQ(got.back(), std::vector<uint8_t>(frame.begin(), frame.begin() + 1518));

  // A device that is loaded but not started, or not loaded at all, sends nothing.
  void* mac = muxDevLoad(0, testMacLoad, const_cast<char*>(""), TRUE, nullptr);
  ASSERT_NE(mac, nullptr);
  errno = 0;
  EXPECT_EQ(endFrameSend(static_cast<END_OBJ*>(mac), frame.data(), 60), ERROR);
  // ENXIO tells a device that is not started from a bad length, which gives EMSGSIZE.
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(endFrameSend(nullptr, frame.data(), 60), ERROR);
  EXPECT_EQ(sim::net::framesSent("cpmac0"), 0u);
}

TEST_F(Net, BackEndsByName) {
  std::string error;
  EXPECT_FALSE(sim::net::selectBackend("nope", &error));
  EXPECT_NE(error.find("loop, tap"), std::string::npos) << error;
  // A failed selection must leave the current back end in place.
  EXPECT_STREQ(sim::net::backendName(), "loop");
  EXPECT_TRUE(sim::net::loopbackOnly());
  // tap runs only as root in a network namespace other than that of process 1.
  error.clear();
  if (sim::net::selectBackend("tap", &error)) {
    EXPECT_STREQ(sim::net::backendName(), "tap");
    EXPECT_FALSE(sim::net::loopbackOnly());
    // Returns to loop before the test ends, so that code running afterwards does not use tap.
    ASSERT_TRUE(sim::net::selectBackend("loop", nullptr));
  } else {
    // rfind with position 0 can match only at the start, so this tests the message's prefix.
    EXPECT_EQ(error.rfind("the tap back end ", 0), 0u) << error;
    EXPECT_STREQ(sim::net::backendName(), "loop");
  }
}

// ---- The loopback-only rule ----

sockaddr_in v4(const char* a, uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, a, &s.sin_addr), 1);
  return s;
}

sockaddr_in6 v6(const char* a, uint16_t port) {
  sockaddr_in6 s{};
  s.sin6_family = AF_INET6;
  s.sin6_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET6, a, &s.sin6_addr), 1);
  return s;
}

struct Destination {
  const char* address;
  bool allowed;
};

const Destination kDestinations[] = {
    {"127.0.0.1", true},          {"127.255.255.254", true},   {"10.0.0.1", false},
    {"192.168.1.1", false},       {"255.255.255.255", false},  {"0.0.0.0", false},
    {"8.8.8.8", false},           {"128.0.0.1", false},        {"::1", true},
    {"::ffff:127.0.0.1", true},   {"::ffff:10.0.0.1", false},  {"2001:db8::1", false},
    {"fe80::1", false},           {"::", false},
};

TEST(LoopGuard, DestinationRule) {
  ASSERT_TRUE(sim::net::selectBackend("loop", nullptr));
  // Refusals are reported on standard output, which is captured so that the text can be checked
  // below.
  testing::internal::CaptureStdout();
  for (const Destination& d : kDestinations) {
    if (strchr(d.address, ':')) {
      sockaddr_in6 a = v6(d.address, 5060);
      EXPECT_EQ(sim::net::allowDestination(reinterpret_cast<sockaddr*>(&a), sizeof a), d.allowed) << d.address;
    } else {
      sockaddr_in a = v4(d.address, 5060);
      EXPECT_EQ(sim::net::allowDestination(reinterpret_cast<sockaddr*>(&a), sizeof a), d.allowed) << d.address;
    }
  }
  sockaddr_un u{};
  u.sun_family = AF_UNIX;
  // A Unix socket address stays on the machine and passes, whereas AF_PACKET, which would reach a
  // network device directly, is refused.
  EXPECT_TRUE(sim::net::allowDestination(reinterpret_cast<sockaddr*>(&u), sizeof u));
  sockaddr raw{};
  raw.sa_family = AF_PACKET;
  EXPECT_FALSE(sim::net::allowDestination(&raw, sizeof raw));
  EXPECT_TRUE(sim::net::allowDestination(nullptr, 0));  // a connected socket's send
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("10.0.0.1 port 5060"), std::string::npos) << out;
  EXPECT_NE(out.find("2001:db8::1 port 5060"), std::string::npos) << out;
  // Allowed destinations must print nothing. The search text would also match the mapped form
  // ::ffff:127.0.0.1.
  EXPECT_EQ(out.find("127.0.0.1 port"), std::string::npos) << out;
}

// Owns a descriptor and closes it on every way out, including the early return of a failed ASSERT.
// Keep one object per descriptor: a copy would close the same number twice.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Gives 0 for a socket that is not bound, which the refused sends below rely on.
uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  return ntohs(a.sin_port);
}

TEST(LoopGuard, SendsOffTheMachineFailBeforeTheHostSeesThem) {
  ASSERT_TRUE(sim::net::selectBackend("loop", nullptr));
  // A receiver on loopback proves the wrapped sendto is linked in and passes loopback traffic.
  Fd rx(socket(AF_INET, SOCK_DGRAM, 0));
  // Port 0 lets the host pick a free port, which localPort then reads back.
  sockaddr_in any = v4("127.0.0.1", 0);
  ASSERT_EQ(bind(rx.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_in to = v4("127.0.0.1", localPort(rx.fd));
  Fd tx(socket(AF_INET, SOCK_DGRAM, 0));
  unsigned long before = sim::net::guardedCalls();
  ASSERT_EQ(sendto(tx.fd, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 2);
  // This must stay an ASSERT and come before the loop: if the wrappers were not linked in, the
  // sends below would go out to real addresses. The counter is compared with an earlier reading
  // because it is shared by the whole process.
  ASSERT_EQ(sim::net::guardedCalls(), before + 1) << "sendto is not wrapped: the guard is not linked";
  char buf[8];
  EXPECT_EQ(recv(rx.fd, buf, sizeof buf, 0), 2);

  // Each refused send leaves its socket unbound: the host never got the call (it would have
  // bound the socket to a port before routing it).
  int one = 1;
  for (const char* a : {"10.0.0.1", "192.168.1.1", "255.255.255.255"}) {
    SCOPED_TRACE(a);
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_EQ(setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
    sockaddr_in dst = v4(a, 9);
    unsigned long refused = sim::net::refusedCount();
    testing::internal::CaptureStdout();
    errno = 0;
    EXPECT_EQ(sendto(s.fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    iovec iov{const_cast<char*>("x"), 1};
    msghdr msg{};
    // sendmsg carries its destination inside the header, so the guard has to look there and not at
    // an argument.
    msg.msg_name = &dst;
    msg.msg_namelen = sizeof dst;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    errno = 0;
    EXPECT_EQ(sendmsg(s.fd, &msg, 0), -1);
    EXPECT_EQ(errno, ENETUNREACH);
    std::string out = testing::internal::GetCapturedStdout();
    // One refusal for sendto and one for sendmsg.
    EXPECT_EQ(sim::net::refusedCount(), refused + 2);
    EXPECT_NE(out.find(std::string(a) + " port 9"), std::string::npos) << out;
    EXPECT_EQ(localPort(s.fd), 0);
  }

  // A datagram socket whose peer was set elsewhere (a UDP connect sends nothing) cannot send to it.
  Fd c(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in peer = v4("10.0.0.1", 9);
  testing::internal::CaptureStdout();
  // The host may have no route to this address; connect then fails and the send check is skipped.
  if (connect(c.fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
    errno = 0;
    // The call names no destination, and allowDestination accepts a null one, so the refusal has
    // to come from looking at the socket's peer.
    EXPECT_EQ(send(c.fd, "x", 1, 0), -1);
    EXPECT_EQ(errno, ENETUNREACH);
  }
  // Runs whether or not connect worked, because gtest allows only one standard output capture at a
  // time.
  testing::internal::GetCapturedStdout();
}

// Stream sends go through the same wrappers (and give up the CPU when a task makes them).
TEST(LoopGuard, LoopbackStreamTrafficPasses) {
  Fd lst(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = v4("127.0.0.1", 0);
  ASSERT_EQ(bind(lst.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lst.fd, 1), 0);
  sockaddr_in to = v4("127.0.0.1", localPort(lst.fd));
  Fd cl(socket(AF_INET, SOCK_STREAM, 0));
  // The host completes the connection from the listen queue, so one thread can connect first and
  // accept afterwards.
  ASSERT_EQ(connect(cl.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Fd sv(accept(lst.fd, nullptr, nullptr));
  ASSERT_GE(sv.fd, 0);
  EXPECT_EQ(send(cl.fd, "abc", 3, 0), 3);
  // A null destination on a connected stream must pass like a plain send.
  EXPECT_EQ(sendto(cl.fd, "de", 2, 0, nullptr, 0), 2);
  char buf[8] = {};
  size_t got = 0;
  // A stream keeps no message borders: the 3 and 2 bytes may arrive together or apart, so reading
  // goes on until 5 are in. The limit of 10 keeps the loop finite.
  for (int i = 0; i < 10 && got < 5; i++) {
    ssize_t n = recv(sv.fd, buf + got, sizeof buf - got, 0);
    // Leaves on end of stream or error before adding, since -1 would corrupt the unsigned count.
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(std::string(buf, got), "abcde");
}

}  // namespace
