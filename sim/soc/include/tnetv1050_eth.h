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

// ---- The switch driver's configuration ("esw") ----
// Ports are the driver's numbers 0-2 (LAN, PC, the processor's port); port masks have bit 0 LAN,
// bit 1 PC, bit 2 the processor's port. Each call answers OK, or ERROR with errno ENXIO (not the
// switch's END object) or EINVAL (a value the switch does not take).
// Its link status word, kept by the driver's link-status processing: per port byte (LAN bits 0-7,
// PC bits 8-15) 0x80 link up, 0x40 100 Mbit/s, 0x20 full duplex.
extern UINT32 DrvPhyStatus;
// A PHY parameter by name: "MdioPhyMode0" (LAN port) and "MdioPhyMode1" (PC port) take the
// modes the PHY advertises (0x020 10 half, 0x040 10 full, 0x080 100 half, 0x100 100 full, 0x001
// the selector; 0x1E1 all).
STATUS eswPhyParamSet(END_OBJ* pEnd, const char* name, UINT32 value);
STATUS eswPortStateSet(END_OBJ* pEnd, int port, BOOL enable);     // the port takes part in switching
STATUS eswIngressCheckSet(END_OBJ* pEnd, int port, BOOL enable);  // drops VLANs the port is no member of
STATUS eswDropUntaggedSet(END_OBJ* pEnd, int port, BOOL enable);  // takes tagged frames only
STATUS eswPortVlanSet(END_OBJ* pEnd, int port, int vid);          // the PVID, 1-4094
// Spanning-tree state: 1 blocking, 2 learning, 3 forwarding (power-on).
STATUS eswStpStateSet(END_OBJ* pEnd, int port, int state);
// Incoming priority `in` leaves as `out` (0-7) for frames entering the port.
STATUS eswPriorityMapSet(END_OBJ* pEnd, int port, int in, int out);
// A switch-wide mode (0-31) on or off; the switch keeps it in its mode bits.
STATUS eswModeSet(END_OBJ* pEnd, int mode, BOOL enable);
// A VLAN (1-4094) with its member ports and, among them, those it leaves untagged; adding a VLAN
// that exists gives it the new sets. ERROR too when the table is full or a deleted VLAN is absent.
STATUS eswVlanAdd(END_OBJ* pEnd, int vid, UINT32 members, UINT32 untagged);
STATUS eswVlanDelete(END_OBJ* pEnd, int vid);
// A multicast entry: frames to `address` ("01:00:5e:01:02:03") in VLAN `vid` leave only by the
// ports of mask `ports` among the VLAN's members.
STATUS eswMcastAdd(END_OBJ* pEnd, const char* address, int vid, int ports);
STATUS eswMcastDelete(END_OBJ* pEnd, const char* address, int vid, int ports);

// ---- The MAC driver's private flags ("cpmac") ----
// Speed and duplex: one at a time forces the port's PHY; auto-negotiation (or none) lets it
// negotiate every mode.
#define CPMAC_FLAG_AUTONEG 0x80000u
#define CPMAC_FLAG_10_HALF 0x100000u
#define CPMAC_FLAG_10_FULL 0x200000u
#define CPMAC_FLAG_100_HALF 0x400000u
#define CPMAC_FLAG_100_FULL 0x800000u
// Sets (enable TRUE) or clears flags of a MAC port's END object; a speed flag set replaces the
// one before. ERROR (errno ENXIO) for no MAC port, EINVAL for two speed flags at once.
STATUS cpmacPrivFlagChange(END_OBJ* pEnd, UINT32 flags, BOOL enable);
UINT32 cpmacPrivFlags(END_OBJ* pEnd);

// Prints a driver's cluster pool (an END object's pNetPool); ERROR for no driver's pool.
STATUS netPoolShow(void* pNetPool);
