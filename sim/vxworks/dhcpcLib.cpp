// The platform's DHCP client is never started on this target: shutting it down releases nothing.
#include "dhcpcLib.h"

STATUS dhcpcShutdown() { return OK; }
