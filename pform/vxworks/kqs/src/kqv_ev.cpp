// Per-task event bits. The pending, waiting, mode and mask words of a task block change only under
// the critical section; the task's semaphore carries the wake-up, and it is given inside the
// critical section so that a waiter that times out can tell for certain whether a token is there.
#include "errnoLib.h"
#include "kqs_internal.h"

namespace {

bool conditionHolds(UINT32 pending, UINT32 mask, UINT32 mode) {
  return mode == X_EV_ANY ? (pending & mask) != 0 : (pending & mask) == mask;
}

UINT32 takeBits(KQS_TCB* t, UINT32 mask, UINT32 mode) {
  UINT32 taken = (mode == X_EV_ANY) ? (t->pending & mask) : mask;
  t->pending &= ~taken;
  return taken;
}

}  // namespace

XStatus XevWait(UINT32 mask, UINT32 mode, int timeout, UINT32* bits) {
  if (bits != nullptr) *bits = 0;
  KQS_TCB* t = kqvSelf();
  if (t == nullptr) {
    KQV_FATAL(XS_INVALID_TASK, "XevWait called by non-kqs task");
    return XS_INVALID_TASK;
  }
  if (mode != X_EV_ANY && mode != X_EV_ALL) {
    KQV_FATAL(XS_INVALID_TASK, "XevWait condition illegal");
    return XS_INVALID_TASK;
  }
  int key;
  X_beginCriticalSection(&key);
  for (;;) {
    if (conditionHolds(t->pending, mask, mode)) {
      UINT32 taken = takeBits(t, mask, mode);
      X_endCriticalSection(key);
      if (bits != nullptr) *bits = taken;
      return XS_OK;
    }
    if (timeout == 0) {
      X_endCriticalSection(key);
      return XS_EV_NOT_PRESENT;
    }
    t->waitMode = mode;
    t->waitMask = mask;
    t->waiting = 1;
    X_endCriticalSection(key);

    STATUS st = semTake(t->evSem, timeout);
    int err = (st == OK) ? 0 : errnoGet();
    X_beginCriticalSection(&key);
    if (st == OK) continue;  // woken: test again (a cleared bit means waiting again)

    // A post may have satisfied the wait just as it timed out; the poster then cleared the
    // waiting flag and gave the semaphore, all inside the critical section we now hold.
    bool tokenGiven = (t->waiting == 0);
    t->waiting = 0;
    if (tokenGiven) semTake(t->evSem, NO_WAIT);
    if (err == S_objLib_OBJ_TIMEOUT || err == S_objLib_OBJ_UNAVAILABLE) {
      if (conditionHolds(t->pending, mask, mode)) {
        UINT32 taken = takeBits(t, mask, mode);
        X_endCriticalSection(key);
        if (bits != nullptr) *bits = taken;
        return XS_OK;
      }
      X_endCriticalSection(key);
      return XS_TIMEOUT;
    }
    X_endCriticalSection(key);
    return XS_OS_ERROR + static_cast<XStatus>(err);
  }
}

XStatus XevPost(XTID task, UINT32 bits) {
  if (TCB_INVALID(task)) return XS_INVALID_TASK;
  int key;
  X_beginCriticalSection(&key);
  task->pending |= bits;
  if (task->waiting && conditionHolds(task->pending, task->waitMask, task->waitMode)) {
    task->waiting = 0;
    semGive(task->evSem);
  }
  X_endCriticalSection(key);
  return XS_OK;
}

XStatus XevClear(XTID task, UINT32 bits) {
  if (TCB_INVALID(task)) return XS_INVALID_TASK;
  int key;
  X_beginCriticalSection(&key);
  task->pending &= ~bits;
  X_endCriticalSection(key);
  return XS_OK;
}

XStatus XevInquiry(XTID task, UINT32* bits) {
  if (bits != nullptr) *bits = 0;
  if (TCB_INVALID(task)) return XS_INVALID_TASK;
  if (bits != nullptr) *bits = task->pending;
  return XS_OK;
}
