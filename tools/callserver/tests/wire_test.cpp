// Byte-exact checks of the simulator's encoder and decoder. Expected bytes are written out by
// hand from the datagram tables, never produced by the code under test.
#include <gtest/gtest.h>

#include <random>

#include "commands.h"
#include "kp_decode.h"
#include "kp_encode.h"

namespace callserver {
namespace {

// Checks the encoder and decoder on their own, with no sockets or threads. On the encoding side a
// command line goes through build_command and frame_bytes, and the bytes are compared with
// hand-written hex; reply builders and cursor codes are checked directly. On the decoding side,
// hand-built phone datagrams go through decode_datagram, and the tests look for text in the
// resulting line, for the fields the server reads, and for a stated reason when the input is
// malformed. The last test covers the message name tables.
std::vector<uint8_t> H(const std::string& hex) {
  std::vector<uint8_t> v;
  EXPECT_TRUE(parse_hex(hex, v)) << hex;
  return v;
}

// Turns one command into the bytes that would be sent, and marks the test failed if the command is
// unknown, gives an error or makes other than one frame. Commands that make several frames, such
// as HBS lamps, therefore need build_command directly. The default lpm puts ffff in the header.
std::vector<uint8_t> built(const std::string& cmd, Variant v = Variant::KP, bool two_byte = false,
                           uint16_t lpm = LPM_UNASSIGNED) {
  BuildResult r = build_command(cmd, {v, two_byte});
  EXPECT_TRUE(r.handled) << cmd;
  EXPECT_EQ(r.error, "") << cmd;
  // Raw bytes go out as typed, with no header added, so the lpm plays no part here.
  if (!r.raw.empty()) return r.raw;
  EXPECT_EQ(r.frames.size(), 1u) << cmd;
  // With no frame the result is empty, so the comparison in the caller fails instead of an index
  // running off the vector.
  return r.frames.empty() ? std::vector<uint8_t>{} : frame_bytes(r.frames[0], lpm);
}

// One command and the whole datagram it must give. The display type matters to the rows that
// position the cursor: "text 1 6 X" gives cursor code 0x13 with two_byte set. The spaces in the
// hex only group the fields. When adding a row, work out the length field by hand: "text 1 20 AB"
// has 8 payload bytes, so 12 + 8 = 20, written 0014.
struct Golden {
  const char* cmd;
  Variant variant;
  bool two_byte;
  const char* bytes;
};

// Header: 7e 80 | lpm ffff | total length | 00 00 | markers | class | id.
const Golden GOLDEN[] = {
    // Display: cursor code 29, single-byte text 8 n, end 0; the stream starts at payload [1].
    {"text 0 0 HELLO", Variant::KP, false, "7e80 ffff 0017 0000 1011 10 13  00 1d00 0805 48454c4c4f 00"},
    {"text 1 20 AB", Variant::KP, false, "7e80 ffff 0014 0000 1011 10 13  00 1d54 0802 4142 00"},
    {"text 0 31 Z", Variant::KP, false, "7e80 ffff 0013 0000 1011 10 13  00 1d4f 0801 5a 00"},
    {"text 1 6 X", Variant::KP, true, "7e80 ffff 0013 0000 1011 10 13  00 1d13 0801 58 00"},
    {"wtext 0 4 \"\\xb0\\xa1\"", Variant::HBS, true, "7e80 ffff 0014 0000 1011 10 13  00 1d02 1e02 b0a1 00"},
    {"write 12:30", Variant::KP, false, "7e80 ffff 0015 0000 1011 10 13  00 0805 31323a3330 00"},
    {"datetext MON", Variant::KP, false, "7e80 ffff 0013 0000 1011 10 13  00 1f03 4d4f4e 00"},
    {"cursor on", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 13  00 04 00"},
    {"cursor off", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 13  00 05 00"},
    {"cursor 1 3", Variant::KP, false, "7e80 ffff 0010 0000 1011 10 13  00 1d13 00"},
    {"clear", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 13  00 01 00"},
    {"clear 0", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 13  00 02 00"},
    {"clear 1", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 13  00 03 00"},
    {"lcd clear at 1 0 text \"OK\" on", Variant::KP, false, "7e80 ffff 0016 0000 1011 10 13  00 01 1d10 0802 4f4b 04 00"},
    {"lcd del 0x12 ins 3 22 noend", Variant::KP, false, "7e80 ffff 0012 0000 1011 10 13  00 0612 0703 16"},
    // Clock and call duration.
    {"date 2024-03-05 14:07:09", Variant::KP, false, "7e80 ffff 0015 0000 1011 10 0f  000000 05 03 0e 07 09 18"},
    {"clock off", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 12  00 01 0f"},
    {"clock 24", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 12  00 01 09"},
    {"duration start", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 10  00 00 00"},
    {"duration pos 0x18", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 10  00 03 18"},
    {"msg SPEAKER_ON hdset_off 14", Variant::HBS, false, "7e80 ffff 0011 0000 1011 10 12  00 03 00 17 0e"},
    {"speaker off", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 12  00 01 01"},
    {"keytone off", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 12  00 01 05"},
    // Tones, rings, volume.
    {"tone 16 3", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 14  00 10 03"},
    {"tone off", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 14  00 00 00"},
    {"ring 2", Variant::KP, false, "7e80 ffff 000e 0000 1011 10 18  00 02"},
    {"ring off", Variant::KP, false, "7e80 ffff 000e 0000 1011 10 18  00 00"},
    {"beep 1", Variant::KP, false, "7e80 ffff 000e 0000 1011 10 17  00 01"},
    {"offhookring 3", Variant::KP, false, "7e80 ffff 000e 0000 1011 10 16  00 03"},
    {"volume speaker 9", Variant::HBS, false, "7e80 ffff 000f 0000 1011 10 15  00 02 09"},
    {"volume offhook 5", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 15  00 0d 05"},
    // Lamps: colour 2 is bits 10, status in bits 2-0; the ring lamp takes colour codes.
    {"led 5 2 flash3", Variant::HBS, false, "7e80 ffff 000e 0000 1011 11 1e  05 83"},
    {"led 9 1 on", Variant::HBS, false, "7e80 ffff 000e 0000 1011 11 1e  09 07"},
    {"led 9 3 off", Variant::HBS, false, "7e80 ffff 000e 0000 1011 11 1e  09 40"},
    {"ringled on 2", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 22  00 01 5f"},
    {"ringled on 3", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 22  00 01 7f"},
    {"ringled off", Variant::KP, false, "7e80 ffff 000f 0000 1011 10 22  00 00 00"},
    // Audio control: with no monitor the RTCP count is 0xFFFF, so the phone opens none.
    {"audio start ulaw 127.0.0.5:9002 key 7", Variant::HBS, false,
     "7e80 ffff 002d 0000 1011 11 33  00 01 7f000005 232a 0000000000000000 00000000 0000 ffff 00 0000 01 07 000000 00"},
    {"audio start g729 127.0.0.5:9002 qos 127.0.0.9:5005 10 far pstn node 4 calltype 2", Variant::HBS, false,
     "7e80 ffff 002d 0000 1011 11 33  00 02 7f000005 232a 0000000000000000 7f000009 138d 000a 04 0000 00 00 000000 02"},
    {"audio start alaw 127.0.0.5:9002", Variant::KP, false,
     "7e80 ffff 002d 0000 1011 11 33  00 00 7f000005 232a 0000000000000000 00000000 0000 ffff 00 0000 01 00 000000 00"},
    {"audio stop", Variant::KP, false,
     "7e80 ffff 002d 0000 1011 11 33  02 01 00000000 0000 0000000000000000 00000000 0000 ffff 00 0000 01 00 000000 00"},
    // Resets and server orders.
    {"reset", Variant::KP, false, "7e80 ffff 000d 0000 1011 11 31  00"},
    {"reset 2", Variant::KP, false, "7e80 ffff 000d 0000 1011 11 31  02"},
    {"reboot", Variant::KP, false, "7e80 ffff 000c 0000 0ba0 11 a0"},
    {"reconnect 127.0.0.9", Variant::KP, false, "7e80 ffff 0012 0000 1011 11 30  34 00 7f000009"},
    {"reconnect", Variant::KP, false, "7e80 ffff 0012 0000 1011 11 30  00 00 00000000"},
    {"initial", Variant::HBS, false, "7e80 ffff 000d 0000 1011 11 00  00"},
    {"rr", Variant::KP, false, "7e80 ffff 000c 0000 1011 11 72"},
    {"gatekeeper 127.0.0.7", Variant::HBS, false, "7e80 ffff 001c 0000 1011 11 82  3132372e302e302e37 00000000000000"},
    // Texts: KP spot news has a 16-bit length; HBS texts put the length at [7].
    {"spotnews HI", Variant::KP, false, "7e80 ffff 0010 0000 1011 11 1f  0002 4849"},
    {"news on", Variant::KP, false, "7e80 ffff 0011 0000 1011 10 3e  00 00 01 00 00"},
    {"news off", Variant::KP, false, "7e80 ffff 0011 0000 1011 10 3e  00 00 00 00 00"},
    {"emergency 1 FIRE", Variant::HBS, false, "7e80 ffff 0018 0000 4001 01 00  00000000000000 04 46495245"},
    {"spot 8 NEWS", Variant::HBS, false, "7e80 ffff 0018 0000 4008 ff 00  00000000000000 04 4e455753"},
    {"spot 7", Variant::HBS, false, "7e80 ffff 0014 0000 4007 ff 00  00000000000000 00"},
    // HBS marker orders ride on class 0, which the phone dispatches to nothing.
    {"restart", Variant::HBS, false, "7e80 ffff 000c 0000 0ba0 00 00"},
    {"download 127.0.0.1", Variant::HBS, false, "7e80 ffff 001c 0000 0ba3 00 00  3132372e302e302e31 00000000000000"},
    {"balance", Variant::HBS, false, "7e80 ffff 000c 0000 a700 00 00"},
    {"srtp on", Variant::HBS, false, "7e80 ffff 000c 0000 a801 00 00"},
    {"srtp off", Variant::HBS, false, "7e80 ffff 000c 0000 a800 00 00"},
    // Generic forms.
    {"normal 71 01 02", Variant::KP, false, "7e80 ffff 000e 0000 1011 10 47  01 02"},
    {"large 0x30 34", Variant::KP, false, "7e80 ffff 000d 0000 1011 11 30  34"},
    {"frame 1 0 0x40 2 00", Variant::HBS, false, "7e80 ffff 000d 0000 4002 01 00  00"},
    {"raw 7e 80 0x01,ff", Variant::KP, false, "7e 80 01 ff"},
};

TEST(Encode, CommandsGiveTheTableBytes) {
  // EXPECT lets the loop run on after a mismatch, so one run shows every wrong row, each with its
  // command. Comparing hex text prints both datagrams readably.
  for (const auto& g : GOLDEN) EXPECT_EQ(hex_bytes(built(g.cmd, g.variant, g.two_byte), 999), hex_bytes(H(g.bytes), 999)) << g.cmd;
}

TEST(Encode, HeaderCarriesThePhonesLpmPort) {
  // 0x03E9 lands in bytes 2 and 3; the rest is the same as for an unassigned phone.
  EXPECT_EQ(built("ring 1", Variant::KP, false, 0x03E9), H("7e80 03e9 000e 0000 1011 10 18 00 01"));
}

// KP has one datagram for all lamps, a byte for each in lamp order, so a command that changes one
// lamp must still fill in the other 127. The length field is 12 + 128 = 140, or 0x8C.
TEST(Encode, KpLampsSendAll128LeavingTheOthersAlone) {
  // Colour 0 is bits 11, colour 1 bits 00; 0x08 leaves a lamp as it is.
  std::vector<uint8_t> want = H("7e80 ffff 008c 0000 1011 11 1e");
  // Lamp 3 is colour 0 (0xC0) plus status on (7), so 0xC7. Lamp 94 is colour 1 (no bits) plus
  // flash2 (2), so 0x02. Lamp 7 is named with keep and ends up with the same 0x08 as the lamps not
  // named.
  for (int i = 0; i < 128; ++i) want.push_back(i == 3 ? 0xC7 : i == 94 ? 0x02 : 0x08);
  EXPECT_EQ(hex_bytes(built("led 3 0 on 94 1 flash2 7 keep"), 999), hex_bytes(want, 999));
  // The first payload byte belongs to lamp 0, so lamp 100 is at header length + 100. ledraw takes
  // pairs of lamp and finished byte, in hex or decimal, without the colour and status words.
  want[HDR_LEN + 100] = 0x5A;
  EXPECT_EQ(hex_bytes(built("ledraw 3 0xc7 94 2 100 0x5a"), 999), hex_bytes(want, 999));
}

TEST(Encode, HbsLampsGoOneDatagramEach) {
  // HBS lamp datagrams hold a lamp number and a value, so two lamps need two frames, in the order
  // typed. Here keep is sent as an explicit 0x08.
  auto r = build_command("led 1 1 on 2 keep", {Variant::HBS, false});
  // ASSERT, because the lines below index both frames.
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(frame_bytes(r.frames[0]), H("7e80 ffff 000e 0000 1011 11 1e 01 07"));
  EXPECT_EQ(frame_bytes(r.frames[1]), H("7e80 ffff 000e 0000 1011 11 1e 02 08"));
}

TEST(Encode, RegistrationAndLinkTestReplies) {
  RegReply r;
  r.lpm = 0x03E9;
  r.upgrade_server = 0x7F000008;
  // The lpm port appears twice, from two sources: the header takes the argument of frame_bytes,
  // and payload offset 8 takes it from the reply. The total of 0x24 is 12 + 24. The upgrade
  // server's address is written although no upgrade is flagged.
  EXPECT_EQ(frame_bytes(reg_reply_kp(r), 0x03E9),
            H("7e80 03e9 0024 0000 1011 11 01  00 000000 7f000008 03e9 0000000000000000000000000000"));
  r.result = 5;
  // Index 12 is the first payload byte, where KP carries its result.
  EXPECT_EQ(frame_bytes(reg_reply_kp(r))[12], 5);

  RegReply h;
  h.lpm = 0x03EA;
  h.srtp = true;
  h.keepalive = 30;
  h.link_echo = 0x5A;
  h.place_mode = 2;
  h.alt_server = "127.0.0.1";
  // No lpm is passed to frame_bytes here, so the header holds ffff while the payload holds 03ea at
  // offset 32. Other offsets to count by: SRTP at 19, keepalive at 24 (30 is 001e), link echo at
  // 26, result at 30, place mode at 35 and the alternate server as text from 52, padded with zeros
  // to 16 bytes.
  EXPECT_EQ(hex_bytes(frame_bytes(reg_reply_hbs(h)), 999),
            hex_bytes(H("7e80 ffff 0050 0000 1011 11 01"
                        "00 000000 00000000 0000000000000000000000 01 00000000 001e 5a 000000 00 00 03ea 00 02"
                        "0000000000000000 0000000000000000"
                        "3132372e302e302e31 00000000000000"),
                      999));
  // The keepalive period is two bytes, high byte first, and the fail limit is one: 30 and 4 give
  // 001e 04.
  EXPECT_EQ(frame_bytes(link_test_reply(1, 30, 4)), H("7e80 ffff 0011 0000 1011 11 36  00 01 001e 04"));
}

// On a single-byte display, row 1 adds 0x10 and columns from 16 on add 0x40 and count again from
// 0: row 1, column 31 is 0x10 + 0x40 + 15 = 0x5F. On a two-byte display the column is halved, so
// row 0, column 30 is 0x0F, and an odd column such as 3 has no code. Rows above 1 and columns
// above 31 have none either.
TEST(Encode, CursorCodesPerDisplayType) {
  struct {
    bool two_byte;
    int row, col;
    int code;  // -1: none
  } rows[] = {
      {false, 0, 0, 0x00}, {false, 0, 15, 0x0F}, {false, 0, 16, 0x40}, {false, 0, 31, 0x4F},
      {false, 1, 0, 0x10}, {false, 1, 15, 0x1F}, {false, 1, 16, 0x50}, {false, 1, 31, 0x5F},
      {true, 0, 0, 0x00},  {true, 0, 30, 0x0F},  {true, 1, 2, 0x11},   {true, 1, 3, -1},
      {false, 2, 0, -1},   {false, 0, 32, -1},
  };
  for (const auto& r : rows) {
    auto c = cursor_code(r.two_byte, r.row, r.col);
    // An empty result is turned into -1, so both outcomes fit in one table column.
    EXPECT_EQ(c ? *c : -1, r.code) << r.two_byte << " " << r.row << "," << r.col;
  }
}

// Keeps the rule that a refused command leaves nothing to send. Each row has a known command word
// with a bad, missing or extra argument, built for KP, since some limits depend on the variant.
TEST(Encode, RefusedArguments) {
  const char* bad[] = {
      "text 2 0 X",                       // row
      "text 0 0 0123456789012345678901234567890123456789",  // 40 bytes: the phone keeps 39
      "text 0 0",                         // no text
      "date 1999-12-31 23:59:59",         // year byte is year - 2000
      "date 2024-13-01 00:00:00",
      "msg 1 2 3 4 5 6 7 8",              // 8 sub-codes: the phone does nothing
      "msg",
      "led 200 1 on",                     // KP lamps are 0-127
      "led 1 4 on",                       // colour
      "led 1 1 flash7",
      "audio start ulaw 10.0.0.5:9000",   // off loopback
      "audio start ulaw 127.0.0.5",       // no port
      "audio start opus 127.0.0.5:9000",
      "reconnect 192.168.1.1",
      "download 172.16.0.1",
      "gatekeeper 8.8.8.8",
      "raw 7e8",                          // odd digit count
      "raw",
      "ring 2 3",                         // trailing word
      "tone",
  };
  for (const char* b : bad) {
    BuildResult r = build_command(b, {Variant::KP, false});
    // The word is known, so handled stays true and the failure is told through error.
    EXPECT_TRUE(r.handled) << b;
    EXPECT_NE(r.error, "") << b;
    // Neither frames nor raw bytes may remain, or a caller could send half a command.
    EXPECT_TRUE(r.frames.empty() && r.raw.empty()) << b;
  }
  // An unknown word is reported through handled instead, which lets a caller tell "not my command"
  // from "wrong arguments".
  EXPECT_FALSE(build_command("nosuchcommand 1", {}).handled);
}

// ---- decoding the phone's datagrams ----

// Phone datagrams built by hand from the WIDE payload tables.
const char* KP_PHONE_START =
    "7e80 ffff 0048 0610 1011 29 01"
    "0123 7f000001 7f000002 001a2b3c4d5e 0000"
    "31303031 000000000000000000000000"  // phone id "1001"
    "7365637265743132"                   // password, 8 characters, no terminating zero
    "41 01"                              // display 'A', G.711 mu-law
    "7365637265743132 7365637265743132";
// The length field 0x5c is 92, the header plus 80 bytes. The version bytes 01 17 are 1 and 23 and
// print as 123. The MAC differs in its last digit from the KP sample, so the two samples can be
// told apart in a decoded line.
const char* HBS_PHONE_START =
    "7e80 ffff 005c 078b 1011 29 01"
    "01 17 7f000001 7f000002 001a2b3c4d5f"
    "0000000000000000000000000000000000000000000000000000"
    "4d 02"  // display 'M', G.729A
    "746f707365630000 746f707365630000"  // "topsec"
    "0000 01 00"
    "32303032 000000000000000000000000";  // phone id "2002"

// want lists pieces of text that must each occur somewhere in the decoded line. Order and
// surrounding text are not checked, so adding a field to the line leaves existing cases valid.
struct DecodeCase {
  const char* name;
  const char* bytes;
  std::vector<const char*> want;
};

// Some rows need a little arithmetic. For long-press and repeat events the key is the value less
// 48: 0x35 is 53, key 5, and 0x3b is 59, key 11. Two rows hold datagrams that are odd but still
// readable: a length field of 0x0099 on 14 bytes, and an HBS tag of 2 on class 0x29. Both must
// decode as usual and add a warn= text.
const std::vector<DecodeCase> DECODE = {
    {"KP PHONE_START", KP_PHONE_START,
     {"KP WIDE_PHONE_START class=0x29 id=1 lpm=0xffff", "form=KP", "version=0123", "server=127.0.0.1",
      "phone=127.0.0.2", "mac=00:1a:2b:3c:4d:5e", "phone_id=\"1001\"", "pass=set", "display=A", "codec=1"}},
    {"HBS PHONE_START", HBS_PHONE_START,
     {"HBS WIDE_PHONE_START", "form=HBS", "version=123", "mac=00:1a:2b:3c:4d:5f", "phone_id=\"2002\"", "display=M",
      "codec=2"}},
    {"KP LINK_TEST", "7e80 03e9 0014 0610 1011 29 36  0101 001a2b3c4d5e",
     {"KP WIDE_LINK_TEST", "lpm=0x03e9", "form=KP", "mac=00:1a:2b:3c:4d:5e"}},
    {"HBS LINK_TEST from media", "7e80 03e9 001a 078b 1011 29 36  00 01 01 00 5a 00 03e9 7f000002 03 01",
     {"HBS WIDE_LINK_TEST", "echo=90", "lpm_port=1001", "phone=127.0.0.2", "place_mode=3", "socket=media"}},
    {"HBS LINK_TEST from signal", "7e80 03e9 001a 078b 1011 29 36  00 01 01 00 5a 00 03e9 7f000002 00 00",
     {"socket=signal"}},
    {"KP key", "7e80 03e9 000e 0610 1011 29 00  00 2d", {"KP WIDE_EVENT_DATA", "event=key(0) value=45"}},
    {"KP hook off", "7e80 03e9 000e 0610 1011 29 00  01 00", {"event=hook-off(1) value=0"}},
    {"HBS hook on", "7e80 03e9 000e 028b 1011 27 00  02 00", {"HBS WIDE_EVENT_DATA class=0x27", "event=hook-on(2)"}},
    {"HBS digit", "7e80 03e9 000e 028b 1011 27 00  04 0a", {"event=digit(4) value=10"}},
    {"HBS long press", "7e80 03e9 000e 028b 1011 27 00  29 35", {"event=long-press(41) value=53 key=5"}},
    {"KP repeat", "7e80 03e9 000e 0610 1011 29 00  2a 3b", {"event=repeat(42) value=59 key=11"}},
    {"HBS DATA_REQ", "7e80 ffff 000e 028b 1011 27 1c  00 09", {"WIDE_DATA_REQ", "block=9 LARGE_PHONE_DB0"}},
    {"HBS INITIAL_END", "7e80 ffff 000c 028b 1011 27 27", {"HBS WIDE_INITIAL_END class=0x27 id=39"}},
    {"HBS PROGRAM_BUSY", "7e80 ffff 000e 078b 1011 29 04  01 00", {"HBS WIDE_PROGRAM_BUSY", "busy=1"}},
    {"KP UPGRADE_LOCK", "7e80 03e9 000e 0610 1011 29 03  01 00", {"WIDE_UPGRADE_LOCK", "locked=1"}},
    {"KP RR answer", "7e80 03e9 000e 0610 1011 29 72  01 ff", {"WIDE#114 class=0x29 id=114", "rr=1/0xff"}},
    {"KP DIGIT_STR", "7e80 03e9 001e 0610 1011 29 05  3132330000000000 0000000000000000 01 ff",
     {"WIDE_DIGIT_STR", "digits=\"123\" flag=1 type=255"}},
    {"unnamed id", "7e80 03e9 000e 0610 1011 29 40  ab cd", {"WIDE#64", "payload=ab cd"}},
    {"length field disagrees", "7e80 03e9 0099 0610 1011 29 00  00 05", {"event=key(0)", "warn=length-field=153"}},
    {"HBS tag on a 0x29 message", "7e80 03e9 000e 028b 1011 29 04  00 00", {"warn=tag=2"}},
};

TEST(Decode, PhoneDatagramsByName) {
  for (const auto& c : DECODE) {
    Decoded d = decode_datagram(H(c.bytes));
    // Holds for the warn= rows too: a warning must not make a datagram malformed, or the server
    // would not act on it.
    EXPECT_FALSE(d.malformed) << c.name << ": " << d.line;
    for (const char* w : c.want) EXPECT_NE(d.line.find(w), std::string::npos) << c.name << ": want " << w << " in " << d.line;
  }
}

// The log shows each received datagram, so the password must appear only as pass=set. The samples
// repeat the password text, three times in the KP payload and twice in the HBS one, so printing
// any of these fields would be caught. The KP copies fill their 8 bytes with no closing zero.
TEST(Decode, PasswordsNeverShown) {
  for (const char* v : {KP_PHONE_START, HBS_PHONE_START}) {
    Decoded d = decode_datagram(H(v));
    EXPECT_EQ(d.line.find("secret"), std::string::npos) << d.line;
    EXPECT_EQ(d.line.find("topsec"), std::string::npos) << d.line;
    EXPECT_NE(d.line.find("pass=set"), std::string::npos) << d.line;
  }
}

// The server works from these fields and not from the printed line. The display letter decides the
// cursor codes: 'A' is a single-byte display and 'M' a two-byte one.
TEST(Decode, FieldsForTheServer) {
  Decoded k = decode_datagram(H(KP_PHONE_START));
  ASSERT_TRUE(k.phone_start);
  // ASSERT above, because reading an empty optional here would be undefined behaviour.
  EXPECT_EQ(k.phone_start->form, Variant::KP);
  EXPECT_FALSE(k.phone_start->two_byte_display());
  Decoded h = decode_datagram(H(HBS_PHONE_START));
  ASSERT_TRUE(h.phone_start);
  EXPECT_EQ(h.phone_start->form, Variant::HBS);
  EXPECT_TRUE(h.phone_start->two_byte_display());
  // The address comes out in host order, as in the server's phone records.
  EXPECT_EQ(h.phone_start->phone, 0x7F000002u);
  EXPECT_EQ(h.variant, Variant::HBS);
}

// Covers the ways a datagram can fail: too short for a header, wrong sync bytes, too little
// payload for its message, and a size that fits no form. A link test is 8 bytes for KP and 14 for
// HBS, so 6 is too few and 10 matches neither.
TEST(Decode, MalformedIsReportedWithTheReason) {
  struct {
    const char* bytes;
    const char* reason;
  } rows[] = {
      {"", "empty"},
      {"7e", "shorter than the 12-byte header"},
      {"7e80 ffff 000b 0610 1011 29", "shorter than the 12-byte header"},
      {"7f80 ffff 000c 0610 1011 29 27", "bad sync"},
      {"7e81 ffff 000c 0610 1011 29 27", "bad sync"},
      {"7e80 ffff 000d 0610 1011 29 00  00", "WIDE_EVENT_DATA payload 1 bytes, needs 2"},
      {"7e80 ffff 0030 0610 1011 29 01  0123 7f000001", "WIDE_PHONE_START payload 6 bytes, needs 60"},

      {"7e80 ffff 0016 0610 1011 29 36  0101 001a2b3c4d5e 0000", "WIDE_LINK_TEST payload of 10 bytes"},
      {"7e80 ffff 0012 0610 1011 29 36  0101 001a2b3c", "WIDE_LINK_TEST payload 6 bytes, needs 8"},
  };
  for (const auto& r : rows) {
    // An empty string gives a datagram of no bytes, which UDP allows, so the decoder has to cope
    // with it.
    Decoded d = decode_datagram(H(r.bytes));
    EXPECT_TRUE(d.malformed) << r.bytes;
    // rfind with position 0 matches only at the start, so the line must begin with the word.
    EXPECT_EQ(d.line.rfind("MALFORMED", 0), 0u) << d.line;
    EXPECT_NE(d.line.find(r.reason), std::string::npos) << d.line;
  }
  // A PHONE_START payload between the two forms.
  Decoded d = decode_datagram(H("7e80 ffff 0052 0610 1011 29 01" + std::string(140, '0')));
  // The 140 zero digits make 70 bytes, more than the KP form's 60 and fewer than the HBS form's
  // 80. The length field 0x52 is 12 + 70 and agrees, so the payload size alone causes the refusal.
  EXPECT_TRUE(d.malformed);
  EXPECT_NE(d.line.find("WIDE_PHONE_START payload of 70 bytes"), std::string::npos) << d.line;
}

// The size of the payload chooses the form, so a datagram cut at any byte must be refused and not
// read with fields missing.
TEST(Decode, EveryTruncationOfAValidDatagramIsMalformed) {
  for (const char* v : {KP_PHONE_START, HBS_PHONE_START}) {
    auto full = H(v);
    // Starts at no bytes and stops one short of the whole datagram, which is valid. The length
    // skipped below matters only for the HBS sample: the KP sample is itself 72 bytes long, so its
    // cuts end at 71.
    for (size_t n = 0; n < full.size(); ++n) {
      // A cut HBS form of 60 bytes reads as a KP form; anything else must be refused.
      if (n == HDR_LEN + 60) continue;
      // The span covers only the first n bytes of a larger buffer, so a read past the cut would go
      // unnoticed by memory checks; the malformed flag is what is tested.
      Decoded d = decode_datagram(std::span<const uint8_t>(full.data(), n));
      EXPECT_TRUE(d.malformed) << n;
    }
  }
}

TEST(Decode, RandomBytesNeverCrash) {
  // A fixed seed gives the same inputs for each run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 119, which takes in the whole KP and HBS registrations of 72 and 92
    // bytes.
    std::vector<uint8_t> d(rng() % 120);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    // Purely random bytes would nearly all stop at the sync check. Odd rounds get a valid sync so
    // that the code behind it is reached too.
    if (d.size() >= 2 && (i % 2)) d[0] = 0x7E, d[1] = 0x80;
    // Half of the odd rounds also get a phone class, by turns CLASS_WIDE and CLASS_WIDE_HBS, so
    // that the payload decoders see random content. The size check covers index 10, the class
    // byte.
    if (d.size() >= 11 && (i % 4) == 1) d[10] = (i % 8) == 1 ? CLASS_WIDE : CLASS_WIDE_HBS;
    Decoded r = decode_datagram(d);
    EXPECT_FALSE(r.line.empty());
    // The result is ignored: the call only has to return for any input.
    describe_server_datagram(d);
  }
}

// Ids without a name fall back to the table's prefix, a # and the decimal number, so a log line
// can still be traced to its id.
TEST(Tables, NamesFromTheTables) {
  EXPECT_EQ(normal_name(19), "NORMAL_DGP_LCD");
  // Ids run up to 70 in this table, so 71 is the first past the end; id 0 has no name either.
  EXPECT_EQ(normal_name(71), "NORMAL#71");  // beyond the 71 entries
  EXPECT_EQ(normal_name(0), "NORMAL#0");
  EXPECT_EQ(large_name(52), "LARGE_CALL_DICONNECT");
  EXPECT_EQ(large_name(118), "LARGE_SOFT_IDLE");
  EXPECT_EQ(large_name(160), "LARGE#160");
  EXPECT_EQ(large_name(48), "LARGE#48");
  EXPECT_EQ(wide_name(43), "WIDE_TEXT_STOP");
  // Ids 32 and 43 share one name, so the name alone does not give back the id.
  EXPECT_EQ(wide_name(32), "WIDE_TEXT_STOP");
  EXPECT_EQ(wide_name(101), "WIDE#101");
  // The marker bytes are looked up apart from class and id. With 0b a0 the marker's name is added
  // after the message's own; in the next check class 0 has no message name, so the marker's name
  // stands alone.
  EXPECT_EQ(describe_server_datagram(H("7e80 ffff 000c 0000 0ba0 11 a0")), "LARGE#160+HBS_RESTART class=0x11 id=160");
  EXPECT_EQ(describe_server_datagram(H("7e80 ffff 000c 0000 a801 00 00")), "HBS_SRTP_ON class=0x00 id=0");
}

}  // namespace
}  // namespace callserver
