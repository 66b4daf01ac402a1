/*
 * Reads and sets the tick count; setting it moves no time-out.
 */
#pragma once
#include "vxWorks.h"

ULONG tickGet();
void tickSet(ULONG ticks);
