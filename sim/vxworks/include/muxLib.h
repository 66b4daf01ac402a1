// The network multiplexer: loads and starts the END devices of the board's device tables.
#pragma once
#include "endLib.h"
#include "vxWorks.h"

// Loads a device through its driver's load routine. Answers the device's cookie (its END
// object), or null when the routine refuses the unit or the unit is loaded already.
void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, BOOL loaning, void* pBSP);
STATUS muxDevStart(void* pCookie);
STATUS muxDevStop(void* pCookie);

// Protocols bound to a device by ether type (the PPP framework's PPPoE component binds 0x8863 and
// 0x8864). The receive routine gets a frame whole and answers TRUE when it took it; it runs in
// the receive path, so it must not block.
typedef BOOL (*MUX_RCV_FUNC)(void* pCookie, long type, const UINT8* frame, int length, void* pSpare);
// A binding cookie, or null for a device that is not loaded or a type bound already.
void* muxBind(const char* name, int unit, MUX_RCV_FUNC rcvRtn, long type, const char* protoName, void* pSpare);
STATUS muxUnbind(void* pCookie, long type, MUX_RCV_FUNC rcvRtn);
// The receive path's dispatch: TRUE when a protocol bound to the frame's ether type on that device
// took it (the IP stack then does not see it).
BOOL muxProtocolReceive(END_OBJ* pEnd, const UINT8* frame, int length);
