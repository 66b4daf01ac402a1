// The character display driver: the `KPLCD_` functions on the chip's LCD interface block, for
// both display types (`sysLCD_Type_Get`: 0 the single-byte display, 1 the Korean one, which shows
// every character as a two-byte display code). No locks: one task uses the display at a time.
#pragma once
#include "vxWorks.h"

// The interface block.
constexpr UINT32 KPLCD_BASE = 0xA8612300;
constexpr UINT32 KPLCD_INST_REG = KPLCD_BASE + 0x14;  // bit 7 of a read: busy
constexpr UINT32 KPLCD_DATA_REG = KPLCD_BASE + 0x18;

constexpr int KPLCD_BUSY_POLLS = 2000;
constexpr int KPLCD_DISPLAY_MAX = 19;   // characters of one KPLCD_Display on the Korean display
constexpr int KPLCD_EMULATOR_MAX = 21;  // characters of one KPLCD_Emulator_Display there
constexpr int KPLCD_LINE_BUFFER = 81;   // a line buffer of the display task
constexpr int KPLCD_ROW_CELLS = 40;     // single-byte display: cells of one row of display memory

// Start and set-up.
void KPLCD_Driver_Init();
void KPLCD_HW_Init(int a, int b);  // the arguments are not used
void KPLCD_Clear(int which);      // 0 all, 1 line 1, 2 line 2
void KPLCD_XY_Set(int x, int line);
void KPLCD_Cursor_Set(int on);
void KPLCD_KPMenu_Csr_Set(int on);

// Text output at the cursor.
void KPLCD_Display(const char* text);
void KPLCD_Emulator_Display(const char* line);

// Raw access.
void KPLCD_InstRegWrite(UINT32 value);
void KPLCD_Send_Data(UINT32 value);
UINT32 KPLCD_Read_Data();
void KPLCD_Send_DDRAM(UINT8 value);
UINT8 KPLCD_Read_DDRAM();
void KPLCD_Busy_Check();
void KPLCD_Busy_Check_Init();

// Scrolling of the Korean display.
void KPLCD_Scroll_off();
void KPLCD_Scroll_Control(int a, int b, int value);
void KPLCD_Shift_Control(int on);
void KPLCD_0xff_Fill();

// Character output on the Korean display.
void outhan(UINT16 code);   // an EUC-KR code through the font table
void outhan1(UINT16 code);  // a syllable code by the formula only
void KPLCD_2CH_Display(const char* bytes);
void KPLCD_2CH_Display_1CH(const char* bytes);
void KPLCD_1CH_Display(UINT8 c);
void test(UINT16 code);  // a display code as it is
// The display code of an EUC-KR code; 0 for none (`found` false).
UINT16 kplcd_font_code(UINT16 euc, bool* found);

// Console.
int han_display(const char* hex);
int char_to_hex(char c);
int KPLCD_Data_Verify(int count);
int register_write(UINT32 address, UINT32 value);
UINT32 register_read(UINT32 address);

