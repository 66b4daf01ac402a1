// The Ethernet link word of the drivers: bits 0-7 the LAN port, bits 8-15 the PC port; in each
// byte 0x80 link up, 0x40 100 Mbit/s, 0x20 full duplex.
#pragma once
#include "vxWorks.h"

UINT32 eimLinkConfigShow(int verbose);
