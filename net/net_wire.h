// Frame fields of the network services: the offsets of the headers they read, with the shared
// byte-order readers and writers and the Internet checksum's sum. Callers check lengths first.
#pragma once
#include <cstddef>

#include "byte_order.h"
#include "inet_sum.h"
#include "vxWorks.h"

namespace nwire {

// Offsets of an untagged Ethernet frame carrying IPv4 without header options.
constexpr size_t ETH_DST = 0, ETH_SRC = 6, ETH_TYPE = 12, IP_HDR = 14, IP_PROTO = 23, IP_CSUM = 24, IP_SRC = 26,
                 IP_DST = 30, L4_HDR = 34, UDP_SPORT = 34, UDP_DPORT = 36, UDP_LEN = 38, UDP_CSUM = 40, UDP_DATA = 42;
constexpr size_t ETH_HDR_LEN = 14, IP_HDR_LEN = 20, UDP_HDR_LEN = 8;
constexpr UINT16 ETHERTYPE_IP = 0x0800, ETHERTYPE_ARP = 0x0806;

}  // namespace nwire
