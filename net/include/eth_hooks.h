// What the system adds inside the Ethernet drivers' receive, send and link-status paths and in
// the stack's ARP input (the entry points the drivers call are in tnetv1050_eth.h and arpLib.h),
// the END object and pool look-ups of the raw frame send, the PC-side DHCP client list, the link
// word, and the console-only conflict checks.
//
// Frames are looked at in place in the first buffer of a packet; every check needs a packet of
// exactly one buffer that is long enough for the fields it reads.
#pragma once
#include "endLib.h"
#include "eth_link.h"
#include "tnetv1050_eth.h"
#include "vxWorks.h"

// The END object of MAC port i (slot i of pCpmacEnd), null for none.
END_OBJ* getEndObj(int i);
// The cluster pool of a MAC-port or switch END object, null for none.
CL_POOL_ID getCL_POOL_ID(END_OBJ* end);
CL_POOL_ID esw_getCL_POOL_ID(END_OBJ* end);

// ---- The checks, one per addition (answers 1 when the frame matched and was changed or is to go)
// A DHCP reply to the phone's MAC turned into a broadcast: destination MAC and IP all ones, a new
// IPv4 header checksum, UDP checksum 0. 1 when rewritten (the caller sets M_DHCP_REWRITE).
int chk_and_change_destination_address(M_BLK_ID pkt);  // the MAC port's copy
int esw_chk_and_change_destination_address(M_BLK_ID pkt);  // the switch driver's copy
// An ARP frame.
int is_arp(M_BLK_ID pkt);
// A TCP SYN whose first option is the MSS: the MSS lowered by 8, the checksum updated. 1 when
// changed.
int change_mss_in_pppoe(M_BLK_ID pkt);
// The RFC 1624 update of a stored ones' complement checksum for 16-bit words replaced in the
// data it covers: `length` bytes at oldData became those at newData.
UINT16 chksum_fixup(UINT16 checksum, const UINT8* oldData, const UINT8* newData, int length);
// While a conflict stands: an ARP request from the conflicting host for another address ends
// it (in a task of its own, not in the receive path). 1 when the end was asked for.
int chk_arp(M_BLK_ID pkt);
// A DHCP client's broadcast on the PC port: its MAC goes into the client list.
int chk_and_save_cpmac1_broadcast(END_OBJ* end, M_BLK_ID pkt);

// ---- The PC-side DHCP client list (at most MAC_LIST_MAX addresses, each once) ----
constexpr int MAC_LIST_MAX = 128;
struct MacListNode {
  UINT8 mac[6];
  MacListNode* next;
};
extern MacListNode* g_p_mac_list_base;
// 1 added, 0 already listed, -1 full or out of memory.
int mac_list_addone(const UINT8* mac);
int mac_list_is_exist(const UINT8* mac);
int mac_list_count();
void mac_list_printall();
// The first entry as 12 hexadecimal digits into text (13 bytes); 0 for an empty list.
int get_first_maclist(char* text);
void mac_list_alldelete();

// When set from the console, the conflict-end check prints the source MAC of each frame it
// looks at.
extern int dookerDebug;

// ---- Console only ----
// Reports a frame that uses the phone's MAC (event 4) or, from another MAC, its IP address
// (event 3). 1 when it reported one.
int chk_ip_mac_confict(END_OBJ* end, int bufferCount, M_BLK_ID pkt);
// 1 to keep the frame: the PC port's, anything but an ARP request, an ARP request for the
// phone's address; 0 for an ARP request for another address.
int chk_and_remove_packet(END_OBJ* end, int bufferCount, M_BLK_ID pkt);

// Back to the start-up state (tests): empty list, no conflict end pending, debug off.
void eth_hooks_reset_ram();
