// Boot lines: round trips, malformed and over-long lines, the netmask split.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bootLib.h"

namespace {

struct RoundTrip {
  const char* line;
  const char* canonical;  // as bootStructToString writes it back
};

const RoundTrip kRoundTrips[] = {
    {"esw(3,0)host:file h=192.168.1.2 e=192.168.1.3:FFFFFE00 g=192.168.1.1",
     "esw(3,0)host:file e=192.168.1.3:FFFFFE00 h=192.168.1.2 g=192.168.1.1"},
    {"cpmac(1,0)host:file e=192.168.100.1:ffffff00", "cpmac(1,0)host:file e=192.168.100.1:ffffff00"},
    {"dummy(254,0)host:file h=127.0.0.2 e=127.0.0.3:FFFFFF00 u=dev pw=devpass tn=phone",
     "dummy(254,0)host:file e=127.0.0.3:FFFFFF00 h=127.0.0.2 u=dev pw=devpass tn=phone"},
    {"  cpmac(0,2)srv:/boot/img.bin   e=10.1.2.3 f=0x8 s=startup o=x\t",
     "cpmac(0,2)srv:/boot/img.bin e=10.1.2.3 f=0x8 s=startup o=x"},
    {"esw(3,0) e=127.0.0.5", "esw(3,0): e=127.0.0.5"},
    {"esw(3,0)hostonly e= g=127.0.0.1", "esw(3,0)hostonly: g=127.0.0.1"},
};

TEST(BootLine, RoundTripsThroughTheRecord) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.line);
    BOOT_PARAMS p;
    const char* stop = bootStringToStruct(c.line, &p);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(*stop, '\0') << "stopped at: " << stop;
    EXPECT_EQ(usrBootLineCrack(c.line, &p), OK);
    char out[BOOT_LINE_SIZE + 1];
    ASSERT_EQ(bootStructToString(out, &p), OK);
    EXPECT_STREQ(out, c.canonical);
    // The written line reads back into the same record.
    BOOT_PARAMS again;
    ASSERT_EQ(*bootStringToStruct(out, &again), '\0');
    EXPECT_EQ(memcmp(&p, &again, sizeof p), 0);
  }
}

TEST(BootLine, FieldsLandInTheirPlaces) {
  BOOT_PARAMS p;
  ASSERT_EQ(usrBootLineCrack("esw(3,7)myhost:dir/file h=1.2.3.4 e=5.6.7.8:ffffff00 g=9.9.9.9 u=usr pw=pwd tn=tgt f=16",
                             &p),
            OK);
  EXPECT_STREQ(p.bootDev, "esw");
  EXPECT_EQ(p.unitNum, 3);
  EXPECT_EQ(p.procNum, 7);
  EXPECT_STREQ(p.hostName, "myhost");
  EXPECT_STREQ(p.bootFile, "dir/file");
  EXPECT_STREQ(p.had, "1.2.3.4");
  EXPECT_STREQ(p.ead, "5.6.7.8:ffffff00");
  EXPECT_STREQ(p.gad, "9.9.9.9");
  EXPECT_STREQ(p.usr, "usr");
  EXPECT_STREQ(p.passwd, "pwd");
  EXPECT_STREQ(p.targetName, "tgt");
  EXPECT_EQ(p.flags, 16);
}

struct Malformed {
  const char* line;
  int stopAt;    // where bootStringToStruct stops; -1: it reads the whole line; -2: null
  bool cracks;   // whether usrBootLineCrack still accepts it (never here)
};

const std::string kLong20(20, 'a');  // one more than a 20-byte field holds
const std::string kLong19(19, 'a');  // exactly fits

const Malformed kMalformed[] = {
    {"", -2, false},
    {"  ", 1, false},
    {"esw(3,0", 6, false},                      // cut short
    {"esw3 e=1.2.3.4", 4, false},               // no (unit,processor)
    {"(3,0)host:file", 0, false},               // no device
    {"esw(3)host:file", 5, false},              // no processor number
    {"esw(x,0)host:file", 4, false},
    {"esw(3,0host:file", 7, false},
    {"esw(1234567,0)h:f", 4, false},            // unit number too long
    {"esw(3,0)host:file e", 18, false},         // field without "="
    {"esw(3,0)host:file q=1", 18, false},       // unknown field
    {"esw(3,0)host:file f=zz", 20, false},      // flags not a number
    {"esw(3,0)host:file e=1.2.3", -1, false},   // not a dotted address
    {"esw(3,0)host:file g=300.1.1.1", -1, false},
    {"esw(3,0)host:file e=1.2.3.4:fffffg00", -1, false},  // bad mask
    {"esw(3,0)host:file h=1.2.3.4:ffffff00", -1, false},  // the host address takes no mask
};

TEST(BootLine, MalformedLinesAreRefused) {
  for (const Malformed& c : kMalformed) {
    SCOPED_TRACE(c.line);
    BOOT_PARAMS p;
    const char* stop = bootStringToStruct(c.line, &p);
    if (c.stopAt == -2) {
      EXPECT_EQ(stop, nullptr);
    } else if (c.stopAt >= 0) {
      ASSERT_NE(stop, nullptr);
      EXPECT_EQ(stop - c.line, c.stopAt);
    } else {
      ASSERT_NE(stop, nullptr);
      EXPECT_EQ(*stop, '\0');
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(usrBootLineCrack(c.line, &p), c.cracks ? OK : ERROR);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error in boot line"), std::string::npos);
  }
  BOOT_PARAMS p;
  EXPECT_EQ(bootStringToStruct(static_cast<const char*>(nullptr), &p), nullptr);
  EXPECT_EQ(usrBootLineCrack(nullptr, &p), ERROR);
}

// Each field one character too long is refused where it starts, and the record's neighbouring
// fields are not overrun; one character less fits.
TEST(BootLine, OverLongValuesAreRefusedNotOverrun) {
  const std::string big(BOOT_FILE_LEN, 'f');
  struct Case {
    std::string line;
    size_t stopAt;
  };
  const std::string head = "esw(3,0)";
  const Case cases[] = {
      {std::string(BOOT_DEV_LEN, 'd') + "(3,0)h:f", 0},
      {head + kLong20 + ":f", head.size()},
      {head + "h:" + big, head.size() + 2},
      {head + "h:f e=" + std::string(BOOT_ADDR_LEN, '1'), head.size() + 6},
      {head + "h:f u=" + kLong20, head.size() + 6},
      {head + "h:f pw=" + kLong20, head.size() + 7},
      {head + "h:f tn=" + kLong20, head.size() + 7},
      {head + "h:f o=" + std::string(BOOT_OTHER_LEN, 'o'), head.size() + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    struct {
      BOOT_PARAMS p;
      unsigned char guard[64];
    } g;
    memset(g.guard, 0xA5, sizeof g.guard);
    const char* stop = bootStringToStruct(c.line.c_str(), &g.p);
    EXPECT_EQ(static_cast<size_t>(stop - c.line.c_str()), c.stopAt);
    for (unsigned char b : g.guard) ASSERT_EQ(b, 0xA5);
    // Nothing spilled into the numbers after the text fields, and every field is terminated.
    EXPECT_EQ(g.p.procNum, 0);
    EXPECT_EQ(g.p.flags, 0);
    if (c.stopAt > 0) {
      EXPECT_EQ(g.p.unitNum, 3);
    }
    for (const char* f : {g.p.bootDev, g.p.hostName, g.p.usr, g.p.passwd, g.p.targetName})
      EXPECT_LT(strnlen(f, 20), 20u);
    EXPECT_LT(strnlen(g.p.ead, BOOT_ADDR_LEN), size_t(BOOT_ADDR_LEN));
    EXPECT_LT(strnlen(g.p.bootFile, BOOT_FILE_LEN), size_t(BOOT_FILE_LEN));
    EXPECT_LT(strnlen(g.p.other, BOOT_OTHER_LEN), size_t(BOOT_OTHER_LEN));
  }
  BOOT_PARAMS p;
  std::string fits = head + kLong19 + ":f u=" + kLong19 + " pw=" + kLong19 + " tn=" + kLong19;
  EXPECT_EQ(*bootStringToStruct(fits.c_str(), &p), '\0');
  EXPECT_EQ(strlen(p.usr), 19u);
  EXPECT_EQ(p.unitNum, 3);
}

TEST(BootLine, WritingRefusesALineThatDoesNotFit) {
  BOOT_PARAMS p{};
  strcpy(p.bootDev, "esw");
  p.unitNum = 3;
  memset(p.bootFile, 'f', BOOT_FILE_LEN - 1);
  memset(p.startupScript, 's', BOOT_OTHER_LEN - 1);
  memset(p.other, 'o', BOOT_OTHER_LEN - 1);
  memset(p.usr, 'u', BOOT_USR_LEN - 1);
  char out[BOOT_LINE_SIZE + 1 + 32];
  memset(out, 0x5A, sizeof out);
  EXPECT_EQ(bootStructToString(out, &p), ERROR);
  EXPECT_STREQ(out, "");
  for (size_t i = BOOT_LINE_SIZE + 1; i < sizeof out; i++) ASSERT_EQ(out[i], 0x5A) << i;

  // A field without its terminating NUL is refused rather than read past.
  BOOT_PARAMS q{};
  memset(q.hostName, 'h', sizeof q.hostName);
  EXPECT_EQ(bootStructToString(out, &q), ERROR);

  // A small buffer: exactly fitting works, one byte less does not.
  BOOT_PARAMS r{};
  ASSERT_EQ(*bootStringToStruct("esw(3,0)h:f", &r), '\0');
  char small[12];
  EXPECT_EQ(bootStructToStringN(small, sizeof small, &r), OK);
  EXPECT_STREQ(small, "esw(3,0)h:f");
  EXPECT_EQ(bootStructToStringN(small, 11, &r), ERROR);
}

struct MaskCase {
  const char* in;
  int answer;
  const char* address;  // the text afterwards
  int mask;             // 0x1234 when untouched
};

const MaskCase kMasks[] = {
    {"192.168.1.3:FFFFFE00", 1, "192.168.1.3", static_cast<int>(0xFFFFFE00)},
    {"10.0.0.1:ffffff00", 1, "10.0.0.1", static_cast<int>(0xFFFFFF00)},
    {"10.0.0.1:0xff000000", 1, "10.0.0.1", static_cast<int>(0xFF000000)},
    {"10.0.0.1", 0, "10.0.0.1", 0x1234},
    {"10.0.0.1:", -1, "10.0.0.1:", 0x1234},
    {"10.0.0.1:123456789", -1, "10.0.0.1:123456789", 0x1234},
    {"10.0.0.1:ff zz", -1, "10.0.0.1:ff zz", 0x1234},
};

TEST(BootLine, NetmaskSplit) {
  for (const MaskCase& c : kMasks) {
    SCOPED_TRACE(c.in);
    char buf[BOOT_ADDR_LEN];
    snprintf(buf, sizeof buf, "%s", c.in);
    int mask = 0x1234;
    EXPECT_EQ(bootNetmaskExtract(buf, &mask), c.answer);
    EXPECT_STREQ(buf, c.address);
    EXPECT_EQ(mask, c.mask);
  }
}

// The error report shows the line, but never the password, and its caret still points right.
TEST(BootLine, ErrorReportHidesThePassword) {
  const char* line = "esw(3,0)host:file pw=secret e=1.2.3";
  testing::internal::CaptureStdout();
  BOOT_PARAMS p;
  EXPECT_EQ(usrBootLineCrack(line, &p), ERROR);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_NE(out.find("pw=******"), std::string::npos) << out;
  size_t lineAt = out.find("esw(3,0)");
  size_t caret = out.find('^');
  ASSERT_NE(caret, std::string::npos);
  size_t caretColumn = caret - (out.rfind('\n', caret) + 1);
  EXPECT_EQ(caretColumn, std::string(line).find("1.2.3")) << out;
  EXPECT_NE(lineAt, std::string::npos);

  testing::internal::CaptureStdout();
  bootParamsShow("esw(3,0)h:f pw=secret");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

}  // namespace
