// The upgrade state record and its running flag, read by the key, hook, keyphone and display code
// as a plain word, and the upgrade's display call, which the flash eraser calls too. Kept apart
// from the download, so that what reads the flag or reports progress needs nothing more.
#include "kqs.h"
#include "lcd_api.h"
#include "upgrade.h"

UpgradeParam upgrade_param;
UINT8 upgrade_progress;

int upgrade_get_running() { return static_cast<int>(upgrade_param.running); }

void upgrade_set_running(int on) { upgrade_param.running = on ? 1 : 0; }

int upgrade_try_start() {
  int key;
  X_beginCriticalSection(&key);
  bool free = upgrade_param.running == 0;
  if (free) upgrade_param.running = 1;
  X_endCriticalSection(key);
  return free ? 1 : 0;
}

// The display route of the main task's routing (cm_send_to_lcd_message) is this same call.
void KPLCD_Upgrade(int stage, int percent) {
  lcd_report_message(LCD_EVENT_UPGRADE, static_cast<UINT8>(stage), static_cast<UINT8>(percent), nullptr);
}
