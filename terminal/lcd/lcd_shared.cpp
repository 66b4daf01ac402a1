// What the display task shares with the other tasks as plain data: the spot-news text, the
// server's date offset and the IP-conflict flag. Kept apart from the task, so that a binary that
// stands in for the display task's report function still gets these.
#include <cstring>

#include "appmain.h"
#include "lcd_task.h"
#include "taskLib.h"
#include "sysLib.h"

// "[ZVH8630B]" and, in EUC-KR, "서버로부터 메세지를 기다리고 있습니다. 잠시만 기다려 주십시요.": 72 bytes.
#define LCD_SPOT_NEWS_START                                                                                  \
  "[ZVH8630B]"                                                                                               \
  "\xBC\xAD\xB9\xF6\xB7\xCE\xBA\xCE\xC5\xCD \xB8\xDE\xBC\xBC\xC1\xF6\xB8\xA6 \xB1\xE2\xB4\xD9\xB8\xAE\xB0\xED "     \
  "\xC0\xD6\xBD\xC0\xB4\xCF\xB4\xD9. \xC0\xE1\xBD\xC3\xB8\xB8 \xB1\xE2\xB4\xD9\xB7\xC1 \xC1\xD6\xBD\xCA\xBD\xC3"       \
  "\xBF\xE4."
static_assert(sizeof(LCD_SPOT_NEWS_START) - 1 == 72);

char spot_news[LCD_SPOT_NEWS_SIZE] = LCD_SPOT_NEWS_START;
int spot_enable_flag = 0;
INT32 diff_time = 0;
int conflict_flag = 0;

void lcd_shared_reset() {
  memset(spot_news, 0, sizeof(spot_news));
  memcpy(spot_news, LCD_SPOT_NEWS_START, sizeof(LCD_SPOT_NEWS_START));
  spot_enable_flag = 0;
  diff_time = 0;
  conflict_flag = 0;
}

void lcd_set_difftime(time_t time) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  diff_time = static_cast<INT32>(time - now.tv_sec);
}

int lcd_gettime(struct tm* tm) {
  struct timespec now;
  if (tm == nullptr || clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  time_t shown = now.tv_sec + diff_time;
  return localtime_r(&shown, tm) != nullptr ? 1 : 0;
}

int get_conflict_flag() { return conflict_flag; }

void clean_conflict_flag() {
  conflict_flag = 0;
  close_ip_conflict_task();  // deletes the caller when that is the probe task itself
  taskDelay(sysClkRateGet());
}
