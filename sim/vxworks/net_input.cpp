// The stack's receive side: what a driver hands up with endRcvRtnCall goes through the ARP input
// (which reports another host using the interface's address to the system) and into the stack
// the back end stands for. Built with the drivers, which carry the system's additions too.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arpLib.h"
#include "byte_order.h"
#include "endLib.h"
#include "logLib.h"
#include "muxLib.h"
#include "net_internal.h"

using namespace sim::net::detail;

namespace {

constexpr size_t kArpFrameMin = 42;  // Ethernet header and the 28-byte ARP packet for IPv4

// The platform's ARP input, at the point where it finds its own address used by another host.
void arpInput(const UINT8* f, size_t len, uint32_t own, const UINT8* ownMac) {
  if (len < kArpFrameMin || be16(f + 12) != 0x0806) return;
  const UINT8* arp = f + 14;
  if (be16(arp) != 1 || be16(arp + 2) != 0x0800 || arp[4] != 6 || arp[5] != 4) return;
  const UINT8* senderMac = arp + 8;
  uint32_t senderIp = be32(arp + 14);
  if (own == 0 || senderIp != own || memcmp(senderMac, ownMac, END_MAC_LEN) == 0) return;
  char mac[3 * END_MAC_LEN];
  llAddrConvert(senderMac, END_MAC_LEN, mac, sizeof mac);
  logMsg("arp: %s is using my IP address %s!\n", reinterpret_cast<long>(mac),
         reinterpret_cast<long>(dotted(own).c_str()));
  in_arpinput_conflict(senderMac);
}

}  // namespace

char* llAddrConvert(const UINT8* address, int length, char* text, int size) {
  if (!text || size <= 0) return text;
  text[0] = '\0';
  int at = 0;
  for (int i = 0; address && i < length && at + 3 <= size; i++)
    at += snprintf(text + at, static_cast<size_t>(size - at), i ? ":%02x" : "%02x", address[i]);
  return text;
}

STATUS endRcvRtnCall(END_OBJ* pEnd, M_BLK_ID pkt) {
  if (!pkt || !pkt->mData || pkt->mLen <= 0) {
    errno = EINVAL;
    return ERROR;
  }
  // Protocols bound to the frame's ether type (PPPoE) take it ahead of the IP stack.
  if (muxProtocolReceive(pEnd, pkt->mData, pkt->mLen)) return OK;
  uint32_t own;
  UINT8 ownMac[END_MAC_LEN];
  {
    std::lock_guard<std::mutex> g(S().mu);
    Unit* u = unitByObj(pEnd);
    if (!u || !u->attached) {
      errno = ENXIO;
      return ERROR;
    }
    own = u->address;
    memcpy(ownMac, pEnd->enetAddr, sizeof ownMac);
  }
  // Frames reach the stack whole in their first buffer.
  const UINT8* frame = pkt->mData;
  size_t len = static_cast<size_t>(pkt->mLen);
  arpInput(frame, len, own, ownMac);
  std::lock_guard<std::mutex> g(S().mu);
  Unit* u = unitByObj(pEnd);
  if (!u) {
    errno = ENXIO;
    return ERROR;
  }
  u->delivered++;
  int err = S().backend->frameDeliver(*u, frame, len);
  if (err < 0) {
    errno = -err;
    return ERROR;
  }
  return OK;
}
