// The character display driver. Type 0 takes HD44780 commands and single-byte characters; type 1,
// the Korean display, takes register writes and shows each character as a two-byte display code.
#include <cstdio>
#include <cstring>

#include "app_mcb.h"
#include "board.h"
#include "lcd_drv.h"
#include "shellFunc.h"
#include "upgrade_api.h"
#include "tnetv1050_bus.h"

namespace {

constexpr UINT32 kBlockSetup1 = KPLCD_BASE + 0x04;
constexpr UINT32 kBlockSetup2 = KPLCD_BASE + 0x0C;
constexpr UINT32 kBlockTiming = KPLCD_BASE + 0x10;
// Bit 7 of a read from the instruction register; it stays set while the controller is working.
constexpr UINT32 kBusyFlag = 0x80;

// Type 0 commands.
constexpr UINT8 kCmdFunctionSet = 0x38;
constexpr UINT8 kCmdDisplayOff = 0x08;
constexpr UINT8 kCmdClear = 0x01;
constexpr UINT8 kCmdEntryMode = 0x06;
constexpr UINT8 kCmdHome = 0x02;
constexpr UINT8 kCmdDisplayOn = 0x0C;
constexpr UINT8 kCmdDisplayOnCursor = 0x0E;
// The top bit marks this command, which leaves seven bits for the address.
constexpr UINT8 kCmdSetAddress = 0x80;

// Type 1 registers.
constexpr int kRegClear = 1;
constexpr int kRegCursor = 2;
constexpr int kRegScroll5 = 5;
constexpr int kRegScrollOn = 6;
constexpr int kRegScrollValue = 7;
constexpr int kRegAddress = 8;
constexpr int kRegMemory = 9;
constexpr UINT8 kClearValue = 0x55;
// A space, 0x20, with the top bit set, the form in which raw text also goes out.
constexpr UINT8 kBlankCell = 0xA0;

constexpr int kLine2 = 0x40;
constexpr int kType1RowBytes = 0x40;

// '~' is drawn with a two-byte character: 0xA1E6 + 0x5E7E wraps to display code 0x0064.
constexpr UINT16 kTildeCode = 0xA1E6;

// A run of two-byte codes that lie in the same order in the display's font, so one offset serves
// the whole run: 0xA1A2 + 0x5E7E wraps to 0x0020.
struct FontRow {
  UINT16 first, last;
  UINT16 offset;  // added modulo 0x10000
};
constexpr FontRow kFontRows[] = {
    {0xA1A2, 0xA1FE, 0x5E7E}, {0xA2A1, 0xA2A3, 0x5DDC}, {0xA2A4, 0xA2F3, 0x5DFC}, {0xA3A1, 0xA3FE, 0x69EB},
    {0xA4A1, 0xA4FF, 0x5C7F}, {0xA5A1, 0xA5FF, 0x5BFF}, {0xA786, 0xA7E5, 0x5A9A}, {0xA7E6, 0xA7EF, 0x5ABA},
    {0xAAA1, 0xAAF6, 0x5809}, {0xABA1, 0xABFF, 0x577F}, {0xACA1, 0xACFE, 0x56FF},
};
constexpr UINT16 kSyllableFirst = 0xB0A1, kSyllableLast = 0xC8FE;

bool korean() { return sysLCD_Type_Get() != 0; }

// Closes the gaps between rows of 94 characters: each lead byte adds 256 and takes away 162.
// 0xB0A1 gives 1024, 0xB1A1 gives 1118 and 0xC8FE gives 3373.
UINT16 syllableCode(UINT16 euc) { return static_cast<UINT16>(euc - (euc >> 8) * 162 - 15681); }

// Type 0 waits after the write, so the controller is ready again when the next command or
// character arrives.
void command(UINT8 value) {
  KPLCD_InstRegWrite(value);
  KPLCD_Busy_Check();
}

void data(UINT8 value) {
  KPLCD_Send_Data(value);
  KPLCD_Busy_Check();
}

// Type 1 takes each write in two halves: the register number through the instruction register,
// then the value through the data register. Waiting before both keeps a half from arriving while
// the chip is busy.
void regWrite(int reg, int value) {
  KPLCD_Busy_Check();
  KPLCD_InstRegWrite(static_cast<UINT32>(reg));
  KPLCD_Busy_Check();
  KPLCD_Send_Data(static_cast<UINT32>(value));
}

// The low byte goes first: code 0x0400 is sent as 0x00, 0x04. Swapping the two shows a different
// character.
void sendCode(UINT16 code) {
  KPLCD_Send_DDRAM(static_cast<UINT8>(code & 0xFF));
  KPLCD_Send_DDRAM(static_cast<UINT8>(code >> 8));
}

bool upgradeRunning() { return upgrade_get_running() != 0; }

// Writes a text on the Korean display: at most `limit` characters, a blank as `blankBytes` blank
// cells, and, when `raw`, every byte as it is with the top bit set. Reads at most `size` bytes and
// never past the NUL: a lead byte without its second byte ends the text.
void koreanText(const char* text, size_t size, int limit, int blankBytes, bool raw) {
  if (raw) {
    // Raw text ignores limit and blankBytes; one row of 64 bytes, the size or the NUL ends it.
    for (size_t i = 0; i < size && i < static_cast<size_t>(kType1RowBytes) && text[i] != '\0'; i++)
      KPLCD_Send_DDRAM(static_cast<UINT8>(text[i] | 0x80));
    return;
  }
  size_t i = 0;
  // Counts characters and not bytes or cells: a two-byte character and a blank of two cells each
  // count as one.
  for (int count = 0; count < limit && i < size && text[i] != '\0'; count++) {
    const UINT8 c = static_cast<UINT8>(text[i]);
    if (c & 0x80) {
      if (i + 1 >= size || text[i + 1] == '\0') return;
      outhan(static_cast<UINT16>(c << 8 | static_cast<UINT8>(text[i + 1])));
      i += 2;
      continue;
    }
    if (c == ' ')
      for (int b = 0; b < blankBytes; b++) KPLCD_Send_DDRAM(kBlankCell);
    else if (c == '~')
      outhan(kTildeCode);
    else
      KPLCD_1CH_Display(c);
    i++;
  }
}

// Type 0: the bytes go as they are, cut to one row of display memory.
void singleByteText(const char* text, size_t size) {
  // The bound of one row also covers callers that pass the largest size_t and rely on the NUL.
  for (size_t i = 0; i < size && i < static_cast<size_t>(KPLCD_ROW_CELLS) && text[i] != '\0'; i++)
    data(static_cast<UINT8>(text[i]));
}

// outhan calls this, and it writes text itself. The two messages must stay plain ASCII: a two-byte
// character would go through outhan and, if not in the font, call this again without end.
void wrongFont() {
  KPLCD_Clear(0);
  KPLCD_XY_Set(0, 0);
  koreanText("WRONG FONT ADDRESS!!", KPLCD_LINE_BUFFER, KPLCD_EMULATOR_MAX, 1, false);
  KPLCD_XY_Set(0, 1);
  koreanText("PRESS * FOR RETURNING", KPLCD_LINE_BUFFER, KPLCD_EMULATOR_MAX, 1, false);
}

}  // namespace

// ---- Raw access --------------------------------------------------------------------------------

void KPLCD_InstRegWrite(UINT32 value) { busWrite32(KPLCD_INST_REG, value); }
void KPLCD_Send_Data(UINT32 value) { busWrite32(KPLCD_DATA_REG, value); }
UINT32 KPLCD_Read_Data() { return busRead32(KPLCD_DATA_REG); }

// Polls a limited number of times, so a missing or stuck display cannot hang the caller. When the
// polls run out it returns like a success, and the write that follows is still made.
void KPLCD_Busy_Check() {
  for (int i = 0; i < KPLCD_BUSY_POLLS; i++)
    if (!(busRead32(KPLCD_INST_REG) & kBusyFlag)) break;
  // The single-byte controller needs a little time after the flag clears.
  if (!korean()) {
    volatile int settle = 0;
    while (settle < 100) settle = settle + 1;
  }
}

// The same limited poll with its progress printed, used before each step of the type 1 set-up.
void KPLCD_Busy_Check_Init() {
  for (int i = 0; i < KPLCD_BUSY_POLLS; i++) {
    if (!(busRead32(KPLCD_INST_REG) & kBusyFlag)) {
      std::printf("Now Free\n");
      return;
    }
    std::printf("Now Busy\n");
  }
}

void KPLCD_Send_DDRAM(UINT8 value) { regWrite(kRegMemory, value); }

// Selects the memory register and waits before reading. Set the address with KPLCD_XY_Set first;
// KPLCD_Data_Verify then reads cell after cell without setting it again within a row.
UINT8 KPLCD_Read_DDRAM() {
  KPLCD_Busy_Check();
  KPLCD_InstRegWrite(kRegMemory);
  KPLCD_Busy_Check();
  return static_cast<UINT8>(KPLCD_Read_Data());
}

// ---- Set-up ------------------------------------------------------------------------------------

void KPLCD_Driver_Init() {
  busWrite32(kBlockSetup1, 0x0A00);
  busWrite32(kBlockSetup2, 0x00C1);
  busWrite32(kBlockTiming, 0x08A21144);
}

// Both parameters are ignored; the display type alone picks the sequence.
void KPLCD_HW_Init(int, int) {
  if (!korean()) {
    // On the HD44780 these set an 8-bit bus with two lines, blank the display while it is cleared,
    // make the address count up, go home, and last turn the display on without a cursor.
    for (UINT8 c : {kCmdFunctionSet, kCmdDisplayOff, kCmdClear, kCmdEntryMode, kCmdHome, kCmdDisplayOn}) command(c);
    return;
  }
  // Pairs of register and value, written in this order.
  static constexpr int kSteps[][2] = {{0, 4}, {kRegClear, kClearValue}, {kRegCursor, 0}, {3, 2}, {4, 0x21}};
  for (const auto& s : kSteps) {
    KPLCD_Busy_Check_Init();
    regWrite(s[0], s[1]);
  }
  KPLCD_Busy_Check_Init();
  KPLCD_Scroll_off();
}

// 0 clears the whole display, 1 or 2 clears that line, and other values do nothing.
void KPLCD_Clear(int which) {
  if (which == 0) {
    if (korean())
      regWrite(kRegClear, kClearValue);
    else
      command(kCmdClear);
    return;
  }
  if (which != 1 && which != 2) return;
  const int line = which - 1;
  KPLCD_XY_Set(0, line);
  if (korean())
    for (int i = 0; i < 32; i++) KPLCD_Send_DDRAM(kBlankCell);
  else
    singleByteText("                        ", 24);
  // Writing the blanks moved the address along, so it is set back for text to start at the left
  // edge.
  KPLCD_XY_Set(0, line);
}

void KPLCD_XY_Set(int x, int line) {
  int address = line == 0 ? x : line == 1 ? kLine2 + x : 0;
  address &= 0x7F;  // the address field; a larger column would spill into the command bits
  if (korean())
    regWrite(kRegAddress, address);
  else
    command(static_cast<UINT8>(kCmdSetAddress + address));
}

void KPLCD_Cursor_Set(int on) {
  if (korean())
    regWrite(kRegCursor, on ? 5 : 0);
  else
    command(on ? kCmdDisplayOnCursor : kCmdDisplayOn);
}

// Differs from KPLCD_Cursor_Set on the Korean display alone, which gets 4 here in place of 5; type
// 0 gets the same command from both.
void KPLCD_KPMenu_Csr_Set(int on) {
  if (korean())
    regWrite(kRegCursor, on ? 4 : 0);
  else
    command(on ? kCmdDisplayOnCursor : kCmdDisplayOn);
}

// ---- Text ----------------------------------------------------------------------------------------

void KPLCD_Display(const char* text) {
  if (text == nullptr) return;
  if (!korean()) {
    // The largest size_t stands for no size limit: the text ends at its NUL or at the end of the
    // row.
    singleByteText(text, static_cast<size_t>(-1));
    return;
  }
  // A blank takes two cells here, as wide as a two-byte character. While BOOT_KEY is set or an
  // upgrade runs, the bytes bypass the font table.
  koreanText(text, static_cast<size_t>(-1), KPLCD_DISPLAY_MAX, 2, BOOT_KEY != 0 || upgradeRunning());
}

void KPLCD_Emulator_Display(const char* line) {
  if (line == nullptr) return;
  if (!korean()) {
    // Reads one byte less than the line buffer holds, so a full buffer without a NUL is not
    // overrun.
    singleByteText(line, KPLCD_LINE_BUFFER - 1);
    return;
  }
  koreanText(line, KPLCD_LINE_BUFFER - 1, KPLCD_EMULATOR_MAX, 1, BOOT_KEY != 0);
}

// ---- Scrolling -----------------------------------------------------------------------------------

void KPLCD_Scroll_off() {
  regWrite(kRegScroll5, 0);
  regWrite(kRegScrollOn, 0);
  regWrite(kRegScrollValue, 0);
}

void KPLCD_Scroll_Control(int a, int b, int value) {
  // The low four bits of a and b decide: a = 1 turns scrolling on, while a = 0x10 with b = 0 turns
  // it off.
  regWrite(kRegScrollOn, ((a & 0xF) || (b & 0xF)) ? 1 : 0);
  regWrite(kRegScrollValue, value);
}

void KPLCD_Shift_Control(int on) {
  KPLCD_Busy_Check();
  KPLCD_InstRegWrite(on ? kRegScrollValue : kRegScrollOn);
}

void KPLCD_0xff_Fill() {}

// ---- Korean characters ---------------------------------------------------------------------------

UINT16 kplcd_font_code(UINT16 euc, bool* found) {
  *found = true;
  // The runs do not overlap, so at most one can match and their order does not affect the result.
  for (const FontRow& r : kFontRows)
    if (euc >= r.first && euc <= r.last) return static_cast<UINT16>(euc + r.offset);
  if (euc >= kSyllableFirst && euc <= kSyllableLast) return syllableCode(euc);
  *found = false;
  return 0;
}

// Outside the self-test an unknown code goes out as display code 0, so it still fills its place
// and the rest of the line keeps its columns. In the self-test the warning replaces the screen.
void outhan(UINT16 code) {
  bool found = false;
  UINT16 display = kplcd_font_code(code, &found);
  if (!found && main_mcb.selftest_mode) {
    wrongFont();
    return;
  }
  sendCode(display);
}

// Applies the syllable formula with no range check or table. KPLCD_1CH_Display needs this, since
// its 0xCA codes lie above the last syllable.
void outhan1(UINT16 code) { sendCode(syllableCode(code)); }

// Moves a single-byte character into row 0xCA: 'A' (0x41) becomes 0xCAC1 and then display code
// 3500, or 0x0DAC.
void KPLCD_1CH_Display(UINT8 c) { outhan1(static_cast<UINT16>(0xCA00 + ((c + 128) % 256))); }

void test(UINT16 code) { sendCode(code); }

void KPLCD_2CH_Display(const char* bytes) {
  // Takes whole pairs: an odd last byte is dropped, and the second byte is read only after the
  // first proved not to be the NUL.
  for (size_t i = 0; bytes != nullptr && bytes[i] != '\0' && bytes[i + 1] != '\0'; i += 2)
    outhan(static_cast<UINT16>(static_cast<UINT8>(bytes[i]) << 8 | static_cast<UINT8>(bytes[i + 1])));
}

void KPLCD_2CH_Display_1CH(const char* bytes) {
  for (size_t i = 0; bytes != nullptr && bytes[i] != '\0' && bytes[i + 1] != '\0'; i += 2)
    outhan1(static_cast<UINT16>(static_cast<UINT8>(bytes[i]) << 8 | static_cast<UINT8>(bytes[i + 1])));
}

// ---- Console -------------------------------------------------------------------------------------

int char_to_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Shows the character given by the first four hex digits: "b0a1" becomes 0xB0A1 and display code
// 0x0400. A null, empty or wrongly sized string returns 0 and leaves the display alone.
int han_display(const char* hex) {
  if (hex == nullptr) return 0;
  const int length = static_cast<int>(strnlen(hex, 256));
  if (length == 0 || length % 4 != 0) return 0;
  std::printf("hexa length = %d\n", length);
  const int c1 = char_to_hex(hex[0]) << 4 | char_to_hex(hex[1]);
  const int c2 = char_to_hex(hex[2]) << 4 | char_to_hex(hex[3]);
  std::printf("char 1 = %x, char 2 = %x\n", c1, c2);
  outhan(static_cast<UINT16>(c1 << 8 | c2));
  return 1;
}

// Overwrites the screen with one test pair, reads it back and returns how many pairs matched. It
// uses the type 1 memory register in both directions.
int KPLCD_Data_Verify(int count) {
  constexpr int kPairsPerLine = 20;
  if (count < 0) count = 0;
  if (count > 2 * kPairsPerLine) count = 2 * kPairsPerLine;  // two rows of display memory
  KPLCD_HW_Init(0, 0);
  KPLCD_Clear(0);
  KPLCD_XY_Set(0, 0);
  for (int i = 0; i < count; i++) {
    if (i == kPairsPerLine) KPLCD_XY_Set(0, 1);
    KPLCD_Send_DDRAM(0xC5);
    KPLCD_Send_DDRAM(0x09);
  }
  int good = 0;
  KPLCD_XY_Set(0, 0);
  for (int i = 0; i < count; i++) {
    if (i == kPairsPerLine) KPLCD_XY_Set(0, 1);
    const UINT8 a = KPLCD_Read_DDRAM();
    const UINT8 b = KPLCD_Read_DDRAM();
    if (a == 0xC5 && b == 0x09)
      good++;
    else
      std::printf("pair %d: %02x %02x\n", i, a, b);
  }
  std::printf("%d of %d pairs read back\n", good, count);
  return good;
}

// The registers of the chip as the processor sees them uncached.
int register_write(UINT32 address, UINT32 value) {
  // Keeps the low 29 bits and moves them into the uncached MIPS segment: 0x9E000000 becomes
  // 0xBE000000. The write thus reaches the device and does not stay in the cache.
  busWrite32((address & 0x1FFFFFFF) | 0xA0000000, value);
  return 0;
}

UINT32 register_read(UINT32 address) { return busRead32((address & 0x1FFFFFFF) | 0xA0000000); }

// Reached by name from the target shell.
SHELL_FUNC(han_display);
SHELL_FUNC(KPLCD_Data_Verify);
SHELL_FUNC(register_write);
SHELL_FUNC(register_read);
SHELL_FUNC(KPLCD_Scroll_Control);
SHELL_FUNC(KPLCD_Shift_Control);
SHELL_FUNC(KPLCD_0xff_Fill);
SHELL_FUNC(KPLCD_Clear);
SHELL_FUNC(KPLCD_XY_Set);
SHELL_FUNC(KPLCD_Display);
SHELL_FUNC(KPLCD_HW_Init);
