// Layer tasks on kernel tasks: each kernel task named "tKQV_" plus the 4-character name, with its
// task block in the spare word of its kernel control block and a binary semaphore for events.
#include <cstdio>
#include <cstring>

#include "errnoLib.h"
#include "kqs_internal.h"
#include "taskLib.h"

namespace {

// Takes the first free block and marks it in use, or returns null when none is left or there is no
// environment.
KQS_TCB* takeTcb() {
  int key;
  X_beginCriticalSection(&key);
  KQS_TCB* t = g_kqvEnv.attr ? g_kqvEnv.tcbFree : nullptr;
  if (t != nullptr) {
    g_kqvEnv.tcbFree = t->nextFree;
    t->nextFree = nullptr;
    // The table link must survive the clearing, or XtIdentify would stop its walk at this block.
    KQS_TCB* next = t->next;
    memset(t, 0, sizeof(*t));
    t->next = next;
    t->inUse = 1;
  }
  X_endCriticalSection(key);
  return t;
}

// Clears the use flag, so old handles fail TCB_INVALID, and puts the block at the head of the free
// list, where it is the next to be taken. The semaphore is only forgotten here; the caller deletes
// it first.
void freeTcb(KQS_TCB* t) {
  int key;
  X_beginCriticalSection(&key);
  t->inUse = 0;
  t->osTid = 0;
  t->evSem = nullptr;
  memset(t->name, 0, sizeof(t->name));
  t->nextFree = g_kqvEnv.tcbFree;
  g_kqvEnv.tcbFree = t;
  X_endCriticalSection(key);
}

// The kernel calls entries with integer words; the layer's entries take one pointer.
long kqvTaskStart(long entry, long argument) {
  reinterpret_cast<XtEntry>(entry)(reinterpret_cast<void*>(argument));
  return 0;
}

// Must be called before another kernel call can change errno, which is why the error paths save
// its result before they clean up.
XStatus osError() { return XS_OS_ERROR + static_cast<XStatus>(errnoGet()); }

// Takes a block, gives it an event semaphore and spawns the kernel task; a failing step undoes the
// earlier ones. The caller's handle is null unless the creation succeeds.
XStatus createTask(const XtCreateParams* params, XtEntry entry, void* argument, XthInitRoutine thInit,
                   XthEventRoutine thEvent, XTID* task) {
  if (task != nullptr) *task = nullptr;
  if (params == nullptr || entry == nullptr) return XS_INVALID_TASK;
  KQS_TCB* t = takeTcb();
  if (t == nullptr) return XS_NO_TCB;
  kq_mcpy(t->name, params->name);
  t->thInit = thInit;
  t->thEvent = thEvent;
  t->thArg = argument;
  // Starts empty, so a wait blocks until XevPost gives it.
  t->evSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (t->evSem == nullptr) {
    XStatus rc = osError();
    freeTcb(t);
    return rc;
  }
  // The sizeof already counts the NUL: 6 + 4 = 10 bytes, just enough for "tKQV_XSPY" and its end.
  char osName[sizeof("tKQV_") + KQS_NAME_LEN];
  snprintf(osName, sizeof(osName), "tKQV_%.4s", t->name);

  // The new task must not run before its kernel control block points at its block.
  taskLock();
  // In VxWorks a lower number is more urgent, so a positive offset makes the layer's tasks less
  // urgent.
  int tid = taskSpawn(osName, params->priority + kqvp_task_priority_offset, 0, static_cast<int>(params->stackSize),
                      reinterpret_cast<FUNCPTR>(kqvTaskStart), reinterpret_cast<long>(entry),
                      reinterpret_cast<long>(argument));
  if (tid == ERROR) {
    XStatus rc = osError();
    taskUnlock();
    semDelete(t->evSem);
    freeTcb(t);
    return rc;
  }
  t->osTid = tid;
  // kqvTaskVx2Kqs follows this word, so without it the new task could not find its own block and
  // XevWait would refuse it.
  taskTcb(tid)->spare1 = reinterpret_cast<intptr_t>(t);
  // The handle is the creator's before a more urgent new task can look for it.
  if (task != nullptr) *task = t;
  taskUnlock();
  return XS_OK;
}

// Runs the init routine once and then hands the event routine whatever bits were pending at each
// wake-up. Several posts may arrive as one call, so the routine must look at every bit it is
// given.
void X_thTaskFunc(void* argument) {
  KQS_TCB* self = kqvSelf();
  if (self == nullptr || self->thInit == nullptr || self->thEvent == nullptr) {
    XfatalError(XS_TH_NO_ROUTINE);
    return;
  }
  self->thInit(argument);
  for (;;) {
    UINT32 bits = 0;
    XStatus rc = XevWait(0xFFFFFFFFu, X_EV_ANY, X_WAIT_FOREVER, &bits);
    if (rc != XS_OK) {
      XfatalError(rc);
      // Reached if the task is resumed after the fatal error; it waits again without calling the
      // event routine, as there are no bits to deliver.
      continue;
    }
    self->thEvent(argument, bits);
  }
}

}  // namespace

XStatus XtCreate(const XtCreateParams* params, XtEntry entry, void* argument, XTID* task) {
  return createTask(params, entry, argument, nullptr, nullptr, task);
}

XStatus XthCreate(const XtCreateParams* params, XthInitRoutine initRoutine, XthEventRoutine eventRoutine,
                  void* argument, XTID* task) {
  if (initRoutine == nullptr || eventRoutine == nullptr) {
    if (task != nullptr) *task = nullptr;
    XfatalError(XS_TH_NO_ROUTINE);
    return XS_TH_NO_ROUTINE;
  }
  return createTask(params, X_thTaskFunc, argument, initRoutine, eventRoutine, task);
}

// Null means the calling task, which must then belong to the layer. Deleting oneself does not
// return.
XStatus XtDelete(XTID task) {
  KQS_TCB* self = kqvSelf();
  if (task == nullptr) {
    if (self == nullptr) {
      KQV_FATAL(XS_INVALID_TASK, "XtDelete(NULL) called for non-kqs task");
      return XS_INVALID_TASK;
    }
    task = self;
  }
  if (TCB_INVALID(task)) return XS_INVALID_TASK;
  if (task == self) {
    // The cleanup has to come before taskDelete(0), since nothing after that call runs.
    semDelete(task->evSem);
    if (WIND_TCB* os = taskTcb(0)) os->spare1 = 0;
    freeTcb(task);
    taskDelete(0);
    return XS_OK;  // not reached
  }
  // On failure the block stays in use, because the kernel task may still exist and depend on it.
  if (taskDelete(task->osTid) != OK) return osError();
  if (semDelete(task->evSem) != OK) {
    XStatus rc = osError();
    // The kernel task is already gone, so the block is released even though the semaphore error is
    // reported.
    freeTcb(task);
    return rc;
  }
  freeTcb(task);
  return XS_OK;
}

// Returns the first task in table order whose name matches, so with duplicate names the later ones
// are not found.
XStatus XtIdentify(const char* name, XTID* task) {
  if (task != nullptr) *task = nullptr;
  if (name == nullptr || g_kqvEnv.attr == nullptr) return XS_NAME_NOT_FOUND;
  for (KQS_TCB* t = g_kqvEnv.tcbTable; t != nullptr; t = t->next) {
    if (t->inUse && kq_mcmp(t->name, name)) {
      if (task != nullptr) *task = t;
      return XS_OK;
    }
  }
  return XS_NAME_NOT_FOUND;
}

// Acts on the calling task; the handle serves only as a check. A count of -1 suspends until
// XtResume, other values are a delay in ticks.
XStatus XtSleep(XTID task, int ticks) {
  if (task != nullptr && task != kqvSelf()) KQV_FATAL(XS_INVALID_TASK, "XtSleep for non current task");
  STATUS st = (ticks == -1) ? taskSuspend(0) : taskDelay(ticks);
  return st == OK ? XS_OK : osError();
}

XStatus XtResume(XTID task) {
  if (TCB_INVALID(task)) return XS_INVALID_TASK;
  return taskResume(task->osTid) == OK ? XS_OK : osError();
}

// Stops task switching but not interrupts. Locks nest, so each needs its own XtUnlock.
XStatus XtLock(XTID task) {
  if (task != nullptr && task != kqvSelf()) KQV_FATAL(XS_INVALID_TASK, "XtLock for non current task");
  return taskLock() == OK ? XS_OK : osError();
}

XStatus XtUnlock(XTID task) {
  if (task != nullptr && task != kqvSelf()) KQV_FATAL(XS_INVALID_TASK, "XtUnlock for non current task");
  return taskUnlock() == OK ? XS_OK : osError();
}

XStatus XthSetEventMask(XTID task, UINT32 mask, UINT32 mode) {
  if (task == nullptr) task = kqvSelf();
  if (TCB_INVALID(task)) return XS_INVALID_TASK;
  int key;
  X_beginCriticalSection(&key);
  task->waitMask = mask;
  task->waitMode = mode;
  X_endCriticalSection(key);
  return XS_OK;
}

// The routine runs in the calling task after the sleep, and not at all if the sleep failed. Unlike
// XtSleep, this needs a caller that has a task block even when the handle is null.
XStatus XthSleep(XTID task, int ticks, XthSleepRoutine routine, void* argument) {
  if (task == nullptr) task = kqvSelf();
  if (TCB_INVALID(task)) return XS_INVALID_TASK;
  XStatus rc = XtSleep(task, ticks);
  if (rc == XS_OK && routine != nullptr) routine(argument);
  return rc;
}
