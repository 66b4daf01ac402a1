// The display task "LCD": its queue record, its control block and the display model it keeps
// (two line buffers with a cursor, the edit line, clock, call duration, volume bar, spot news and
// banners), written through the character display driver.
#pragma once
#include <cstddef>

#include "kqs.h"
#include "lcd_api.h"
#include "vxWorks.h"

constexpr int LCD_RING_SIZE = 80;        // records of `lcd_msg`, and the most that may wait in "LCDQ"
constexpr UINT32 LCD_QUEUE_EVENTS = 0x05;
constexpr int LCD_COLUMNS = 40;          // columns of a line buffer
constexpr int LCD_LINE_SIZE = 81;        // a line buffer; byte 40 is always 0
constexpr int LCD_EDIT_SIZE = 41;        // the edit line; byte 40 is always 0
constexpr int LCD_TEXT_SIZE = 33;        // the text fields of `lcd_mcb`
constexpr int LCD_SAVED_CODES = 32;      // codes of display line 2 kept under the volume bar
constexpr int LCD_CONTROL_TEXT_MAX = 82; // characters of a control record's text
constexpr int LCD_DATA_TEXT_MAX = 83;    // characters of a data record's text
constexpr int LCD_SPOT_MESSAGE_SIZE = 330;
constexpr int LCD_SPOT_LEAD_BLANKS = 15;
constexpr int LCD_SPOT_WINDOW = 17;      // characters shown at a time

// `LcdMessage`: 92 bytes, the fields by event.
struct LcdMessage {
  UINT32 event;
  union {
    struct {
      UINT32 command;  // low byte used
      UINT8 value;
      char text[LCD_CONTROL_TEXT_MAX + 1];
    } control;
    struct {
      UINT32 command;  // low byte used
      UINT8 value;
    } command;
    struct {
      UINT32 kind;  // low byte used
      char text[LCD_DATA_TEXT_MAX + 1];
    } data;
    struct {
      UINT8 command;
      UINT8 unused[3];
      UINT32 value;
    } spot;
    struct {
      UINT8 stage;
      UINT8 percent;
    } upgrade;
    UINT8 raw[88];
  } u;
};
static_assert(sizeof(LcdMessage) == 92);
static_assert(offsetof(LcdMessage, u.control.value) == 8);
static_assert(offsetof(LcdMessage, u.control.text) == 9);
static_assert(offsetof(LcdMessage, u.data.text) == 8);
static_assert(offsetof(LcdMessage, u.spot.value) == 8);
static_assert(offsetof(LcdMessage, u.upgrade.percent) == 5);

struct LcdPosition {
  INT32 x;  // column
  INT32 y;  // line
};

// `lcd_mcb`: written by the display task only, except `registered` and `registered_once`, which
// the reporting caller sets.
struct LcdMcb {
  UINT16 spy_key;
  XTMRID clock_timer;
  LcdMessage clock_timer_msg;
  UINT32 vol_timer_running;
  XTMRID vol_timer;
  LcdMessage vol_timer_msg;
  XTMRID spot_timer;
  LcdMessage spot_timer_msg;
  UINT32 time_get_flag;
  UINT8 clock_mode;  // 1 24-hour, 0 12-hour
  UINT8 date_mode;   // 0-3, kept only
  UINT32 duration_running;
  XTMRID duration_timer;
  LcdMessage duration_timer_msg;
  UINT8 duration_x, duration_y;  // display column (doubled on the Korean display) and line
  UINT32 duration_secs;
  char duration_text[10];
  UINT8 date_x, date_y;
  UINT32 clock_running;
  UINT32 clock_was_running;
  UINT32 vol_bar_shown;
  UINT32 clock_after_vol;
  UINT32 restore_from_lines;
  UINT32 saved_line2[LCD_SAVED_CODES + 1];
  char phone_id_data[LCD_TEXT_SIZE];
  char date_data[LCD_TEXT_SIZE];
  char char_data[LCD_TEXT_SIZE];
  char two_char_data[LCD_TEXT_SIZE];
  char line1[LCD_LINE_SIZE];
  char line2[LCD_LINE_SIZE];
  LcdPosition position;  // cursor of the line buffers, in characters
  UINT32 spot_enabled;
  UINT32 spot_ready;
  volatile UINT32 registered_once;
  volatile UINT32 registered;
  UINT32 spot_line;  // 0 line 1, else line 2
  UINT32 ip_changed;
  char edit_line[LCD_EDIT_SIZE];
};

extern LcdMcb lcd_mcb;
extern char spot_message[LCD_SPOT_MESSAGE_SIZE];
extern INT32 diff_time;

// Task life.
int lcdtask_create(int level, const char* phone_id);
void lcdtask(void* argument);
void lcd_event_handler();
int lcdtask_delete();
// The queue "LCDQ", NULL before the first creation.
XQID lcd_queue();

// Handlers of the queued events (the model).
void lcd_dispatch(const LcdMessage& msg);
void lcd_action_control(UINT8 command, UINT8 value, const char* text);
void lcd_action_command(UINT8 command, UINT8 value);
void lcd_action_data(UINT8 kind, const char* text);

// Timers of the task: first expiry after first_ms, then every period_ticks (0: once).
void lcdtimer_start(XTMRID timer, UINT32 first_ms, const char* name, UINT32 period_ticks);
void lcdtimer_abort(XTMRID timer, const char* name);

// Line buffers, spot news and helpers.
void lcd_buffer_display();
int get_spot_message();
void clear_spot_message();
void spot_print();
int lcd_check_2byte(UINT8 byte);
int lcd_get_str_length(const char* text, int length);

// Console.
void lcd_show_info();
void lcd_check_message();
void lcd_message_free(LcdMessage* record);

// Forgets the RAM state of the display task (a reboot in tests): control block, ring, queue,
// spot news back to its start text, the once-flags.
void lcd_reset_ram();
// The same for the data shared with other tasks (spot news, date offset, conflict flag).
void lcd_shared_reset();
void lcd_model_reset();
