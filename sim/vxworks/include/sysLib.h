/*
 * Reads and sets the tick rate, accepted from 1 to 10000.
 */
#pragma once
#include "vxWorks.h"

int sysClkRateGet();
STATUS sysClkRateSet(int ticksPerSecond);
