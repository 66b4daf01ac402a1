// What the display task offers other tasks: its report function and the IP-conflict flag.
#pragma once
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

// Files one display request in "LCDQ" (the registration state is applied at once); 1 done, 0 refused.
int lcd_report_message(UINT8 event, UINT8 command, UINT8 value, const char* text);
// Clears the conflict flag, stops the probe task (close_ip_conflict_task) and waits a second.
void clean_conflict_flag();
