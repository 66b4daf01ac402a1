// The keyphone datagrams byte by byte: what the phone puts on the wire (captured by plain UDP
// peers on loopback), the header writer, the version packing, the key-code tables, and the
// receive task's drop rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "appConfig.h"
#include "bootEnv.h"
#include "kp_fakes.h"
#include "kp_internal.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "server_slots.h"
#include "simKernel.h"
#include "taskLib.h"
#include "test_net.h"

namespace {

using B = std::vector<UINT8>;

B cat(std::initializer_list<B> parts) {
  B out;
  for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
B zeros(size_t n) { return B(n, 0); }
// A text field on the wire: zero-filled, no terminator when full.
B txt(const char* s, size_t width) {
  B out(width, 0);
  memcpy(out.data(), s, strnlen(s, width));
  return out;
}

UINT32 addr(const char* dotted) { return inet_addr(dotted); }

// ---- Header -----------------------------------------------------------------------------------

struct HeaderCase {
  const char* what;
  int protocol;
  UINT16 lpm;
  size_t payload;
  UINT8 cls;
  UINT8 id;
  B bytes;
};

TEST(KpHeader, WrittenPerVariant) {
  const HeaderCase cases[] = {
      {"KP WIDE", 0, 0xFFFF, 60, 0x29, 1, {0x7E, 0x80, 0xFF, 0xFF, 0x00, 0x48, 0x06, 0x10, 0x10, 0x11, 0x29, 0x01}},
      {"HBS 0x29", 1, 0xFFFF, 80, 0x29, 1, {0x7E, 0x80, 0xFF, 0xFF, 0x00, 0x5C, 0x07, 0x8B, 0x10, 0x11, 0x29, 0x01}},
      {"HBS 0x27", 1, 0x1234, 2, 0x27, 0, {0x7E, 0x80, 0x12, 0x34, 0x00, 0x0E, 0x02, 0x8B, 0x10, 0x11, 0x27, 0x00}},
      {"largest", 0, 0x0001, 1216, 0x29, 15, {0x7E, 0x80, 0x00, 0x01, 0x04, 0xCC, 0x06, 0x10, 0x10, 0x11, 0x29, 0x0F}},
  };
  for (const HeaderCase& c : cases) {
    B out(KP_HEADER_SIZE + 2, 0xAA);
    kp_write_header(out.data(), c.protocol, c.lpm, c.payload, c.cls, c.id);
    EXPECT_EQ(B(out.begin(), out.begin() + KP_HEADER_SIZE), c.bytes) << c.what;
    EXPECT_EQ(out[KP_HEADER_SIZE], 0xAA) << c.what << ": wrote past the header";
  }
}

// ---- Version packing --------------------------------------------------------------------------

struct NibCase {
  const char* text;
  int out_size;
  int packed;
  B out;  // out_size bytes, then the guard byte
};

TEST(KpVersion, PackedTwoDigitsAByteWithinTheField) {
  const NibCase cases[] = {
      {"0123", 2, 2, {0x01, 0x23, 0xAA}},
      {"123", 2, 2, {0x12, 0x3F, 0xAA}},      // odd length: filler nibble
      {"12345678", 2, 2, {0x12, 0x34, 0xAA}},  // the field takes two bytes, no more
      {"*#p0", 2, 2, {0xAB, 0xD0, 0xAA}},      // ':' ';' '=' are 10, 11, 13
      {"9>", 2, 1, {0x9F, 0xFF, 0xAA}},        // a second character above 13 gives 15
      {"A1", 2, 0, {0xFF, 0xFF, 0xAA}},        // stops at a pair that does not begin with a digit
      {"", 2, 0, {0xFF, 0xFF, 0xAA}},
      {"1234", 1, 1, {0x12, 0xAA}},
  };
  for (const NibCase& c : cases) {
    B out(static_cast<size_t>(c.out_size) + 1, 0xAA);
    EXPECT_EQ(str_2_nib(c.text, static_cast<int>(strlen(c.text)), out.data(), c.out_size), c.packed) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(KpAddress, StrictDottedParser) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"127.0.0.1", true},  {"255.255.255.255", true}, {"0.0.0.0", true},
                        {"127.0.0", false},   {"127.0.0.1.", false},     {"127.0.0.256", false},
                        {"127.0.0.1x", false}, {"", false},              {"1", false},
                        {"1..2.3", false},    {"0127.0.0.1", false}};
  for (const Case& c : cases) {
    UINT32 a = 0;
    EXPECT_EQ(kp_parse_dotted(c.text, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, inet_addr(c.text)) << c.text;
    }
  }
}

// ---- Tables -----------------------------------------------------------------------------------

TEST(KpTables, NameTablesHaveTheirLengthsAndNames) {
  EXPECT_EQ(KP_NORMAL_EVENT_str.size(), 71u);
  EXPECT_EQ(KP_LARGE_EVENT_str.size(), 160u);
  EXPECT_EQ(KP_WIDE_EVENT_str.size(), 101u);
  EXPECT_STREQ(kp_normal_name(19), "NORMAL_DGP_LCD");
  EXPECT_STREQ(kp_normal_name(62), "NORMAL_DISP_INFO");
  EXPECT_STREQ(kp_normal_name(71), "");  // not covered
  EXPECT_STREQ(kp_large_name(52), "LARGE_CALL_DICONNECT");
  EXPECT_STREQ(kp_large_name(118), "LARGE_SOFT_IDLE");
  EXPECT_STREQ(kp_large_name(48), "");
  EXPECT_STREQ(kp_large_name(160), "");
  EXPECT_STREQ(kp_wide_name(43), "WIDE_TEXT_STOP");
  EXPECT_STREQ(kp_wide_name(54), "WIDE_LINK_TEST");
  EXPECT_STREQ(kp_wide_name(114), "");
  int named = 0;
  for (const char* n : KP_LARGE_EVENT_str) named += n[0] != '\0';
  EXPECT_EQ(named, 63);
}

TEST(KpTables, KeyUpCodes) {
  struct Case {
    int key;
    int reported;
    UINT32 event;
    UINT32 code;
  };
  const Case cases[] = {
      {0, 1, KP_EVENT_DIGIT, 0},  {9, 1, KP_EVENT_DIGIT, 9},   {14, 1, KP_EVENT_DIGIT, 10}, {15, 1, KP_EVENT_DIGIT, 11},
      {25, 1, KP_EVENT_KEY, 1},   {27, 1, KP_EVENT_KEY, 2},    {28, 1, KP_EVENT_KEY, 3},    {24, 1, KP_EVENT_KEY, 4},
      {26, 1, KP_EVENT_KEY, 5},   {32, 1, KP_EVENT_KEY, 6},    {31, 1, KP_EVENT_KEY, 7},    {30, 1, KP_EVENT_KEY, 8},
      {29, 1, KP_EVENT_KEY, 9},   {16, 1, KP_EVENT_KEY, 45},   {17, 1, KP_EVENT_KEY, 44},   {18, 1, KP_EVENT_KEY, 46},
      {19, 1, KP_EVENT_KEY, 43},  {20, 1, KP_EVENT_KEY, 76},   {23, 1, KP_EVENT_KEY, 79},   {48, 1, KP_EVENT_KEY, 42},
      {49, 1, KP_EVENT_KEY, 41},  {50, 1, KP_EVENT_KEY, 40},   {64, 1, KP_EVENT_KEY, 16},   {84, 1, KP_EVENT_KEY, 36},
      {10, 0, 0, 0},              {13, 0, 0, 0},               {33, 0, 0, 0},               {51, 0, 0, 0},
      {63, 0, 0, 0},              {85, 0, 0, 0},               {128, 0, 0, 0},              {-1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    UINT32 event = 99, code = 99;
    ASSERT_EQ(kp_key_up_code(c.key, &event, &code), c.reported) << "key " << c.key;
    if (!c.reported) continue;
    EXPECT_EQ(event, c.event) << "key " << c.key;
    EXPECT_EQ(code, c.code) << "key " << c.key;
  }
}

TEST(KpTables, LongPressAndRepeatCodes) {
  struct Case {
    int key;
    bool repeat;
    int reported;
    UINT32 event;
    UINT32 code;
  };
  const Case cases[] = {
      {5, false, 1, KP_EVENT_LONG_PRESS, 5},  {5, true, 1, KP_EVENT_REPEAT, 5},   {14, false, 1, KP_EVENT_LONG_PRESS, 10},
      {15, true, 1, KP_EVENT_REPEAT, 11},     {25, false, 1, KP_EVENT_LONG_PRESS, 1}, {12, true, 1, KP_EVENT_REPEAT, 12},
      {16, false, 1, KP_EVENT_KEY, 45},       {17, true, 1, KP_EVENT_KEY, 44},    {18, false, 0, 0, 0},
      {24, true, 0, 0, 0},                    {50, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    UINT32 event = 99, code = 99;
    ASSERT_EQ(kp_key_long_code(c.key, c.repeat, &event, &code), c.reported) << "key " << c.key;
    if (!c.reported) continue;
    EXPECT_EQ(event, c.event) << "key " << c.key;
    EXPECT_EQ(code, c.code) << "key " << c.key;
  }
}

TEST(KpTables, DataRequestBlocks) {
  const int sid[] = {9, 19, 17, 14, 34, 29, 24, 15, 18, 59, 60, 58};
  for (int i = 0; i < 12; i++) EXPECT_EQ(kp_get_req_data_sid(i), sid[i]) << i;
  EXPECT_EQ(kp_get_req_data_sid(12), 255);
  EXPECT_EQ(kp_get_req_data_sid(-1), 255);
}

// ---- A phone's sockets against plain UDP peers ------------------------------------------------

// The bench's addresses, on a loopback block of the test's own.
std::string PHONE_S, SERVER_S, ALT_S, ROGUE_S, ALT_X_S;
const char* PHONE = nullptr;
const char* SERVER = nullptr;
const char* ALT = nullptr;
const char* ROGUE = nullptr;
B PHONE_IP, SERVER_IP;
const B MAC = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

B address_bytes(const std::string& dotted) {
  UINT32 a = inet_addr(dotted.c_str());
  const UINT8* p = reinterpret_cast<const UINT8*>(&a);
  return B(p, p + 4);
}

void use_net(const TestNet& net) {
  PHONE_S = net.host(20);
  SERVER_S = net.host(21);
  ALT_S = net.host(22);
  ROGUE_S = net.host(99);
  ALT_X_S = ALT_S + "x";
  PHONE = PHONE_S.c_str();
  SERVER = SERVER_S.c_str();
  ALT = ALT_S.c_str();
  ROGUE = ROGUE_S.c_str();
  PHONE_IP = address_bytes(PHONE_S);
  SERVER_IP = address_bytes(SERVER_S);
}

int udp_socket(const char* address, UINT16 port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(address);
  a.sin_port = htons(port);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address << ":" << port;
  return fd;
}

struct Received {
  B bytes;
  UINT16 from_port = 0;
};

bool receive(int fd, Received* r, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  UINT8 buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  r->bytes.assign(buf, buf + n);
  r->from_port = ntohs(from.sin_port);
  return true;
}

gw_config_record config_record;

// The kernel on its real clock (the senders pause a tick after each datagram), a board with its
// environment, the phone's signal socket, and three peers: the server's signal and media ports
// and an HBS alternate server.
class KpWire : public ::testing::Test {
 public:
  enum Peer { SIGNAL = 0, MEDIA = 1, ALTERNATE = 2 };

 protected:
  void SetUp() override {
    use_net(net_);
    kpfake::reset();
    {
      std::lock_guard lk(kpfake::mu);
      kpfake::s.ip = addr(PHONE);
    }
    sim::kernelStart({});
    sim::runInTask([] { kqvCreate(); });
    board_ = std::make_unique<TestBoard>();
    for (auto [k, v] : {std::pair{"IPA", PHONE}, {"IMAGE_INDEX", "1"}, {"IMAGE1_VER", "0123"}}) TestBoard::setenv(k, v);
    peers_[SIGNAL] = udp_socket(SERVER, 6000);
    peers_[MEDIA] = udp_socket(SERVER, 9000);
    peers_[ALTERNATE] = udp_socket(ALT, 6000);
    memset(&config_record, 0, sizeof config_record);
    config_record.codec = GW_CODEC_G729A;
    memset(&main_mcb, 0, sizeof main_mcb);
    main_mcb.config_record = &config_record;
    sim::runInTask([] {
      kp_reset_ram();
      kp_mcb.kp_phone_port = KP_SIGNAL_PORT;
      kp_mcb.kp_rtpport = KP_MEDIA_PORT;
      kp_mcb.wan_link = 1;
      kp_mcb.lpm_port = 0x03E9;
      kp_mcb.phone_ip = addr(PHONE);
      kp_mcb.link_echo = 0x5A;
      kp_mcb.place_mode = 3;
      text_copy(kp_mcb.system_ip, sizeof kp_mcb.system_ip, SERVER);
      text_copy(kp_mcb.phone_id, sizeof kp_mcb.phone_id, "1234");
      text_copy(kp_mcb.phone_pass, sizeof kp_mcb.phone_pass, "pw12345678");
      init_socket_for_kp();
      make_socket_for_signal();
    });
  }

  void TearDown() override {
    sim::runInTask([] {
      close_socket_for_signal();
      close_socket_for_rtp();
    });
    for (int fd : peers_) close(fd);
    main_mcb.config_record = nullptr;
    sim::runInTask([] { kqvDeleteEnv(); });
    board_.reset();
    sim::kernelStop();
  }

  static void phone(const std::function<void()>& fn) { sim::runInTask(fn, 50); }

  // Everything the peers got within a short while, peer by peer.
  std::vector<std::pair<Peer, Received>> drain() {
    std::vector<std::pair<Peer, Received>> got;
    for (bool any = true; any;) {
      any = false;
      for (int p = 0; p < 3; p++) {
        Received r;
        if (receive(peers_[p], &r, 30)) {
          got.emplace_back(static_cast<Peer>(p), r);
          any = true;
        }
      }
    }
    return got;
  }

  TestNet net_;
  int peers_[3] = {-1, -1, -1};
  std::unique_ptr<TestBoard> board_;
};

struct Datagram {
  KpWire::Peer peer;
  UINT16 from_port;
  B bytes;
};

struct WireCase {
  const char* what;
  std::function<void()> send;  // runs in a task
  std::vector<Datagram> expect;
};

B hbs_start(char display, const char* pass, const char* id, B version) {
  return cat({{0x7E, 0x80, 0xFF, 0xFF, 0x00, 0x5C, 0x07, 0x8B, 0x10, 0x11, 0x29, 0x01},
              version, SERVER_IP, PHONE_IP, MAC, zeros(26), {static_cast<UINT8>(display), 0x02},
              txt(pass, 8), txt(pass, 8), {0x00, 0x00, 0x01, 0x00}, txt(id, 16)});
}

B kp_start(char display, const char* pass, const char* id, B version) {
  return cat({{0x7E, 0x80, 0xFF, 0xFF, 0x00, 0x48, 0x06, 0x10, 0x10, 0x11, 0x29, 0x01},
              version, SERVER_IP, PHONE_IP, MAC, zeros(2), txt(id, 16), txt(pass, 8),
              {static_cast<UINT8>(display), 0x02}, txt(pass, 8), txt(pass, 8)});
}

void hbs_with_alt(const char* alt) {
  kp_mcb.protocol = 1;
  text_copy(kp_mcb.hbs_alt_server_ip, sizeof kp_mcb.hbs_alt_server_ip, alt);
}

// Header of a WIDE message after registration (lpm_port 0x03E9).
B wide(int protocol, UINT8 cls, UINT8 id, size_t payload) {
  UINT8 tag1 = protocol == 0 ? 0x06 : cls == 0x29 ? 0x07 : 0x02;
  UINT8 tag2 = protocol == 0 ? 0x10 : 0x8B;
  return {0x7E, 0x80, 0x03, 0xE9, 0x00, static_cast<UINT8>(payload + 12), tag1, tag2, 0x10, 0x11, cls, id};
}

TEST_F(KpWire, EveryDatagramThePhoneSends) {
  const std::vector<WireCase> cases = {
      {"PHONE_START, HBS form, password cut to 8",
       [] {
         kp_mcb.protocol = 1;
         kp_fn_wide_phone_start(&kp_mcb);
       },
       {{SIGNAL, 6000, hbs_start('L', "pw123456", "1234", {1, 23})}}},
      {"PHONE_START, KP form",
       [] {
         kp_mcb.protocol = 0;
         kp_fn_wide_phone_start(&kp_mcb);
       },
       {{SIGNAL, 6000, kp_start('A', "pw123456", "1234", {0x01, 0x23})}}},
      {"PHONE_START, both forms: two-byte display, full text fields, image 2, alternate server set",
       [] {
         sys_setenv("IMAGE_INDEX", "2");
         sys_setenv("IMAGE2_VER", "1207");
         {
           std::lock_guard lk(kpfake::mu);
           kpfake::s.two_byte_display = 1;
         }
         hbs_with_alt(ALT);
         text_copy(kp_mcb.phone_id, sizeof kp_mcb.phone_id, "ABCDEFGHIJKLMNOPQ");
         text_copy(kp_mcb.phone_pass, sizeof kp_mcb.phone_pass, "12345678");
         kp_fn_wide_phone_start(&kp_mcb);
         kp_mcb.protocol = 0;
         kp_fn_wide_phone_start(&kp_mcb);
         sys_setenv("IMAGE_INDEX", "1");
         std::lock_guard lk(kpfake::mu);
         kpfake::s.two_byte_display = 0;
       },
       {{SIGNAL, 6000, hbs_start('M', "12345678", "ABCDEFGHIJKLMNOP", {12, 7})},
        {SIGNAL, 6000, kp_start('D', "12345678", "ABCDEFGHIJKLMNOP", {0x12, 0x07})}}},
      {"KP link tests alternate signal and media socket, to ports 6000 and 9000",
       [] {
         kp_fn_wide_link_test(&kp_mcb);
         kp_fn_wide_link_test(&kp_mcb);
         kp_fn_wide_link_test(&kp_mcb);
       },
       {{SIGNAL, 6000, cat({wide(0, 0x29, 54, 8), {0x01, 0x01}, MAC})},
        {MEDIA, 9000, cat({wide(0, 0x29, 54, 8), {0x01, 0x01}, MAC})},
        {SIGNAL, 6000, cat({wide(0, 0x29, 54, 8), {0x01, 0x01}, MAC})}}},
      {"HBS link tests alternate media and signal socket, both to the server's port 6000",
       [] {
         hbs_with_alt(ALT);
         kp_fn_wide_link_test(&kp_mcb);
         kp_fn_wide_link_test(&kp_mcb);
       },
       {{SIGNAL, 9000, cat({wide(1, 0x29, 54, 14), {0, 1, 1, 0, 0x5A, 0, 0x03, 0xE9}, PHONE_IP, {3, 1}})},
        {SIGNAL, 6000, cat({wide(1, 0x29, 54, 14), {0, 1, 1, 0, 0x5A, 0, 0x03, 0xE9}, PHONE_IP, {3, 0}})}}},
      {"KP key, digit, long press and repeat events",
       [] {
         kp_fn_wide_event_data(0, 40);
         kp_fn_wide_event_data(4, 5);
         kp_fn_wide_event_data(41, 5 + 48);
         kp_fn_wide_event_data(42, 11 + 48);
       },
       {{SIGNAL, 6000, cat({wide(0, 0x29, 0, 2), {0, 40}})},
        {SIGNAL, 6000, cat({wide(0, 0x29, 0, 2), {4, 5}})},
        {SIGNAL, 6000, cat({wide(0, 0x29, 0, 2), {41, 53}})},
        {SIGNAL, 6000, cat({wide(0, 0x29, 0, 2), {42, 59}})}}},
      {"HBS hook events go to the alternate server",
       [] {
         hbs_with_alt(ALT);
         kp_fn_wide_event_data(1, 0);
         kp_fn_wide_event_data(2, 0);
       },
       {{ALTERNATE, 6000, cat({wide(1, 0x27, 0, 2), {1, 0}})},
        {ALTERNATE, 6000, cat({wide(1, 0x27, 0, 2), {2, 0}})}}},
      {"HBS without an alternate server: the server",
       [] { hbs_with_alt(""); kp_fn_wide_event_data(0, 2); },
       {{SIGNAL, 6000, cat({wide(1, 0x27, 0, 2), {0, 2}})}}},
      {"HBS alternate 255.255.255.255 is no address: the server",
       [] { hbs_with_alt("255.255.255.255"); kp_fn_wide_event_data(0, 2); },
       {{SIGNAL, 6000, cat({wide(1, 0x27, 0, 2), {0, 2}})}}},
      {"initial data exchange, HBS",
       [] {
         hbs_with_alt(ALT);
         kp_fn_wide_program_busy(1);
         kp_fn_wide_data_req(9);
         kp_fn_wide_initial_end();
       },
       {{ALTERNATE, 6000, cat({wide(1, 0x29, 4, 2), {1, 0}})},
        {ALTERNATE, 6000, cat({wide(1, 0x27, 28, 2), {0, 9}})},
        {SIGNAL, 6000, wide(1, 0x27, 39, 0)}}},
      {"RR answer, upgrade lock, digit text, handset mode (KP: nothing)",
       [] {
         kp_fn_large_rr_msg({});
         kp_fn_wide_upgrade_lock(1);
         kp_fn_wide_digit_str("12345678901234567", 1, 255);
         kp_fn_wide_handset_mode();
       },
       {{SIGNAL, 6000, cat({wide(0, 0x29, 114, 2), {0x01, 0xFF}})},
        {SIGNAL, 6000, cat({wide(0, 0x29, 3, 2), {1, 0}})},
        {SIGNAL, 6000, cat({wide(0, 0x29, 5, 18), txt("1234567890123456", 16), {1, 255}})}}},
      {"HBS handset mode and a not-sent sender's zero payload",
       [] {
         hbs_with_alt(ALT);
         kp_fn_wide_handset_mode();
         kp_fn_wide_conf_set();
       },
       {{SIGNAL, 6000, cat({wide(1, 0x27, 101, 2), {0, 0}})}, {ALTERNATE, 6000, cat({wide(1, 0x27, 18, 44), zeros(44)})}}},
  };
  for (const WireCase& c : cases) {
    phone([] {
      kp_mcb.protocol = 0;
      kp_mcb.lpm_port = 0x03E9;
      text_copy(kp_mcb.hbs_alt_server_ip, sizeof kp_mcb.hbs_alt_server_ip, "");
      text_copy(kp_mcb.phone_id, sizeof kp_mcb.phone_id, "1234");
      text_copy(kp_mcb.phone_pass, sizeof kp_mcb.phone_pass, "pw12345678");
    });
    phone(c.send);
    auto got = drain();
    // Order is kept per peer; between peers the capture cannot tell.
    std::vector<Datagram> have;
    for (auto& [peer, r] : got) have.push_back({peer, r.from_port, r.bytes});
    std::vector<Datagram> want = c.expect;
    auto by_peer = [](const Datagram& a, const Datagram& b) { return a.peer < b.peer; };
    std::stable_sort(have.begin(), have.end(), by_peer);
    std::stable_sort(want.begin(), want.end(), by_peer);
    ASSERT_EQ(have.size(), want.size()) << c.what;
    for (size_t i = 0; i < have.size(); i++) {
      EXPECT_EQ(have[i].peer, want[i].peer) << c.what << " #" << i;
      EXPECT_EQ(have[i].from_port, want[i].from_port) << c.what << " #" << i;
      EXPECT_EQ(have[i].bytes, want[i].bytes) << c.what << " #" << i;
    }
  }
}

TEST_F(KpWire, LinkDownSendsNothingAndSendErrorsAreErrors) {
  int rc[5] = {};
  testing::internal::CaptureStdout();
  phone([&] {
    kp_mcb.wan_link = 0;
    rc[0] = kp_fn_wide_event_data(0, 1);
    rc[1] = kp_fn_wide_phone_start(&kp_mcb);
    rc[2] = kp_fn_wide_link_test(&kp_mcb);
    kp_mcb.wan_link = 1;
    int fd = kp_mcb.kp_phone_sock_fd;
    kp_mcb.kp_phone_sock_fd = -1;  // a socket that failed to open
    rc[3] = kp_fn_wide_event_data(0, 1);
    rc[4] = tx_with_kp_system(reinterpret_cast<const UINT8*>("x"), 1);
    kp_mcb.kp_phone_sock_fd = fd;
  });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(rc[2], 0);
  EXPECT_EQ(rc[3], -1);
  EXPECT_EQ(rc[4], -1);
  EXPECT_NE(out.find("Error in sending kp signal\n"), std::string::npos);
  EXPECT_TRUE(drain().empty());
}

TEST_F(KpWire, PasswordNeverOnTheConsole) {
  testing::internal::CaptureStdout();
  phone([] {
    kp_fn_wide_phone_start(&kp_mcb);
    kp_show_status(1, 0);
  });
  std::string out = testing::internal::GetCapturedStdout();
  drain();
  EXPECT_NE(out.find("1234"), std::string::npos) << out;  // the phone id is shown
  EXPECT_EQ(out.find("pw1234"), std::string::npos) << out;
  EXPECT_NE(out.find("kp_phone_sock_fd ="), std::string::npos);
}

// The download request's address fills its 16-byte field: the copy ends inside the field and the
// upgrade runs with exactly those 16 characters; a second request while it runs does nothing.
TEST_F(KpWire, DownloadRequestAddressEndsWithinItsField) {
  B d = cat({{0x7E, 0x80, 0x03, 0xE9, 0x00, 0x20, 0x00, 0x00, 0x0B, 0xA3, 0x00, 0x00}, txt("127.000.000.0011", 16),
             B(8, 'X')});
  phone([&] {
    kp_mcb.protocol = 1;
    kp_rx_dispatch(d.data(), static_cast<int>(d.size()));
    kp_rx_dispatch(d.data(), static_cast<int>(d.size()));
  });
  auto calls = kpfake::calls();
  std::vector<std::string> want = {"upgrade_by_tftp(127.000.000.0011)", "upgrade_running(1)", "reset_task_init"};
  EXPECT_EQ(calls, want);
  EXPECT_STREQ(kp_mcb.kp_upgrade_server_ip, "127.000.000.0011");
  EXPECT_EQ(kpfake::screens().back(), "UPGRADE FINISHED|NOW REBOOTING ...");
  std::lock_guard lk(kpfake::mu);
  kpfake::s.upgrading = 0;
}

// The server's type of service stays on the signal socket, also when the socket is opened again.
TEST_F(KpWire, SignalSocketTakesTheTypeOfService) {
  int before = -1, after = -1, reopened = -1;
  auto tos_of = [](int fd) {
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, IPPROTO_IP, IP_TOS, &v, &len);
    return v;
  };
  int rc = 0;
  phone([&] {
    before = tos_of(kp_mcb.kp_phone_sock_fd);
    kp_set_tos(0xB8);
    rc = set_socket_option_for_signal(kp_get_tos());
    after = tos_of(kp_mcb.kp_phone_sock_fd);
    close_socket_for_signal();
    make_socket_for_signal();
    reopened = tos_of(kp_mcb.kp_phone_sock_fd);
  });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 0xB8);
  EXPECT_EQ(reopened, 0xB8);
}

// ---- Drop rules -------------------------------------------------------------------------------

struct DropCase {
  const char* what;
  int protocol;
  const char* alt;
  int upgrading;
  B datagram;
  const char* from;
  KpRxCheck verdict;
};

B header_only(UINT8 b0 = 0x7E, UINT8 b1 = 0x80) { return {b0, b1, 0, 0, 0, 12, 0, 0, 0x10, 0x11, 0x11, 54}; }
B sized(size_t n) {
  B b = header_only();
  b.resize(n, 0);
  return b;
}

TEST_F(KpWire, DropRules) {
  const DropCase cases[] = {
      {"from the server", 0, "", 0, header_only(), SERVER, KP_RX_ACCEPT},
      {"511 bytes", 0, "", 0, sized(511), SERVER, KP_RX_ACCEPT},
      {"512 bytes", 0, "", 0, sized(512), SERVER, KP_RX_DROP_LENGTH},
      {"empty", 0, "", 0, {}, SERVER, KP_RX_DROP_LENGTH},
      {"one byte", 0, "", 0, {0x7E}, SERVER, KP_RX_DROP_SYNC},
      {"first byte", 0, "", 0, header_only(0x7F, 0x80), SERVER, KP_RX_DROP_SYNC},
      {"second byte", 0, "", 0, header_only(0x7E, 0x81), SERVER, KP_RX_DROP_SYNC},
      {"another sender", 0, "", 0, header_only(), ROGUE, KP_RX_DROP_SOURCE},
      {"HBS alternate server", 1, ALT, 0, header_only(), ALT, KP_RX_ACCEPT},
      {"HBS, server as well", 1, ALT, 0, header_only(), SERVER, KP_RX_ACCEPT},
      {"HBS, another sender", 1, ALT, 0, header_only(), ROGUE, KP_RX_DROP_SOURCE},
      {"alternate under KP", 0, ALT, 0, header_only(), ALT, KP_RX_DROP_SOURCE},
      {"HBS, alternate empty", 1, "", 0, header_only(), ALT, KP_RX_DROP_SOURCE},
      {"HBS, alternate all ones", 1, "255.255.255.255", 0, header_only(), "255.255.255.255", KP_RX_DROP_SOURCE},
      {"HBS, alternate not a dotted text", 1, ALT_X_S.c_str(), 0, header_only(), ALT, KP_RX_DROP_SOURCE},
      {"upgrade running", 0, "", 1, header_only(), SERVER, KP_RX_DROP_UPGRADE},
  };
  for (const DropCase& c : cases) {
    {
      std::lock_guard lk(kpfake::mu);
      kpfake::s.upgrading = c.upgrading;
    }
    KpRxCheck verdict = KP_RX_ACCEPT;
    phone([&] {
      kp_mcb.protocol = static_cast<UINT32>(c.protocol);
      text_copy(kp_mcb.hbs_alt_server_ip, sizeof kp_mcb.hbs_alt_server_ip, c.alt);
      verdict = kp_rx_check(c.datagram.data(), static_cast<int>(c.datagram.size()), addr(c.from));
    });
    EXPECT_EQ(verdict, c.verdict) << c.what;
  }
}

// The same rules on the socket: a link-test reply that is taken sets the keepalive period.
TEST_F(KpWire, ReceiveTaskTakesOnlyTheServersDatagrams) {
  struct Case {
    const char* what;
    int protocol;
    const char* from;
    size_t size;
    UINT8 mark1, mark2;
    UINT16 ttl_after;
    UINT32 srtp_after;
  };
  const Case cases[] = {
      {"server", 0, SERVER, 17, 0x10, 0x11, 33, 0},
      {"another sender", 0, ROGUE, 17, 0x10, 0x11, 5, 0},
      {"512 bytes from the server", 0, SERVER, 512, 0x10, 0x11, 5, 0},
      {"HBS alternate server", 1, ALT, 17, 0x10, 0x11, 33, 0},
      {"alternate under KP", 0, ALT, 17, 0x10, 0x11, 5, 0},
      {"LARGE command, then the SRTP marker", 1, SERVER, 17, 0xA8, 0x01, 33, 1},
      {"SRTP marker under KP does nothing", 0, SERVER, 17, 0xA8, 0x01, 33, 0},
  };
  int rogue = udp_socket(ROGUE, 6000);
  for (const Case& c : cases) {
    phone([&] {
      kp_mcb.protocol = static_cast<UINT32>(c.protocol);
      text_copy(kp_mcb.hbs_alt_server_ip, sizeof kp_mcb.hbs_alt_server_ip, ALT);
      kp_mcb.link_test_ttl = 5;
      kp_mcb.srtp_enable = 0;
    });
    B d = cat({{0x7E, 0x80, 0x03, 0xE9, 0x00, 0x11, 0x00, 0x00, c.mark1, c.mark2, 0x11, 54}, {0, 1, 0, 33, 4}});
    d.resize(c.size, 0);
    int fd = std::string(c.from) == SERVER ? peers_[SIGNAL] : std::string(c.from) == ALT ? peers_[ALTERNATE] : rogue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr(PHONE);
    to.sin_port = htons(6000);
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
    UINT16 ttl = 0;
    UINT32 srtp = 0;
    phone([&] {
      for (int i = 0; i < 50; i++) {  // until the datagram has been read
        rx_with_kp_system();
        taskDelay(1);
      }
      ttl = kp_mcb.link_test_ttl;
      srtp = kp_mcb.srtp_enable;
    });
    EXPECT_EQ(ttl, c.ttl_after) << c.what;
    EXPECT_EQ(srtp, c.srtp_after) << c.what;
  }
  close(rogue);
}

// ---- Server slots -----------------------------------------------------------------------------

TEST_F(KpWire, ServerSlots) {
  struct Case {
    const char* slots[4];  // nullptr: key missing
    int from;
    int next;
  };
  const Case cases[] = {
      {{"0.0.0.0", "127.0.0.12", nullptr, nullptr}, 4, 2},
      {{"0.0.0.0", "0.0.0.0", "0.0.0.0", "127.0.0.14"}, 4, 4},
      {{"127.0.0.11", nullptr, nullptr, nullptr}, 1, 1},
      {{"127.0.0.11", "127.0.0.12", "127.0.0.13", nullptr}, 2, 3},
      {{"127.0.0.11", "127.0.0.12", "127.0.0.13", nullptr}, 3, 1},
      {{"0.0.0.0", nullptr, "0.0.0.0", nullptr}, 3, 3},  // nothing configured: stays
      {{"127.0.0.11", "127.0.0.12", nullptr, nullptr}, 7, 2},
  };
  const char* keys[4] = {"SYSTEM_IP", "SYSTEM_IP_2", "SYSTEM_IP_3", "SYSTEM_IP_4"};
  for (const Case& c : cases) {
    int next = 0;
    phone([&] {
      for (int i = 0; i < 4; i++) {
        if (c.slots[i])
          sys_setenv(keys[i], c.slots[i]);
        else
          sys_unsetenv(keys[i]);
      }
      next = next_server_check(c.from);
    });
    EXPECT_EQ(next, c.next) << "from " << c.from;
  }

  char a[SERVER_ADDRESS_SIZE], id[SERVER_PHONE_ID_SIZE], pass[SERVER_PHONE_PASS_SIZE];
  std::string slot_text[3];
  phone([&] {
    sys_setenv("SYSTEM_IP_3", "127.0.0.13");
    sys_setenv("PHONE_ID_3", "ABCDEFGHIJKLMNOPQRS");
    sys_setenv("PHONE_PASS_3", "secret3");
    current_server_index = 3;
    getServer(a, id, pass);
    for (int s : {3, 7, 2}) {
      save_current_server_index(s);
      slot_text[s == 3 ? 0 : s == 7 ? 1 : 2] = sys_getenv("CURRENT_SVR").c_str();
    }
    current_server_index = 1;
  });
  EXPECT_STREQ(a, "127.0.0.13");
  EXPECT_STREQ(id, "ABCDEFGHIJKLMNOP");  // cut to 16 characters
  EXPECT_STREQ(pass, "secret3");
  EXPECT_STREQ(kp_mcb.system_ip, "127.0.0.13");
  EXPECT_STREQ(kp_mcb.phone_id, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(main_mcb.current_phone_id, "ABCDEFGHIJKLMNO");  // its field is one shorter
  EXPECT_EQ(slot_text[0], "3");
  EXPECT_EQ(slot_text[1], "1");
  EXPECT_EQ(slot_text[2], "2");
}

}  // namespace
