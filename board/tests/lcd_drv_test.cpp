// The character display driver on both display types, read back through the LCD block model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "board.h"
#include "lcdBlock.h"
#include "lcd_drv.h"
#include "socBus.h"

namespace {

using sim::soc::LcdView;

// Draws through the KPLCD calls and checks the result in the LCD block model: its view, its
// memory, its registers and its list of writes. Most tests call power() first, which starts the
// model, sets BOARD_LCD_TYPE and runs the driver's two start-up calls in that order. The driver
// reads BOOT_KEY and main_mcb.selftest_mode from globals that outlive a test, so TearDown puts
// both back.
class LcdDriver : public ::testing::Test {
 protected:
  void TearDown() override {
    sim::soc::lcdBlockStop();
    BOOT_KEY = BOOT_KEY_NONE;
    main_mcb.selftest_mode = 0;
  }
  // Powers the display of a type and starts it as the board start-up does.
  static void power(int type) {
    ASSERT_TRUE(sim::soc::lcdBlockStart(type));
    // Set before the two start-up calls, so that they run for the type under test.
    BOARD_LCD_TYPE = type;
    testing::internal::CaptureStdout();  // the Korean display's start prints "Now Free" per step
    KPLCD_Driver_Init();
    KPLCD_HW_Init(0, 0);
    testing::internal::GetCapturedStdout();
    // Drops the writes of the start-up, so that lcdBlockWrites() returns only what the test itself
    // causes.
    sim::soc::lcdBlockClearWrites();
  }
};

// Longer than both limits of the Korean display (19 and 21) and shorter than a 40-cell row, so a
// cut can only come from a limit.
constexpr const char* k25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";

// draw runs after power(type). The rows are expected without trailing blanks, and cursorColumn
// counts cells, not characters: on the Korean display a letter takes two.
struct ShowCase {
  const char* what;
  int type;
  std::function<void()> draw;
  const char* row1;
  const char* row2;
  int cursorRow, cursorColumn;
};

TEST_F(LcdDriver, WhatTheDisplayShows) {
  const ShowCase cases[] = {
      {"two lines, single-byte display", 0,
       [] {
         KPLCD_Clear(0);
         KPLCD_XY_Set(0, 0);
         KPLCD_Display("HELLO");
         // The arguments are column, then line. Two cells in, five letters end at column 7.
         KPLCD_XY_Set(2, 1);
         KPLCD_Display("WORLD");
       },
       "HELLO", "  WORLD", 1, 7},
      {"two lines, Korean display (a blank is two cells)", 1,
       [] {
         KPLCD_Clear(0);
         KPLCD_XY_Set(0, 0);
         KPLCD_Display("HELLO YOU");
         // Back to column 0, so the five letters of two cells each leave the cursor at column 10.
         KPLCD_XY_Set(0, 1);
         KPLCD_Display("WORLD");
       },
       "HELLO  YOU", "WORLD", 1, 10},
      {"the emulator writes a blank as one cell", 1,
       [] {
         KPLCD_XY_Set(0, 0);
         // Eight letters of two cells and one blank of one cell give column 17.
         KPLCD_Emulator_Display("HELLO YOU");
       },
       "HELLO YOU", "", 0, 17},
      {"single-byte display: 25 characters, no limit", 0, [] { KPLCD_Display(k25); }, k25, "", 0, 25},
      {"Korean display: KPLCD_Display stops at 19", 1, [] { KPLCD_Display(k25); }, "ABCDEFGHIJKLMNOPQRS", "", 0,
       38},
      {"Korean display: KPLCD_Emulator_Display stops at 21", 1, [] { KPLCD_Emulator_Display(k25); },
       "ABCDEFGHIJKLMNOPQRSTU", "", 0, 42},
      {"single-byte display: a text is cut to one row of memory", 0,
       [] {
         KPLCD_XY_Set(0, 1);
         KPLCD_Display("second");
         KPLCD_XY_Set(0, 0);
         KPLCD_Display("0123456789012345678901234567890123456789TAIL");
       },
       "0123456789012345678901234567890123456789", "second", 1, 0},
      {"Clear(2) on the single-byte display: line 2 blank, cursor at its start", 0,
       [] {
         KPLCD_XY_Set(0, 0);
         KPLCD_Display("KEEP");
         KPLCD_XY_Set(0, 1);
         KPLCD_Display("GONE");
         KPLCD_Clear(2);
       },
       "KEEP", "", 1, 0},
      {"Clear(1) on the Korean display", 1,
       [] {
         KPLCD_XY_Set(0, 0);
         KPLCD_Display("GONE");
         KPLCD_XY_Set(0, 1);
         KPLCD_Display("KEEP");
         KPLCD_Clear(1);
       },
       "", "KEEP", 0, 0},
      {"Clear with another value does nothing", 0,
       [] {
         KPLCD_Display("KEEP");
         KPLCD_Clear(3);
       },
       "KEEP", "", 0, 4},
      {"XY_Set with a bad line goes to address 0", 1,
       [] {
         // Moves the cursor away from address 0 first, so the bad line number in the next call has
         // something to undo. The column is dropped too: "X" ends at column 2, not 7.
         KPLCD_XY_Set(5, 1);
         KPLCD_XY_Set(5, 7);
         KPLCD_Display("X");
       },
       "X", "", 0, 2},
      {"Korean EUC-KR text reads back as the same text", 1,
       [] { KPLCD_Display("\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4"); }, "안녕하세요", "", 0, 10},
      {"Korean and single-byte text with one-cell blanks", 1,
       [] { KPLCD_Emulator_Display("A \xb0\xa1 OK\xb0\xa1"); },  // 가 (code 0x0400) right after a blank
       "A 가 OK가", "", 0, 12},
      {"a lone lead byte at the end stops there", 1, [] { KPLCD_Display("AB\xb0"); }, "AB", "", 0, 4},
      {"a lone lead byte in the emulator stops there", 1, [] { KPLCD_Emulator_Display("AB\xb0"); }, "AB", "", 0,
       4},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the model again for each case, so no text or cursor position carries over.
    power(c.type);
    c.draw();
    const LcdView v = sim::soc::lcdBlockView();
    EXPECT_EQ(v.row[0], c.row1);
    EXPECT_EQ(v.row[1], c.row2);
    EXPECT_EQ(v.cursorRow, c.cursorRow);
    EXPECT_EQ(v.cursorColumn, c.cursorColumn);
  }
}

TEST_F(LcdDriver, NothingIsReadPastTheEndOfAText) {
  // The bytes after the NUL would show if the lone lead byte took the NUL as its second byte.
  const char text[] = "AB\xb0\0XYZ";
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    // Both functions need the same signature, as the braced list deduces a single pointer type.
    for (auto write : {KPLCD_Display, KPLCD_Emulator_Display}) {
      power(type);
      write(text);
      // Looks only for the bytes behind the NUL; how a display shows the lone lead byte does not
      // matter here.
      EXPECT_EQ(sim::soc::lcdBlockView().row[0].find("XYZ"), std::string::npos);
    }
  }
  // The display task's line buffer holds 80 characters and a NUL; nothing beyond is read.
  power(0);
  char line[KPLCD_LINE_BUFFER + 8];
  // Fills the eight bytes behind the buffer as well, so that reading too far meets more text
  // instead of a chance NUL.
  memset(line, 'x', sizeof line);
  line[KPLCD_LINE_BUFFER - 1] = '\0';
  KPLCD_Emulator_Display(line);
  EXPECT_EQ(sim::soc::lcdBlockView().row[0], std::string(40, 'x'));
  EXPECT_EQ(sim::soc::lcdBlockView().row[1], "");
}

// memory is compared as a prefix, so a case lists only the cells it cares about.
struct BytesCase {
  const char* what;
  UINT8 bootKey;
  const char* text;
  std::vector<uint8_t> memory;  // display memory from address 0
};

TEST_F(LcdDriver, KoreanDisplayCodes) {
  // Codes are stored low byte first. The syllables run from 0x0400 for 0xB0A1 to 0x0D2D for
  // 0xC8FE: 25 rows of 94 make 2350 codes, and 0x0400 + 2349 is 0x0D2D. "A" and its full-width
  // form share the code 0x0DAC. Raw bytes are the character with bit 7 set, so "A" (0x41) becomes
  // 0xC1, and the 0xA0 after the 25 raw letters is an untouched blank.
  const BytesCase cases[] = {
      {"\"A\" as its display code, low byte first", 0, "A", {0xAC, 0x0D}},
      {"the first syllable", 0, "\xb0\xa1", {0x00, 0x04}},
      {"the last syllable", 0, "\xc8\xfe", {0x2D, 0x0D}},
      {"a blank is two blank cells", 0, " ", {0xA0, 0xA0}},
      {"\"~\" is the code 0xA1E6", 0, "~", {0x64, 0x00}},
      {"full-width row 0xA3", 0, "\xa3\xc1", {0xAC, 0x0D}},
      {"row 0xAC", 0, "\xac\xa1", {0xA0, 0x03}},
      {"an unknown code is code 0", 0, "\xa1\xa1Z", {0x00, 0x00, 0xC5, 0x0D}},
      {"in a boot menu every byte goes raw with its top bit", BOOT_KEY_SETUP, "AB", {0xC1, 0xC2}},
      {"raw bytes do not count toward the limit", BOOT_KEY_SELFTEST, k25,
       {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD,
        0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xA0}},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.what);
    power(1);
    // Set only after power(), so the start-up runs without a boot key, and cleared again before
    // the next case.
    BOOT_KEY = c.bootKey;
    KPLCD_Display(c.text);
    BOOT_KEY = BOOT_KEY_NONE;
    std::vector<uint8_t> mem = sim::soc::lcdBlockMemory();
    // Cuts the copy to the length of the expected bytes.
    mem.resize(c.memory.size());
    EXPECT_EQ(mem, c.memory);
  }
}

// The view turns raw bytes back into letters, for example 0xD3 into "S".
TEST_F(LcdDriver, RawBootMenuTextReadsBack) {
  power(1);
  BOOT_KEY = BOOT_KEY_SETUP;
  KPLCD_Display("SETUP MENU");
  EXPECT_EQ(sim::soc::lcdBlockView().row[0], "SETUP MENU");
}

TEST_F(LcdDriver, CursorAddressAndMode) {
  struct Case {
    int type;
    std::vector<sim::soc::LcdWrite> xySet31;  // what KPLCD_XY_Set(3, 1) writes
  };
  const Case cases[] = {
      {0, {{sim::soc::kLcdInstReg, 0xC3}}},
      {1, {{sim::soc::kLcdInstReg, 8}, {sim::soc::kLcdDataReg, 0x43}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    power(c.type);
    KPLCD_XY_Set(3, 1);
    const auto writes = sim::soc::lcdBlockWrites();
    // Fatal, because the loop below indexes xySet31 by the number of writes.
    ASSERT_EQ(writes.size(), c.xySet31.size());
    for (size_t i = 0; i < writes.size(); i++) {
      EXPECT_EQ(writes[i].offset, c.xySet31[i].offset);
      EXPECT_EQ(writes[i].value, c.xySet31[i].value);
    }
    LcdView v = sim::soc::lcdBlockView();
    EXPECT_EQ(v.cursorRow, 1);
    EXPECT_EQ(v.cursorColumn, 3);
    EXPECT_FALSE(v.cursorOn);
    KPLCD_Cursor_Set(1);
    EXPECT_TRUE(sim::soc::lcdBlockView().cursorOn);
    // Turned off again so that the cursor seen after KPLCD_KPMenu_Csr_Set is that call's doing.
    KPLCD_Cursor_Set(0);
    EXPECT_FALSE(sim::soc::lcdBlockView().cursorOn);
    KPLCD_KPMenu_Csr_Set(1);
    EXPECT_TRUE(sim::soc::lcdBlockView().cursorOn);
    if (c.type == 1) {
      // The start-up leaves 0 in register 2, so the 4 comes from the cursor calls.
      EXPECT_EQ(sim::soc::lcdBlockRegister(2), 4);
    }
  }
}

TEST_F(LcdDriver, StartUpProgramsTheBlockAndTheDisplay) {
  // Goes through the start-up by hand instead of calling power(), to look at the block between the
  // two calls and to keep the printed text.
  ASSERT_TRUE(sim::soc::lcdBlockStart(1));
  BOARD_LCD_TYPE = 1;
  KPLCD_Driver_Init();
  EXPECT_EQ(busRead32(KPLCD_BASE + 0x04), 0x0A00u);
  EXPECT_EQ(busRead32(KPLCD_BASE + 0x0C), 0x00C1u);
  EXPECT_EQ(busRead32(KPLCD_BASE + 0x10), 0x08A21144u);
  testing::internal::CaptureStdout();
  KPLCD_HW_Init(0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Now Busy"), std::string::npos);
  EXPECT_NE(out.find("Now Free\n"), std::string::npos);
  // Pairs of a display register and the value it must hold after the start-up.
  const std::pair<int, int> regs[] = {{0, 4}, {1, 0x55}, {2, 0}, {3, 2}, {4, 0x21}, {5, 0}, {6, 0}, {7, 0}};
  for (auto [reg, value] : regs) EXPECT_EQ(sim::soc::lcdBlockRegister(reg), value) << "register " << reg;
}

TEST_F(LcdDriver, UnknownCodeInTheSelfTestShowsTheWarning) {
  power(1);
  main_mcb.selftest_mode = 1;
  // The same unknown code that is stored as code 0 outside the self-test.
  KPLCD_Display("\xa1\xa1");
  LcdView v = sim::soc::lcdBlockView();
  // The rows hold 20 and 21 characters with one-cell blanks, which fits the limit of
  // KPLCD_Emulator_Display but not the 19 of KPLCD_Display.
  EXPECT_EQ(v.row[0], "WRONG FONT ADDRESS!!");
  EXPECT_EQ(v.row[1], "PRESS * FOR RETURNING");
}

TEST_F(LcdDriver, DataVerifyReadsBackWhatItWrote) {
  power(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KPLCD_Data_Verify(25), 25);
  testing::internal::GetCapturedStdout();
  const auto mem = sim::soc::lcdBlockMemory();
  EXPECT_EQ(mem[0x40 + 8], 0xC5);  // pairs 21-25 on line 2
  EXPECT_EQ(mem[0x40 + 9], 0x09);
  EXPECT_EQ(mem[0x40 + 10], 0xA0);
}

}  // namespace
