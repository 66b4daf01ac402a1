#include "app_util.h"

#include <cstring>

#include "lcd_drv.h"
#include "sysLib.h"
#include "taskLib.h"

void delayMs(int ms) { taskDelay((ms * sysClkRateGet() + 999) / 1000); }

void showTwoLines(const char* line1, const char* line2) {
  KPLCD_Clear(0);
  KPLCD_XY_Set(0, 0);
  KPLCD_Display(line1);
  if (line2) {
    KPLCD_XY_Set(0, 1);
    KPLCD_Display(line2);
  }
}
