// Watchdog timers of the simulated kernel. Routines run at interrupt level (under intLock).
#pragma once
#include "vxWorks.h"

struct wdog;
typedef struct wdog* WDOG_ID;

WDOG_ID wdCreate();
STATUS wdStart(WDOG_ID wd, int delay, FUNCPTR routine, long parameter); // delay 0 fires on the next tick
STATUS wdCancel(WDOG_ID wd);
STATUS wdDelete(WDOG_ID wd);
