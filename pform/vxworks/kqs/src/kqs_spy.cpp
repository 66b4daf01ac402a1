// Levelled trace ("spy"): lines are formatted in the caller's task into buffers of the "DGSG"
// partition and printed by the trace task "XSPY", so a caller never waits for the console; a
// burst that exhausts the pool is counted and reported before the next line that gets through.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kqs_internal.h"

// Rows at load; the first empty name is the end row.
KQSpyRow KQSpyTable[KQS_SPY_TABLE_SIZE] = {{"All Keys", 0, SPY_LEVEL_MINOR, 0}, {"ROOT", 1, SPY_LEVEL_MINOR, 0}};
// Holds the level a row was loaded or registered with. XspySetLevel and jz_spy_table_set_entry
// change only the row itself, so the starting value stays readable here.
UINT32 KQSpyInitLevel[KQS_SPY_TABLE_SIZE] = {SPY_LEVEL_MINOR, SPY_LEVEL_MINOR};
// Counts lines lost since the last successful post. writeLine copies it into the next buffer and
// clears it once that buffer is queued.
UINT32 kqsSpyDiscardCount = 0;
XQID XSpyQId = nullptr;
XPID XSpyPartId = nullptr;
XSEGID XSpySegId = nullptr;
XTID XSpyTaskId = nullptr;

namespace {

constexpr UINT32 kSegSize = 204800;
constexpr UINT32 kNumBuffers = 400;
constexpr UINT32 kBufSize = 256;
// Twice the 400 buffers, so under a burst of trace lines the partition runs dry before the queue
// is full.
constexpr UINT32 kQueueSize = 800;
constexpr int kTaskPriority = 21;
constexpr UINT32 kTaskStack = 8192;
// Text room: the buffer less the discard count, the time stamp, " : ", "\r\n" and the NUL.
constexpr size_t kStampLen = 13;
// With a 4-byte count this is 256 - 4 - 13 - 3 - 2 - 1 = 233.
constexpr size_t kMaxText = kBufSize - sizeof(UINT32) - kStampLen - 3 - 2 - 1;
static_assert(kMaxText == 233, "a trace line holds at most 233 characters of text");

alignas(8) char s_spyArea[kSegSize];
int s_spyPriority = 7;

constexpr const char* kLevelDesc[] = {"General Information",    "Function Entry",      "Normal Event",
                                      "Minor Unexpected Event", "Major Unexpected Event", "Fatal Error",
                                      "Spy Trace Off"};

// The discard count travels with the line, so the trace task can report a gap just before the line
// that follows it. The 252 text bytes hold 13 of stamp, 3 of separator, 233 of text, 2 of line end
// and the NUL.
struct TraceBuffer {
  UINT32 discardCount;
  char text[kBufSize - sizeof(UINT32)];
};
static_assert(sizeof(TraceBuffer) == kBufSize, "a trace buffer fills its partition buffer");

void loadTable() {
  memset(KQSpyTable, 0, sizeof(KQSpyTable));
  memset(KQSpyInitLevel, 0, sizeof(KQSpyInitLevel));
  KQSpyTable[0] = {"All Keys", 0, SPY_LEVEL_MINOR, 0};
  KQSpyTable[1] = {"ROOT", 1, SPY_LEVEL_MINOR, 0};
  KQSpyInitLevel[0] = SPY_LEVEL_MINOR;
  KQSpyInitLevel[1] = SPY_LEVEL_MINOR;
}

// Keys outside the table trace under "All Keys".
const KQSpyRow& rowOf(UINT32 key) {
  return KQSpyTable[key < KQS_SPY_TABLE_SIZE ? key : 0];
}

// Filters first, so a suppressed line costs no buffer and no formatting. The buffer belongs to
// this function until XqPost succeeds and to the trace task afterwards; both failure paths after
// the allocation give it back. A line lost for want of a buffer still returns XS_OK.
XStatus writeLine(UINT32 key, UINT32 level, bool systemTest, const char* indent, const char* format, va_list ap) {
  if (format == nullptr) return XS_OK;
  // The system level works as a plain switch here and is not compared with the line's own level.
  // Xspy asks for this test, Xspy_p does not.
  if (systemTest && get_sys_spy_level() > static_cast<int>(SPY_LEVEL_FATAL)) return XS_OK;
  // A row set to SPY_LEVEL_OFF silences its key because lower levels fail the comparison. A line
  // that itself carries SPY_LEVEL_OFF would pass such a row, hence the separate test.
  if (level == SPY_LEVEL_OFF || level < rowOf(key).level) return XS_OK;

  void* mem = nullptr;
  // The null test covers calls made before kqvDbgInit has built the partition or after kqvDbgTerm
  // has dropped it.
  if (XSpyPartId == nullptr || XpBalloc(XSpyPartId, &mem) != XS_OK) {
    kqsSpyDiscardCount++;
    return XS_OK;
  }
  auto* buf = static_cast<TraceBuffer*>(mem);
  char* p = buf->text;
  if (!time_xspy_show(p)) memcpy(p, "00:00:00[000]", kStampLen + 1);
  p += kStampLen;
  size_t ind = strlen(indent);
  memcpy(p, indent, ind);
  p += ind;
  memcpy(p, " : ", 3);
  p += 3;
  // The indent of Xspy_p takes its room from the text.
  size_t room = kMaxText - ind;
  // The result is the length the full text would have had, not what was stored, so the advance
  // below is clamped. With the indent "...." room is 229: a 300-character text returns 300, stores
  // 229, and the pointer moves 229.
  int n = vsnprintf(p, room + 1, format, ap);
  if (n < 0) {
    XpBfree(XSpyPartId, mem);
    kqsSpyDiscardCount++;
    return XS_NO_BUF;
  }
  p += (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  // Three bytes, so the NUL is copied too and replaces the one vsnprintf wrote.
  memcpy(p, "\r\n", 3);

  // The count has to be stored before the post, since the trace task may print and free the buffer
  // at once. It is cleared only after the post succeeds; a failed post keeps the old count and
  // adds this line.
  buf->discardCount = kqsSpyDiscardCount;
  XStatus rc = XqPost(XSpyQId, mem);
  if (rc == XS_OK) {
    kqsSpyDiscardCount = 0;
    return XS_OK;
  }
  kqsSpyDiscardCount++;
  XpBfree(XSpyPartId, mem);
  return rc;
}

}  // namespace

// Gives the number of rows in use, which is also the index of the first empty row. With no empty
// name it stops at KQS_SPY_TABLE_SIZE.
UINT32 kqsSpyEndRow() {
  UINT32 i = 0;
  while (i < KQS_SPY_TABLE_SIZE && KQSpyTable[i].name[0] != '\0') i++;
  return i;
}

void kqsSpyResetTable() { loadTable(); }

XStatus Xspy(UINT32 key, UINT32 level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  XStatus rc = writeLine(key, level, true, "", format, ap);
  va_end(ap);
  return rc;
}

// Differs from Xspy in skipping the system level, so only the key's own level can filter it, and
// in marking levels 1 and 2 with leading dots.
XStatus Xspy_p(UINT32 key, UINT32 level, const char* format, ...) {
  const char* indent = level == 1 ? "...." : level == 2 ? ".." : "";
  va_list ap;
  va_start(ap, format);
  XStatus rc = writeLine(key, level, false, indent, format, ap);
  va_end(ap);
  return rc;
}

// Key 0 stands for the whole table and overwrites the level of each row in use, row 0 included.
// Other keys must lie below the end row.
XStatus XspySetLevel(UINT32 key, UINT32 level) {
  if (key == 0) {
    UINT32 end = kqsSpyEndRow();
    for (UINT32 i = 0; i < end; i++) KQSpyTable[i].level = level;
    return XS_OK;
  }
  if (key >= kqsSpyEndRow()) return XS_NAME_NOT_FOUND;
  KQSpyTable[key].level = level;
  return XS_OK;
}

XStatus XspySetDest(UINT32 key, UINT32 destination) {
  if (key == 0) {
    UINT32 end = kqsSpyEndRow();
    for (UINT32 i = 0; i < end; i++) KQSpyTable[i].destination = destination;
    return XS_OK;
  }
  if (key >= kqsSpyEndRow()) return XS_NAME_NOT_FOUND;
  KQSpyTable[key].destination = destination;
  return XS_OK;
}

// A key outside the table reads as off here, although writeLine would filter its lines by row 0.
UINT32 XspyGetLevel(UINT32 key) { return key < KQS_SPY_TABLE_SIZE ? rowOf(key).level : SPY_LEVEL_OFF; }

UINT32 XspyGetDest(UINT32 key) { return key < KQS_SPY_TABLE_SIZE ? rowOf(key).destination : 0; }

const char* KQSpyLevelsDesc(UINT32 level) {
  return level < sizeof(kLevelDesc) / sizeof(kLevelDesc[0]) ? kLevelDesc[level] : "";
}

const KQSpyRow* KQSpyKeyInfo(UINT32 key) {
  return key < KQS_SPY_TABLE_SIZE ? &KQSpyTable[key] : nullptr;
}

// Returns the row of the name, adding it if needed. A name already present keeps its level and
// destination, and the ones passed in are ignored. Zero means an empty name or a full table.
UINT16 jz_spy_table_add_entry(const char* name, UINT32 level, UINT32 destination) {
  if (name == nullptr || name[0] == '\0') return 0;
  // The table keeps its own upper-cased copy; the caller's text is not touched.
  char upper[KQS_SPY_NAME_LEN + 1];
  size_t n = 0;
  // Text beyond KQS_SPY_NAME_LEN is cut, so two names that differ only after that point share one
  // row.
  for (; n < KQS_SPY_NAME_LEN && name[n] != '\0'; n++)
    upper[n] = static_cast<char>(toupper(static_cast<unsigned char>(name[n])));
  upper[n] = '\0';

  for (UINT32 i = 0; i < KQS_SPY_TABLE_SIZE; i++) {
    KQSpyRow& row = KQSpyTable[i];
    if (row.name[0] == '\0') {
      if (i > KQS_SPY_TABLE_SIZE - 2) return 0;  // the last row stays the end row
      memcpy(row.name, upper, n + 1);
      row.index = i;
      row.level = level;
      row.destination = destination;
      // Keeps the scan's end mark right behind the new row; kqsSpyEndRow and the next registration
      // both stop there.
      KQSpyTable[i + 1].name[0] = '\0';
      KQSpyInitLevel[i] = level;
      return static_cast<UINT16>(i);
    }
    if (strcmp(row.name, upper) == 0) return static_cast<UINT16>(i);
  }
  return 0;
}

UINT16 jz_spy_table_add_entry_p(const char* name, UINT32 level, UINT32 destination) {
  return jz_spy_table_add_entry(name, level, destination);
}

UINT32 jz_spy_table_set_entry(UINT32 key, UINT32 level) {
  if (key >= KQS_SPY_TABLE_SIZE) return 0;
  KQSpyRow& row = KQSpyTable[key];
  // An unused row is zeroed and so has index 0, which differs from its key. Its level is then left
  // alone and the caller gets 0.
  if (row.index == key) row.level = level;
  return row.index;
}

const char* jz_spy_get_name(UINT32 key) {
  return key < KQS_SPY_TABLE_SIZE ? KQSpyTable[key].name : nullptr;
}

void kqvSetSpyPriority(int level) { s_spyPriority = level; }

// Prints one queued line at a time and then returns its buffer to the partition, which is what
// lets writeLine allocate again. A failed wait ends the task.
void XSpyTaskMain(void* argument) {
  (void)argument;
  for (;;) {
    void* mem = nullptr;
    XStatus rc = XqWait(XSpyQId, X_WAIT_FOREVER, &mem);
    if (rc != XS_OK) return;
    auto* buf = static_cast<TraceBuffer*>(mem);
    if (buf->discardCount != 0)
      printf("********** - %ld SPY messages discarded\n", static_cast<long>(buf->discardCount));
    fputs(buf->text, stdout);
    fflush(stdout);
    XpBfree(XSpyPartId, mem);
  }
}

// Builds segment, partition, task and queue in that order and stops at the first failure with a
// console message. The task exists before the queue it waits on, so the caller must hold the task
// lock, as kqvCreateEnv does.
void kqvDbgInit() {
  XStatus rc = XsegCreate("DGSG", s_spyArea, kSegSize, &XSpySegId);
  if (rc != XS_OK) {
    printf("*** Error creating XSpy segment ***, err=%d\n", static_cast<int>(rc));
    return;
  }
  rc = XpCreate("DGSG", kNumBuffers, kBufSize, XSpySegId, X_PART_ANY_TASK, nullptr, &XSpyPartId);
  if (rc != XS_OK) {
    printf("*** Error creating XSpy partition ***, err=%d\n", static_cast<int>(rc));
    return;
  }
  XtCreateParams tp = {};
  kq_mcpy(tp.name, "XSPY");
  tp.priority = kTaskPriority;
  tp.stackSize = kTaskStack;
  rc = XtCreate(&tp, XSpyTaskMain, nullptr, &XSpyTaskId);
  if (rc != XS_OK) {
    printf("*** Error creating XSpy task ***, err=%d\n", static_cast<int>(rc));
    return;
  }
  XqCreateParams qp = {};
  kq_mcpy(qp.name, "SPYQ");
  qp.count = kQueueSize;
  qp.task = nullptr;
  qp.events = 0;
  qp.flags = 1;
  rc = XqCreate(&qp, &XSpyQId);
  if (rc != XS_OK) printf("*** Error creating XSpy queue ***, err=%d\n", static_cast<int>(rc));
}

void kqvDbgTerm() {
  // The task goes first, so that it is not woken by the queue's deletion mid-line.
  if (XSpyTaskId != nullptr) XtDelete(XSpyTaskId);
  if (XSpyQId != nullptr) XqDelete(XSpyQId);
  // With the partition handle null, writeLine drops lines instead of using objects of the old
  // environment.
  XSpyTaskId = nullptr;
  XSpyQId = nullptr;
  XSpyPartId = nullptr;
  XSpySegId = nullptr;
  kqsSpyDiscardCount = 0;
}
