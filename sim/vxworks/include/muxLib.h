// The network multiplexer: loads and starts the END devices of the board's device tables.
#pragma once
#include "endLib.h"
#include "vxWorks.h"

// Loads a device through its driver's load routine. Answers the device's cookie (its END
// object), or null when the routine refuses the unit or the unit is loaded already.
void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, BOOL loaning, void* pBSP);
STATUS muxDevStart(void* pCookie);
STATUS muxDevStop(void* pCookie);
