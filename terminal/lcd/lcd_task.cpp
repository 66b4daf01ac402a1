// The display task "LCD": its queue "LCDQ" with the senders' ring, its four timers, the report
// function that every other task calls, and the console helpers.
#include <cstdio>
#include <cstring>

#include "lcd_drv.h"
#include "lcd_task.h"
#include "kqs_ring.h"
#include "text_copy.h"
#include "logLib.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"

LcdMcb lcd_mcb;
MsgRing<LcdMessage, LCD_RING_SIZE> lcd_msg;

namespace {

XTID lcd_task_id = nullptr;
XQID lcd_queue_id = nullptr;
bool lcd_created_once = false;

struct TimerRow {
  XTMRID LcdMcb::*timer;
  LcdMessage LcdMcb::*msg;
  UINT8 event;
  const char* failure;
};
constexpr TimerRow timer_rows[] = {
    {&LcdMcb::clock_timer, &LcdMcb::clock_timer_msg, LCD_EVENT_CLOCK_TICK, "LCD Timer: Failed. rc = %d"},
    {&LcdMcb::duration_timer, &LcdMcb::duration_timer_msg, LCD_EVENT_DURATION_TICK,
     "LCD Duration Timer: Failed. rc = %d"},
    {&LcdMcb::vol_timer, &LcdMcb::vol_timer_msg, LCD_EVENT_VOL_TIMEOUT, "LCD Vol Timer: Failed. rc = %d"},
    {&LcdMcb::spot_timer, &LcdMcb::spot_timer_msg, LCD_EVENT_SPOT_TICK, "LCD Spot Timer: Failed. rc = %d"},
};


void lcd_entry(void* argument) { lcdtask(argument); }

}  // namespace

XQID lcd_queue() { return lcd_queue_id; }

int lcdtask_create(int level, const char* phone_id) {
  if (!lcd_created_once) {
    lcd_created_once = true;
    memset(&lcd_mcb, 0, sizeof(lcd_mcb));
    lcd_mcb.spy_key = jz_spy_table_add_entry("LCD", static_cast<UINT32>(level), 0);
    lcd_mcb.date_x = 0;
    lcd_mcb.date_y = 1;
    lcd_mcb.clock_mode = 0;
    lcd_mcb.vol_bar_shown = 0;
    char id[32];
    snprintf(id, sizeof(id), "%s", phone_id != nullptr ? phone_id : "");
    snprintf(lcd_mcb.phone_id_data, sizeof(lcd_mcb.phone_id_data), "%s:", id);
  }

  XtCreateParams tp = {};
  kq_mcpy(tp.name, "LCD");
  tp.priority = 1;
  tp.stackSize = 8192;
  XStatus rc = XtCreate(&tp, lcd_entry, nullptr, &lcd_task_id);
  if (rc != XS_OK) logMsg("LCD Task: Failed. rc = %d\n", static_cast<long>(rc));
  printf("[BOOTMSG] LCD Task Configured.\n");

  XqCreateParams qp = {};
  kq_mcpy(qp.name, "LCDQ");
  qp.count = LCD_RING_SIZE;
  qp.task = lcd_task_id;
  qp.events = LCD_QUEUE_EVENTS;
  qp.flags = 1;
  rc = XqCreate(&qp, &lcd_queue_id);
  if (rc != XS_OK) logMsg("MAIN Queue Task: Failed. rc = %d", static_cast<long>(rc));

  for (const TimerRow& row : timer_rows) {
    LcdMessage& msg = lcd_mcb.*row.msg;
    memset(&msg, 0, sizeof(msg));
    msg.event = row.event;
    rc = XtmrCreate(0, lcd_queue_id, &msg, &(lcd_mcb.*row.timer));
    if (rc != XS_OK) Xspy(lcd_mcb.spy_key, SPY_LEVEL_MAJOR, row.failure, static_cast<int>(rc));
  }
  return 1;
}

void lcdtask(void*) {
  for (;;) {
    UINT32 bits = 0;
    if (XevWait(0xFFFFFFFFu, X_EV_ANY, X_WAIT_FOREVER, &bits) != XS_OK) continue;
    lcd_event_handler();
  }
}

void lcd_event_handler() {
  for (;;) {
    XQID q = lcd_queue_id;
    void* data = nullptr;
    if (q == nullptr || XqWait(q, X_WAIT_FOREVER, &data) != XS_OK || data == nullptr) return;
    lcd_dispatch(*static_cast<const LcdMessage*>(data));
  }
}

int lcd_report_message(UINT8 event, UINT8 command, UINT8 value, const char* text) {
  static const char* const name = "lcd_report_message";
  if (event == LCD_EVENT_REG_STATE) {
    if (command == LCD_REG_UNREGISTERED) {
      lcd_mcb.registered = 0;
    } else {
      lcd_mcb.registered = 1;
      lcd_mcb.registered_once = 1;
    }
    return 1;
  }
  XQID q = lcd_queue_id;
  if (q == nullptr) return 0;
  UINT32 count = 0;
  XStatus rc = XS_OK;
  LcdMessage* m = lcd_msg.take(q, &rc, &count);
  if (m == nullptr) {
    logMsg("[%s]Queue error(rc=%d, count=%d)\n", reinterpret_cast<long>(name), static_cast<long>(rc),
           static_cast<long>(count));
    return 0;
  }
  m->event = event;
  switch (event) {
    case LCD_EVENT_CONTROL:
      m->u.control.command = command;
      m->u.control.value = value;
      text_copy_display(m->u.control.text, LCD_CONTROL_TEXT_MAX + 1, text);
      break;
    case LCD_EVENT_COMMAND:
      m->u.command.command = command;
      m->u.command.value = value;
      break;
    case LCD_EVENT_DATA:
      m->u.data.kind = command;
      text_copy_display(m->u.data.text, LCD_DATA_TEXT_MAX + 1, text);
      break;
    case LCD_EVENT_SPOT_CONTROL:
      m->u.spot.command = command;
      m->u.spot.value = value;
      break;
    case LCD_EVENT_UPGRADE:
      m->u.upgrade.stage = command;
      m->u.upgrade.percent = value;
      break;
    default:
      break;
  }
  Xspy(lcd_mcb.spy_key, SPY_LEVEL_INFO, "[LCD]: event(%d), command(%d)", event, command);
  if (XqPost(q, m) != XS_OK) {
    logMsg("[%s]XqPost Error!\n", reinterpret_cast<long>(name));
    return 0;
  }
  return 1;
}

void lcdtimer_start(XTMRID timer, UINT32 first_ms, const char* name, UINT32 period_ticks) {
  UINT32 ticks = first_ms * static_cast<UINT32>(sysClkRateGet()) / 1000;
  if (XtmrStart(timer, ticks, period_ticks) != XS_OK) Xspy(lcd_mcb.spy_key, SPY_LEVEL_INFO, "%s Timer run Error", name);
}

void lcdtimer_abort(XTMRID timer, const char* name) {
  if (XtmrAbort(timer) != XS_OK) Xspy(lcd_mcb.spy_key, SPY_LEVEL_INFO, "%s Timeout Error", name);
}

int lcd_check_2byte(UINT8 byte) { return (byte & 0x80) != 0 ? 1 : 0; }

int lcd_get_str_length(const char* text, int length) {
  if (text == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < length && text[i] != '\0'; count++) i += lcd_check_2byte(static_cast<UINT8>(text[i])) ? 2 : 1;
  return count;
}

// ---- Console ---------------------------------------------------------------------------------

void lcd_show_info() {
  const LcdMcb& m = lcd_mcb;
  printf("################################################\n");
  printf("# Spy level                    : %d            \n", static_cast<int>(XspyGetLevel(m.spy_key)));
  printf("# Timer id                     : %lx            \n", reinterpret_cast<unsigned long>(m.clock_timer));
  printf("# Time Get flag                : %s            \n", m.time_get_flag ? "TRUE" : "FALSE");
  printf("# Clock Mode                   : %s            \n", m.clock_mode == 1 ? "24HOUR" : "12HOUR");
  printf("# Date Mode                    : %d            \n", m.date_mode);
  printf("# Duration position            : (%d,%d)       \n", m.duration_x, m.duration_y);
  printf("# Date position                : (%d,%d)       \n", m.date_x, m.date_y);
  if (m.phone_id_data[0]) printf("# Phone id data                : %s            \n", m.phone_id_data);
  if (m.date_data[0]) printf("# Date data                    : %s            \n", m.date_data);
  if (m.char_data[0]) printf("# Char data                    : %s            \n", m.char_data);
  if (m.two_char_data[0]) printf("# Two Char data                : %s            \n", m.two_char_data);
  printf("################################################\n");
}

// Deletes the task with its queue and timers, so that a re-creation starts clean.
int lcdtask_delete() {
  if (lcd_task_id != nullptr && taskNameToId("tKQV_LCD") != ERROR) XtDelete(lcd_task_id);
  lcd_task_id = nullptr;
  for (const TimerRow& row : timer_rows) {
    XTMRID& t = lcd_mcb.*row.timer;
    if (t != nullptr) XtmrDelete(t);
    t = nullptr;
  }
  XQID q = lcd_queue_id;
  lcd_queue_id = nullptr;
  if (q != nullptr) XqDelete(q);
  return 1;
}

void lcd_check_message() {
  UINT32 count = 0;
  if (lcd_queue_id == nullptr || XqInquiry(lcd_queue_id, &count) != XS_OK) {
    printf("lcd_check_message: queue id %lx is invalid\n", reinterpret_cast<unsigned long>(lcd_queue_id));
    return;
  }
  if (count > 40) {
    printf("Successful return. lcd count in the message = %d\n", static_cast<int>(count));
    lcdtask_delete();
    lcdtask_create(static_cast<int>(XspyGetLevel(lcd_mcb.spy_key)), nullptr);
  }
}

// The records belong to the ring and are reused; there is nothing to give back.
void lcd_message_free(LcdMessage*) {}

void lcd_reset_ram() {
  lcd_task_id = nullptr;
  lcd_queue_id = nullptr;
  lcd_created_once = false;
  memset(&lcd_mcb, 0, sizeof(lcd_mcb));
  lcd_msg.reset();
  lcd_model_reset();
  lcd_shared_reset();
}

SHELL_FUNC(lcd_show_info);
SHELL_FUNC(lcd_check_message);
SHELL_FUNC(lcd_buffer_display);
SHELL_FUNC(lcdtask_delete);
SHELL_FUNC(lcd_get_str_length);
