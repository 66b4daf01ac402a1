// Binary semaphores, message queues and watchdog timers of the simulated kernel.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "intLib.h"
#include "kernel_internal.h"

using namespace sim::k;

namespace {

template <typename Table>
auto* find(const Table& t, const void* handle) {
  return t.find(reinterpret_cast<uintptr_t>(handle));
}

template <typename H>
H handleOf(uintptr_t h) {
  return reinterpret_cast<H>(h);
}

STATUS idError() {
  errno = S_objLib_OBJ_ID_ERROR;
  return ERROR;
}

}  // namespace

// ---- Binary semaphores ----

SEM_ID semBCreate(int options, SEM_B_STATE initialState) {
  KCall kc;
  auto* s = new SemObj;
  s->full = initialState == SEM_FULL;
  s->q.priorityOrder = (options & SEM_Q_PRIORITY) != 0;
  return handleOf<SEM_ID>(K().sems.add(s));
}

STATUS semTake(SEM_ID id, int timeout) {
  KCall kc;
  SemObj* sem = find(K().sems, id);
  if (!sem) return idError();
  if (sem->full) {
    sem->full = false;
    return OK;
  }
  if (timeout == NO_WAIT) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  if (!isTaskContext()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  int err = pend(kc, &sem->q, timeout);
  if (err) {
    errno = err;
    return ERROR;
  }
  return OK;
}

STATUS semGive(SEM_ID id) {
  KCall kc;
  SemObj* sem = find(K().sems, id);
  if (!sem) return idError();
  if (!sem->q.empty())
    wakeFirst(sem->q, 0);
  else
    sem->full = true;
  return OK;
}

STATUS semFlush(SEM_ID id) {
  KCall kc;
  SemObj* sem = find(K().sems, id);
  if (!sem) return idError();
  wakeAll(sem->q, 0);
  return OK;
}

STATUS semDelete(SEM_ID id) {
  KCall kc;
  SemObj* sem = find(K().sems, id);
  if (!sem) return idError();
  wakeAll(sem->q, S_objLib_OBJ_DELETED);
  K().sems.remove(reinterpret_cast<uintptr_t>(id));
  return OK;
}

// ---- Message queues ----

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options) {
  if (maxMsgs <= 0 || maxMsgLength < 0) {
    errno = S_msgQLib_INVALID_QUEUE_TYPE;
    return nullptr;
  }
  KCall kc;
  auto* q = new MsgQObj;
  q->maxMsgs = maxMsgs;
  q->maxLen = maxMsgLength;
  q->recvQ.priorityOrder = q->sendQ.priorityOrder = (options & MSG_Q_PRIORITY) != 0;
  return handleOf<MSG_Q_ID>(K().queues.add(q));
}

STATUS msgQDelete(MSG_Q_ID id) {
  KCall kc;
  MsgQObj* q = find(K().queues, id);
  if (!q) return idError();
  wakeAll(q->recvQ, S_objLib_OBJ_DELETED);
  wakeAll(q->sendQ, S_objLib_OBJ_DELETED);
  K().queues.remove(reinterpret_cast<uintptr_t>(id));
  return OK;
}

STATUS msgQSend(MSG_Q_ID id, const char* buffer, UINT nBytes, int timeout, int priority) {
  KCall kc;
  MsgQObj* q = find(K().queues, id);
  if (!q) return idError();
  if (nBytes > static_cast<UINT>(q->maxLen)) {
    errno = S_msgQLib_INVALID_MSG_LENGTH;
    return ERROR;
  }
  for (;;) {
    if (!q->recvQ.empty()) {
      // A pended receiver takes the message straight away.
      Tcb* t = q->recvQ.tasks.front();
      t->xfer.assign(buffer, buffer + nBytes);
      wakeFirst(q->recvQ, 0);
      return OK;
    }
    if (static_cast<int>(q->msgs.size()) < q->maxMsgs) {
      std::vector<char> m(buffer, buffer + nBytes);
      if (priority == MSG_PRI_URGENT)
        q->msgs.push_front(std::move(m));
      else
        q->msgs.push_back(std::move(m));
      return OK;
    }
    if (timeout == NO_WAIT || !isTaskContext()) {
      errno = S_objLib_OBJ_UNAVAILABLE;
      return ERROR;
    }
    int err = pend(kc, &q->sendQ, timeout);
    if (err) {
      errno = err;
      return ERROR;
    }
    // The queue may have been deleted while the sender waited.
    q = find(K().queues, id);
    if (!q) return idError();
  }
}

int msgQReceive(MSG_Q_ID id, char* buffer, UINT maxNBytes, int timeout) {
  KCall kc;
  MsgQObj* q = find(K().queues, id);
  if (!q) return idError();
  std::vector<char> m;
  if (!q->msgs.empty()) {
    m = std::move(q->msgs.front());
    q->msgs.pop_front();
    wakeFirst(q->sendQ, 0);
  } else {
    if (timeout == NO_WAIT) {
      errno = S_objLib_OBJ_UNAVAILABLE;
      return ERROR;
    }
    if (!isTaskContext()) {
      errno = S_intLib_NOT_ISR_CALLABLE;
      return ERROR;
    }
    int err = pend(kc, &q->recvQ, timeout);
    if (err) {
      errno = err;
      return ERROR;
    }
    m = std::move(tlsCur->xfer);
    tlsCur->xfer.clear();
  }
  UINT n = std::min<UINT>(maxNBytes, static_cast<UINT>(m.size()));
  if (n) std::memcpy(buffer, m.data(), n);
  return static_cast<int>(n);
}

int msgQNumMsgs(MSG_Q_ID id) {
  KCall kc;
  MsgQObj* q = find(K().queues, id);
  if (!q) return idError();
  return static_cast<int>(q->msgs.size());
}

// ---- Watchdog timers ----
// Changes take the interrupt lock first, so a routine that is running finishes before its timer
// is cancelled or freed.

WDOG_ID wdCreate() {
  KCall kc;
  return handleOf<WDOG_ID>(K().wds.add(new WdObj));
}

STATUS wdStart(WDOG_ID id, int delay, FUNCPTR routine, long parameter) {
  if (delay < 0) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  int key = intLock();
  STATUS st = OK;
  {
    KCall kc;
    Kernel& k = K();
    WdObj* wd = find(k.wds, id);
    if (!wd) {
      st = idError();
    } else {
      if (wd->armed) k.timeouts.erase(wd->tmo);
      wd->routine = routine;
      wd->parameter = parameter;
      wd->tmo = addTimeout(delay, TimeoutEntry{nullptr, wd});
      wd->armed = true;
    }
  }
  intUnlock(key);
  return st;
}

STATUS wdCancel(WDOG_ID id) {
  int key = intLock();
  STATUS st = OK;
  {
    KCall kc;
    WdObj* wd = find(K().wds, id);
    if (!wd) {
      st = idError();
    } else if (wd->armed) {
      K().timeouts.erase(wd->tmo);
      wd->armed = false;
    }
  }
  intUnlock(key);
  return st;
}

STATUS wdDelete(WDOG_ID id) {
  int key = intLock();
  STATUS st = OK;
  {
    KCall kc;
    WdObj* wd = find(K().wds, id);
    if (!wd) {
      st = idError();
    } else {
      if (wd->armed) K().timeouts.erase(wd->tmo);
      K().wds.remove(reinterpret_cast<uintptr_t>(id));
    }
  }
  intUnlock(key);
  return st;
}
