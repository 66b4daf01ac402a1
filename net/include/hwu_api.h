// The phone's own addresses and the raw frame send of the LAN-side Ethernet driver.
#pragma once
#include "vxWorks.h"

// The phone's IPv4 address in network order (0 while it has none); returns 0 or -1.
int hwu_get_ip_address(UINT32* address);
// The phone's MAC address, 6 bytes.
void hwu_get_mac_address(UINT8* address);
// Sends one complete Ethernet frame; frames of 1519 bytes or more are not sent.
void send_data(UINT8* frame, int length);
