// Protocols bound to END devices by ether type, ahead of the IP stack in the receive path.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "muxLib.h"

namespace {

// A null `end` marks a free slot.
struct Binding {
  END_OBJ* end = nullptr;
  long type = 0;
  MUX_RCV_FUNC rcv = nullptr;
  void* spare = nullptr;
};

constexpr int kBindings = 8;
std::mutex mu;
Binding bindings[kBindings];

}  // namespace

// The cookie is the slot's own address. One device and ether type can be bound once; a second
// attempt gives EEXIST.
void* muxBind(const char* name, int unit, MUX_RCV_FUNC rcvRtn, long type, const char*, void* pSpare) {
  END_OBJ* end = endFindByName(name, unit);
  if (!end || !rcvRtn) {
    errno = ENXIO;
    return nullptr;
  }
  std::lock_guard<std::mutex> g(mu);
  Binding* free = nullptr;
  for (Binding& b : bindings) {
    if (b.end == end && b.type == type) {
      errno = EEXIST;
      return nullptr;
    }
    // Notes the first free slot but keeps scanning, as a duplicate may sit further on.
    if (!b.end && !free) free = &b;
  }
  if (!free) {
    errno = ENOSPC;
    return nullptr;
  }
  *free = {end, type, rcvRtn, pSpare};
  return free;
}

// Cookie, type and routine must all match the binding; unbinding twice gives EINVAL.
STATUS muxUnbind(void* pCookie, long type, MUX_RCV_FUNC rcvRtn) {
  std::lock_guard<std::mutex> g(mu);
  for (Binding& b : bindings)
    if (&b == pCookie && b.end && b.type == type && b.rcv == rcvRtn) {
      b = Binding{};
      return OK;
    }
  errno = EINVAL;
  return ERROR;
}

// The ether type is bytes 12 and 13, high byte first: 0x08, 0x06 gives 0x0806. FALSE lets
// endRcvRtnCall pass the frame on to the ARP input and the stack.
BOOL muxProtocolReceive(END_OBJ* pEnd, const UINT8* frame, int length) {
  if (!pEnd || !frame || length < 14) return FALSE;
  long type = frame[12] << 8 | frame[13];
  Binding hit;
  void* cookie = nullptr;
  {
    std::lock_guard<std::mutex> g(mu);
    for (Binding& b : bindings)
      if (b.end == pEnd && b.type == type) {
        // Copied so that the call below needs nothing from the table once the lock is gone.
        hit = b;
        cookie = &b;
      }
  }
  // The routine runs outside the lock: it may unbind.
  return cookie ? hit.rcv(cookie, type, frame, length, hit.spare) : FALSE;
}
