// The server in-process on loopback ports, with a UDP socket playing the phone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "kp_wire.h"
#include "server.h"

namespace callserver {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs a Server in-process on free loopback ports and plays the phone with UDP sockets, comparing
// the replies, the phone records and the log with hand-written values. Small builders lay out the
// phone's datagrams; Running starts the server and gathers its log lines; register_phone does the
// exchange that most tests begin with. The server answers from its own receive thread, so a test
// first waits in Sock::recv, or sleeps, and only then looks at records or log lines. That a
// datagram was not sent is shown by a recv that times out.
Bytes H(const std::string& hex) {
  Bytes v;
  EXPECT_TRUE(parse_hex(hex, v)) << hex;
  return v;
}

struct Received {
  Bytes bytes;
  uint32_t from = 0;
  uint16_t from_port = 0;
  // Drops the header, so offsets into the result match the payload tables. A datagram of header
  // size or less gives an empty vector, which is why tests check the size before indexing.
  Bytes payload() const { return bytes.size() > HDR_LEN ? Bytes(bytes.begin() + HDR_LEN, bytes.end()) : Bytes{}; }
};

// One UDP socket of the phone, bound on a loopback address.
class Sock {
 public:
  explicit Sock(const char* addr = "127.0.0.2") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &sa.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~Sock() { close(fd_); }
  // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
  // the number had been reused.
  Sock(const Sock&) = delete;
  uint16_t port() const { return port_; }
  void send(uint16_t port, const Bytes& d, const char* to = "127.0.0.1") {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, to, &sa.sin_addr);
    // ASSERT needs a function returning void, and on failure it leaves only send(), not the
    // calling test.
    ASSERT_EQ(sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
              static_cast<ssize_t>(d.size()));
  }
  // Nothing arriving within the timeout and a socket error both give nullopt. The tests use this
  // both ways: ASSERT_TRUE for an expected reply, and a short timeout with EXPECT_FALSE to show
  // that none was sent.
  std::optional<Received> recv(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    Received r;
    r.bytes.resize(2048);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(fd_, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return std::nullopt;
    r.bytes.resize(static_cast<size_t>(n));
    r.from = ntohl(sa.sin_addr.s_addr);
    r.from_port = ntohs(sa.sin_port);
    return r;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Phone datagrams, laid out by hand after the WIDE payload tables.
Bytes phone_header(Variant v, uint16_t lpm, size_t payload, uint8_t cls, uint8_t id) {
  // The length field counts header and payload together: a payload of 60 gives 72, sent as 00 48.
  // The lpm port goes high byte first, so 1001 is 03 E9.
  Bytes h = {0x7E, 0x80, static_cast<uint8_t>(lpm >> 8), static_cast<uint8_t>(lpm),
             static_cast<uint8_t>((payload + 12) >> 8), static_cast<uint8_t>(payload + 12)};
  // The tag byte tells the variants apart: 6 for KP, and for HBS 7 on class 0x29 but 2 on other
  // classes. The decoder warns when an HBS tag does not fit its class, so a new builder has to
  // keep the pairing.
  if (v == Variant::KP) h.insert(h.end(), {6, 0x10});
  else h.insert(h.end(), {static_cast<uint8_t>(cls == 0x29 ? 7 : 2), 0x8B});
  h.insert(h.end(), {0x10, 0x11, cls, id});
  return h;
}

constexpr uint8_t MAC[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Builds the registration with lpm 0xFFFF, as the phone has no port yet. Both forms hold the
// server and phone addresses at 2 and 6, the MAC at 10 and the display letter at 42; they differ
// in size (60 or 80 bytes), in the version and in the place of the phone id (18 or 64). A display
// of 0 selects the form's default letter.
Bytes phone_start(Variant form, char display = 0) {
  Bytes d = phone_header(form, 0xFFFF, form == Variant::KP ? 60 : 80, 0x29, 1);
  Bytes p(form == Variant::KP ? 60 : 80, 0);
  const uint8_t addrs[8] = {127, 0, 0, 1, 127, 0, 0, 2};
  std::copy(addrs, addrs + 8, p.begin() + 2);
  std::copy(MAC, MAC + 6, p.begin() + 10);
  if (form == Variant::KP) {
    p[0] = 0x01, p[1] = 0x23;
    std::copy_n("1001", 4, p.begin() + 18);
    p[42] = display ? display : 'A';
  } else {
    // The HBS version is two plain numbers, 1 and 23, which the decoder prints as 123; the KP
    // bytes 01 23 are printed as hex digits, 0123.
    p[0] = 1, p[1] = 23;
    p[42] = display ? display : 'L';
    p[62] = 1;
    std::copy_n("1001", 4, p.begin() + 64);
  }
  d.insert(d.end(), p.begin(), p.end());
  return d;
}

// Id 54 is 0x36. The payload names the phone by MAC in its last six bytes and, unlike the HBS
// form, says nothing about the sending socket.
Bytes kp_link_test(uint16_t lpm) {
  Bytes d = phone_header(Variant::KP, lpm, 8, 0x29, 54);
  d.insert(d.end(), {1, 1});
  d.insert(d.end(), MAC, MAC + 6);
  return d;
}

// The last byte tells the server which socket sent the test. It is set by from_media and not by
// the Sock used, so the caller must keep the two in step.
Bytes hbs_link_test(uint16_t lpm, uint8_t echo, bool from_media) {
  Bytes d = phone_header(Variant::HBS, lpm, 14, 0x29, 54);
  d.insert(d.end(), {0, 1, 1, 0, echo, 0, static_cast<uint8_t>(lpm >> 8), static_cast<uint8_t>(lpm), 127, 0, 0, 2,
                     0, static_cast<uint8_t>(from_media ? 1 : 0)});
  return d;
}

// Event code 1 with value 0. The class differs by variant: KP sends events on 0x29, HBS on 0x27.
Bytes hook_off(Variant v, uint16_t lpm) {
  Bytes d = phone_header(v, lpm, 2, v == Variant::KP ? 0x29 : 0x27, 0);
  d.insert(d.end(), {1, 0});
  return d;
}

// The phone's test of a reply to its HBS-form PHONE_START: true when it takes the server for KP.
bool judged_kp(const Bytes& p) {
  // Bytes past the end read as 0. The test depends on that: a KP registration reply has a 24-byte
  // payload, so the offsets from 24 up are all zero, while an accepted HBS reply has its keepalive
  // at 24 and its lpm port at 32.
  auto b = [&](size_t i) -> unsigned { return i < p.size() ? p[i] : 0; };
  auto w = [&](size_t i) { return b(i) << 8 | b(i + 1); };
  // With 9 in the first byte, offsets 24 to 26 are left out of the test and only byte 27 and the
  // words from 30 on decide.
  if (b(0) == 9) return b(27) == 0 && w(30) == 0 && w(32) == 0 && w(34) == 0;
  return w(24) == 0 && w(26) == 0 && w(30) == 0 && w(32) == 0 && w(34) == 0;
}

// Reads high byte first. at() throws on a short reply, so the test fails instead of reading past
// the vector.
unsigned u16(const Bytes& p, size_t i) { return p.at(i) << 8 | p.at(i + 1); }

// Port 0 makes the system pick both ports, so the tests do not collide with a simulator on the
// standard ports or with each other. Tests ask the running server for the real numbers.
Config test_config(Variant v) {
  Config c;
  c.variant = v;
  c.port = 0;
  c.media_port = 0;
  return c;
}

// The mutex and the line list are declared before the server because its sink uses them: members
// are destroyed in reverse order, so the server goes first and its sink never finds them gone.
struct Running {
  std::mutex m;
  std::vector<std::string> lines;
  Server server;
  explicit Running(Config c)
      : server(std::move(c), [this](const std::string& l) {
          // The sink is also called from the receive thread while the test thread may be searching
          // the lines in logged().
          std::lock_guard g(m);
          lines.push_back(l);
        }) {
    std::string err;
    EXPECT_TRUE(server.start(err)) << err;
  }
  uint16_t port(size_t slot = 0) const { return server.signal_port(slot); }
  // Searches everything logged since the start, so a hit does not say when or how often the line
  // came. Call it after something that shows the datagram has been handled, such as a reply.
  bool logged(const std::string& text) {
    std::lock_guard g(m);
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // For commands that must succeed. Tests of refused commands call execute() directly and look at
  // the status.
  void run(const std::string& cmd) {
    ExecResult r = server.execute(cmd);
    EXPECT_EQ(r.status, ExecStatus::OK) << cmd << ": " << r.message;
  }
};

// Registers the phone in the server's variant and returns the reply's payload.
Bytes register_phone(Running& s, Sock& phone, Variant v, char display = 0) {
  // recv takes the oldest waiting datagram, so any earlier reply must have been read before this
  // call. Without a reply the test is marked failed and the payload is empty.
  phone.send(s.port(), phone_start(v, display));
  auto r = phone.recv();
  EXPECT_TRUE(r);
  return r ? r->payload() : Bytes{};
}

TEST(Server, KpRegistrationAcrossTheVariantSearch) {
  Running s(test_config(Variant::KP));
  Sock phone;
  // A searching phone sends the HBS form first; the KP reply must make it take the server for KP.
  phone.send(s.port(), phone_start(Variant::HBS));
  auto first = phone.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes[HDR_CLASS], CLASS_LARGE);
  EXPECT_EQ(first->bytes[HDR_ID], LARGE_VERS_CHECK);
  EXPECT_TRUE(judged_kp(first->payload()));
  // The HBS form already creates a record, but on a KP server it does not register the phone. The
  // KP form then completes that same record, so one phone is listed below.
  EXPECT_FALSE(s.server.phones().at(0).registered);

  Bytes p = register_phone(s, phone, Variant::KP);
  ASSERT_GE(p.size(), 10u);
  EXPECT_EQ(p[0], 0);
  // 1001 is the default lpm_base, the first port handed out.
  EXPECT_EQ(u16(p, 8), 1001u);
  auto phones = s.server.phones();
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_TRUE(phones[0].registered);
  EXPECT_EQ(phones[0].port, phone.port());
  EXPECT_TRUE(s.logged("KP WIDE_PHONE_START class=0x29 id=1 lpm=0xffff form=KP version=0123"));
}

TEST(Server, HbsRegistrationReply) {
  Config c = test_config(Variant::HBS);
  c.ttl = 12;
  c.srtp = true;
  c.link_echo = 0x33;
  c.place_mode = 2;
  Running s(c);
  Sock phone;
  Bytes p = register_phone(s, phone, Variant::HBS);
  ASSERT_EQ(p.size(), 68u);
  // The keepalive of 12 at offset 24 is not zero, which is enough for the phone to rule out KP.
  EXPECT_FALSE(judged_kp(p));
  EXPECT_EQ(p[0], 0);      // no upgrade
  EXPECT_EQ(p[30], 0);     // accepted
  EXPECT_EQ(p[19], 1);     // SRTP on
  EXPECT_EQ(u16(p, 24), 12u);
  EXPECT_EQ(p[26], 0x33);
  EXPECT_EQ(u16(p, 32), 1001u);
  EXPECT_EQ(p[35], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[52])), "127.0.0.1");  // alternate: this slot
  EXPECT_TRUE(s.server.phones().at(0).registered);
}

TEST(Server, HbsAlternateServerChoices) {
  for (auto [alt, want] : {std::pair{"none", ""}, std::pair{"127.0.0.4", "127.0.0.4"}}) {
    Config c = test_config(Variant::HBS);
    c.alt = alt;
    Running s(c);
    Sock phone;
    Bytes p = register_phone(s, phone, Variant::HBS);
    ASSERT_EQ(p.size(), 68u);
    // The field is the last 16 bytes of the 68, from 52 on. strnlen stops there, so a name without
    // a closing zero is not read past the payload.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[52]), strnlen(reinterpret_cast<const char*>(&p[52]), 16)),
              want);
  }
}

// The result code sits at a different offset in each variant: the first payload byte for KP, byte
// 30 for HBS. The rows also cover a name in lower case and plain numbers.
TEST(Server, RefusalsCarryTheChosenResult) {
  struct {
    Variant v;
    const char* refuse;
    size_t offset;
    uint8_t value;
  } rows[] = {
      {Variant::KP, "PHONEID", 0, 2},        {Variant::KP, "uiderror", 0, 9},
      {Variant::KP, "MSGSIZE", 0, 11},       {Variant::KP, "7", 0, 7},
      {Variant::HBS, "DB_NOT_COMPLETE", 30, 1}, {Variant::HBS, "PASS_MISMATCH", 30, 6},
      {Variant::HBS, "4", 30, 4},
  };
  for (const auto& r : rows) {
    Config c = test_config(r.v);
    ASSERT_TRUE(parse_refusal(r.v, r.refuse, c.refuse)) << r.refuse;
    Running s(c);
    Sock phone;
    // The first reply decides the variant on the phone, refusal or not.
    phone.send(s.port(), phone_start(Variant::HBS));
    auto first = phone.recv();
    ASSERT_TRUE(first) << r.refuse;
    EXPECT_EQ(judged_kp(first->payload()), r.v == Variant::KP) << r.refuse;
    Bytes p = register_phone(s, phone, r.v);
    ASSERT_GT(p.size(), r.offset);
    EXPECT_EQ(p[r.offset], r.value) << r.refuse;
    EXPECT_FALSE(s.server.phones().at(0).registered) << r.refuse;
    EXPECT_TRUE(s.logged("refused with result " + std::to_string(r.value))) << r.refuse;
  }
  // Names count only for their own variant and only in full, and a number must fit in one byte, so
  // 256 fails.
  int code = 0;
  EXPECT_FALSE(parse_refusal(Variant::KP, "PASS_MISMATCH", code));  // an HBS name
  EXPECT_FALSE(parse_refusal(Variant::HBS, "DUP_SYSTEM_DAT", code));
  EXPECT_FALSE(parse_refusal(Variant::KP, "256", code));
}

TEST(Server, HbsDuplicateMarkAndRuntimeRefusal) {
  Config c = test_config(Variant::HBS);
  ASSERT_TRUE(parse_refusal(Variant::HBS, "DUP_SYSTEM_DATA", c.refuse));
  Running s(c);
  Sock phone;
  Bytes p = register_phone(s, phone, Variant::HBS);
  // The duplicate mark is no result code: byte 30 says accepted and the keepalive field carries
  // 0xFFFF in place of the ttl. Once the refusal is off, the same field shows the default ttl of
  // 5.
  EXPECT_EQ(p.at(30), 0);
  EXPECT_EQ(u16(p, 24), 0xFFFFu);
  s.run("refuse off");
  p = register_phone(s, phone, Variant::HBS);
  EXPECT_EQ(u16(p, 24), 5u);
  s.run("refuse NOT_IN_DB");
  p = register_phone(s, phone, Variant::HBS);
  EXPECT_EQ(p.at(30), 2);
  EXPECT_EQ(s.server.execute("refuse PHONEID").status, ExecStatus::ERROR);  // a KP name
}

TEST(Server, UpgradeFirst) {
  for (Variant v : {Variant::KP, Variant::HBS}) {
    Config c = test_config(v);
    c.upgrade = 0x7F000008;
    Running s(c);
    Sock phone;
    Bytes p = register_phone(s, phone, v);
    ASSERT_GE(p.size(), 8u);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 8), (Bytes{127, 0, 0, 8}));
    // HBS has separate fields for the upgrade flag at 0 and the result at 30, so the result stays
    // 0 although the phone is not registered.
    if (v == Variant::HBS) {
      EXPECT_EQ(p.at(30), 0);
    }
    EXPECT_FALSE(s.server.phones().at(0).registered);
  }
}

TEST(Server, KpLinkTestsOnBothPorts) {
  Running s(test_config(Variant::KP));
  ASSERT_NE(s.server.media_port(0), 0);
  Sock phone, media;
  register_phone(s, phone, Variant::KP);
  s.run("ttl 30");
  s.run("limit 2");
  phone.send(s.port(), kp_link_test(1001));
  auto r = phone.recv();
  ASSERT_TRUE(r);
  // Total length 0x11 is 12 + 5. The payload ends with status 1, the ttl of 30 as 00 1e and the
  // limit 2, so both commands took effect without a restart.
  EXPECT_EQ(hex_bytes(r->bytes), hex_bytes(H("7e80 03e9 0011 0000 1011 11 36  00 01 001e 02")));

  // Every other KP link test leaves the phone's media socket for the server's media port; the
  // answer must reach the signal socket, the only one the phone reads.
  s.run("linkstatus 0");
  media.send(s.server.media_port(0), kp_link_test(1001));
  r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload(), (Bytes{0, 0, 0, 30, 2}));
  EXPECT_EQ(r->from_port, s.port());
  EXPECT_FALSE(media.recv(100));
  EXPECT_TRUE(s.logged("KP WIDE_LINK_TEST class=0x29 id=54 lpm=0x03e9 form=KP mac=00:1a:2b:3c:4d:5e"));
}

TEST(Server, HbsLinkTestFromTheMediaSocket) {
  Config c = test_config(Variant::HBS);
  c.ttl = 20;
  Running s(c);
  Sock phone, media;
  register_phone(s, phone, Variant::HBS);
  // HBS sends its media-socket test to the signal port. The sender's port is not the one to
  // answer, so the reply has to go to the signal socket noted at registration.
  media.send(s.port(), hbs_link_test(1001, 0x5A, true));
  auto r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload(), (Bytes{0, 1, 0, 20, 4}));
  EXPECT_FALSE(media.recv(100));
  EXPECT_TRUE(s.logged("socket=media"));
}

TEST(Server, SilentAnswersNothing) {
  Config c = test_config(Variant::KP);
  c.silent = true;
  Running s(c);
  Sock phone;
  phone.send(s.port(), phone_start(Variant::KP));
  phone.send(s.port(), kp_link_test(0xFFFF));
  // This wait also gives the receive thread time to log both datagrams before the log is searched.
  EXPECT_FALSE(phone.recv(300));
  EXPECT_TRUE(s.logged("WIDE_PHONE_START"));  // still logged
  EXPECT_TRUE(s.logged("WIDE_LINK_TEST"));
  s.run("silent off");
  EXPECT_FALSE(register_phone(s, phone, Variant::KP).empty());
  s.run("silent on");
  phone.send(s.port(), kp_link_test(1001));
  EXPECT_FALSE(phone.recv(300));
}

TEST(Server, MalformedIsLoggedAndServingGoesOn) {
  Running s(test_config(Variant::KP));
  Sock phone;
  phone.send(s.port(), H("7e"));
  // The length field claims 48 bytes, but only 2 follow the header; the reason logged gives the 2
  // that really came.
  phone.send(s.port(), H("7e80 ffff 0030 0610 1011 29 01 0123"));
  phone.send(s.port(), Bytes(600, 0x7E));
  EXPECT_FALSE(phone.recv(200));
  // A registration after the three bad datagrams shows that the receive thread is still serving.
  EXPECT_FALSE(register_phone(s, phone, Variant::KP).empty());
  EXPECT_TRUE(s.logged("MALFORMED shorter than the 12-byte header len=1"));
  EXPECT_TRUE(s.logged("MALFORMED WIDE_PHONE_START payload 2 bytes"));
  EXPECT_TRUE(s.logged("MALFORMED bad sync bytes len=600"));
}

TEST(Server, CommandsGoToThePhoneHeardLast) {
  Running s(test_config(Variant::HBS));
  ExecResult none = s.server.execute("ring 1");
  EXPECT_EQ(none.status, ExecStatus::ERROR);
  EXPECT_NE(none.message.find("no phone"), std::string::npos);

  Sock phone;
  register_phone(s, phone, Variant::HBS);
  s.run("text 0 0 HI");
  auto r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(hex_bytes(r->bytes), hex_bytes(H("7e80 03e9 0014 0000 1011 10 13  00 1d00 0802 4849 00")));

  // A phone announcing the two-byte display gets two-byte cursor codes.
  Sock other("127.0.0.3");
  other.send(s.port(), phone_start(Variant::HBS, 'M'));
  ASSERT_TRUE(other.recv());
  s.run("cursor 1 6");
  r = other.recv();
  ASSERT_TRUE(r);
  // Row 1, column 6 on a two-byte display is 0x10 + 6 / 2 = 0x13, after the cursor code 29.
  EXPECT_EQ(r->payload(), (Bytes{0, 29, 0x13, 0}));

  // Explicit target, and malformed command lines refused without sending.
  s.run("to 127.0.0.2:" + std::to_string(phone.port()));
  // The other phone was heard last, so this beep reaches the first one only because of the
  // explicit target.
  s.run("beep 2");
  r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload(), (Bytes{0, 2}));
  EXPECT_EQ(s.server.execute("text 0 0").status, ExecStatus::ERROR);
  EXPECT_EQ(s.server.execute("frobnicate").status, ExecStatus::ERROR);
  EXPECT_FALSE(phone.recv(100));
}

TEST(Server, EachSlotAnswersFromItsOwnAddress) {
  Config c = test_config(Variant::KP);
  c.slots = {"127.0.0.1", "127.0.0.3"};
  Running s(c);
  ASSERT_EQ(s.server.slot_count(), 2u);
  Sock phone;
  phone.send(s.port(1), phone_start(Variant::KP), "127.0.0.3");
  auto r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->from, 0x7F000003u);  // the phone only takes datagrams from its current server
  // With no "from" given, the command leaves from the slot where the phone was heard.
  s.run("beep 1");
  r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->from, 0x7F000003u);
  s.run("from 1");
  s.run("beep 1");
  r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->from, 0x7F000001u);
  EXPECT_EQ(s.server.execute("from 3").status, ExecStatus::ERROR);
}

TEST(Server, ScriptExpect) {
  Running s(test_config(Variant::KP));
  Sock phone;
  register_phone(s, phone, Variant::KP);

  // Passes: the datagram comes while the script waits; the next command goes out.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    phone.send(s.port(), hook_off(Variant::KP, 1001));
  });
  std::istringstream pass("# comment\nexpect -t 3 event=hook-off\nbeep 2\n");
  EXPECT_EQ(s.server.run_script(pass, "pass"), 0);
  later.join();
  auto r = phone.recv();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload(), (Bytes{0, 2}));

  // A match is used up: the same line cannot satisfy a second expect.
  std::istringstream again("expect -t 0.2 event=hook-off\n");
  EXPECT_EQ(s.server.run_script(again, "again"), 1);

  // A datagram that came before the expect started is still found.
  phone.send(s.port(), hook_off(Variant::KP, 1001));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::istringstream before("expect -t 0.2 127.0.0.2:" + std::to_string(phone.port()) + " KP WIDE_EVENT_DATA\n");
  EXPECT_EQ(s.server.run_script(before, "before"), 0);

  auto t0 = std::chrono::steady_clock::now();
  std::istringstream fails("expect -t 0.3 WIDE_DIGIT_STR\nbeep 1\n");
  EXPECT_EQ(s.server.run_script(fails, "fails"), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(phone.recv(100));  // the script stopped at the failed expect
  EXPECT_TRUE(s.logged("fails:1: expect failed"));

  std::istringstream error("wait 0.01\nbogus command\n");
  EXPECT_EQ(s.server.run_script(error, "error"), 2);
  std::istringstream quits("quit\nbogus\n");
  EXPECT_EQ(s.server.run_script(quits, "quits"), 0);

  // An interrupt (the signal that stops the server) ends the script in its wait: the lines after
  // it send nothing.
  std::istringstream stopped("wait 5\nbeep 3\n");
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.server.interrupt();
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.server.run_script(stopped, "stopped"), 1);
  stop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(phone.recv(100));
  EXPECT_TRUE(s.logged("stopped:2: interrupted"));
}

TEST(Server, RefusesAddressesOutsideLoopback) {
  for (const char* slot : {"10.0.0.1", "192.168.1.1", "0.0.0.0"}) {
    Config c = test_config(Variant::KP);
    c.slots = {slot};
    // Built without Running, whose constructor expects start() to succeed.
    Server s(c);
    std::string err;
    EXPECT_FALSE(s.start(err)) << slot;
    EXPECT_NE(err.find("127.0.0.0/8"), std::string::npos) << err;
  }
  Config c = test_config(Variant::HBS);
  c.alt = "172.16.0.1";
  Server alt(c);
  std::string err;
  EXPECT_FALSE(alt.start(err));

  Running s(test_config(Variant::KP));
  for (const char* cmd : {"to 192.168.1.10:6000", "to 10.1.1.1", "upgrade 10.0.0.1", "reconnect 8.8.8.8"}) {
    ExecResult r = s.server.execute(cmd);
    EXPECT_EQ(r.status, ExecStatus::ERROR) << cmd;
    EXPECT_NE(r.message.find("127.0.0.0/8"), std::string::npos) << cmd << ": " << r.message;
  }
}

}  // namespace
}  // namespace callserver
