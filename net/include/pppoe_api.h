// PPPoE client set-up on the platform's PPP stack.
#pragma once

// Ends a PPPoE session left from before the restart (LCP terminate, then PADT).
int close_old_pppoe_connection();
// Builds the PPP framework, its profile and the PPPoE client and starts it.
int windnetPPPDemoStartup();
// 1 once the PPPoE peer refused the account; ends the bring-up's wait early.
extern int pppoe_auth_fail;
