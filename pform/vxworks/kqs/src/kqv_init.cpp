// Environment of the OS-abstraction layer: the control-block tables, handle checks, the critical
// section and the fatal-error path.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "intLib.h"
#include "kqs_internal.h"
#include "logLib.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"

// Holds the layer's whole state: the control-block tables, their free lists and the attributes
// that size them. A null attr means there is no environment, and the handle checks then refuse
// everything. kqvCreateEnv builds a complete set aside, publishes it in one step and then starts
// the trace; kqvDeleteEnv stops the trace, deletes the kernel objects, clears this structure and
// only then frees the tables.
kqvEnv g_kqvEnv = {};
// Added to the priority of each task as createTask spawns it, so a change affects later tasks
// only.
int kqvp_task_priority_offset = 0;

namespace {

// A private copy that g_kqvEnv.attr points to, so the caller's structure may be a local, as in
// kqvCreate.
kqvEnvAttr s_envAttr = {};

constexpr kqvEnvAttr kDefaultAttr = {30, 70, 150, 16, 0, 0};
constexpr int kTickRate = 500;

// Blocks of a table are chained in table order and all start on the free list.
template <typename T>
T* allocTable(UINT32 n) {
  if (n == 0) return nullptr;
  // Zeroed memory leaves inUse clear and the last block's links null, which ends both chains.
  T* table = static_cast<T*>(calloc(n, sizeof(T)));
  if (table == nullptr) return nullptr;
  for (UINT32 i = 0; i + 1 < n; i++) {
    // This link stays fixed for walking the table, as XtIdentify does, while nextFree changes as
    // blocks are taken and returned.
    table[i].next = &table[i + 1];
    table[i].nextFree = &table[i + 1];
  }
  return table;
}

template <typename T>
bool blockInvalid(const T* p, const T* table, UINT32 n) {
  if (p == nullptr || table == nullptr) return true;
  auto addr = reinterpret_cast<uintptr_t>(p);
  auto base = reinterpret_cast<uintptr_t>(table);
  if (addr < base || addr >= base + static_cast<uintptr_t>(n) * sizeof(T)) return true;
  // Only the start of a block is a valid handle. If blocks were 64 bytes, an offset of 128 would
  // pass, while 130 leaves 2 and is refused.
  return (addr - base) % sizeof(T) != 0;
}

}  // namespace

// The use flag is read last, once the pointer is known to be a block of the table; a wild handle
// is therefore rejected without being read.
bool TCB_INVALID(const KQS_TCB* t) {
  return g_kqvEnv.attr == nullptr || blockInvalid(t, g_kqvEnv.tcbTable, g_kqvEnv.attr->numTasks) || !t->inUse;
}
bool QCB_INVALID(const KQS_QCB* q) {
  return g_kqvEnv.attr == nullptr || blockInvalid(q, g_kqvEnv.qcbTable, g_kqvEnv.attr->numQueues) || !q->inUse;
}
bool SEG_INVALID(const KQS_SEG* s) {
  return g_kqvEnv.attr == nullptr || blockInvalid(s, g_kqvEnv.segTable, g_kqvEnv.attr->numSegments) || !s->inUse;
}
bool TMR_INVALID(const KQS_TMR* t) {
  if (g_kqvEnv.attr == nullptr || blockInvalid(t, g_kqvEnv.tmrTable, g_kqvEnv.attr->numTimers)) return true;
  return t->state == X_TMR_FREE;
}
// Partition blocks are not in a table of their own, so the handle is looked for in the partition
// lists of the segments in use. It is only compared, not read.
bool PCB_INVALID(const KQS_PCB* p) {
  if (p == nullptr || g_kqvEnv.attr == nullptr) return true;
  for (UINT32 i = 0; i < g_kqvEnv.attr->numSegments; i++) {
    const KQS_SEG& s = g_kqvEnv.segTable[i];
    if (!s.inUse) continue;
    for (const KQS_PCB* q = s.partitions; q != nullptr; q = q->next)
      if (q == p) return false;
  }
  return true;
}

// Finds the layer's block for a kernel task, with 0 meaning the caller. Tasks the layer did not
// create give null.
XTID kqvTaskVx2Kqs(int vxTid) {
  if (vxTid == 0) vxTid = taskIdSelf();
  if (vxTid == 0 || vxTid == ERROR) return nullptr;
  WIND_TCB* os = taskTcb(vxTid);
  if (os == nullptr) return nullptr;
  auto* t = reinterpret_cast<KQS_TCB*>(os->spare1);
  // The spare word may hold anything for a task that is not ours: check before reading it.
  if (TCB_INVALID(t) || t->osTid != vxTid) return nullptr;
  return t;
}

KQS_TCB* kqvSelf() { return kqvTaskVx2Kqs(0); }

// Locks interrupts, which also keeps other tasks from running. The key holds the previous state
// and must go to the matching end call, so sections can nest; keep the code between them short.
void X_beginCriticalSection(int* key) {
  int k = intLock();
  if (key != nullptr) *key = k;
}

void X_endCriticalSection(int key) { intUnlock(key); }

// Restarts the shell task, so the console stays usable, and suspends any other caller. A suspended
// task that is resumed returns from here, so callers need a sensible path afterwards.
void kqvFatalFunc(XStatus code, const char* message, const char* file, int line) {
  (void)code;
  if (message == nullptr) message = "";
  if (file == nullptr) file = "";
  const char* me = taskName(taskIdSelf());
  if (me != nullptr && strcmp(me, "tShell") == 0) {
    // logMsg passes the pointers to the logging task, which formats them later, so message and
    // file must be long-lived strings such as literals.
    logMsg("FATAL ERROR - shell task (msg=%s, FILE=%s LINE=%d)\n", reinterpret_cast<long>(message),
           reinterpret_cast<long>(file), line);
    taskRestart(0);
  } else {
    logMsg("FATAL ERROR - TASK SUSPENDING (msg=%s, FILE=%s LINE=%d)\n", reinterpret_cast<long>(message),
           reinterpret_cast<long>(file), line);
    taskSuspend(0);
  }
}

void XfatalError(XStatus code) { kqvFatalFunc(code, "XfatalError Called", "", 0); }

void kqvSetAppPriorityBase(int offset) { kqvp_task_priority_offset = offset; }

int kqvCreate() {
  // At 500 ticks a second, a tick in timeouts and delays is 2 ms.
  sysClkRateSet(kTickRate);
  kqvEnvAttr attr = kDefaultAttr;
  kqvCreateEnv(&attr);
  return 1;
}

// Returns 0 on success and 1 otherwise. An existing environment is deleted first, so a null attr
// simply leaves none.
int kqvCreateEnv(const kqvEnvAttr* attr) {
  if (g_kqvEnv.attr != nullptr) kqvDeleteEnv();
  if (attr == nullptr) return 1;
  s_envAttr = *attr;
  if (s_envAttr.numSortedQueues != 0 || s_envAttr.numSemaphores != 0) {
    KQV_FATAL(XS_OK, "Sorted Queue & Semaphore not supported");
    return 1;
  }
  kqvEnv env = {};
  env.tcbTable = allocTable<KQS_TCB>(s_envAttr.numTasks);
  env.qcbTable = allocTable<KQS_QCB>(s_envAttr.numQueues);
  env.tmrTable = allocTable<KQS_TMR>(s_envAttr.numTimers);
  // Asks for at least one block so that a null result can only mean the allocation failed.
  env.segTable = static_cast<KQS_SEG*>(calloc(s_envAttr.numSegments ? s_envAttr.numSegments : 1, sizeof(KQS_SEG)));
  // allocTable also returns null for a count of zero, so a null table is an error only when blocks
  // were requested.
  if ((s_envAttr.numTasks && !env.tcbTable) || (s_envAttr.numQueues && !env.qcbTable) ||
      (s_envAttr.numTimers && !env.tmrTable) || !env.segTable) {
    free(env.tcbTable);
    free(env.qcbTable);
    free(env.tmrTable);
    free(env.segTable);
    KQV_FATAL(XS_OK, "Could not alloc control block objects");
    return 1;
  }
  for (UINT32 i = 0; i + 1 < s_envAttr.numSegments; i++) env.segTable[i].nextFree = &env.segTable[i + 1];
  env.tcbFree = env.tcbTable;
  env.qcbFree = env.qcbTable;
  env.tmrFree = env.tmrTable;
  // With zero segments the table still has its one spare block, which must not be handed out.
  env.segFree = s_envAttr.numSegments ? env.segTable : nullptr;
  env.attr = &s_envAttr;
  int key;
  X_beginCriticalSection(&key);
  // Must come before kqvDbgInit, whose segment, task and queue come out of these tables.
  g_kqvEnv = env;
  X_endCriticalSection(key);

  // The trace task must not run before its queue exists.
  taskLock();
  kqvDbgInit();
  taskUnlock();
  return 0;
}

void kqvDeleteEnv() {
  if (g_kqvEnv.attr == nullptr) return;
  // Runs while the tables are still published, because XtDelete checks the trace task's handle
  // against them.
  kqvDbgTerm();
  taskLock();
  const kqvEnvAttr& a = *g_kqvEnv.attr;
  for (UINT32 i = 0; i < a.numTimers; i++) {
    KQS_TMR& t = g_kqvEnv.tmrTable[i];
    if (t.state == X_TMR_FREE) continue;
    wdCancel(t.wd);
    wdDelete(t.wd);
  }
  for (UINT32 i = 0; i < a.numQueues; i++) {
    KQS_QCB& q = g_kqvEnv.qcbTable[i];
    if (q.inUse) msgQDelete(q.osQ);
  }
  int self = taskIdSelf();
  for (UINT32 i = 0; i < a.numTasks; i++) {
    KQS_TCB& t = g_kqvEnv.tcbTable[i];
    if (!t.inUse) continue;
    // The caller keeps running; only its block goes.
    if (t.osTid != self) {
      taskDelete(t.osTid);
    } else if (WIND_TCB* os = taskTcb(self)) {
      // Otherwise kqvSelf would follow the spare word into the freed table.
      os->spare1 = 0;
    }
    semDelete(t.evSem);
  }
  kqvEnv old = g_kqvEnv;
  int key;
  X_beginCriticalSection(&key);
  // Cleared before the tables are freed, so handle checks made from here on fail instead of
  // reading released memory.
  g_kqvEnv = {};
  X_endCriticalSection(key);
  free(old.tcbTable);
  free(old.qcbTable);
  free(old.tmrTable);
  free(old.segTable);
  taskUnlock();
}

void kqvSuspendEnv() {
  if (g_kqvEnv.attr == nullptr) return;
  int self = taskIdSelf();
  for (UINT32 i = 0; i < g_kqvEnv.attr->numTasks; i++) {
    KQS_TCB& t = g_kqvEnv.tcbTable[i];
    // Suspending the caller would stop the loop halfway.
    if (t.inUse && t.osTid != self) taskSuspend(t.osTid);
  }
}

// Resumes the tasks in use whatever suspended them, so one stopped by XtSleep with -1 or by
// kqvFatalFunc runs again too.
void kqvResumeEnv() {
  if (g_kqvEnv.attr == nullptr) return;
  for (UINT32 i = 0; i < g_kqvEnv.attr->numTasks; i++) {
    KQS_TCB& t = g_kqvEnv.tcbTable[i];
    if (t.inUse) taskResume(t.osTid);
  }
}

// Prints one line per task in use. "OK" means the kernel block's spare word points back at the
// layer's block; a kernel task that no longer exists shows 0 there and "ERROR".
void kqvCheckEnv() {
  if (g_kqvEnv.attr == nullptr) return;
  for (UINT32 i = 0; i < g_kqvEnv.attr->numTasks; i++) {
    KQS_TCB& t = g_kqvEnv.tcbTable[i];
    if (!t.inUse) continue;
    WIND_TCB* os = taskTcb(t.osTid);
    intptr_t spare = os ? os->spare1 : 0;
    printf("name=%4.4s KQS_TaskId=%8.8lX  VxWorksId=%8.8X  VxWorksTCB=%8.8lX  spareX=%8.8lX  %s\n", t.name,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&t)), static_cast<unsigned>(t.osTid),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(os)), static_cast<unsigned long>(spare),
           spare == reinterpret_cast<intptr_t>(&t) ? "OK" : "ERROR");
  }
}

SHELL_FUNC(kqvCheckEnv);
SHELL_FUNC(kqvSuspendEnv);
SHELL_FUNC(kqvResumeEnv);
