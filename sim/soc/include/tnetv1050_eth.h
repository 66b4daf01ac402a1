// The SoC package's Ethernet END drivers: the three-port switch ("esw" unit 3) and the two MAC
// ports ("cpmac" unit 0 on the LAN side, unit 1 on the PC side), with the objects they publish
// and the points in their receive, send and link-status paths where the system's own additions
// run. The additions are the system's (declared here, defined by the network services); the
// load routines and the link words are in endLib.h.
#pragma once
#include "endLib.h"

// Filled by the MAC driver's load routine: slot 0 the LAN port, slot 1 the PC port.
#define CPMAC_END_SLOTS 6
extern END_OBJ* pCpmacEnd[CPMAC_END_SLOTS];
// The END object raw frames leave by: the switch driver's load routine publishes its own.
extern END_OBJ* dhcpc_end_obj;

// The board's answer for a unit's MAC address (its start-up defines it); asked at load.
STATUS sysEnetAddrGet(int unit, UINT8* address);

// ---- The system's additions ----
// Switch receive (eSwitch_hal_receive) and MAC-port receive (cpmac_hal_receive), once the
// packet's buffers are chained and before it goes to the stack: 1 to pass the packet on, 0 when
// the driver is to free it and count it as refused.
int eswitch_receive_additions(END_OBJ* pEnd, M_BLK_ID pkt);
int cpmac_receive_additions(END_OBJ* pEnd, M_BLK_ID pkt);
// MAC-port send (cpmac_p_END_send), after a packet of several buffers has been merged and before
// the frame goes to the hardware. The first buffer has room for at least 64 bytes.
void cpmac_send_additions(END_OBJ* pEnd, M_BLK_ID pkt);
// MAC-port link-status processing (cpmac_p_process_status_ind), with interrupts locked: a port's
// link newly up (1) or newly down (0); port 0 is the device of slot 0, 1 any other.
void link_change(int port, int up);
