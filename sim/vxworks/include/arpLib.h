// The ARP table, and the system's addition to the stack's ARP input.
#pragma once
#include "vxWorks.h"

// Forgets every learned entry (recorded, simNet.h).
void arpFlush();

// A link-level address as text: lower-case hexadecimal pairs joined by colons
// ("00:e0:a6:70:75:74"). The text is cut to `size` bytes with its NUL; answers `text`.
char* llAddrConvert(const UINT8* address, int length, char* text, int size);

// Defined by the system: the ARP input calls it, after logging "arp: %s is using my IP address
// %s!", when an ARP packet on an interface carries the interface's own address as its sender
// protocol address and another host's hardware address (6 bytes) as its sender.
void in_arpinput_conflict(const UINT8* senderHardware);
