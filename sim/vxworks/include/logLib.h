// Deferred console messages, printed by "tLogTask".
#pragma once
#include "vxWorks.h"

int logMsg(const char* fmt, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0);
