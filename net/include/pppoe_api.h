// State of the PPPoE client that other subsystems read or set.
#pragma once

// 1 once the PPPoE peer refused the account; ends the bring-up's wait early. A weak reference:
// its address is NULL while the PPPoE client is not part of the build.
extern int pppoe_auth_fail __attribute__((weak));
