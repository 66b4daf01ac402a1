// The phone on a real Ethernet: each test builds a bench with scripts/bench (namespaces for the
// phone, its LAN and its PC), runs real peers in the LAN namespace (dnsmasq, isc-dhcp-server,
// rp-pppoe's pppoe-server, tshark, arping, the call-server simulator) and checks what they see of
// the phone. Where the
// machine cannot make namespaces (not root) or lacks a peer, a test says so in one line and is
// skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "phone_process.h"

namespace {

constexpr const char* kPhoneMac = "00:e0:a6:70:75:74";
constexpr const char* kServer = "192.168.1.1";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output of a shell command.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// One DHCP message as tshark decoded it on the LAN side.
struct Seen {
  double at;
  std::string src, dst;
  int udpLength = 0;
  int ipChecksum = 0, udpChecksum = 0;  // 1: good
  int type = 0;
  std::string ciaddr, options;
};

constexpr const char* kTsharkFields =
    "-T fields -E separator=/t -e frame.time_relative -e ip.src -e ip.dst -e udp.length -e ip.checksum.status "
    "-e udp.checksum.status -e dhcp.option.dhcp -e dhcp.ip.client -e dhcp.option.type";

// tshark's lines of fields, each split at its tabs.
std::vector<std::vector<std::string>> captureRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string field; std::getline(ls, field, '\t');) f.push_back(field);
    rows.push_back(f);
  }
  return rows;
}

std::vector<Seen> parseCapture(const std::string& text) {
  std::vector<Seen> out;
  for (const std::vector<std::string>& f : captureRows(text)) {
    if (f.size() < 9) continue;
    Seen s;
    s.at = atof(f[0].c_str());
    s.src = f[1];
    s.dst = f[2];
    s.udpLength = atoi(f[3].c_str());
    s.ipChecksum = atoi(f[4].c_str());
    s.udpChecksum = atoi(f[5].c_str());
    s.type = atoi(f[6].c_str());
    s.ciaddr = f[7];
    s.options = f[8];
    out.push_back(s);
  }
  return out;
}

class Bench : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "bench tests not run: they need root for network namespaces";
    for (const char* tool : {"ip", "dnsmasq", "dhcpd", "dhclient", "tshark", "arping"})
      if (run(std::string("command -v ") + tool).empty())
        GTEST_SKIP() << "bench tests not run: " << tool << " is missing (scripts/deps installs it)";
    static int next = 0;
    name_ = "tb" + std::to_string(getpid() % 100000) + "-" + std::to_string(next++);
    if (system(("ip netns add " + name_ + "-probe 2>/dev/null && ip netns del " + name_ + "-probe").c_str()) != 0)
      GTEST_SKIP() << "bench tests not run: this machine makes no network namespaces";
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    chmod(dir_.c_str(), 0755);
    flash_ = dir_ + "/phone.flash";
    sock_ = dir_ + "/panel";
  }
  void TearDown() override {
    if (bench_) {
      kill(bench_->pid(), SIGTERM);
      bench_->exitCode(20);
      bench_.reset();
    }
    if (!name_.empty()) {
      EXPECT_EQ(run("ip netns list | grep -c '^" + name_ + "-' || true"), "0\n") << "left behind";
    }
  }

  void makeFlash(const std::vector<std::string>& keys) {
    std::string cmd = std::string(MKFLASH_PATH) + " --force " + flash_;
    for (const std::string& k : keys) cmd += " '" + k + "'";
    ASSERT_EQ(system((cmd + " >/dev/null").c_str()), 0);
  }
  // The bench with its LAN peers; the phone with the flash and the panel.
  void start(const std::vector<std::string>& lan, const std::vector<std::string>& launcher = {},
             const std::vector<std::string>& phone = {}) {
    std::vector<std::string> args = {"--name", name_, "--phone", PHONE_PATH};
    args.insert(args.end(), launcher.begin(), launcher.end());
    for (const std::string& c : lan) {
      args.push_back("--lan");
      args.push_back(c);
    }
    args.insert(args.end(), {"--", "--flash", flash_, "--panel", sock_});
    args.insert(args.end(), phone.begin(), phone.end());
    bench_ = std::make_unique<Process>(BENCH_PATH, args);
    ASSERT_TRUE(bench_->waitFor("bench: namespaces", 30)) << bench_->output();
  }
  std::string ns(const char* which) const { return name_ + "-" + which; }
  // A command in the LAN namespace; its exit code, or its output.
  int inLan(const std::string& cmd) { return system(("ip netns exec " + ns("lan") + " sh -c '" + cmd + "' >/dev/null 2>&1").c_str()); }
  // Ends a peer this bench started in the LAN namespace, found by its program name.
  int stopInLan(const std::string& program) {
    return system(("for p in $(ip netns pids " + ns("lan") + "); do [ \"$(cat /proc/$p/comm 2>/dev/null)\" = " + program +
                   " ] && kill $p; done; true").c_str());
  }
  std::string lanOutput(const std::string& cmd) { return run("ip netns exec " + ns("lan") + " sh -c '" + cmd + "'"); }
  std::string tshark(const std::string& out) {
    return "tshark -l -n -i eth0 -f \"udp port 67 or udp port 68\" -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE " +
           std::string(kTsharkFields) + " > " + out;
  }
  std::string callserver() {
    return std::string(CALLSERVER_PATH) + " --any-address --listen " + kServer + " --media-port off > " + dir_ + "/cs.log";
  }
  std::vector<Seen> captured() { return parseCapture(readFile(dir_ + "/dhcp.txt")); }
  // The first message after `from` (seconds) that fits.
  const Seen* find(const std::vector<Seen>& all, const std::function<bool(const Seen&)>& fits, double from = -1) {
    for (const Seen& s : all)
      if (s.at > from && fits(s)) return &s;
    return nullptr;
  }
  // A boot-environment value as sh_printenv prints it now ("" when it does not print the key):
  // only what the console prints after the call counts.
  std::string env(const std::string& key) {
    size_t from = bench_->output().size();
    bench_->send("sh_printenv");
    std::string line;
    waitUntil([&] {
      std::string out = bench_->output();
      for (const char* sep : {" ", "\t"}) {
        size_t at = out.find("\n" + key + sep, from > 0 ? from - 1 : 0);
        size_t eol = at == std::string::npos ? at : out.find('\n', at + 1);
        if (eol != std::string::npos) {
          line = out.substr(at + 1, eol - at - 1);
          return true;
        }
      }
      return false;
    }, 10);
    size_t value = line.find_last_of(" \t");
    return value == std::string::npos ? "" : line.substr(value + 1);
  }


  TempDir tmp_{"tap_bench"};
  std::string name_, dir_, flash_, sock_;
  std::unique_ptr<Process> bench_;
};

TEST_F(Bench, ALeaseFromDnsmasqRenewedByUnicastAndRebound) {
  makeFlash({"NETWORK_MODE=DHCP", std::string("SYSTEM_IP=") + kServer, "PHONE_ID=2001"});
  // dnsmasq comes 3 s late, so tshark, which starts with it, sees the DISCOVER at the latest
  // when it goes again.
  start({tshark(dir_ + "/dhcp.txt"),
         "sleep 3; exec dnsmasq -d -k --port=0 -i eth0 --dhcp-range=192.168.1.100,192.168.1.150,2m "
         "--dhcp-host=" + std::string(kPhoneMac) + ",192.168.1.120 --dhcp-option=option:T1,4 "
         "--dhcp-option=option:T2,8 > " + dir_ + "/dnsmasq.log 2>&1",
         callserver()});
  EXPECT_EQ(panel(sock_, "wait 30 NETWORK CONNECT"), "ok\n") << bench_->output();

  std::vector<Seen> all;
  EXPECT_TRUE(waitUntil([&] {
    all = captured();
    return find(all, [](const Seen& s) { return s.type == 5; }) != nullptr;
  }, 5));
  const Seen* discover = find(all, [](const Seen& s) { return s.type == 1; });
  ASSERT_NE(discover, nullptr) << readFile(dir_ + "/dhcp.txt");
  EXPECT_EQ(discover->src, "0.0.0.0");
  EXPECT_EQ(discover->dst, "255.255.255.255");
  EXPECT_EQ(discover->udpLength, 308) << "a 300-byte message";
  EXPECT_EQ(discover->ipChecksum, 1);
  EXPECT_EQ(discover->udpChecksum, 1);
  EXPECT_EQ(discover->options.rfind("53,116,61,12,55,", 0), 0u) << discover->options;
  const Seen* request = find(all, [](const Seen& s) { return s.type == 3; });
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->options.rfind("53,61,50,54,12,55,", 0), 0u) << request->options;
  EXPECT_EQ(request->udpLength, 308);
  EXPECT_EQ(request->udpChecksum, 1);

  // The lease is on the kernel's esw3 and in the boot environment; the phone registers.
  EXPECT_NE(run("ip -n " + ns("phone") + " -4 addr show esw3").find("192.168.1.120/23"), std::string::npos);
  EXPECT_NE(run("ip -n " + ns("phone") + " -4 route").find("default via 192.168.1.1 dev esw3"), std::string::npos);
  EXPECT_EQ(env("IPA"), "192.168.1.120");
  EXPECT_EQ(env("SUBNET_MASK"), "255.255.254.0");
  EXPECT_EQ(env("IPA_GATEWAY"), kServer);
  EXPECT_TRUE(waitUntil([&] { return readFile(dir_ + "/cs.log").find("registered") != std::string::npos; }, 30))
      << readFile(dir_ + "/cs.log");

  // Renewed at T1 by unicast, with its address as ciaddr.
  const Seen* ack = nullptr;
  const Seen* renew = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    all = captured();
    ack = find(all, [](const Seen& s) { return s.type == 5; });
    renew = ack ? find(all, [](const Seen& s) { return s.type == 3 && s.src == "192.168.1.120"; }, ack->at) : nullptr;
    return renew != nullptr;
  }, 15)) << readFile(dir_ + "/dhcp.txt");
  EXPECT_EQ(renew->dst, kServer);
  EXPECT_EQ(renew->ciaddr, "192.168.1.120");
  EXPECT_NEAR(renew->at - ack->at, 4.0, 1.0);

  // The server goes: renewals go unanswered and at T2 the phone asks by broadcast.
  ASSERT_EQ(stopInLan("dnsmasq"), 0);
  double lastAck = 0;
  const Seen* rebind = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    all = captured();
    for (const Seen& s : all)
      if (s.type == 5) lastAck = s.at;
    rebind = find(all, [](const Seen& s) { return s.type == 3 && s.dst == "255.255.255.255" && s.ciaddr == "192.168.1.120"; },
                  lastAck);
    return rebind != nullptr;
  }, 20)) << readFile(dir_ + "/dhcp.txt");
  EXPECT_NEAR(rebind->at - lastAck, 8.0, 1.5);
  EXPECT_EQ(rebind->udpChecksum, 1);
}

TEST_F(Bench, AShortLeaseFromIscDhcpdThenANakAndAnotherAddressRestartThePhone) {
  makeFlash({"NETWORK_MODE=DHCP", std::string("SYSTEM_IP=") + kServer, "PHONE_ID=2001"});
  auto config = [&](const std::string& file, const std::string& inside) {
    std::ofstream(dir_ + "/" + file) << "authoritative;\ndefault-lease-time 12;\nmax-lease-time 12;\nmin-lease-time 12;\n"
                                        "option dhcp-renewal-time 3;\noption dhcp-rebinding-time 9;\n"
                                        "subnet 192.168.0.0 netmask 255.255.254.0 {\n  option routers 192.168.1.1;\n"
                                     << inside << "}\n";
    std::ofstream(dir_ + "/" + file + ".leases");
  };
  config("first.conf", "  range 192.168.1.200 192.168.1.200;\n");
  config("second.conf", std::string("  host phone { hardware ethernet ") + kPhoneMac + "; fixed-address 192.168.1.150; }\n");
  auto dhcpd = [&](const std::string& conf) {
    return "dhcpd -4 -f -d -cf " + dir_ + "/" + conf + " -lf " + dir_ + "/" + conf + ".leases -pf " + dir_ + "/dhcpd.pid eth0 >> " +
           dir_ + "/dhcpd.log 2>&1";
  };
  start({dhcpd("first.conf")});
  EXPECT_EQ(panel(sock_, "wait 30 NETWORK CONNECT"), "ok\n") << bench_->output() << readFile(dir_ + "/dhcpd.log");
  EXPECT_NE(run("ip -n " + ns("phone") + " -4 addr show esw3").find("192.168.1.200/23"), std::string::npos);
  // The short lease is renewed every 3 s.
  EXPECT_TRUE(waitUntil([&] {
    std::string log = readFile(dir_ + "/dhcpd.log");
    size_t first = log.find("DHCPACK on 192.168.1.200");
    return first != std::string::npos && log.find("DHCPACK on 192.168.1.200", first + 1) != std::string::npos;
  }, 15)) << readFile(dir_ + "/dhcpd.log");

  // A server that knows the phone by another address refuses the old one; the new exchange
  // yields the other address and the phone restarts.
  ASSERT_EQ(stopInLan("dhcpd"), 0);
  ASSERT_EQ(inLan("sleep 0.5; (" + dhcpd("second.conf") + ") &"), 0);
  EXPECT_TRUE(bench_->waitFor("[DHCP] : Reboot because of change current ip", 40))
      << bench_->output() << readFile(dir_ + "/dhcpd.log");
  EXPECT_NE(readFile(dir_ + "/dhcpd.log").find("DHCPNAK"), std::string::npos) << readFile(dir_ + "/dhcpd.log");
  EXPECT_EQ(bench_->exitCode(20), 3) << "the board reset\n" << bench_->output().substr(bench_->output().size() > 3000 ? bench_->output().size() - 3000 : 0);
  bench_.reset();
}

TEST_F(Bench, ArpIsAnsweredOnlyWithTheLeaseAndAHostWithItsAddressRaisesTheConflict) {
  makeFlash({"NETWORK_MODE=DHCP", std::string("SYSTEM_IP=") + kServer, "PHONE_ID=2001"});
  start({callserver()});
  ASSERT_TRUE(bench_->waitFor("DHCPC: Activated", 30)) << bench_->output();
  const std::string probe = "arping -c 1 -w 1 -I eth0 192.168.1.120";
  EXPECT_NE(inLan(probe), 0) << "answered before the lease";
  ASSERT_EQ(inLan("dnsmasq -k --port=0 -i eth0 --dhcp-range=192.168.1.100,192.168.1.150,2m --dhcp-host=" +
                  std::string(kPhoneMac) + ",192.168.1.120 > " + dir_ + "/dnsmasq.log 2>&1 &"),
            0);
  ASSERT_EQ(panel(sock_, "wait 30 NETWORK CONNECT"), "ok\n") << bench_->output();
  // With the lease the phone answers; a loaded machine may need more than the first second.
  std::string answer = lanOutput("arping -c 1 -w 5 -I eth0 192.168.1.120");
  EXPECT_NE(answer.find("reply from 192.168.1.120 [00:E0:A6:70:75:74]"), std::string::npos) << answer;
  ASSERT_TRUE(waitUntil([&] { return readFile(dir_ + "/cs.log").find("registered") != std::string::npos; }, 30));

  // The LAN host takes the phone's address and says so.
  ASSERT_EQ(inLan("ip addr add 192.168.1.120/32 dev eth0 && arping -U -c 2 -w 2 -I eth0 -s 192.168.1.120 192.168.1.120"), 0);
  EXPECT_EQ(panel(sock_, "wait 10 IP CONFLICT"), "ok\n") << bench_->output();
  EXPECT_TRUE(bench_->waitFor("IP Conflict :", 10));
  bench_->send("kp_show_status 1");
  EXPECT_TRUE(bench_->waitFor("network_error   = 1", 10)) << bench_->output();

  // It gives the address up and asks for another: the conflict ends, and the server hears it.
  size_t before = readFile(dir_ + "/cs.log").size();
  ASSERT_EQ(inLan("ip addr del 192.168.1.120/32 dev eth0; arping -c 1 -w 1 -I eth0 192.168.1.77; true"), 0);
  EXPECT_TRUE(bench_->waitFor("### IP CONFLICT RELEASE", 10)) << bench_->output();
  EXPECT_TRUE(waitUntil([&] { return readFile(dir_ + "/cs.log").find("WIDE_EVENT_DATA", before) != std::string::npos; }, 10))
      << readFile(dir_ + "/cs.log").substr(before);
  bench_->send("kp_show_status 1");
  EXPECT_TRUE(bench_->waitFor("network_error   = 0", 10)) << bench_->output();
}

// The phone's ports are veth ends of its own namespace; anything else is refused at start with
// the reason, and the phone leaves no device behind.
TEST_F(Bench, PortsThatAreNoVethEndsAreRefused) {
  makeFlash({});
  const std::string phoneNs = ns("phone");
  ASSERT_EQ(system(("ip netns add " + phoneNs + " && ip -n " + phoneNs + " link add v0 type veth peer name v1").c_str()), 0);
  struct Gone {
    std::string ns;
    ~Gone() { (void)!system(("ip netns del " + ns + " 2>/dev/null").c_str()); }
  } gone{phoneNs};
  struct Case {
    const char* ports;
    const char* why;
  };
  const Case cases[] = {
      {"--lan lo", "lo: is not a veth end"},
      {"--lan nosuch", "nosuch: no such interface"},
      {"--lan v0 --pc v0", "the LAN and PC ports need two veth ends"},
      {"--lan v0 --pc lo", "lo: is not a veth end"},
  };
  for (const Case& c : cases) {
    std::string out = run("timeout 20 ip netns exec " + phoneNs + " " + PHONE_PATH + " --flash " + flash_ + " --net tap " +
                          c.ports + " </dev/null 2>&1; echo exit=$?");
    EXPECT_NE(out.find(c.why), std::string::npos) << c.ports << "\n" << out;
    EXPECT_NE(out.find("exit=1\n"), std::string::npos) << c.ports << "\n" << out;
  }
  EXPECT_EQ(run("ip -n " + phoneNs + " -o link show | wc -l"), "3\n") << run("ip -n " + phoneNs + " link show");
}

// One frame as tshark saw it on the LAN: who sent it, its tag, what it carried.
struct Frame {
  std::string src, dst;
  int vid = -1, priority = -1;  // -1: untagged
  int arp = 0;                  // ARP operation
  int dhcp = 0;                 // DHCP message type
};

std::vector<Frame> parseFrames(const std::string& text) {
  std::vector<Frame> out;
  for (std::vector<std::string> f : captureRows(text)) {
    f.resize(6);
    auto number = [](const std::string& t) { return t.empty() ? -1 : atoi(t.c_str()); };
    out.push_back({f[0], f[1], number(f[2]), number(f[3]), std::max(0, number(f[4])), std::max(0, number(f[5]))});
  }
  return out;
}

constexpr const char* kFrameFields =
    "-T fields -E separator=/t -e eth.src -e eth.dst -e vlan.id -e vlan.priority -e arp.opcode -e dhcp.option.dhcp";

// An ARP request from 02:aa:bb:cc:dd:ee (192.168.1.1) for the phone's 192.168.1.3, in VLAN 100
// when tagged.
std::string arpRequest(bool tagged) {
  return std::string("ffffffffffff02aabbccddee") + (tagged ? "81000064" : "") +
         "0806000108000604000102aabbccddeec0a80101000000000000c0a80103";
}

TEST_F(Bench, TheVoiceVlanTagsThePhonesFramesAndLeavesThePcsUntagged) {
  makeFlash({"VLAN_LAN_PORT=1 100 5", "BLINE_ESWITCH=esw(3,0)host:file h=192.168.1.1 e=192.168.1.3:fffffe00 g=192.168.1.1",
             std::string("SYSTEM_IP=") + kServer});
  start({"tshark -l -n -i eth0 " + std::string(kFrameFields) + " > " + dir_ + "/lan.txt 2>/dev/null",
         "exec dnsmasq -d -k --port=0 -i eth0 --dhcp-range=192.168.1.100,192.168.1.150,2m > " + dir_ + "/dnsmasq.log 2>&1"},
        {"--pc", "sleep 2; exec dhclient -4 -d -1 -sf /bin/true -lf " + dir_ + "/pc.leases -pf " + dir_ + "/dhclient.pid eth0 > " +
                     dir_ + "/dhclient.log 2>&1"});
  ASSERT_TRUE(bench_->waitFor("VLAN LAN[100] enabled, PC[0] port disabled...", 30)) << bench_->output();
  ASSERT_EQ(panel(sock_, "wait 30 NETWORK CONNECT"), "ok\n") << bench_->output();
  auto frames = [&] { return parseFrames(readFile(dir_ + "/lan.txt")); };
  auto repliesToUs = [&](const std::vector<Frame>& all) {
    int n = 0;
    for (const Frame& f : all) n += f.src == kPhoneMac && f.arp == 2 && f.dst == "02:aa:bb:cc:dd:ee";
    return n;
  };

  // Untagged requests for the phone find no phone; tagged ones for VLAN 100 do.
  std::string send = std::string(RAW_FRAME_PATH) + " eth0 ";
  ASSERT_EQ(inLan(send + arpRequest(false) + " 3 100"), 0);
  ASSERT_EQ(inLan("sleep 1"), 0);
  EXPECT_EQ(repliesToUs(frames()), 0) << readFile(dir_ + "/lan.txt");
  ASSERT_EQ(inLan(send + arpRequest(true) + " 3 100"), 0);
  EXPECT_TRUE(waitUntil([&] { return repliesToUs(frames()) == 3; }, 5)) << readFile(dir_ + "/lan.txt");

  // The PC's DHCP client gets its lease from the LAN through the phone, untagged both ways.
  EXPECT_TRUE(waitUntil([&] { return readFile(dir_ + "/dhclient.log").find("bound to 192.168.1.1") != std::string::npos; },
                        30))
      << readFile(dir_ + "/dhclient.log") << readFile(dir_ + "/dnsmasq.log");
  std::string pcLink = run("ip -n " + ns("pc") + " link show eth0");
  size_t at = pcLink.find("link/ether ");
  ASSERT_NE(at, std::string::npos) << pcLink;
  const std::string pcMac = pcLink.substr(at + 11, 17);

  auto pcDhcpSeen = [&] {
    int n = 0;
    for (const Frame& f : frames()) n += f.src == pcMac && f.dhcp != 0;
    return n;
  };
  EXPECT_TRUE(waitUntil([&] { return pcDhcpSeen() >= 2; }, 5)) << "the discover and the request";
  int phone = 0, pcDhcp = 0;
  for (const Frame& f : frames()) {
    if (f.src == kPhoneMac) {
      phone++;
      EXPECT_EQ(f.vid, 100) << "every frame of the phone is in its VLAN";
      EXPECT_EQ(f.priority, 5);
    }
    if (f.src == pcMac && f.dhcp != 0) {
      pcDhcp++;
      EXPECT_EQ(f.vid, -1) << "the PC's frames pass untagged";
    }
  }
  EXPECT_GE(phone, 3);
  EXPECT_GE(pcDhcp, 2) << "the discover and the request";
}

// In the separate-port network type the Ethernet test sends its 1024-byte frames, byte i being
// i modulo 256, every 2 ticks for the seconds asked.
TEST_F(Bench, TheEthernetTestSendsItsPatternOnTheLanPort) {
  makeFlash({"NET_NAT_MODE=TRUE", "BLINE_MAC0=cpmac(0,0)host:file e=192.168.1.3:fffffe00 g=192.168.1.1",
             std::string("SYSTEM_IP=") + kServer});
  start({"tshark -l -n -i eth0 -f \"ether dst 00:01:02:03:04:05\" -T fields -e frame.len -e eth.src -e eth.type -e data.data > " +
         dir_ + "/test.txt 2>/dev/null"});
  ASSERT_EQ(panel(sock_, "wait 30 NETWORK CONNECT"), "ok\n") << bench_->output();
  bench_->send("phy_test 4");
  ASSERT_TRUE(bench_->waitFor("Change Success.", 10)) << bench_->output();
  bench_->send("phy_send 1");
  std::string payload;
  for (int i = 14; i < 1024; i++) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", i % 256);
    payload += hex;
  }
  const std::string expected = "1024\t06:07:08:09:0a:0b\t0x0c0d\t" + payload;
  std::vector<std::string> lines;
  auto read = [&] {
    std::istringstream in(readFile(dir_ + "/test.txt"));
    lines.clear();
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines.size();
  };
  EXPECT_TRUE(waitUntil([&] { return read() >= 200; }, 10)) << lines.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the second is over
  EXPECT_GE(read(), 200u);
  EXPECT_LE(lines.size(), 260u) << "one frame every 4 ms for a second";
  size_t other = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l != expected; });
  EXPECT_EQ(other, 0u) << (other ? *std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l != expected; })
                                 : std::string());
}

TEST_F(Bench, TheLauncherLeavesNothingBehindWhenKilled) {
  makeFlash({});
  start({"exec sleep 301.25"});
  ASSERT_TRUE(waitUntil([&] { return run("ip netns list").find(ns("lan")) != std::string::npos; }, 10));
  auto peerRunning = [] {
    return !run("grep -l '301[.]25' /proc/[0-9]*/cmdline 2>/dev/null").empty();
  };
  EXPECT_TRUE(waitUntil(peerRunning, 5));
  kill(bench_->pid(), SIGKILL);
  bench_->exitCode(5);
  bench_.reset();
  EXPECT_TRUE(waitUntil([&] { return run("ip netns list").find(name_ + "-") == std::string::npos; }, 10))
      << run("ip netns list");
  EXPECT_TRUE(waitUntil([&] { return !peerRunning(); }, 5)) << "the LAN peer still runs";
}

// ---- PPPoE: rp-pppoe's pppoe-server answers the discovery; for the session it starts the scripted
// PPP peer in place of pppd (the kernel here has no PPP), which gives the link's far end a TUN
// device in the LAN namespace. tshark writes what passes on the LAN cable to a pcap file.

constexpr const char* kPppUser = "user";
constexpr const char* kPppPassword = "Qx7-pw-19";  // never to be seen on the phone's console
constexpr const char* kPppServer = "10.64.0.1";    // pppoe-server -L; the call server listens here

struct WireFrame {
  double at;  // seconds since the capture began
  std::vector<uint8_t> bytes;
  uint16_t type() const { return bytes.size() >= 14 ? static_cast<uint16_t>(bytes[12] << 8 | bytes[13]) : 0; }
  // The PPPoE code and session id.
  int code() const { return bytes.size() >= 20 ? bytes[15] : -1; }
  int session() const { return bytes.size() >= 20 ? bytes[16] << 8 | bytes[17] : -1; }
  std::string mac(int at) const {
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3],
             bytes[at + 4], bytes[at + 5]);
    return t;
  }
};

// The frames of a classic pcap file (as tshark -F pcap writes it, little-endian, microseconds).
std::vector<WireFrame> readPcap(const std::string& path) {
  std::string d = readFile(path);
  std::vector<WireFrame> out;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
  };
  if (d.size() < 24 || u32(0) != 0xA1B2C3D4u) return out;
  double first = -1;
  for (size_t at = 24; at + 16 <= d.size();) {
    size_t n = u32(at + 8);
    if (at + 16 + n > d.size()) break;
    double t = u32(at) + u32(at + 4) / 1e6;
    if (first < 0) first = t;
    out.push_back({t - first, std::vector<uint8_t>(d.begin() + static_cast<long>(at + 16),
                                                   d.begin() + static_cast<long>(at + 16 + n))});
    at += 16 + n;
  }
  return out;
}

class PppoeBench : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    if (IsSkipped()) return;
    if (run("command -v pppoe-server").empty())
      GTEST_SKIP() << "PPPoE bench tests not run: pppoe-server is missing (scripts/deps installs it)";
    // pppoe-server starts its "pppd" with the session's arguments; this one is the scripted peer.
    std::ofstream(dir_ + "/peer.sh") << "#!/bin/sh\nexec " << PPPOE_PEER_PATH << " --user " << kPppUser
                                     << " --password " << kPppPassword << " --log " << dir_ << "/peer.log -- \"$@\"\n";
    chmod((dir_ + "/peer.sh").c_str(), 0755);
  }
  void startPppoe(const std::string& password, const std::vector<std::string>& phone = {}, bool nat = false) {
    makeFlash({"NETWORK_MODE=PPPD", std::string("ADSL_ID=") + kPppUser, "ADSL_PASS=" + password,
               std::string("SYSTEM_IP=") + kPppServer, "PHONE_ID=2001", nat ? "NET_NAT_MODE=TRUE" : "NET_NAT_MODE=FALSE"});
    // Written through a pipe, tshark's file keeps up with the wire.
    start({"tshark -n -i eth0 -F pcap -w - -f \"pppoed or pppoes\" 2> " + dir_ + "/tshark.log | cat > " + dir_ +
               "/pppoe.pcap",
           "exec pppoe-server -F -I eth0 -C test-ac -L " + std::string(kPppServer) + " -R 10.64.0.2 -q " + dir_ +
               "/peer.sh > " + dir_ + "/pppoe-server.log 2>&1",
           "ip addr add " + std::string(kPppServer) + "/32 dev lo && exec " + std::string(CALLSERVER_PATH) +
               " --any-address --listen " + kPppServer + " --media-port off > " + dir_ + "/cs.log"},
          {}, phone);
  }
  // Waits for a text on the display (the panel answers each wait within 10 s).
  bool shows(const std::string& text, int seconds) {
    for (int waited = 0; waited < seconds; waited += 5)
      if (panel(sock_, "wait 5 " + text) == "ok\n") return true;
    return false;
  }
  std::vector<WireFrame> wire() { return readPcap(dir_ + "/pppoe.pcap"); }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  std::string peerLog() { return readFile(dir_ + "/peer.log"); }
};

TEST_F(PppoeBench, DiscoveryByPppoeServerThenChapIpcpTheRouteAndRegistrationThroughTheLink) {
  startPppoe(kPppPassword, {"--supervise"});
  EXPECT_TRUE(shows("IP ESTABLISHED", 20)) << bench_->output() << peerLog();
  EXPECT_TRUE(shows("10.64.0.2", 5));
  ASSERT_TRUE(bench_->waitFor("[BOOTMSG] PPPoE environment is created.", 10)) << bench_->output();

  // Discovery: the phone's broadcast PADI, pppoe-server's PADO, the PADR to it, its PADS.
  const std::string phoneMac = kPhoneMac;
  std::vector<WireFrame> w;
  auto first = [&](int code, size_t from = 0) -> const WireFrame* {
    for (size_t i = from; i < w.size(); i++)
      if (w[i].type() == 0x8863 && w[i].code() == code) return &w[i];
    return nullptr;
  };
  waitUntil([&] {
    w = wire();
    return first(0x65) != nullptr;
  }, 10);
  const WireFrame* padi = first(0x09);
  const WireFrame* pado = first(0x07);
  const WireFrame* padr = first(0x19);
  const WireFrame* pads = first(0x65);
  ASSERT_TRUE(padi && pado && padr && pads) << w.size() << " frames\n" << readFile(dir_ + "/tshark.log");
  EXPECT_EQ(padi->mac(0), "ff:ff:ff:ff:ff:ff");
  EXPECT_EQ(padi->mac(6), phoneMac);
  const std::string serverMac = pado->mac(6);
  EXPECT_EQ(pado->mac(0), phoneMac);
  EXPECT_EQ(padr->mac(0), serverMac);
  EXPECT_EQ(pads->mac(6), serverMac);
  EXPECT_TRUE(padi->at <= pado->at && pado->at <= padr->at && padr->at <= pads->at);
  const int session = pads->session();
  EXPECT_GT(session, 0);

  // CHAP with the account, then IPCP: the address, the peer and the DNS servers.
  std::string log = peerLog();
  EXPECT_NE(log.find("CHAP user"), std::string::npos) << log;
  EXPECT_NE(log.find("AUTH-OK"), std::string::npos) << log;
  EXPECT_EQ(log.find("PAP"), std::string::npos) << "PAP only where the peer refuses CHAP\n" << log;
  EXPECT_NE(bench_->output().find("[SIM] PPP: ppp0 up on stack 1: 10.64.0.2, peer 10.64.0.1, DNS 10.64.0.53 and "
                                  "10.64.0.54"),
            std::string::npos)
      << bench_->output();
  EXPECT_NE(run("ip -n " + ns("phone") + " -4 addr show ppp0").find("inet 10.64.0.2 peer 10.64.0.1/32"),
            std::string::npos)
      << run("ip -n " + ns("phone") + " -4 addr");
  std::string routes = run("ip -n " + ns("phone") + " -4 route");
  EXPECT_NE(routes.find("default via 10.64.0.1 dev ppp0"), std::string::npos) << routes;
  EXPECT_EQ(count(routes, "default"), 1) << routes;

  // The phone registers with the call server through the link.
  EXPECT_TRUE(waitUntil([&] {
    return readFile(dir_ + "/cs.log").find("10.64.0.2:6000 phone_id=\"2001\" lpm_port=1001: registered") !=
           std::string::npos;
  }, 20)) << readFile(dir_ + "/cs.log");

  // The session as the receive path recorded it, into the boot environment.
  bench_->send("set_pppoe_info_for_fast_connection");
  char hex[8];
  snprintf(hex, sizeof hex, "%x", session);
  EXPECT_EQ(env("PPPOE_SESSION"), hex);
  EXPECT_EQ(env("PPPOE_DESTMAC"), serverMac);

  // After a restart, start-up's clean-up goes out before the new discovery: an LCP
  // Terminate-Request and a PADT to 00:00:00:00:00:00 in session 0, as the boot values stand.
  size_t before = w.size();
  bench_->send("app_hw_reset");
  EXPECT_TRUE(waitUntil([&] { return count(bench_->output(), "Opened PPP connection on stack ID 1\n") == 2; }, 30))
      << bench_->output();
  // Destination zero, the phone's MAC, then the rest of each frame, padded by the switch to the
  // Ethernet minimum of 60 bytes; built by index (GCC's optimiser takes vector inserts here for an
  // overrun).
  auto frame = [&](std::initializer_list<uint8_t> rest) {
    std::vector<uint8_t> f(60, 0);
    for (size_t i = 0; i < 6; i++) f[6 + i] = static_cast<uint8_t>(std::stoi(phoneMac.substr(i * 3, 2), nullptr, 16));
    size_t i = 12;
    for (uint8_t b : rest) f[i++] = b;
    return f;
  };
  const std::vector<uint8_t> lcpt = frame({0x88, 0x64, 0x11, 0x00, 0x00, 0x00, 0x00, 0x06, 0xC0, 0x21, 0x05, 0x02, 0x00, 0x04});
  const std::vector<uint8_t> padt = frame({0x88, 0x63, 0x11, 0xA7, 0x00, 0x00, 0x00, 0x00});
  size_t at = before;
  waitUntil([&] {
    w = wire();
    for (at = before; at < w.size() && w[at].bytes != lcpt; at++) {
    }
    return at + 1 < w.size() && first(0x09, at) != nullptr;
  }, 15);
  std::string seen;
  for (size_t i = before; i < w.size(); i++)
    seen += std::to_string(w[i].at) + " " + std::to_string(w[i].bytes.size()) + " bytes, type " +
            std::to_string(w[i].type()) + " code " + std::to_string(w[i].code()) + "\n";
  ASSERT_LT(at + 1, w.size()) << "no LCP Terminate-Request after the restart; after it:\n"
                              << seen << bench_->output();
  EXPECT_EQ(w[at + 1].bytes, padt);
  const WireFrame* again = first(0x09, at);
  ASSERT_NE(again, nullptr);
  EXPECT_GE(again->at, w[at + 1].at) << "the clean-up goes before the discovery";
  EXPECT_EQ(bench_->output().find(kPppPassword), std::string::npos) << "the password reached the console";
}

TEST_F(PppoeBench, InNatModeTheLinkRunsOnTheLanMacPort) {
  startPppoe(kPppPassword, {}, true);
  EXPECT_TRUE(shows("IP ESTABLISHED", 20)) << bench_->output() << peerLog();
  ASSERT_TRUE(bench_->waitFor("[BOOTMSG] PPPoE environment is created.", 10)) << bench_->output();
  EXPECT_NE(bench_->output().find("Attached TCP/IP interface to cpmac unit 0"), std::string::npos);
  EXPECT_NE(peerLog().find("CHAP user"), std::string::npos) << peerLog();
  std::string routes = run("ip -n " + ns("phone") + " -4 route");
  EXPECT_NE(routes.find("default via 10.64.0.1 dev ppp0"), std::string::npos) << routes;
}

TEST_F(PppoeBench, AWrongPasswordIsShownAtOnceAndTheAttemptsBackOff) {
  startPppoe("not-the-one");
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(shows("PPPoE failure", 25)) << bench_->output() << peerLog();
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LT(waited, 30) << "the bring-up waits 60 s only for a peer that does not answer";
  EXPECT_TRUE(bench_->waitFor("NETWORK_EVENT_PPPOE: AUTH FAIL", 5)) << bench_->output();
  EXPECT_TRUE(bench_->waitFor("Network(PPPoE) failure...", 5)) << bench_->output();

  // Each refused attempt in a row waits twice as long before the next discovery: 2 s, then 4 s.
  std::vector<double> padis;
  ASSERT_TRUE(waitUntil([&] {
    padis.clear();
    for (const WireFrame& f : wire())
      if (f.type() == 0x8863 && f.code() == 0x09) padis.push_back(f.at);
    return padis.size() >= 3;
  }, 25)) << peerLog();
  EXPECT_GE(count(peerLog(), "AUTH-FAIL"), 2) << peerLog();
  EXPECT_NEAR((padis[2] - padis[1]) - (padis[1] - padis[0]), 2.0, 0.75)
      << padis[0] << " " << padis[1] << " " << padis[2];
  EXPECT_EQ(bench_->output().find("PPPoE environment is created"), std::string::npos);
  EXPECT_EQ(bench_->output().find("not-the-one"), std::string::npos) << "the password reached the console";
}

}  // namespace
