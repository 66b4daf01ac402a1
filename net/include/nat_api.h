// PC-port address translation start-up (console only).
#pragma once

// Brings up an interface with an address and a mask (dotted texts); OK or ERROR.
int addifInit(const char* if_name, const char* address, const char* mask);
