// The interrupt lock: interrupt handlers run under it; task code that shares data with them takes it.
#pragma once
#include "vxWorks.h"

int intLock();
void intUnlock(int key);
BOOL intContext();
