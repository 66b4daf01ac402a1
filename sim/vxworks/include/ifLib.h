// Interface addresses. Interfaces are named by device and unit: "esw3", "cpmac0", "cpmac1". Masks
// are host-order integers (0xffffff00). Every call that changes something is recorded (simNet.h).
#pragma once
#include "vxWorks.h"

#define INET_ADDR_LEN 18  // "255.255.255.255" and its NUL, rounded up

// Interface configuration from a command line: "<if> [inet] [add] <address> [netmask <mask>]
// [up|down]", also "<if> inet delete <address>". The mask may be "0x" hexadecimal or dotted.
// ERROR on an unknown word or an interface the IP stack is not attached to.
int ifconfig(const char* command);

// Sets the address. Without an earlier ifMaskSet the mask becomes the address's class default,
// so the mask is set first.
STATUS ifAddrSet(const char* interfaceName, const char* interfaceAddress);
// The address as dotted text into a buffer of at least INET_ADDR_LEN bytes; "0.0.0.0" while the
// interface has none. ERROR for an interface the stack is not attached to.
STATUS ifAddrGet(const char* interfaceName, char* interfaceAddress);
STATUS ifMaskSet(const char* interfaceName, int netMask);
STATUS ifMaskGet(const char* interfaceName, int* netMask);
// Deletes every route through the interface ("esw3", or "esw" with its unit); answers how many.
int ifRouteDelete(const char* ifName, int unit);
// Prints the interfaces (console); null or empty: all of them.
STATUS ifShow(const char* ifName);
