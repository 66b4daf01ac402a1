// END devices: the Ethernet drivers' objects as the multiplexer (muxLib.h) knows them, the packet
// buffers that pass between a driver and the stack, and the board's two drivers. The board has
// three END units: the switch "esw" unit 3 and the two MAC ports "cpmac" units 0 (LAN side) and
// 1 (PC side).
#pragma once
#include "vxWorks.h"

#define END_NAME_MAX 8
// The largest frame a driver sends: 1518 bytes (header, 1500 payload, no FCS); longer are refused.
#define END_FRAME_MAX 1518
#define END_MAC_LEN 6

// One buffer of a packet. A packet is a chain through mNext; the packet's frame starts in the
// first buffer. The drivers hand the stack packets of one buffer.
struct M_BLK {
  M_BLK* mNext;
  UINT8* mData;  // the buffer's data
  int mLen;      // bytes of data in this buffer
  int mFlags;    // M_* flags
  int mRoom;     // bytes the buffer can hold from mData on
};
typedef M_BLK* M_BLK_ID;

#define M_PKTHDR 0x02       // the first buffer of a packet
#define M_DHCP_REWRITE 0x100  // a DHCP reply the receive path turned into a broadcast

struct END_OBJ;
typedef void* CL_POOL_ID;  // a driver's cluster pool

// What a driver offers the multiplexer. Each answers OK or ERROR (errno set).
struct NET_FUNCS {
  STATUS (*start)(END_OBJ* pEnd);
  STATUS (*stop)(END_OBJ* pEnd);
  STATUS (*send)(END_OBJ* pEnd, M_BLK_ID pkt);  // the frame is copied out before it answers
};

struct END_OBJ {
  char devName[END_NAME_MAX];  // "esw", "cpmac"
  int unit;
  BOOL loaning;                // as given to muxDevLoad
  void* pBSP;                  // board data given to muxDevLoad
  void* pDrvCtrl;              // the driver's own record
  const NET_FUNCS* pFuncTable;
  UINT8 enetAddr[END_MAC_LEN]; // the unit's MAC address, from the board at load
  void* pNetPool;              // the driver's buffer pool for packets it is given
};

// A driver's load routine. muxDevLoad calls it once with "<unit>:<initialisation text>"; it
// answers the unit's END object, or null when it has no such unit.
typedef END_OBJ* (*END_LOAD_FUNC)(char* initString, void* pBSP);

// The END object of a loaded device, or null.
END_OBJ* endFindByName(const char* name, int unit);

// The board's drivers (load routines for the device tables).
END_OBJ* eSwitch_END_load(char* initString, void* pBSP);  // "esw" unit 3
END_OBJ* cpmac_END_load(char* initString, void* pBSP);    // "cpmac" units 0 and 1

// Sends one complete Ethernet frame (destination, source, type, payload) through a started
// device, bypassing the IP stack. ERROR with errno EMSGSIZE for an empty frame or one longer
// than END_FRAME_MAX, ENXIO for a device that is not loaded and started.
STATUS endFrameSend(END_OBJ* pEnd, const void* frame, int length);

// A driver hands a received packet to the stack bound to its device (the IP stack after
// ipAttach). The packet stays the driver's. ERROR when no stack is bound.
STATUS endRcvRtnCall(END_OBJ* pEnd, M_BLK_ID pkt);

// Link state as the drivers keep it: the MAC-port driver's word (0x80 LAN port, 0x8000 PC port)
// and the switch driver's answer (per port byte: 0x80 link, 0x40 100 Mbit/s, 0x20 full duplex).
extern UINT32 cpmac_link_stat;
UINT32 esw_eimLinkConfigShow(int verbose);
