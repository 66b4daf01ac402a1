// Routes. Destinations and gateways are dotted texts; "0.0.0.0" is the default route. A gateway
// must lie on the subnet of an interface that has an address (ERROR, errno ENETUNREACH). Every
// call is recorded (simNet.h).
#pragma once
#include "vxWorks.h"

// A network route with the destination's class mask, a host route when the destination has host
// bits, the default route for "0.0.0.0". ERROR (errno EEXIST) for a route that exists already.
STATUS routeAdd(const char* destination, const char* gateway);
// ERROR (errno ESRCH) when no such route exists.
STATUS routeDelete(const char* destination, const char* gateway);
// The same with an explicit host-order mask; the type of service and flags are recorded only.
STATUS mRouteAdd(const char* destination, const char* gateway, long mask, int tos, int flags);
// Deletes every route to the destination and mask, through any gateway.
STATUS mRouteDelete(const char* destination, long mask, int tos, int flags);
// Prints the route table (console).
void routeShow();
