// The system trace level comes from the configuration record in the phone; these tests set it.
#include "kqs.h"
#include "kqs_fixture.h"

namespace {
int s_sysSpyLevel = SPY_LEVEL_OFF;
}

int get_sys_spy_level(void) { return s_sysSpyLevel; }

void set_sys_spy_level(int level) { s_sysSpyLevel = level; }
