// What the display task offers other tasks: its report function, the spot-news text, the date
// offset and the IP-conflict flag.
#pragma once
#include <ctime>

#include "vxWorks.h"

// Display events used by the main task.
enum : UINT8 { LCD_EVENT_CONTROL = 0, LCD_EVENT_IP_CHANGED = 6 };
// Display control commands used by the main task.
enum : UINT8 {
  LCD_CTRL_LINK_DOWN = 16,
  LCD_CTRL_LINK_UP = 17,
  LCD_CTRL_IP_CONFLICT = 18,
  LCD_CTRL_MAC_CONFLICT = 19,
};

// `LcdEvent`: every event of "LCDQ". 9 (registration state) is applied by the caller, never queued.
enum : UINT8 {
  LCD_EVENT_COMMAND = 1,
  LCD_EVENT_DATA = 2,
  LCD_EVENT_CLOCK_TICK = 3,
  LCD_EVENT_VOL_TIMEOUT = 4,
  LCD_EVENT_SPOT_TICK = 5,
  LCD_EVENT_SPOT_CONTROL = 7,
  LCD_EVENT_UPGRADE = 8,
  LCD_EVENT_REG_STATE = 9,
  LCD_EVENT_DURATION_TICK = 10,
};
// Registration state commands (event 9): 0x15 not registered, anything else registered.
enum : UINT8 { LCD_REG_REGISTERED = 0x14, LCD_REG_UNREGISTERED = 0x15 };
// Data kinds (event 2).
enum : UINT8 { LCD_DATA_CHAR = 0, LCD_DATA_2CHAR = 1, LCD_DATA_DATE = 2 };

// Files one display request in "LCDQ" (the registration state is applied at once); 1 done, 0 refused.
int lcd_report_message(UINT8 event, UINT8 command, UINT8 value, const char* text);
// Clears the conflict flag, stops the probe task (close_ip_conflict_task) and waits a second.
void clean_conflict_flag();
// 1 while an IP conflict is probed.
int get_conflict_flag();
extern int conflict_flag;

// The spot-news text the server sends (at most 298 bytes and the NUL), scrolled by the display task.
constexpr int LCD_SPOT_NEWS_SIZE = 299;
constexpr int LCD_SPOT_NEWS_MAX = 298;
extern char spot_news[LCD_SPOT_NEWS_SIZE];
// 1 while the server allows spot news; mirrors the display task's own flag.
extern int spot_enable_flag;

// The server's date: keeps its difference to the system clock for the displayed time.
void lcd_set_difftime(time_t time);
// Local time of the system clock plus that difference; 1 done, 0 the clock cannot be read.
int lcd_gettime(struct tm* tm);
