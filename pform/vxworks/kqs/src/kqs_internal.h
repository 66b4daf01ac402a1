// Control blocks and environment of the OS-abstraction layer, shared by its own sources (and
// its tests) only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kqs.h"
#include "msgQLib.h"
#include "semLib.h"
#include "byte_order.h"
#include "wdLib.h"

struct KQS_TCB {
  KQS_TCB* next;      // table order
  KQS_TCB* nextFree;
  char name[KQS_NAME_LEN + 1];
  UINT8 inUse;
  UINT32 waiting;     // 1 while blocked in XevWait
  UINT32 waitMode;    // X_EV_ANY / X_EV_ALL
  UINT32 waitMask;
  UINT32 pending;
  XthInitRoutine thInit;
  XthEventRoutine thEvent;
  void* thArg;
  int osTid;
  SEM_ID evSem;       // binary, FIFO, created empty; its only taker is the task itself
};

struct KQS_QCB {
  KQS_QCB* next;
  KQS_QCB* nextFree;
  char name[KQS_NAME_LEN + 1];
  UINT8 inUse;
  KQS_TCB* task;
  UINT32 events;
  MSG_Q_ID osQ;
};

struct KQS_TMR {
  KQS_TMR* next;
  KQS_TMR* nextFree;
  char name[KQS_NAME_LEN + 1];  // always empty
  UINT8 state;                  // X_TMR_*
  UINT32 reload;
  KQS_TCB* task;
  UINT32 events;
  KQS_QCB* queue;
  void* message;
  long (*expiry)(long timer);
  WDOG_ID wd;
};

struct KQS_SEG {
  KQS_SEG* nextFree;
  char name[KQS_NAME_LEN + 1];
  UINT32 inUse;
  char* base;
  UINT32 size;
  UINT32 freeBytes;
  char* nextByte;
  KQS_PCB* partitions;
  UINT32 numPartitions;
};

// Buffer header in front of every data area. The tag word is kept most significant byte first,
// as on the target, so that a write of one byte past a data area always damages the high byte
// of the next tag and shows at the free.
struct KQS_BUFHDR {
  UINT8 tagBytes[4];
  UINT32 unused;
};
inline UINT32 kqsTagGet(const KQS_BUFHDR* h) { return be32(h->tagBytes); }
inline void kqsTagSet(KQS_BUFHDR* h, UINT32 tag) { put_be32(h->tagBytes, tag); }
static_assert(sizeof(KQS_BUFHDR) == 8, "buffer header is two 32-bit words");

struct KQS_PCB {
  KQS_PCB* next;      // next partition of the segment
  char name[KQS_NAME_LEN + 1];
  KQS_TCB* owner;     // NULL: any task
  UINT32 count;
  UINT32 bufSize;
  UINT32 freeCount;
  char* first;        // first buffer header
  char* last;         // last buffer header
  void* freeList;     // data area of the first free buffer
  UINT32 stat1;
  UINT32 stat2;
  // buffers follow
};

// Buffer tags: base plus a 7-bit allocation counter kept across frees.
constexpr UINT32 KQS_TAG_FREE = 0x10229200;
constexpr UINT32 KQS_TAG_USED = 0x10229300;
constexpr UINT32 KQS_TAG_COUNTER_MASK = 0x7F;
inline bool kqsTagIsFree(UINT32 t) { return t - KQS_TAG_FREE <= 255; }
inline bool kqsTagIsUsed(UINT32 t) { return t - KQS_TAG_USED <= 255; }
inline bool kqsTagIsValid(UINT32 t) { return t - KQS_TAG_FREE <= 511; }

constexpr size_t kqsRound8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }
// Partition record plus the tag word after the last buffer.
constexpr size_t KQS_PCB_HEAD = kqsRound8(sizeof(KQS_PCB));
constexpr size_t KQS_PCB_OVERHEAD = KQS_PCB_HEAD + kqsRound8(sizeof(UINT32));

struct kqvEnv {
  KQS_TCB* tcbTable;
  KQS_TCB* tcbFree;
  KQS_QCB* qcbTable;
  KQS_QCB* qcbFree;
  KQS_TMR* tmrTable;
  KQS_TMR* tmrFree;
  KQS_SEG* segTable;
  KQS_SEG* segFree;
  const kqvEnvAttr* attr;  // NULL while no environment exists
};

extern kqvEnv g_kqvEnv;
extern int kqvp_task_priority_offset;

// Handle checks: true unless the handle is a block of its kind's table and in use.
bool TCB_INVALID(const KQS_TCB* t);
bool QCB_INVALID(const KQS_QCB* q);
bool TMR_INVALID(const KQS_TMR* t);
bool SEG_INVALID(const KQS_SEG* s);
// True when the partition belongs to no segment in use.
bool PCB_INVALID(const KQS_PCB* p);

// The calling task's block, NULL for a task that is no layer task.
KQS_TCB* kqvSelf();

// Segment carving (rounded up to 8 bytes; NULL when it does not fit).
void* kq_kAlloc(KQS_SEG* seg, size_t size);

// Trace globals, shared with the shell's "spy" command.
extern KQSpyRow KQSpyTable[KQS_SPY_TABLE_SIZE];
extern UINT32 KQSpyInitLevel[KQS_SPY_TABLE_SIZE];
extern UINT32 kqsSpyDiscardCount;
extern XQID XSpyQId;
extern XPID XSpyPartId;
extern XSEGID XSpySegId;
extern XTID XSpyTaskId;
extern int KQCmdEcho;
extern int dbgCmdCount;
extern KQDebugCmd UserDebugCmdTable[KQS_USER_CMD_ROWS];
// Index of the end row of the trace-key table.
UINT32 kqsSpyEndRow();
void kqsSpyResetTable();      // the rows at load (tests)
void kqsDbgResetCmdTable();   // the rows at load (tests)
void XSpyTaskMain(void* argument);
