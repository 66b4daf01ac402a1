// Small helpers of the start-up code.
#pragma once
#include <cstddef>

// Waits ms milliseconds, rounded up to whole ticks.
void delayMs(int ms);
// Two lines at column 0 of a cleared display (line2 may be null).
void showTwoLines(const char* line1, const char* line2);
