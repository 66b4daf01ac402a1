// Timers on kernel watchdogs. Expiry routines run at interrupt level, under the same lock as the
// critical section, so a timer's state and its watchdog change together.
#include <cstring>

#include "errnoLib.h"
#include "kqs_internal.h"
#include "tickLib.h"

namespace {

constexpr XStatus kInvalidHandle = XS_OS_ERROR + S_objLib_OBJ_ID_ERROR;

// Both 0 and 0xFFFFFFFF mean one shot. Any other value, say 5, is the interval in ticks at which
// the expiry re-arms itself.
bool periodic(UINT32 reload) { return reload != 0 && reload != 0xFFFFFFFFu; }

// The watchdog counts in a signed int.
int watchdogDelay(UINT32 ticks) { return ticks > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ticks); }

// Answers whether the expiry should post: a stale expiry of a stopped timer does not.
bool expire(KQS_TMR* t) {
  // XtmrAbort and XtmrDelete leave RUNNING under the same lock, so an expiry that was already due
  // when the timer was stopped ends here without re-arming or posting.
  if (t->state != X_TMR_RUNNING) return false;
  if (periodic(t->reload)) {
    // A VxWorks watchdog fires once per start, so a periodic timer restarts its own. The state
    // stays RUNNING between expiries.
    wdStart(t->wd, watchdogDelay(t->reload), reinterpret_cast<FUNCPTR>(t->expiry), reinterpret_cast<long>(t));
  } else {
    t->state = X_TMR_EXPIRED;
  }
  return true;
}

}  // namespace

long kqvTmrQCallback(long timer) {
  auto* t = reinterpret_cast<KQS_TMR*>(timer);
  int key;
  X_beginCriticalSection(&key);
  bool post = expire(t);
  // The target is copied while the lock is held, because once it is released the timer can be
  // deleted and its block handed out again. The post itself runs outside the lock.
  KQS_QCB* q = t->queue;
  void* msg = t->message;
  X_endCriticalSection(key);
  if (post) XqPost(q, msg);
  return 0;
}

long kqvTmrEvCallback(long timer) {
  auto* t = reinterpret_cast<KQS_TMR*>(timer);
  int key;
  X_beginCriticalSection(&key);
  bool post = expire(t);
  KQS_TCB* task = t->task;
  UINT32 events = t->events;
  X_endCriticalSection(key);
  if (post) XevPost(task, events);
  return 0;
}

// Exactly one target is allowed: a queue with events 0, or a null queue with events that go to the
// calling task. Both or neither is refused.
XStatus XtmrCreate(UINT32 events, XQID queue, void* message, XTMRID* timer) {
  if (timer != nullptr) *timer = nullptr;
  KQS_TCB* task = nullptr;
  if (queue != nullptr && events == 0) {
    if (QCB_INVALID(queue)) {
      KQV_FATAL(XS_TMR_INVALID_Q, "XtmrCreate invalid q");
      return XS_TMR_INVALID_Q;
    }
  } else if (queue == nullptr && events != 0) {
    task = kqvSelf();
    // An event timer needs a layer task to post to.
    if (task == nullptr) return XS_INVALID_TASK;
  } else {
    KQV_FATAL(XS_TMR_INVALID_Q, "XtmrCreate illegal q & event");
    return XS_TMR_INVALID_Q;
  }

  int key;
  X_beginCriticalSection(&key);
  // An environment without its attributes is treated like an empty free list, so the caller gets
  // XS_NO_TMR.
  KQS_TMR* t = g_kqvEnv.attr ? g_kqvEnv.tmrFree : nullptr;
  if (t != nullptr) {
    g_kqvEnv.tmrFree = t->nextFree;
    t->nextFree = nullptr;
    t->state = X_TMR_IDLE;
  }
  X_endCriticalSection(key);
  if (t == nullptr) {
    KQV_FATAL(XS_NO_TMR, "XtmrCreate alloc failed");
    return XS_NO_TMR;
  }
  // No lock is needed for these fields: the block is off the free list and its handle has not been
  // given out yet.
  memset(t->name, 0, sizeof(t->name));
  t->reload = 0;
  t->task = task;
  t->events = events;
  t->queue = queue;
  t->message = message;
  t->expiry = task ? kqvTmrEvCallback : kqvTmrQCallback;
  t->wd = wdCreate();
  if (t->wd == nullptr) {
    X_beginCriticalSection(&key);
    t->state = X_TMR_FREE;
    t->nextFree = g_kqvEnv.tmrFree;
    g_kqvEnv.tmrFree = t;
    X_endCriticalSection(key);
    KQV_FATAL(XS_BAD_MSG_SIZE, "XtmrCreate wdCreate failed");
    return XS_BAD_MSG_SIZE;
  }
  if (timer != nullptr) *timer = t;
  return XS_OK;
}

XStatus XtmrStart(XTMRID timer, UINT32 ticks, UINT32 reload) {
  if (TMR_INVALID(timer)) return kInvalidHandle;
  int key;
  X_beginCriticalSection(&key);
  // Reload and state are set before the watchdog starts, since expire() reads both to decide
  // whether to re-arm and post.
  timer->reload = reload;
  timer->state = X_TMR_RUNNING;
  wdStart(timer->wd, watchdogDelay(ticks), reinterpret_cast<FUNCPTR>(timer->expiry), reinterpret_cast<long>(timer));
  X_endCriticalSection(key);
  return XS_OK;
}

XStatus XtmrAbort(XTMRID timer) {
  if (TMR_INVALID(timer)) return kInvalidHandle;
  int key;
  X_beginCriticalSection(&key);
  // The answer depends on the state before the abort. The timer is IDLE afterwards, so a second
  // abort answers XS_TMR_NOT_STARTED.
  UINT8 was = timer->state;
  wdCancel(timer->wd);
  timer->state = X_TMR_IDLE;
  X_endCriticalSection(key);
  if (was == X_TMR_RUNNING) return XS_OK;
  if (was == X_TMR_EXPIRED) return XS_TMR_EXPIRED;
  return XS_TMR_NOT_STARTED;
}

XStatus XtmrInquiry(XTMRID timer, UINT32* state) {
  if (state != nullptr) *state = X_TMR_FREE;
  if (TMR_INVALID(timer)) return kInvalidHandle;
  if (state != nullptr) *state = timer->state;
  return XS_OK;
}

XStatus XtmrDelete(XTMRID timer) {
  if (TMR_INVALID(timer)) return kInvalidHandle;
  int key;
  X_beginCriticalSection(&key);
  // Leaving RUNNING first silences a late expiry. The block joins the free list only after its
  // watchdog is deleted, so a new owner cannot meet the old one.
  timer->state = X_TMR_IDLE;
  STATUS cancelled = wdCancel(timer->wd);
  X_endCriticalSection(key);
  if (cancelled != OK) KQV_FATAL(XS_OK, "XtmrDelete Can't cancel os timer");
  if (wdDelete(timer->wd) != OK) KQV_FATAL(XS_OK, "XtmrDelete Can't delete os timer");
  X_beginCriticalSection(&key);
  timer->wd = nullptr;
  timer->state = X_TMR_FREE;
  timer->nextFree = g_kqvEnv.tmrFree;
  g_kqvEnv.tmrFree = timer;
  X_endCriticalSection(key);
  return XS_OK;
}

XStatus XgetTicks(ULONG* ticks) {
  if (ticks != nullptr) *ticks = tickGet();
  return XS_OK;
}

XStatus XsetTicks(ULONG ticks) {
  tickSet(ticks);
  return XS_OK;
}
