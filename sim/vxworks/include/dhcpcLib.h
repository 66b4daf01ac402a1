// The platform's DHCP client library. The system runs its own client, so the platform's never
// holds a lease; its shutdown is called before a restart all the same.
#pragma once
#include "vxWorks.h"

STATUS dhcpcShutdown();
