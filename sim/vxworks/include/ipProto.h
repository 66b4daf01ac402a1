// Attaches the IP stack (IPv4, IPv6) to a loaded END device.
#pragma once
#include "vxWorks.h"

// ERROR when the device is not loaded. Attaching twice is harmless.
STATUS ipAttach(int unit, const char* pDevice);
// IPv6 on a device the IPv4 stack is attached to; ERROR otherwise.
STATUS usrNetIpv6Attach(const char* pDevice, int unit);
