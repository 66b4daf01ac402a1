// The system trace level: 0-5 let lines through to the key levels, 6 silences all trace.
// Start-up keeps the level in the configuration record; until then it lives here, off.
#include "kqs.h"

namespace {
int s_sysSpyLevel = SPY_LEVEL_OFF;
}

int get_sys_spy_level(void) { return s_sysSpyLevel; }

void set_sys_spy_level(int level) { s_sysSpyLevel = level; }
