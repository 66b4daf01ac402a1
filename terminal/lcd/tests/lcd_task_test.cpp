// The display task "LCD" on the manual clock: requests go through its queue as other tasks send
// them, and the display is read back from the LCD block model.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "kqs.h"
#include "lcdBlock.h"
#include "lcd_drv.h"
#include "lcd_task.h"
#include "simKernel.h"
#include "sysLib.h"
#include "taskLib.h"

namespace {

// Control commands and display commands used below.
enum : UINT8 {
  CTRL_TIME_GET = 0,
  CTRL_CLOCK_MODE = 5,
  CTRL_DATE_MODE = 6,
  CTRL_DATE_POSITION = 8,
  CTRL_CLOCK_ON = 12,
  CTRL_CLOCK_OFF = 13,
  CTRL_VOLUME = 14,
  CMD_CLEAR = 1,
  CMD_DELETE = 6,
  CMD_INSERT = 7,
  CMD_CURSOR = 28,
};

constexpr const char* kHello = "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4";  // "안녕하세요" in EUC-KR

// One display request as another task sends it.
struct Post {
  UINT8 event, command, value;
  const char* text;
};

// A phone with a fresh kernel, layer environment, display of the given type and display task.
class Lcd {
 public:
  explicit Lcd(int type) {
    lcd_reset_ram();
    BOOT_KEY = BOOT_KEY_NONE;
    BOARD_LCD_TYPE = type;
    EXPECT_TRUE(sim::soc::lcdBlockStart(type));
    testing::internal::CaptureStdout();  // the Korean display's start prints a line per step
    KPLCD_Driver_Init();
    KPLCD_HW_Init(0, 0);
    sim::kernelStart({.manualClock = true});
    sim::runInTask([] { kqvCreate(); });
    setClock(2024, 3, 5, 13, 5, 0);
    sim::runInTask([] { lcdtask_create(SPY_LEVEL_OFF, "1234"); });
    sim::runUntilIdle();
    testing::internal::GetCapturedStdout();
  }
  ~Lcd() {
    sim::runInTask([] { lcdtask_delete(); });
    sim::runInTask([] { kqvDeleteEnv(); });
    sim::kernelStop();
    sim::soc::lcdBlockStop();
    BOOT_KEY = BOOT_KEY_NONE;
  }
  Lcd(const Lcd&) = delete;
  Lcd& operator=(const Lcd&) = delete;

  static int post(const Post& p) {
    int rc = -1;
    sim::runInTask([&] { rc = lcd_report_message(p.event, p.command, p.value, p.text); });
    sim::runUntilIdle();
    return rc;
  }
  static void posts(const std::vector<Post>& list) {
    for (const Post& p : list) EXPECT_EQ(post(p), 1) << int(p.event) << "/" << int(p.command);
  }
  static void ms(int n) {
    sim::tickAdvance(static_cast<unsigned>(n * sysClkRateGet() / 1000));
    sim::runUntilIdle();
  }
  static std::string row(int r) { return sim::soc::lcdBlockView().row[r]; }
  static void setClock(int y, int mo, int d, int h, int mi, int s) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    struct timespec ts = {mktime(&t), 0};
    sim::runInTask([&] { clock_settime(CLOCK_REALTIME, &ts); });
  }
  static bool taskAlive() { return taskNameToId("tKQV_LCD") != ERROR; }
};

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// ---- Texts, cursor, delete and insert ------------------------------------------------------------

struct TextCase {
  const char* what;
  int type;
  std::vector<Post> posts;
  std::string row0, row1;
};

TEST(LcdTask, TextsShowWhereTheCursorIs) {
  const TextCase cases[] = {
      {"a display text shows on line 1", 0, {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 0, 0, "HELLO"}}, "HELLO", ""},
      {"two texts follow each other", 0,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 0, 0, "AB"}, {2, 0, 0, "CD"}}, "ABCD", ""},
      {"cursor code 0x52 is column 18 of line 2", 0, {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x52}, {2, 0, 0, "X"}},
       "", blanks(18) + "X"},
      {"cursor code 0x13 is column 3 of line 2", 0, {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x13}, {2, 0, 0, "X"}},
       "", blanks(3) + "X"},
      {"a Korean text reads back as sent", 1, {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 1, 0, kHello}},
       "안녕하세요", ""},
      {"a single-byte text on the Korean display", 1, {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x10}, {2, 0, 0, "AB 12"}},
       "", "AB  12"},
      {"a two-byte text cut inside its last character shows the whole ones", 1,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 1, 0, "\xBE\xC8\xB3"}}, "안", ""},
      {"delete at 0 shifts line 1 left", 0,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 0, 0, "HELLO"}, {1, CMD_DELETE, 0}}, "ELLO", ""},
      {"insert at 1 opens a gap, the character there stays", 0,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 0, 0, "HELLO"}, {1, CMD_INSERT, 1}}, "HEELLO", ""},
      {"delete at 40 changes nothing", 0,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 0, 0, "HELLO"}, {1, CMD_DELETE, 40}}, "HELLO", ""},
      {"the edit line starts at column 4 of line 2; delete at its position 1", 0,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x14}, {2, 0, 0, "1234"}, {1, CMD_DELETE, 0x15}}, "", "    134"},
      {"a short text joins the edit line; insert puts the last one-character text", 0,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x14}, {2, 0, 0, "1234"}, {2, 0, 0, "9"}, {1, CMD_INSERT, 0x14}},
       "", "    912349"},
      {"the edit line on the Korean display starts at column 0", 1,
       {{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x10}, {2, 0, 0, "1234"}, {1, CMD_DELETE, 0x10}}, "", "234"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lcd lcd(c.type);
    Lcd::posts(c.posts);
    EXPECT_EQ(Lcd::row(0), c.row0);
    EXPECT_EQ(Lcd::row(1), c.row1);
    EXPECT_EQ(lcd_mcb.line1[LCD_COLUMNS], 0);
    EXPECT_EQ(lcd_mcb.line2[LCD_COLUMNS], 0);
  }
}

TEST(LcdTask, TextsAreCutToTheirBuffers) {
  Lcd lcd(0);
  std::string longText(200, 'A');
  Lcd::posts({{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x5F}, {2, 0, 0, "123"}, {2, 0, 0, "456789012"},
              {2, 0, 0, longText.c_str()}});
  EXPECT_TRUE(Lcd::taskAlive());
  EXPECT_EQ(strlen(lcd_mcb.char_data), 32u);
  EXPECT_EQ(lcd_mcb.line2[LCD_COLUMNS], 0);
  EXPECT_EQ(std::string(lcd_mcb.line2 + 31, 9), "123456789");
  EXPECT_LE(lcd_mcb.position.x, LCD_COLUMNS);
  // The short text after the first lands at cursor - 5 in the edit line, cut at its end.
  EXPECT_EQ(lcd_mcb.edit_line[LCD_COLUMNS], 0);
  EXPECT_LE(strlen(lcd_mcb.edit_line), static_cast<size_t>(LCD_COLUMNS));
}

// ---- Clock and date ----------------------------------------------------------------------------------

struct ClockCase {
  const char* what;
  int type;
  int hour, minute;
  UINT8 mode;  // 1 24-hour
  std::string shown, blinked;
};

TEST(LcdTask, ClockShowsTheHourAndBlinksItsColon) {
  const ClockCase cases[] = {
      {"12-hour clock at 13:05", 0, 13, 5, 0, blanks(12) + " 01:05", blanks(12) + " 01 05"},
      {"12-hour clock at 00:30", 0, 0, 30, 0, blanks(12) + " 00:30", blanks(12) + " 00 30"},
      {"24-hour clock at 13:05", 0, 13, 5, 1, blanks(12) + " 13:05", blanks(12) + " 13 05"},
      {"Korean display: the time at column 20, a blank two cells", 1, 9, 41, 1, blanks(22) + "09:41",
       blanks(22) + "09  41"},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lcd lcd(c.type);
    Lcd::setClock(2024, 3, 5, c.hour, c.minute, 0);
    Lcd::posts({{0, CTRL_CLOCK_MODE, c.mode}, {0, CTRL_CLOCK_ON, 0}});
    EXPECT_EQ(Lcd::row(1), "") << "nothing before the 20-tick wait";
    Lcd::ms(50);  // 20 ticks, then the first expiry at the next tick
    EXPECT_EQ(Lcd::row(1), c.shown);
    Lcd::ms(500);
    EXPECT_EQ(Lcd::row(1), c.blinked);
    Lcd::ms(500);
    EXPECT_EQ(Lcd::row(1), c.shown);
    Lcd::post({0, CTRL_CLOCK_OFF, 0});
    Lcd::ms(500);
    EXPECT_EQ(Lcd::row(1), c.shown) << "stopped";
  }
}

TEST(LcdTask, DateTextShowsBeforeTheTime) {
  Lcd lcd(0);
  Lcd::posts({{0, CTRL_TIME_GET, 0}, {2, 2, 0, "05/03 TUE"}, {0, CTRL_DATE_POSITION, 0x11}, {0, CTRL_CLOCK_ON, 0}});
  Lcd::ms(50);  // 20 ticks, then the first expiry at the next tick
  EXPECT_EQ(Lcd::row(1), " 05/03 TUE    01:05");
  EXPECT_EQ(lcd_mcb.date_x, 1);
}

TEST(LcdTask, FirstDateBeforeAnyServerDateSetsTheClockTo2005) {
  Lcd lcd(0);
  Lcd::posts({{2, 2, 0, "01/01 SAT"}, {0, CTRL_CLOCK_ON, 0}});
  Lcd::ms(50);  // 20 ticks, then the first expiry at the next tick
  EXPECT_EQ(Lcd::row(1), "01/01 SAT    12:00");
  struct tm now = {};
  sim::runInTask([&] { lcd_gettime(&now); });
  EXPECT_EQ(now.tm_year, 105);
  EXPECT_EQ(now.tm_mon, 0);
  EXPECT_EQ(now.tm_mday, 1);
  EXPECT_EQ(now.tm_hour, 12);
}

TEST(LcdTask, ServerDateOffsetMovesTheShownTime) {
  Lcd lcd(0);
  time_t t0 = 0;
  sim::runInTask([&] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    t0 = ts.tv_sec;
    lcd_set_difftime(t0 + 3600);  // the server is an hour ahead
  });
  EXPECT_EQ(diff_time, 3600);
  Lcd::posts({{0, CTRL_CLOCK_MODE, 1}, {0, CTRL_CLOCK_ON, 0}});
  Lcd::ms(50);  // 20 ticks, then the first expiry at the next tick
  EXPECT_EQ(Lcd::row(1), blanks(12) + " 14:05");
}

TEST(LcdTask, DurationCountsSeconds) {
  Lcd lcd(0);
  Lcd::posts({{0, 4, 0x18}, {0, 2, 0}});
  Lcd::ms(2);  // the first expiry comes at the next tick
  EXPECT_EQ(Lcd::row(1), blanks(8) + "00:01");
  Lcd::ms(62000);
  EXPECT_EQ(Lcd::row(1), blanks(8) + "01:03");
  Lcd::post({0, 3, 0});
  Lcd::ms(2000);
  EXPECT_EQ(Lcd::row(1), blanks(8) + "01:03");
  EXPECT_EQ(lcd_mcb.duration_secs, 0u);
}

// ---- Volume bar ----------------------------------------------------------------------------------

struct VolumeCase {
  const char* what;
  std::vector<Post> before;  // after "ABC" is on line 2
  UINT8 value;               // kind x 16 + level
  std::vector<Post> during;
  std::string row1During, row0After, row1After;
};

TEST(LcdTask, VolumeBarShowsForOneSecondThenLineTwoReturns) {
  const VolumeCase cases[] = {
      {"kind 1 level 3", {}, 0x13, {}, "L>>>>____H", "TOP", "ABC"},
      {"speaker kind 2 level 15 is index 7", {}, 0x2F, {}, "L>>>>>>>>H", "TOP", "ABC"},
      {"kind 1 level 9 leaves line 2 empty", {}, 0x19, {}, "", "TOP", "ABC"},
      {"a clear during the bar redraws both lines from the buffers", {}, 0x13, {{1, CMD_CLEAR, 0}}, "L>>>>____H",
       "", ""},
      {"a text during the bar shows when it ends", {}, 0x13, {{1, CMD_CURSOR, 0x03}, {2, 0, 0, "XY"}},
       "L>>>>____H", "TOPXY", "ABC"},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lcd lcd(0);
    Lcd::posts({{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 0, 0, "TOP"}, {1, CMD_CURSOR, 0x10}, {2, 0, 0, "ABC"}});
    Lcd::posts(c.before);
    Lcd::post({0, CTRL_VOLUME, c.value});
    Lcd::posts(c.during);
    EXPECT_EQ(Lcd::row(1), c.row1During);
    Lcd::ms(990);
    EXPECT_EQ(Lcd::row(1), c.row1During) << "still shown";
    Lcd::ms(20);
    EXPECT_EQ(Lcd::row(0), c.row0After);
    EXPECT_EQ(Lcd::row(1), c.row1After);
    EXPECT_EQ(lcd_mcb.vol_bar_shown, 0u);
  }
}

TEST(LcdTask, VolumeBarPausesTheClockAndASecondBarExtendsIt) {
  Lcd lcd(0);
  Lcd::posts({{0, CTRL_CLOCK_MODE, 1}, {0, CTRL_CLOCK_ON, 0}});
  Lcd::ms(50);  // 20 ticks, then the first expiry at the next tick
  EXPECT_EQ(Lcd::row(1), blanks(12) + " 13:05");
  Lcd::post({0, CTRL_VOLUME, 0x11});
  EXPECT_EQ(Lcd::row(1), "L>>______H");
  EXPECT_EQ(lcd_mcb.clock_running, 0u);
  Lcd::ms(600);
  Lcd::post({0, CTRL_VOLUME, 0x12});  // the timer starts again
  EXPECT_EQ(Lcd::row(1), "L>>>_____H");
  Lcd::ms(900);
  EXPECT_EQ(Lcd::row(1), "L>>>_____H");
  Lcd::ms(120);
  EXPECT_EQ(Lcd::row(1), "") << "the bar ended; the clock comes back after half a second";
  EXPECT_EQ(lcd_mcb.clock_running, 1u);
  Lcd::ms(500);
  EXPECT_EQ(Lcd::row(1).substr(12, 3), " 13");
}

// ---- Spot news ---------------------------------------------------------------------------------

void setSpotNews(const char* text) {
  sim::CpuScope cpu;
  memset(spot_news, 0, sizeof(spot_news));
  strncpy(spot_news, text, LCD_SPOT_NEWS_MAX);
}

TEST(LcdTask, SpotNewsScrollsFromTheRight) {
  Lcd lcd(0);
  setSpotNews("HELLO WORLD");
  Lcd::posts({{9, LCD_REG_REGISTERED, 0}, {7, 1, 1}, {7, 11, 0}});
  Lcd::ms(2);
  EXPECT_EQ(spot_enable_flag, 1);
  // First tick: the text is loaded; second: arrival restarts it and its window shows.
  EXPECT_EQ(Lcd::row(1), "");
  Lcd::ms(500);
  EXPECT_EQ(Lcd::row(1), blanks(15) + "HE");
  Lcd::ms(500);
  EXPECT_EQ(Lcd::row(1), blanks(14) + "HEL");
  Lcd::ms(500 * 14);
  EXPECT_EQ(Lcd::row(1), "HELLO WORLD");
  Lcd::ms(500);
  EXPECT_EQ(Lcd::row(1), "ELLO WORLD");
  Lcd::ms(500 * 9);
  EXPECT_EQ(Lcd::row(1), "D");
  Lcd::ms(500);
  EXPECT_EQ(Lcd::row(1), "") << "passed: loaded again";
  Lcd::ms(500);
  EXPECT_EQ(Lcd::row(1), blanks(15) + "HE");
}

TEST(LcdTask, SpotNewsOnLineOneWithKoreanText) {
  Lcd lcd(1);
  setSpotNews(kHello);
  Lcd::posts({{9, LCD_REG_REGISTERED, 0}, {7, 1, 0}, {7, 3, 0}, {7, 11, 0}});
  Lcd::ms(2 + 500 * 16);
  // A blank is two cells here, and a line clear blanks only 32 of them: what follows is left over.
  EXPECT_EQ(Lcd::row(0).rfind("안녕하세요", 0), 0u) << Lcd::row(0);
  Lcd::ms(500);
  EXPECT_EQ(Lcd::row(0).rfind("녕하세요", 0), 0u) << Lcd::row(0);
}

struct SpotGateCase {
  const char* what;
  std::vector<Post> gate;
  bool scrolls;
};

TEST(LcdTask, RegistrationAndServerGateSpotNews) {
  const SpotGateCase cases[] = {
      {"registered and enabled", {}, true},
      {"not registered stops it at its next tick", {{9, LCD_REG_UNREGISTERED, 0}}, false},
      {"disabled by the server", {{7, 7, 0}}, false},
      {"stopped by the server", {{7, 10, 0}}, false},
      {"a lost LAN link stops it", {{0, 16, 0}}, false},
      {"the link back and a registration let it go on", {{0, 16, 0}, {0, 17, 0}, {9, LCD_REG_REGISTERED, 0}},
       true},
  };
  for (const SpotGateCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lcd lcd(0);
    setSpotNews("HELLO WORLD");
    Lcd::posts({{9, LCD_REG_REGISTERED, 0}, {7, 1, 1}, {7, 11, 0}});
    Lcd::ms(1000);
    Lcd::posts(c.gate);
    const std::string before = sim::soc::lcdBlockView().row[1];
    const std::string message = spot_message;
    Lcd::ms(1000);
    EXPECT_EQ(std::string(spot_message) != message || Lcd::row(1) != before, c.scrolls);
  }
}

TEST(LcdTask, SpotNewsTakesAtMost298BytesAndALoneLeadByteEndsIt) {
  Lcd lcd(0);
  std::string full(300, 'x');
  {
    sim::CpuScope cpu;
    memset(spot_news, 'x', sizeof(spot_news));  // no NUL at all
    get_spot_message();
  }
  EXPECT_EQ(strlen(spot_message), static_cast<size_t>(LCD_SPOT_LEAD_BLANKS + LCD_SPOT_NEWS_MAX));
  setSpotNews("AB\xB0");
  Lcd::posts({{9, LCD_REG_REGISTERED, 0}, {7, 1, 1}, {7, 11, 0}});
  Lcd::ms(500 * 20);
  EXPECT_TRUE(Lcd::taskAlive());
  EXPECT_LT(strlen(spot_message), static_cast<size_t>(LCD_SPOT_LEAD_BLANKS + 3));
}

// ---- Banners -------------------------------------------------------------------------------------

struct BannerCase {
  const char* what;
  int type;
  std::vector<Post> posts;
  int waitMs;
  std::string row0, row1;
};

TEST(LcdTask, Banners) {
  const BannerCase cases[] = {
      {"IP conflict", 0, {{0, 18, 0, "0011:2233:4455"}}, 0, "IP CONFLICT", "0011:2233:4455"},
      {"MAC conflict", 0, {{0, 19, 0, "00:11:22:33:44:55"}}, 0, "MAC CONFLICT", "00:11:22:33:44:55"},
      {"LAN link down", 0, {{0, 16, 0}}, 0, "WAN DISCONNECT", ""},
      {"LAN link back writes line 1 from its buffer", 0,
       {{1, CMD_CURSOR, 0x00}, {2, 0, 0, "HOME"}, {0, 16, 0}, {0, 17, 0}}, 0, "HOME", ""},
      {"IP changed, after 300 ticks", 0, {{6, 0, 0}}, 700, "IP CHANGED.", "NOW REBOOT..."},
      {"after an IP change nothing else is shown", 0, {{6, 0, 0}, {2, 0, 0, "LATE"}, {0, 16, 0}}, 700,
       "IP CHANGED.", "NOW REBOOT..."},
      {"upgrade stage 5 is not known; percent 0 leaves line 2 empty", 0, {{8, 5, 0}}, 0, "[UPGRADE]KNOWN STATE",
       ""},
      {"upgrade downloading", 0, {{8, 2, 40}}, 0, "[UPGRADE]DOWNLOADING", "PROGRESS : 40%"},
      {"upgrade writing, Korean display (19 characters a line)", 1, {{8, 4, 7}}, 0, "[UPGRADE]NEW  IMAGE",
       "PROGRESS  PERCENTAGE"},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lcd lcd(c.type);
    Lcd::posts(c.posts);
    Lcd::ms(c.waitMs);
    EXPECT_EQ(Lcd::row(0), c.row0);
    EXPECT_EQ(Lcd::row(1), c.row1);
  }
}

TEST(LcdTask, ConflictBannerStopsTheClock) {
  Lcd lcd(0);
  Lcd::post({0, CTRL_CLOCK_ON, 0});
  Lcd::ms(50);  // 20 ticks, then the first expiry at the next tick
  Lcd::post({0, 18, 0, "0011:2233:4455"});
  Lcd::ms(2000);
  EXPECT_EQ(lcd_mcb.clock_running, 0u);
  EXPECT_EQ(Lcd::row(1), "0011:2233:4455");
}

// ---- Refused and malformed requests ----------------------------------------------------------------

TEST(LcdTask, MalformedRequestsLeaveTheStateAsItWas) {
  const std::vector<Post> cases = {
      {11, 0, 0},                      // unknown event
      {255, 3, 3, "X"},                // unknown event with a text
      {0, 20, 7, "ignored"},           // control commands that do nothing
      {0, 255, 255},
      {1, 8, 0},                       // display commands that do nothing
      {1, 255, 255},
      {1, CMD_CURSOR, 0x3F},           // cursor code for line 3
      {1, CMD_CURSOR, 0xFF},
      {0, CTRL_DATE_POSITION, 0xF5},   // position code for line 15
      {0, 4, 0x2A},
      {2, 7, 0, "HELLO"},              // unknown data kind
      {2, 0, 0, nullptr},              // no text
      {2, 0, 0, ""},
      {7, 200, 1},                     // unknown spot-news command
      {1, CMD_DELETE, 0x12},           // edit line position before column 4
  };
  Lcd lcd(0);
  Lcd::posts({{1, CMD_CLEAR, 0}, {1, CMD_CURSOR, 0x00}, {2, 0, 0, "KEEP"}});
  for (const Post& p : cases) {
    SCOPED_TRACE(testing::Message() << int(p.event) << "/" << int(p.command) << "/" << int(p.value));
    const LcdMcb before = lcd_mcb;
    const std::string row0 = Lcd::row(0), row1 = Lcd::row(1);
    EXPECT_EQ(Lcd::post(p), 1);
    EXPECT_TRUE(Lcd::taskAlive());
    EXPECT_EQ(memcmp(&before, &lcd_mcb, sizeof before), 0);
    EXPECT_EQ(Lcd::row(0), row0);
    EXPECT_EQ(Lcd::row(1), row1);
  }
  Lcd::post({2, 0, 0, "!"});
  EXPECT_EQ(Lcd::row(0), "KEEP!") << "still serving";
}

TEST(LcdTask, EightyWaitingRequestsAndTheNextIsRefused) {
  Lcd lcd(0);
  int refused = -1, registration = -1;
  UINT32 waiting = 0;
  {
    sim::CpuScope cpu;  // "LCD" cannot run: the records stay queued
    for (int i = 0; i < LCD_RING_SIZE; i++) EXPECT_EQ(lcd_report_message(1, 8, 0, nullptr), 1);
    refused = lcd_report_message(2, 0, 0, "X");
    registration = lcd_report_message(9, LCD_REG_REGISTERED, 0, nullptr);  // applied, never queued
    XqInquiry(lcd_queue(), &waiting);
  }
  sim::runUntilIdle();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(registration, 1);
  EXPECT_EQ(waiting, static_cast<UINT32>(LCD_RING_SIZE));
  EXPECT_EQ(lcd_mcb.registered, 1u);
  EXPECT_EQ(lcd_mcb.registered_once, 1u);
  EXPECT_EQ(Lcd::post({2, 0, 0, "OK"}), 1);
  EXPECT_EQ(Lcd::row(0), "OK");
}

TEST(LcdTask, NoQueueBeforeTheTaskExists) {
  lcd_reset_ram();
  EXPECT_EQ(lcd_report_message(2, 0, 0, "X"), 0);
  EXPECT_EQ(lcd_report_message(9, LCD_REG_UNREGISTERED, 0, nullptr), 1);
  EXPECT_EQ(lcd_mcb.registered, 0u);
}

TEST(LcdTask, CreationKeepsThePhoneIdAndTheClockPosition) {
  Lcd lcd(0);
  EXPECT_STREQ(lcd_mcb.phone_id_data, "1234:");
  EXPECT_EQ(lcd_mcb.date_x, 0);
  EXPECT_EQ(lcd_mcb.date_y, 1);
  EXPECT_EQ(lcd_mcb.clock_mode, 0);
  EXPECT_TRUE(Lcd::taskAlive());
}

}  // namespace
