// The display model of the task "LCD": two line buffers with a cursor, the edit line, the clock,
// the call duration, the volume bar, spot news and the banners, and how each queued event changes
// them and the display.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board.h"
#include "lcd_drv.h"
#include "lcd_task.h"
#include "text_copy.h"
#include "upgrade_api.h"
#include "taskLib.h"
#include "sysLib.h"

char spot_message[LCD_SPOT_MESSAGE_SIZE];

namespace {

constexpr const char* kVolumeBars[] = {"L>_______H", "L>>______H", "L>>>_____H", "L>>>>____H",
                                       "L>>>>>___H", "L>>>>>>__H", "L>>>>>>>_H", "L>>>>>>>>H"};
constexpr int kVolumeBarCount = sizeof(kVolumeBars) / sizeof(kVolumeBars[0]);
constexpr UINT8 kSpeakerVolume = 2;  // volume kind with 16 steps

struct UpgradeText {
  UINT8 stage;
  const char* korean;
  const char* english;
};
constexpr UpgradeText kUpgradeTexts[] = {
    {1, "[UPGRADE]UPGRADE START", "[UPGRADE]UPGRADE START"},
    {2, "[UPGRADE]IMAGE DOWNLOADING", "[UPGRADE]DOWNLOADING"},
    {3, "[UPGRADE]OLD IMAGE ERASING", "[UPGRADE]ERASING"},
    {4, "[UPGRADE]NEW IMAGE WRITING", "[UPGRADE]WRITING"},
    {7, "[UPGRADE]UPGRADE FINISH", "[UPGRADE]UPGRADE FINISH"},
};

constexpr int kEditColumnEnglish = 4;  // the edit line starts there on the single-byte display
constexpr int kEditCutEnglish = 16;
constexpr int kShortText = 10;         // texts below this length also go into the edit line
constexpr int kLongBlankText = 18;     // an all-blank two-byte text this long is not shown

bool clock_colon = true;       // the next clock tick shows the colon
bool spot_first_done = false;  // the first arrival of spot text restarted the scroll

UINT16 spy() { return lcd_mcb.spy_key; }
bool korean() { return sysLCD_Type_Get() != 0; }
bool upgrading() { return upgrade_get_running() != 0; }
bool display_free() { return !upgrading() && BOOT_KEY == BOOT_KEY_NONE; }


void blank_line(char* line) {
  memset(line, ' ', LCD_COLUMNS);
  memset(line + LCD_COLUMNS, 0, LCD_LINE_SIZE - LCD_COLUMNS);
}

void show_at(int column, int line, const char* text) {
  KPLCD_XY_Set(column, line);
  KPLCD_Display(text);
}

// Decodes a position code: column v mod 16 (doubled on the Korean display) and line v div 16.
// False for a line the display does not have.
bool position_code(UINT8 v, UINT8* x, UINT8* y) {
  if (v / 16 > 1) return false;
  *x = static_cast<UINT8>((v % 16) * (korean() ? 2 : 1));
  *y = static_cast<UINT8>(v / 16);
  return true;
}

void clock_timer_start() { lcdtimer_start(lcd_mcb.clock_timer, 0, "Clock", sysClkRateGet() / 2); }

void clock_stop() {
  lcd_mcb.clock_running = 0;
  lcdtimer_abort(lcd_mcb.clock_timer, "Clock");
}

// ---- Volume bar ---------------------------------------------------------------------------------

void read_line2() {
  KPLCD_XY_Set(0, 1);
  for (int i = 0; i < LCD_SAVED_CODES; i++) {
    if (korean()) {
      lcd_mcb.saved_line2[i] = KPLCD_Read_DDRAM();
    } else {
      KPLCD_Busy_Check();
      lcd_mcb.saved_line2[i] = KPLCD_Read_Data() & 0xFF;
    }
  }
}

void write_line2_back() {
  KPLCD_XY_Set(0, 1);
  for (int i = 0; i < LCD_SAVED_CODES; i++) {
    if (korean()) {
      KPLCD_Send_DDRAM(static_cast<UINT8>(lcd_mcb.saved_line2[i]));
    } else {
      KPLCD_Send_Data(lcd_mcb.saved_line2[i] & 0xFF);
      KPLCD_Busy_Check();
    }
  }
}

void volume_bar(UINT8 v) {
  LcdMcb& m = lcd_mcb;
  const UINT8 kind = v / 16;
  const UINT8 level = v % 16;
  m.vol_bar_shown = 1;
  if (m.vol_timer_running) {
    lcdtimer_abort(m.vol_timer, "Vol");
  } else {
    m.restore_from_lines = 0;
    read_line2();
    if (m.clock_running) {
      clock_stop();
      m.clock_after_vol = 1;
    } else {
      m.clock_after_vol = 0;
    }
  }
  KPLCD_Clear(2);
  const int index = kind == kSpeakerVolume ? level / 2 : level;
  if (index < kVolumeBarCount) show_at(0, 1, kVolumeBars[index]);
  m.vol_timer_running = 1;
  lcdtimer_start(m.vol_timer, 2 * static_cast<UINT32>(sysClkRateGet()), "Vol", 0);
}

void volume_bar_end() {
  LcdMcb& m = lcd_mcb;
  m.vol_bar_shown = 0;
  m.vol_timer_running = 0;
  KPLCD_Clear(2);
  if (m.clock_after_vol) {
    m.clock_running = 1;
    lcdtimer_start(m.clock_timer, 500, "Clock", sysClkRateGet() / 2);
  } else {
    m.clock_running = 0;
    if (m.restore_from_lines)
      lcd_buffer_display();
    else
      write_line2_back();
  }
  m.restore_from_lines = 0;
  memset(m.saved_line2, 0, sizeof(m.saved_line2));
}

// While the bar covers line 2 a change is shown when it ends, from the line buffers.
void lines_changed_under_bar() {
  lcd_mcb.restore_from_lines = 1;
  memset(lcd_mcb.saved_line2, 0, sizeof(lcd_mcb.saved_line2));
}

// ---- Clock and duration ----------------------------------------------------------------------

void clock_tick() {
  const LcdMcb& m = lcd_mcb;
  struct tm now;
  if (!m.clock_running || !display_free() || !lcd_gettime(&now)) return;
  if (m.date_data[0] != '\0') show_at(m.date_x, m.date_y, m.date_data);
  int hour = now.tm_hour;
  if (m.clock_mode != 1 && hour > 12) hour -= 12;
  char text[16];
  snprintf(text, sizeof(text), clock_colon ? " %02d:%02d" : " %02d %02d", hour, now.tm_min);
  clock_colon = !clock_colon;
  show_at(m.date_x + (korean() ? 20 : 12), m.date_y, text);
}

void duration_tick() {
  LcdMcb& m = lcd_mcb;
  m.duration_secs += 1;
  if (!m.duration_running) return;
  snprintf(m.duration_text, sizeof(m.duration_text), "%02u:%02u", (m.duration_secs / 60) % 100, m.duration_secs % 60);
  show_at(m.duration_x, m.duration_y, m.duration_text);
}

// ---- Banners ---------------------------------------------------------------------------------------

void banner(const char* line1, const char* line2) {
  KPLCD_Clear(0);
  show_at(0, 0, line1);
  if (line2 != nullptr && line2[0] != '\0') show_at(0, 1, line2);
}

void ip_changed() {
  LcdMcb& m = lcd_mcb;
  m.ip_changed = 1;
  clock_stop();
  m.spot_enabled = 0;
  spot_enable_flag = 0;
  lcdtimer_abort(m.spot_timer, "Spot");
  taskDelay(300);
  banner("IP CHANGED.", "NOW REBOOT...");
}

void upgrade_progress(UINT8 stage, UINT8 percent) {
  Xspy(spy(), SPY_LEVEL_EVENT, "LCD: LCD_UPGRADE. index(%d) progress(%d)", stage, percent);
  const char* text = "[UPGRADE]KNOWN STATE";
  for (const UpgradeText& row : kUpgradeTexts)
    if (row.stage == stage) text = korean() ? row.korean : row.english;
  char line2[32] = "";
  if (percent != 0)
    snprintf(line2, sizeof(line2), korean() ? "PROGRESS PERCENTAGE : %d%%" : "PROGRESS : %d%%", percent);
  banner(text, line2);
}

// ---- Spot news ---------------------------------------------------------------------------------

void spot_enable(int on) {
  lcd_mcb.spot_enabled = on ? 1 : 0;
  spot_enable_flag = on ? 1 : 0;
}

void spot_control(UINT8 command, UINT32 value) {
  LcdMcb& m = lcd_mcb;
  switch (command) {
    case 1:
    case 8:
    case 9:
      if (spot_news[0] != '\0')
        m.spot_ready = 1;
      else
        Xspy(spy(), SPY_LEVEL_EVENT, "news data is NULL");
      m.spot_line = value;
      if (value != 0) spot_enable(1);
      break;
    case 2:
      clear_spot_message();
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      spot_enable(1);
      break;
    case 7:
      spot_enable(0);
      break;
    case 10:
      lcdtimer_abort(m.spot_timer, "Spot");
      clear_spot_message();
      break;
    case 11:
      lcdtimer_start(m.spot_timer, 0, "Spot", sysClkRateGet() / 2);
      break;
    default:
      break;
  }
}

int spot_row() { return lcd_mcb.spot_line == 0 ? 0 : 1; }

void spot_clear_row() {
  KPLCD_Clear(spot_row() + 1);
  KPLCD_XY_Set(0, spot_row());
}

// Bytes of the character at text: 2 for a two-byte character, 1 otherwise, 0 at the end (a lead
// byte without its second byte ends the text).
int char_bytes(const char* text) {
  if (text[0] == '\0') return 0;
  if (!lcd_check_2byte(static_cast<UINT8>(text[0]))) return 1;
  return text[1] == '\0' ? 0 : 2;
}

// ---- Texts -------------------------------------------------------------------------------------

char* cursor_line() { return lcd_mcb.position.y == 0 ? lcd_mcb.line1 : lcd_mcb.line2; }

// Writes t into the cursor's line buffer from the cursor column; on the Korean display a blank
// takes two positions. Answers the positions written; the buffer's end cuts the text.
int write_into_line(const char* t) {
  char* line = cursor_line();
  int column = lcd_mcb.position.x;
  int k = 0;
  const int copies = korean() ? 2 : 1;
  for (size_t i = 0; t[i] != '\0'; i++) {
    const int n = t[i] == ' ' ? copies : 1;
    for (int c = 0; c < n; c++) {
      if (column + k >= 0 && column + k < LCD_COLUMNS) line[column + k] = t[i];
      k++;
    }
  }
  line[LCD_COLUMNS] = '\0';
  return k;
}

void advance_cursor(int by) {
  int x = lcd_mcb.position.x + by;
  lcd_mcb.position.x = x < 0 ? 0 : x > LCD_COLUMNS ? LCD_COLUMNS : x;
}

void edit_line_from(const char* t, size_t n) {
  LcdMcb& m = lcd_mcb;
  if (strcmp(t, " ") == 0) return;
  if (m.edit_line[0] == '\0') {
    text_copy_display(m.edit_line, sizeof(m.edit_line), t);
    for (size_t e = strlen(m.edit_line); e > 0 && m.edit_line[e - 1] == ' '; e--) m.edit_line[e - 1] = '\0';
    return;
  }
  if (n >= static_cast<size_t>(kShortText)) return;
  const int at = m.position.x - (korean() ? 1 : 5);
  if (at < 0 || at >= LCD_COLUMNS) return;
  // Bounded to the edit line: the copy never passes byte 39, and a shorter line is filled up to it.
  const size_t used = strlen(m.edit_line);
  if (used < static_cast<size_t>(at)) memset(m.edit_line + used, ' ', at - used);
  size_t room = LCD_COLUMNS - at;
  size_t count = n < room ? n : room;
  memcpy(m.edit_line + at, t, count);
  if (strlen(m.edit_line) < at + count) m.edit_line[at + count] = '\0';
  m.edit_line[LCD_COLUMNS] = '\0';
}

void data_char(const char* text) {
  LcdMcb& m = lcd_mcb;
  char t[LCD_TEXT_SIZE];
  text_copy_display(t, sizeof(t), text);
  const size_t n = strlen(t);
  if (n == 0) return;
  if (korean() ? m.position.x == 0 : n >= static_cast<size_t>(kShortText)) memset(m.edit_line, 0, sizeof(m.edit_line));
  advance_cursor(write_into_line(t));
  Xspy(spy(), SPY_LEVEL_EVENT, "LCD: DATA_CHAR(%s)", t);
  memcpy(m.char_data, t, sizeof(t));
  edit_line_from(t, n);
  if (m.vol_bar_shown)
    lines_changed_under_bar();
  else
    KPLCD_Display(m.char_data);
}

void data_2char(const char* text) {
  LcdMcb& m = lcd_mcb;
  char t[LCD_TEXT_SIZE];
  text_copy_display(t, sizeof(t), text);
  const size_t n = strlen(t);
  if (n == 0) return;
  advance_cursor(write_into_line(t) - 1);
  Xspy(spy(), SPY_LEVEL_EVENT, "LCD: DATA_2CHAR(%s)", t);
  memcpy(m.two_char_data, t, sizeof(t));
  if (n >= static_cast<size_t>(kLongBlankText) && strspn(t, " ") == n) return;
  if (m.vol_bar_shown)
    lines_changed_under_bar();
  else
    KPLCD_Display(m.two_char_data);
}

void data_date(const char* text) {
  LcdMcb& m = lcd_mcb;
  if (!m.time_get_flag) {
    struct tm start = {};
    start.tm_year = 2005 - 1900;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_hour = 12;
    start.tm_isdst = -1;
    struct timespec ts = {mktime(&start), 0};
    clock_settime(CLOCK_REALTIME, &ts);
  }
  text_copy_display(m.date_data, sizeof(m.date_data), text);
  Xspy(spy(), SPY_LEVEL_EVENT, "LCD: DATE_DATA(%s)", m.date_data);
}

// ---- Delete, insert, cursor --------------------------------------------------------------------

// Removes (or opens a gap at) position p of a 40-column text; byte 40 stays 0.
void shift_text(char* text, int p, bool insert) {
  if (p < 0 || p >= LCD_COLUMNS) return;
  if (insert)
    memmove(text + p + 1, text + p, LCD_COLUMNS - 1 - p);
  else
    memmove(text + p, text + p + 1, LCD_COLUMNS - p);
  text[LCD_COLUMNS] = '\0';
}

void delete_insert(UINT8 v, bool insert) {
  LcdMcb& m = lcd_mcb;
  if (!(v & 0x10)) {
    if (v >= LCD_COLUMNS) return;
    shift_text(m.line1, v, insert);
    KPLCD_XY_Set(0, 0);
    KPLCD_Emulator_Display(m.line1);
    return;
  }
  const int p = korean() ? v % 16 : v % 16 - kEditColumnEnglish;
  if (p < 0) return;
  // An edit line shorter than p is filled with blanks first, so the shift stays inside the text.
  const size_t used = strlen(m.edit_line);
  if (used < static_cast<size_t>(p)) memset(m.edit_line + used, ' ', p - used);
  shift_text(m.edit_line, p, insert);
  if (insert) {
    m.edit_line[p] = strlen(m.char_data) == 1 ? m.char_data[0] : ' ';
    if (!korean()) m.edit_line[kEditCutEnglish] = '\0';
  }
  m.edit_line[LCD_COLUMNS] = '\0';
  KPLCD_Clear(2);
  KPLCD_XY_Set(korean() ? 0 : kEditColumnEnglish, 1);
  KPLCD_Emulator_Display(m.edit_line);
}

void cursor_code(UINT8 c) {
  int column, line;
  if (korean()) {
    column = (c % 16) * 2;
    line = c / 16;
  } else if (c >= 0x40 && c <= 0x4F) {
    column = c - 0x30;
    line = 0;
  } else if (c >= 0x50 && c <= 0x5F) {
    column = c - 0x40;
    line = 1;
  } else {
    column = c % 16;
    line = c / 16;
  }
  if (line > 1) return;
  KPLCD_XY_Set(column, line);
  lcd_mcb.position.x = korean() ? column / 2 : column;
  lcd_mcb.position.y = line;
}

}  // namespace

// ---- Actions -------------------------------------------------------------------------------------

void lcd_action_control(UINT8 command, UINT8 value, const char* text) {
  LcdMcb& m = lcd_mcb;
  UINT8 x, y;
  switch (command) {
    case 0:
      m.time_get_flag = 1;
      break;
    case 2:
      m.duration_running = 1;
      m.duration_secs = 0;
      lcdtimer_start(m.duration_timer, 0, "Duration", sysClkRateGet());
      break;
    case 3:
      m.duration_running = 0;
      m.duration_secs = 0;
      lcdtimer_abort(m.duration_timer, "Duration");
      break;
    case 4:
    case 7:
      if (!position_code(value, &x, &y)) break;
      m.duration_x = x;
      m.duration_y = y;
      if (command == 7) Xspy(spy(), SPY_LEVEL_EVENT, "LCD: Duration Position (%d / %d)", x, y);
      break;
    case 5:
      m.clock_mode = value == 1 ? 1 : 0;
      Xspy(spy(), SPY_LEVEL_EVENT, "LCD: Clock Mode(%d)", m.clock_mode);
      break;
    case 6:
      m.date_mode = value < 4 ? value : 0;
      Xspy(spy(), SPY_LEVEL_EVENT, "LCD: Date Mode(%d)", m.date_mode);
      break;
    case 8:
      if (!position_code(value, &x, &y)) break;
      m.date_x = x;
      m.date_y = y;
      Xspy(spy(), SPY_LEVEL_EVENT, "LCD: Date Position (%d / %d)", x, y);
      break;
    case 12:
      if (m.vol_bar_shown) {
        m.clock_after_vol = 1;
      } else if (!m.clock_running) {
        taskDelay(20);
        KPLCD_Clear(2);
        m.clock_running = 1;
        clock_timer_start();
      }
      break;
    case 13:
      if (m.vol_bar_shown)
        m.clock_after_vol = 0;
      else
        clock_stop();
      break;
    case 14:
      volume_bar(value);
      break;
    case 16:
      m.clock_was_running = m.clock_running;
      m.clock_running = 0;
      m.registered_once = 0;
      lcdtimer_abort(m.clock_timer, "Clock");
      banner("WAN DISCONNECT", nullptr);
      break;
    case 17:
      if (m.clock_was_running) {
        m.clock_running = 1;
        clock_timer_start();
      }
      m.clock_was_running = 0;
      m.registered_once = 1;
      KPLCD_Clear(0);
      KPLCD_XY_Set(0, 0);
      KPLCD_Emulator_Display(m.line1);
      break;
    case 18:
    case 19:
      clock_stop();
      banner(command == 18 ? "IP CONFLICT" : "MAC CONFLICT", text);
      break;
    default:
      break;
  }
}

void lcd_action_command(UINT8 command, UINT8 value) {
  LcdMcb& m = lcd_mcb;
  Xspy(spy(), SPY_LEVEL_EVENT, "LCD: lcd_action_command(%d, %d)", command, value);
  switch (command) {
    case 1:
      blank_line(m.line1);
      blank_line(m.line2);
      m.position = {0, 0};
      if (m.vol_bar_shown)
        lines_changed_under_bar();
      else
        KPLCD_Clear(0);
      break;
    case 2:
      blank_line(m.line1);
      m.position = {0, 0};
      KPLCD_Clear(1);
      break;
    case 3:
      blank_line(m.line2);
      m.position = {0, 1};
      if (m.vol_bar_shown)
        lines_changed_under_bar();
      else
        KPLCD_Clear(2);
      break;
    case 4:
    case 22:
      KPLCD_KPMenu_Csr_Set(1);
      break;
    case 5:
    case 20:
      KPLCD_KPMenu_Csr_Set(0);
      break;
    case 6:
      delete_insert(value, false);
      break;
    case 7:
      delete_insert(value, true);
      break;
    case 28:
      cursor_code(value);
      break;
    default:
      break;
  }
}

void lcd_action_data(UINT8 kind, const char* text) {
  if (text == nullptr) return;
  switch (kind) {
    case LCD_DATA_CHAR:
      data_char(text);
      break;
    case LCD_DATA_2CHAR:
      data_2char(text);
      break;
    case LCD_DATA_DATE:
      data_date(text);
      break;
    default:
      break;
  }
}

void lcd_dispatch(const LcdMessage& msg) {
  LcdMcb& m = lcd_mcb;
  if (m.ip_changed) return;  // the banner stays until the restart
  switch (msg.event) {
    case LCD_EVENT_CONTROL:
      lcd_action_control(static_cast<UINT8>(msg.u.control.command), msg.u.control.value, msg.u.control.text);
      break;
    case LCD_EVENT_COMMAND:
      lcd_action_command(static_cast<UINT8>(msg.u.command.command), msg.u.command.value);
      break;
    case LCD_EVENT_DATA:
      lcd_action_data(static_cast<UINT8>(msg.u.data.kind), msg.u.data.text);
      break;
    case LCD_EVENT_CLOCK_TICK:
      clock_tick();
      break;
    case LCD_EVENT_VOL_TIMEOUT:
      volume_bar_end();
      break;
    case LCD_EVENT_SPOT_TICK:
      if (m.registered && m.registered_once && m.spot_enabled && display_free()) spot_print();
      break;
    case LCD_EVENT_IP_CHANGED:
      ip_changed();
      break;
    case LCD_EVENT_SPOT_CONTROL:
      spot_control(msg.u.spot.command, msg.u.spot.value);
      break;
    case LCD_EVENT_UPGRADE:
      upgrade_progress(msg.u.upgrade.stage, msg.u.upgrade.percent);
      break;
    case LCD_EVENT_DURATION_TICK:
      duration_tick();
      break;
    default:
      Xspy(spy(), SPY_LEVEL_EVENT, "LCD: Unknown event");
      break;
  }
}

void lcd_buffer_display() {
  printf("lcd_mcb.line1    = %s\n", lcd_mcb.line1);
  printf("lcd_mcb.line2    = %s\n", lcd_mcb.line2);
  printf("lcd_mcb.position = (%d, %d)\n", lcd_mcb.position.x, lcd_mcb.position.y);
  KPLCD_XY_Set(0, 0);
  KPLCD_Emulator_Display(lcd_mcb.line1);
  KPLCD_XY_Set(0, 1);
  KPLCD_Emulator_Display(lcd_mcb.line2);
}

// ---- Spot news ---------------------------------------------------------------------------------

int get_spot_message() {
  memset(spot_message, 0, sizeof(spot_message));
  memset(spot_message, ' ', LCD_SPOT_LEAD_BLANKS);
  size_t n = strnlen(spot_news, LCD_SPOT_NEWS_MAX);
  memcpy(spot_message + LCD_SPOT_LEAD_BLANKS, spot_news, n);
  return 1;
}

void clear_spot_message() { memset(spot_message, 0, sizeof(spot_message)); }

void spot_print() {
  if (spot_message[0] == '\0') {
    spot_clear_row();
    get_spot_message();
    return;
  }
  if (lcd_mcb.spot_ready && !spot_first_done) {
    spot_first_done = true;
    spot_clear_row();
    get_spot_message();
  }
  char window[2 * LCD_SPOT_WINDOW + 1];
  size_t i = 0;
  for (int count = 0; count < LCD_SPOT_WINDOW; count++) {
    const int b = char_bytes(spot_message + i);
    if (b == 0) break;
    memcpy(window + i, spot_message + i, b);
    i += b;
  }
  window[i] = '\0';
  spot_clear_row();
  KPLCD_Display(window);
  const int first = char_bytes(spot_message);
  const size_t length = strnlen(spot_message, sizeof(spot_message) - 1);
  // A lone lead byte at the end goes as one byte.
  const size_t drop = first == 0 ? length : static_cast<size_t>(first);
  memmove(spot_message, spot_message + drop, length - drop + 1);
}

void lcd_model_reset() {
  memset(spot_message, 0, sizeof(spot_message));
  clock_colon = true;
  spot_first_done = false;
}
