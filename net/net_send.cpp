// Raw Ethernet frames that bypass the IP stack: the frame buffers and the send through the
// LAN side's END driver.
#include <cstring>

#include "board.h"
#include "endLib.h"
#include "intLib.h"
#include "netutil.h"

END_OBJ* dhcpc_end_obj = nullptr;

namespace {

// Senders run in their own tasks (DHCP client, DHCP server, conflict probe): the pool is taken
// and given back under the interrupt lock.
NetFrameBuf pool[NWX_FRAME_BUFFERS];

}  // namespace

NetFrameBuf* dhcps_MBlkGet(int length, END_OBJ* end) {
  if (end == nullptr || length <= 0 || length >= NWX_FRAME_LIMIT) return nullptr;
  static_assert(NWX_CLUSTER_OFFSET + NWX_FRAME_LIMIT - 1 <= NWX_CLUSTER_SIZE);
  NetFrameBuf* found = nullptr;
  int key = intLock();
  for (NetFrameBuf& b : pool) {
    if (!b.inUse) {
      b.inUse = true;
      found = &b;
      break;
    }
  }
  intUnlock(key);
  if (found == nullptr) return nullptr;
  found->end = end;
  found->length = length;
  found->data = found->cluster + NWX_CLUSTER_OFFSET;
  return found;
}

void dhcps_MBlkFree(NetFrameBuf* buffer) {
  if (buffer == nullptr) return;
  int key = intLock();
  buffer->inUse = false;
  buffer->end = nullptr;
  buffer->length = 0;
  intUnlock(key);
}

int dhcps_MBlkFreeCount() {
  int n = 0;
  int key = intLock();
  for (const NetFrameBuf& b : pool) n += b.inUse ? 0 : 1;
  intUnlock(key);
  return n;
}

STATUS dhcps_MBlkSend(NetFrameBuf* buffer) {
  if (buffer == nullptr) return ERROR;
  // The driver copies the frame out before it answers, so the buffer goes back to the pool on
  // either answer.
  STATUS rc = endFrameSend(buffer->end, buffer->data, buffer->length);
  dhcps_MBlkFree(buffer);
  return rc;
}

END_OBJ* netutl_lan_end_obj() {
  if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) {
    dhcpc_end_obj = endFindByName("cpmac", 0);
  } else if (dhcpc_end_obj == nullptr) {
    // A switch driver that did not publish its object is still found by name.
    dhcpc_end_obj = endFindByName("esw", 3);
  }
  return dhcpc_end_obj;
}

void send_data(UINT8* frame, int length) {
  if (frame == nullptr) return;
  NetFrameBuf* b = dhcps_MBlkGet(length, netutl_lan_end_obj());
  if (b == nullptr) return;
  memcpy(b->data, frame, static_cast<size_t>(length));
  dhcps_MBlkSend(b);
}
