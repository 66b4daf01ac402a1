// Message queues of pointers: the layer copies nothing but the pointer, and a queue that names a
// task posts that task's event bits with every message it accepts.
#include <cstring>

#include "errnoLib.h"
#include "kqs_internal.h"

namespace {

// Passes single pointers between tasks through OS queues, sending the bytes of the pointer itself
// as the message. Creation takes a control block off the environment's free list and deletion puts
// it back, both in a critical section. What a pointer refers to is not copied, so it must stay
// valid until the receiver is done with it.
constexpr UINT kMsgSize = sizeof(void*);

XStatus osError() { return XS_OS_ERROR + static_cast<XStatus>(errnoGet()); }
constexpr XStatus kInvalidHandle = XS_OS_ERROR + S_objLib_OBJ_ID_ERROR;

void freeQcb(KQS_QCB* q) {
  int key;
  X_beginCriticalSection(&key);
  q->inUse = 0;
  q->osQ = nullptr;
  q->task = nullptr;
  memset(q->name, 0, sizeof(q->name));
  q->nextFree = g_kqvEnv.qcbFree;
  g_kqvEnv.qcbFree = q;
  X_endCriticalSection(key);
}

}  // namespace

XStatus XqCreate(const XqCreateParams* params, XQID* queue) {
  if (queue != nullptr) *queue = nullptr;
  if (params == nullptr) return kInvalidHandle;
  int key;
  X_beginCriticalSection(&key);
  KQS_QCB* q = g_kqvEnv.attr ? g_kqvEnv.qcbFree : nullptr;
  if (q != nullptr) {
    g_kqvEnv.qcbFree = q->nextFree;
    q->nextFree = nullptr;
    q->inUse = 1;
  }
  X_endCriticalSection(key);
  if (q == nullptr) return XS_NO_QCB;
  kq_mcpy(q->name, params->name);
  q->task = params->task;
  q->events = params->events;
  q->osQ = msgQCreate(static_cast<int>(params->count), kMsgSize, MSG_Q_FIFO);
  if (q->osQ == nullptr) {
    // The error is read before freeQcb runs, since a later call could replace errno.
    XStatus rc = osError();
    freeQcb(q);
    return rc;
  }
  if (queue != nullptr) *queue = q;
  return XS_OK;
}

XStatus XqPost(XQID queue, void* message) {
  if (QCB_INVALID(queue)) return kInvalidHandle;
  if (msgQSend(queue->osQ, reinterpret_cast<const char*>(&message), kMsgSize, NO_WAIT, MSG_PRI_NORMAL) != OK) {
    int err = errnoGet();
    if (err == S_objLib_OBJ_UNAVAILABLE || err == S_objLib_OBJ_TIMEOUT) return XS_Q_FULL;
    return XS_OS_ERROR + static_cast<XStatus>(err);
  }
  // The message goes in before the events, so a task woken by them can find it. The status
  // returned is then that of XevPost, with the message already queued.
  if (queue->task != nullptr) return XevPost(queue->task, queue->events);
  return XS_OK;
}

XStatus XqWait(XQID queue, int timeout, void** message) {
  if (message != nullptr) *message = nullptr;
  if (QCB_INVALID(queue)) return kInvalidHandle;
  void* msg = nullptr;
  int n = msgQReceive(queue->osQ, reinterpret_cast<char*>(&msg), kMsgSize, timeout);
  if (n == ERROR) {
    int err = errnoGet();
    // An empty queue is XS_Q_EMPTY only for a call that does not wait; a wait that runs out gives
    // XS_TIMEOUT.
    if (timeout == NO_WAIT && (err == S_objLib_OBJ_UNAVAILABLE || err == S_objLib_OBJ_TIMEOUT)) return XS_Q_EMPTY;
    if (err == S_objLib_OBJ_TIMEOUT) return XS_TIMEOUT;
    return XS_OS_ERROR + static_cast<XStatus>(err);
  }
  if (n != static_cast<int>(kMsgSize)) return XS_BAD_MSG_SIZE;
  // With no result pointer the message is still taken off the queue.
  if (message != nullptr) *message = msg;
  return XS_OK;
}

XStatus XqInquiry(XQID queue, UINT32* count) {
  if (count != nullptr) *count = 0;
  if (QCB_INVALID(queue)) return kInvalidHandle;
  int n = msgQNumMsgs(queue->osQ);
  if (n == ERROR) return osError();
  if (count != nullptr) *count = static_cast<UINT32>(n);
  return XS_OK;
}

// XqCreate does not reject a name in use, so among duplicates the first block in table order is
// found.
XStatus XqIdentify(const char* name, XQID* queue) {
  if (queue != nullptr) *queue = nullptr;
  if (name == nullptr || g_kqvEnv.attr == nullptr) return XS_NAME_NOT_FOUND;
  for (KQS_QCB* q = g_kqvEnv.qcbTable; q != nullptr; q = q->next) {
    if (q->inUse && kq_mcmp(q->name, name)) {
      if (queue != nullptr) *queue = q;
      return XS_OK;
    }
  }
  return XS_NAME_NOT_FOUND;
}

XStatus XqDelete(XQID queue) {
  if (QCB_INVALID(queue)) return kInvalidHandle;
  // The block is released only once the OS queue is gone; if the deletion fails, it stays in use.
  if (msgQDelete(queue->osQ) != OK) return osError();
  freeQcb(queue);
  return XS_OK;
}
