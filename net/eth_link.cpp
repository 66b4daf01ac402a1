// The Ethernet link word: bits 0-7 the LAN port and bits 8-15 the PC port, each byte 0x80 link
// up, 0x40 100 Mbit/s, 0x20 full duplex; in NAT mode only the two link bits are kept.
#include "eth_link.h"

#include "board.h"
#include "endLib.h"
#include "shellFunc.h"

UINT32 eimLinkConfigShow(int verbose) {
  if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) return cpmac_link_stat & (0x80u | 0x8000u);
  return esw_eimLinkConfigShow(verbose);
}
SHELL_FUNC(eimLinkConfigShow);
