// The target's memory probe: one access that fails cleanly where a plain one would fault. Only the
// system's own memory (its image, data, heap and stacks) answers.
#pragma once
#include "vxWorks.h"

#define VX_READ 0
#define VX_WRITE 1

// Reads `length` bytes (1, 2, 4 or 8) at adrs into pVal, or writes them from pVal; ERROR without
// an access when the memory is not the system's or does not allow it.
STATUS vxMemProbe(char* adrs, int mode, int length, char* pVal);
