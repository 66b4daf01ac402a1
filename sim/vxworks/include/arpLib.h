// The ARP table.
#pragma once
#include "vxWorks.h"

// Forgets every learned entry (recorded, simNet.h).
void arpFlush();
