// OS-abstraction layer (KQS) of the phone: tasks with event bits, message queues, timers,
// memory segments with buffer partitions, the tick, the fatal-error path, levelled trace ("spy")
// and the debug command shell "KQS>".
//
// Every later subsystem includes this header only; the kernel underneath is reached through it.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vxWorks.h"

// ---------------------------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------------------------

typedef UINT32 XStatus;

enum : XStatus {
  XS_OK = 0,
  XS_NAME_NOT_FOUND = 1,
  XS_TIMEOUT = 2,
  XS_SEG_NAME_USED = 3,
  XS_NO_TCB = 4,
  XS_INVALID_TASK = 5,
  XS_NO_QCB = 7,
  XS_TMR_INVALID_Q = 8,
  XS_Q_FULL = 9,
  XS_Q_EMPTY = 10,
  XS_EV_NOT_PRESENT = 12,
  XS_NO_BUF = 18,
  XS_NOT_OWNER = 19,
  XS_NO_SEG = 20,
  XS_INVALID_SEG = 21,
  XS_BUF_FREED_TWICE = 22,  // fatal report only
  XS_BAD_BUF = 23,
  XS_PART_NOT_IN_SEG = 24,
  XS_NO_TMR = 25,
  XS_TMR_EXPIRED = 27,
  XS_TMR_NOT_STARTED = 28,
  XS_NO_RESULT_BUF = 30,
  XS_BUF_TAG_DAMAGED = 32,  // fatal report only
  XS_TH_NO_ROUTINE = 47,    // fatal report only
  XS_BAD_MSG_SIZE = 100,    // also: no OS timer could be made
  XS_OS_ERROR = 1000,       // 1000 + the kernel's error number
};

// Time-outs in ticks (500 per second once the environment exists).
#define X_NO_WAIT 0
#define X_WAIT_FOREVER (-1)

// ---------------------------------------------------------------------------------------------
// Handles: the address of the object's control block
// ---------------------------------------------------------------------------------------------

struct KQS_TCB;
struct KQS_QCB;
struct KQS_TMR;
struct KQS_SEG;
struct KQS_PCB;
typedef KQS_TCB* XTID;
typedef KQS_QCB* XQID;
typedef KQS_TMR* XTMRID;
typedef KQS_SEG* XSEGID;
typedef KQS_PCB* XPID;

#define KQS_NAME_LEN 4

// Filled by the caller of XtCreate / XthCreate after zeroing it.
struct XtCreateParams {
  char name[KQS_NAME_LEN + 1];
  UINT8 priority;   // the OS priority is this plus the application priority base (0)
  UINT32 stackSize; // bytes
  UINT32 reserved[2];
};

// Filled by the caller of XqCreate after zeroing it.
struct XqCreateParams {
  char name[KQS_NAME_LEN + 1];
  UINT32 count;     // capacity in messages
  XTID task;        // task to notify with every message, or NULL
  UINT32 events;    // event bits posted to that task
  UINT32 flags;     // callers set 1; not read
};

typedef void (*XtEntry)(void* argument);
typedef void (*XthInitRoutine)(void* argument);
typedef void (*XthEventRoutine)(void* argument, UINT32 events);
typedef void (*XthSleepRoutine)(void* argument);

// Event wait modes.
#define X_EV_ANY 0
#define X_EV_ALL 1

// Timer states (XtmrInquiry).
#define X_TMR_FREE 0
#define X_TMR_IDLE 1
#define X_TMR_RUNNING 2
#define X_TMR_EXPIRED 4

// ---------------------------------------------------------------------------------------------
// Environment
// ---------------------------------------------------------------------------------------------

// Capacities, six counts in this order.
struct kqvEnvAttr {
  UINT32 numTasks;
  UINT32 numQueues;
  UINT32 numTimers;
  UINT32 numSegments;
  UINT32 numSortedQueues;  // must be 0
  UINT32 numSemaphores;    // must be 0
};

int kqvCreate();
int kqvCreateEnv(const kqvEnvAttr* attr);
void kqvDeleteEnv();
void kqvSuspendEnv();
void kqvResumeEnv();
void kqvCheckEnv();
void kqvSetAppPriorityBase(int offset);
// The task block of an OS task (0: the caller), NULL when it is no layer task.
XTID kqvTaskVx2Kqs(int vxTid);

// ---------------------------------------------------------------------------------------------
// Tasks
// ---------------------------------------------------------------------------------------------

XStatus XtCreate(const XtCreateParams* params, XtEntry entry, void* argument, XTID* task);
XStatus XtDelete(XTID task);
XStatus XtIdentify(const char* name, XTID* task);
XStatus XtSleep(XTID task, int ticks);  // -1: until XtResume
XStatus XtResume(XTID task);
XStatus XtLock(XTID task);
XStatus XtUnlock(XTID task);

// Thread tasks: an init routine once, then the event routine for every wake-up.
XStatus XthCreate(const XtCreateParams* params, XthInitRoutine initRoutine, XthEventRoutine eventRoutine,
                  void* argument, XTID* task);
XStatus XthSetEventMask(XTID task, UINT32 mask, UINT32 mode);
XStatus XthSleep(XTID task, int ticks, XthSleepRoutine routine, void* argument);

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------

XStatus XevWait(UINT32 mask, UINT32 mode, int timeout, UINT32* bits);
XStatus XevPost(XTID task, UINT32 bits);  // also from timer expiry routines
XStatus XevClear(XTID task, UINT32 bits);
XStatus XevInquiry(XTID task, UINT32* bits);

// ---------------------------------------------------------------------------------------------
// Queues of message pointers
// ---------------------------------------------------------------------------------------------

XStatus XqCreate(const XqCreateParams* params, XQID* queue);
XStatus XqPost(XQID queue, void* message);  // never waits
XStatus XqWait(XQID queue, int timeout, void** message);
XStatus XqInquiry(XQID queue, UINT32* count);
XStatus XqIdentify(const char* name, XQID* queue);
XStatus XqDelete(XQID queue);

// ---------------------------------------------------------------------------------------------
// Timers: a queue timer (queue, events 0) posts its message, an event timer (events, queue NULL)
// posts its events to the task that created it. reload 0 or -1: one shot.
// ---------------------------------------------------------------------------------------------

XStatus XtmrCreate(UINT32 events, XQID queue, void* message, XTMRID* timer);
XStatus XtmrStart(XTMRID timer, UINT32 ticks, UINT32 reload);
XStatus XtmrAbort(XTMRID timer);
XStatus XtmrInquiry(XTMRID timer, UINT32* state);
XStatus XtmrDelete(XTMRID timer);
XStatus XgetTicks(ULONG* ticks);
XStatus XsetTicks(ULONG ticks);

// ---------------------------------------------------------------------------------------------
// Segments and buffer partitions
// ---------------------------------------------------------------------------------------------

// Partition owner modes.
#define X_PART_ANY_TASK 0
#define X_PART_OWNED 1

XStatus XsegCreate(const char* name, void* storage, UINT32 size, XSEGID* segment);
XStatus XsegIdentify(const char* name, XSEGID* segment);
XStatus XseggetName(XSEGID segment, char* buffer);  // buffer: 5 bytes
XStatus XpCreate(const char* name, UINT32 count, UINT32 size, XSEGID segment, UINT32 ownerMode, XTID owner,
                 XPID* partition);
XStatus XpBalloc(XPID partition, void** data);
XStatus XpBfree(XPID partition, void* data);
XStatus XpIdentify(const char* name, XSEGID segment, XPID* partition);
XStatus XpgetName(XSEGID segment, XPID partition, char* buffer);  // buffer: 5 bytes
XStatus XpInquiry(XPID partition, UINT32* freeCount);
XStatus XpSizeInquiry(XPID partition, UINT32* size);
// Bytes a partition of count buffers of size bytes takes from its segment.
size_t XpStorageNeeded(UINT32 count, UINT32 size);

// ---------------------------------------------------------------------------------------------
// Critical section, fatal path, time
// ---------------------------------------------------------------------------------------------

void X_beginCriticalSection(int* key);
void X_endCriticalSection(int key);

// Logs the fatal report and suspends the calling task (restarts it when it is the target shell).
void kqvFatalFunc(XStatus code, const char* message, const char* file, int line);
#ifdef __FILE_NAME__
#define KQV_FATAL(code, message) kqvFatalFunc((code), (message), __FILE_NAME__, __LINE__)
#else
#define KQV_FATAL(code, message) kqvFatalFunc((code), (message), __FILE__, __LINE__)
#endif
void XfatalError(XStatus code);

// kind 1 prints the date and time; 2 date, 3 time, 4 time with milliseconds.
char* ShowTime(int kind);
// Writes "hh:mm:ss[mmm]" (14 bytes with the NUL); 1 done, 0 clock failure.
int time_xspy_show(char* buffer);

// ---------------------------------------------------------------------------------------------
// Name and string helpers
// ---------------------------------------------------------------------------------------------

void kq_mcpy(char* dst, const char* src);         // name of up to 4 characters, NUL-filled to 4
int kq_mcmp(const char* a, const char* b);         // 1 when the names match
int kq_strlen(const char* s);
void kq_memset(void* dst, int c, int n);
int kq_memcmp(const char* a, const char* b);       // 1 when equal, 0 when different or a is empty
int stricmp(const char* a, const char* b);         // A-Z folded to a-z
int kqs_int_conv(char* buffer, UINT32 value, UINT32 base);  // digits, no NUL

// ---------------------------------------------------------------------------------------------
// Trace ("spy")
// ---------------------------------------------------------------------------------------------

enum : UINT32 {
  SPY_LEVEL_INFO = 0,
  SPY_LEVEL_ENTER = 1,
  SPY_LEVEL_EVENT = 2,
  SPY_LEVEL_MINOR = 3,
  SPY_LEVEL_MAJOR = 4,
  SPY_LEVEL_FATAL = 5,
  SPY_LEVEL_OFF = 6,
};

#define KQS_SPY_TABLE_SIZE 75
#define KQS_SPY_NAME_LEN 31  // longer key names are cut

struct KQSpyRow {
  char name[KQS_SPY_NAME_LEN + 1];  // upper-case; empty marks the end row
  UINT32 index;
  UINT32 level;
  UINT32 destination;
};

XStatus Xspy(UINT32 key, UINT32 level, const char* format, ...) __attribute__((format(printf, 3, 4)));
XStatus Xspy_p(UINT32 key, UINT32 level, const char* format, ...) __attribute__((format(printf, 3, 4)));
XStatus XspySetLevel(UINT32 key, UINT32 level);
XStatus XspySetDest(UINT32 key, UINT32 destination);
UINT32 XspyGetLevel(UINT32 key);
UINT32 XspyGetDest(UINT32 key);
const char* KQSpyLevelsDesc(UINT32 level);
const KQSpyRow* KQSpyKeyInfo(UINT32 key);
UINT16 jz_spy_table_add_entry(const char* name, UINT32 level, UINT32 destination);
UINT16 jz_spy_table_add_entry_p(const char* name, UINT32 level, UINT32 destination);
UINT32 jz_spy_table_set_entry(UINT32 key, UINT32 level);
const char* jz_spy_get_name(UINT32 key);
void kqvDbgInit();
void kqvDbgTerm();
void kqvSetSpyPriority(int level);

// The system trace level (0-5 traces, 6 silences everything), kept in the configuration record.
int get_sys_spy_level(void);

// ---------------------------------------------------------------------------------------------
// Console output and the debug command shell
// ---------------------------------------------------------------------------------------------

int XdbgPutS(const char* text);
int XdbgPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a buffer of `size` bytes, cut to fit and always ended; answers what vsnprintf does.
int Xsprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// argv[0] is the command word, argv[argc] NULL.
typedef int (*XdbgCmdHandler)(int argc, char* argv[]);

struct KQDebugCmd {
  const char* name;
  XdbgCmdHandler handler;
  const char* help;
};

#define KQS_USER_CMD_ROWS 50
#define KQS_CMD_MAX_WORDS 101
#define KQS_CMD_LINE_LEN 256

int dbgcmd(const char* line);  // NULL: the interactive shell
int dbgexit();
int XdbgProcCmdLine(char* line);
void XdbgParseLine(char* line, int maxWords, int* argc, char* argv[]);
int XdbgCmdExecute(int argc, char* argv[]);
int XdbgHelpDisp();
int XdbgEchoCmd(int argc, char* argv[]);
int jz_add_cmd(const char* name, XdbgCmdHandler handler, const char* help);  // 1 added, 0 full

void KQdbgSetEcho();
void KQdbgBanner();
int KQdbgGetCmdLine();
int XdbgCheckBreak();
int dbg_break_cmd(int argc, char* argv[]);
