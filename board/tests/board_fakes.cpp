// What the drivers read from the board start-up module, which this binary does not build: the
// display type, the board type and the boot key, as plain variables the tests set.
#include "board.h"

UINT8 BOOT_KEY = BOOT_KEY_NONE;
int BOARD_LCD_TYPE = 0;
int BOARD_TYPE = 0;

int sysLCD_Type_Get() { return BOARD_LCD_TYPE; }
int sysBoard_Type_Get() { return BOARD_TYPE; }
