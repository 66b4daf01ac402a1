// The debug command shell "KQS>": a line interpreter over two command tables, the fixed built-ins
// and the sorted user table that other subsystems extend with jz_add_cmd.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqs_internal.h"
#include "shellFunc.h"
#include "symLib.h"
#include "sysLib.h"
#include "taskLib.h"
#include "vxLib.h"

// Runs debug command lines, typed at a prompt or passed in as a string, and holds the handlers of
// several commands. A line is cut into words in place, and unless the prompt loop acts on the
// first word itself, that word is looked up without regard to case. The handler found gets the
// words as argc and argv. The user table and its row count are shared: lookup, help and insertion
// all rely on the count matching the rows in front of the end row.
int KQCmdEcho = 0;
// Counts the rows of UserDebugCmdTable in front of its end row, the "User Commands" heading
// included.
int dbgCmdCount = 7;

namespace {

int helpCmd(int, char*[]) { return XdbgHelpDisp(); }
int spyCmd(int argc, char* argv[]);
int waitCmd(int argc, char* argv[]);
int dumpCmd(int argc, char* argv[]);
int modCmd(int argc, char* argv[]);
int exeCmd(int argc, char* argv[]);

constexpr KQDebugCmd KQDebugCmdTable[] = {
    {"?", helpCmd, "Displays Command Help Table"},
    {"help", helpCmd, "Displays Command Help Table"},
    {"echo", XdbgEchoCmd, "Controls Command Line Echo"},
    {"", nullptr, ""},
};

// Must stay in ascending strcmp order, since jz_add_cmd finds its insertion point by walking up
// from the first row. The heading's null handler keeps it from being executed.
constexpr KQDebugCmd kUserRowsAtLoad[] = {
    {"-----------------------------", nullptr, "User Commands"},
    {"break", dbg_break_cmd, "Debug Breakpoint"},
    {"dump", dumpCmd, "Display memory:  <Start Address hex><No. of Words hex>"},
    {"exe", exeCmd, "execute function:<Address hex><arg1 hex><arg2 hex><arg3 hex><arg4 hex>"},
    {"mod", modCmd, "Modify bytes:    <Start Address hex><Byte 1 hex>..<Byte N>"},
    {"spy", spyCmd, "Set/Display Spy levels"},
    {"wait", waitCmd, "wait <msec>"},
};
constexpr int kUserRowsAtLoadCount = sizeof(kUserRowsAtLoad) / sizeof(kUserRowsAtLoad[0]);

bool isEnd(const KQDebugCmd& row) { return row.name == nullptr || row.name[0] == '\0'; }

unsigned long hexArg(const char* s) { return strtoul(s, nullptr, 16); }

// ---- spy ----------------------------------------------------------------------------------

struct SpyLevelName {
  const char* name;
  UINT32 level;
};
constexpr SpyLevelName aSpyLevels[] = {
    {"INFO", SPY_LEVEL_INFO},   {"ENTER", SPY_LEVEL_ENTER}, {"EVENT", SPY_LEVEL_EVENT}, {"MINOR", SPY_LEVEL_MINOR},
    {"MAJOR", SPY_LEVEL_MAJOR}, {"FATAL", SPY_LEVEL_FATAL}, {"OFF", SPY_LEVEL_OFF},
};

constexpr const char* kDashes = "------------------------------------------------";

void spyUsage() {
  printf("SPY Debug Commands:\n");
  printf("  spy           -- Show table\n");
  printf("  spy key       -- Show level of key specfied\n");
  printf("  spy key level -- Set level\n");
  printf("  spy -l        -- Show possible levels\n");
  printf("  spy default   -- Set levels to default\n");
}

void spyHeader() {
  printf("----- %-16.16s  %-24.24s  %-24.24s\r\n", kDashes, kDashes, kDashes);
  printf("      %-16s  %-24s  %-20s\r\n", "Key", "Level", "Destination");
  printf("----- %-16.16s  %-24.24s  %-24.24s\r\n", kDashes, kDashes, kDashes);
}

void spyRow(UINT32 key) {
  const KQSpyRow* row = KQSpyKeyInfo(key);
  printf("(%3d) %-16s  %-24s  %-24s\r\n", static_cast<int>(key), row->name, KQSpyLevelsDesc(row->level), "dbgPort");
}

// A word that begins with a letter names a key (row 0 excluded), anything else is a row number;
// both must name a row of the table.
bool spyFindKey(const char* word, UINT32* key) {
  UINT32 end = kqsSpyEndRow();
  if (isalpha(static_cast<unsigned char>(word[0]))) {
    for (UINT32 i = 1; i < end; i++) {
      if (stricmp(KQSpyTable[i].name, word) == 0) {
        *key = i;
        return true;
      }
    }
    return false;
  }
  char* stop = nullptr;
  unsigned long n = strtoul(word, &stop, 10);
  // strtoul accepts a minus sign and negates the value, so a leading '-' is refused by itself;
  // stop == word means no digit was read. Row 0 can be reached by number, though not by name.
  if (stop == word || word[0] == '-' || n >= end) return false;
  *key = static_cast<UINT32>(n);
  return true;
}

// A word that does not begin with a letter is read as a decimal number, with no range check here.
// Otherwise the word only has to contain a level name, in upper or lower case, so
// "spy_level_minor" finds MINOR; the first match in aSpyLevels wins.
bool spyFindLevel(const char* word, UINT32* level) {
  if (!isalpha(static_cast<unsigned char>(word[0]))) {
    *level = static_cast<UINT32>(strtoul(word, nullptr, 10));
    return true;
  }
  char upper[KQS_CMD_LINE_LEN + 1];
  size_t n = 0;
  for (; n < KQS_CMD_LINE_LEN && word[n] != '\0'; n++)
    upper[n] = static_cast<char>(toupper(static_cast<unsigned char>(word[n])));
  upper[n] = '\0';
  for (const SpyLevelName& l : aSpyLevels) {
    if (strstr(upper, l.name) != nullptr) {
      *level = l.level;
      return true;
    }
  }
  return false;
}

int spyCmd(int argc, char* argv[]) {
  if (argc == 1) {
    spyUsage();
    spyHeader();
    UINT32 end = kqsSpyEndRow();
    for (UINT32 i = 1; i < end; i++) spyRow(i);
    return 0;
  }
  if (argc > 3) {
    spyUsage();
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "-l") == 0) {
    for (UINT32 l = SPY_LEVEL_INFO; l <= SPY_LEVEL_OFF; l++) printf("%d => %s\n", static_cast<int>(l), KQSpyLevelsDesc(l));
    return 0;
  }
  if (argc == 2 && stricmp(argv[1], "default") == 0) {
    UINT32 end = kqsSpyEndRow();
    for (UINT32 i = 0; i < end; i++) KQSpyTable[i].level = KQSpyInitLevel[i];
    return 0;
  }
  UINT32 key = 0;
  if (!spyFindKey(argv[1], &key)) {
    printf("spy key not found.\n");
    return 0;
  }
  if (argc == 2) {
    spyHeader();
    spyRow(key);
    return 0;
  }
  UINT32 level = 0;
  if (!spyFindLevel(argv[2], &level)) {
    printf("spy level not found.\n");
    return 0;
  }
  if (XspySetLevel(key, level) != XS_OK) printf("error setting spy key level.\n");
  return 0;
}

// ---- wait ---------------------------------------------------------------------------------

int waitCmd(int argc, char* argv[]) {
  if (argc < 2) {
    printf("wait <msec> :  No time specified\n");
    return 0;
  }
  unsigned long ms = strtoul(argv[1], nullptr, 10);
  // The value 65535 is no delay: task 0 means the caller, so the shell's task stops here until
  // another task resumes it.
  if (ms == 65535) {
    taskSuspend(0);
    return 0;
  }
  unsigned long rate = static_cast<unsigned long>(sysClkRateGet());
  // Rounds up so that the wait is not cut short: at 60 ticks a second, 20 ms gives (1200 + 999) /
  // 1000 = 2 ticks, where plain division would give 1. Zero ms still waits one tick.
  unsigned long ticks = (ms * rate + 999) / 1000;
  if (ticks == 0) ticks = 1;
  if (ticks > 0x7FFFFFFFul) ticks = 0x7FFFFFFFul;
  taskDelay(static_cast<int>(ticks));
  return 0;
}

// ---- dump, mod, exe -----------------------------------------------------------------------
// Only the system's own memory is read or written, through the memory probe, and only functions
// of the symbol table are called: a typed address is outside input and must never fault the shell.

// Memory is mapped in whole pages, so one probe per page tells whether a range answers.
constexpr uintptr_t kPageSize = 4096;

bool rangeAnswers(uintptr_t addr, size_t bytes, int mode) {
  if (bytes == 0 || addr + bytes < addr) return false;
  for (uintptr_t at = addr; at < addr + bytes; at = (at / kPageSize + 1) * kPageSize) {
    char b;
    if (vxMemProbe(reinterpret_cast<char*>(at), VX_READ, 1, &b) != OK) return false;
    if (mode == VX_WRITE && vxMemProbe(reinterpret_cast<char*>(at), VX_WRITE, 1, &b) != OK) return false;
  }
  return true;
}

int dumpCmd(int argc, char* argv[]) {
  XTID dbgTask;
  if (XtIdentify("XDBG", &dbgTask) != XS_OK) Xspy(0, SPY_LEVEL_MAJOR, "ROOT: XtIdentify Didn't Properly Identify XDBG.");
  if (argc < 2) {
    printf("use: dump <Start Address hex> <No. of Words hex>\n");
    return 0;
  }
  uintptr_t addr = hexArg(argv[1]) & ~static_cast<uintptr_t>(1);
  unsigned long words = argc > 2 ? hexArg(argv[2]) : 0;
  if (words == 0) words = 1;
  // Anything beyond a few megabytes is not a sensible dump and would overflow the arithmetic.
  constexpr unsigned long kMaxWords = 1ul << 24;
  unsigned long lines = words > kMaxWords ? 0 : (words + 7) / 8;
  size_t bytes = lines * 8 * sizeof(UINT16);
  if (lines == 0 || !rangeAnswers(addr, bytes, VX_READ)) {
    printf("dump: %lX is not system memory, refused\n", static_cast<unsigned long>(addr));
    return 0;
  }
  for (unsigned long l = 0; l < lines; l++) {
    printf("%08lX  ", static_cast<unsigned long>(addr));
    for (int w = 0; w < 8; w++) {
      UINT16 v = 0;
      if (vxMemProbe(reinterpret_cast<char*>(addr + w * sizeof(UINT16)), VX_READ, sizeof(v), reinterpret_cast<char*>(&v)) != OK) {
        printf("\r\ndump: %lX is no longer system memory, stopped\n", static_cast<unsigned long>(addr + w * sizeof(UINT16)));
        return 0;
      }
      printf("  %04X", v);
    }
    printf("\r\n");
    addr += 8 * sizeof(UINT16);
    taskDelay(1);
  }
  return 0;
}

int modCmd(int argc, char* argv[]) {
  if (argc < 3) {
    printf("use: mod <Start Address hex> <Byte 1 hex>..<Byte N>\n");
    return 0;
  }
  uintptr_t addr = hexArg(argv[1]);
  size_t n = static_cast<size_t>(argc - 2);
  if (!rangeAnswers(addr, n, VX_WRITE)) {
    printf("mod: %lX is not writable system memory, refused\n", static_cast<unsigned long>(addr));
    return 0;
  }
  for (size_t i = 0; i < n; i++) {
    char b = static_cast<char>(hexArg(argv[2 + i]));
    vxMemProbe(reinterpret_cast<char*>(addr + i), VX_WRITE, 1, &b);
  }
  return 0;
}

int exeCmd(int argc, char* argv[]) {
  if (argc < 2) {
    printf("no addr..");
    return 0;
  }
  uintptr_t addr = hexArg(argv[1]);
  char name[MAX_SYS_SYM_LEN + 1];
  ULONG value = 0;
  SYM_TYPE type = 0;
  if (symFindByValue(sysSymTbl, addr, name, &value, &type) != OK || value != addr || !(type & SYM_TEXT)) {
    printf("exe: %lX is no function of the symbol table, refused\n", static_cast<unsigned long>(addr));
    return 0;
  }
  long a[4];
  for (int i = 0; i < 4; i++) a[i] = (2 + i < argc) ? static_cast<long>(hexArg(argv[2 + i])) : 0;
  // A symbol's value is an entry of four argument words.
  using Entry4 = long (*)(long, long, long, long);
  long r = reinterpret_cast<Entry4>(addr)(a[0], a[1], a[2], a[3]);
  printf(" ret value= %x", static_cast<unsigned>(r));
  return 0;
}

// Reads one line of at most KQS_CMD_LINE_LEN characters; the rest of a longer line is dropped.
// The line feed is looked for in all that was read, as a NUL byte may come before it.
bool endsLine(char* buf, size_t size) { return memchr(buf, '\n', size - 1) != nullptr; }

bool readLine(char* buf, size_t size) {
  memset(buf, 0, size);
  if (fgets(buf, static_cast<int>(size), stdin) == nullptr) return false;
  if (endsLine(buf, size)) return true;  // else the buffer filled up, or the input ended
  char rest[64];
  do {
    memset(rest, 0, sizeof(rest));
  } while (fgets(rest, sizeof(rest), stdin) != nullptr && !endsLine(rest, sizeof(rest)));
  return true;
}

void stripLineEnd(char* buf) {
  size_t n = strlen(buf);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
}

// "exit" and the end of input return 0, while "dbgexit" returns its word count, which is at least
// 1. These words and lines beginning with '#' are handled before the table lookup, so a command
// row of the same name cannot run from here. Handler results are dropped.
int interactiveShell() {
  printf("Escaping to KQS command shell. Use 'dbgexit' to exit.\n");
  char line[KQS_CMD_LINE_LEN + 1];
  char* argv[KQS_CMD_MAX_WORDS];
  for (;;) {
    printf("KQS>");
    fflush(stdout);
    if (!readLine(line, sizeof(line))) return 0;  // end of input leaves the shell
    if (KQCmdEcho) printf("%s", line);
    stripLineEnd(line);
    int argc = 0;
    XdbgParseLine(line, KQS_CMD_MAX_WORDS, &argc, argv);
    if (argc == 0) continue;
    if (stricmp(argv[0], "exit") == 0) return 0;
    if (stricmp(argv[0], "dbgexit") == 0) return argc;
    if (argv[0][0] == '#') continue;
    XdbgCmdExecute(argc, argv);
  }
}

}  // namespace

KQDebugCmd UserDebugCmdTable[KQS_USER_CMD_ROWS] = {
    kUserRowsAtLoad[0], kUserRowsAtLoad[1], kUserRowsAtLoad[2], kUserRowsAtLoad[3],
    kUserRowsAtLoad[4], kUserRowsAtLoad[5], kUserRowsAtLoad[6], {"", nullptr, ""},
};
static_assert(kUserRowsAtLoadCount == 7, "dbgCmdCount starts at the rows at load");

void kqsDbgResetCmdTable() {
  for (auto& row : UserDebugCmdTable) row = {"", nullptr, ""};
  for (int i = 0; i < kUserRowsAtLoadCount; i++) UserDebugCmdTable[i] = kUserRowsAtLoad[i];
  dbgCmdCount = kUserRowsAtLoadCount;
  KQCmdEcho = 0;
}

// Writes terminators into line, so the words in argv point into it and last only as long as it
// does. Blanks and tabs separate words, and ';' ends the line: "dump 100;20" gives dump and 100.
// At most maxWords - 1 words are kept, which leaves a slot for the closing null pointer; later
// ones are ignored.
void XdbgParseLine(char* line, int maxWords, int* argc, char* argv[]) {
  int n = 0;
  char* p = line;
  while (p != nullptr && n < maxWords - 1) {
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '\0' || *p == ';') break;
    argv[n++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ';') p++;
    if (*p == '\0') break;
    bool endsLine = (*p == ';');
    *p++ = '\0';
    if (endsLine) break;
  }
  if (maxWords > 0) argv[n] = nullptr;
  if (argc != nullptr) *argc = n;
}

// The user table is searched first, so a row added as "echo" or "help" takes the place of the
// built-in. A row with a null handler is passed over and the search goes on. A line without words
// is no error and gives 0; an unknown command gives -1.
int XdbgCmdExecute(int argc, char* argv[]) {
  if (argc <= 0 || argv == nullptr || argv[0] == nullptr) return 0;
  for (int i = 0; i < dbgCmdCount && !isEnd(UserDebugCmdTable[i]); i++) {
    const KQDebugCmd& row = UserDebugCmdTable[i];
    if (row.handler != nullptr && stricmp(row.name, argv[0]) == 0) return row.handler(argc, argv);
  }
  for (const KQDebugCmd& row : KQDebugCmdTable) {
    if (isEnd(row)) break;
    if (row.handler != nullptr && stricmp(row.name, argv[0]) == 0) return row.handler(argc, argv);
  }
  printf("Unknown command %s\n", argv[0]);
  return -1;
}

// The line is cut in place and must be writable; null starts the prompt loop instead. KQCmdEcho
// has no effect on a line passed in.
int XdbgProcCmdLine(char* line) {
  if (line == nullptr) return interactiveShell();
  char* argv[KQS_CMD_MAX_WORDS];
  int argc = 0;
  XdbgParseLine(line, KQS_CMD_MAX_WORDS, &argc, argv);
  return XdbgCmdExecute(argc, argv);
}

int XdbgHelpDisp() {
  printf("KQS Debug Application Command List\n");
  printf("%23s %s\n", "Command", "Description");
  for (const KQDebugCmd& row : KQDebugCmdTable) {
    if (isEnd(row)) break;
    printf("%23s %s\n", row.name, row.help);
  }
  for (int i = 0; i < dbgCmdCount && !isEnd(UserDebugCmdTable[i]); i++)
    printf("%23s %s\n", UserDebugCmdTable[i].name, UserDebugCmdTable[i].help ? UserDebugCmdTable[i].help : "");
  return 0;
}

int XdbgEchoCmd(int argc, char* argv[]) {
  if (argc >= 2 && stricmp(argv[1], "on") == 0) {
    KQCmdEcho = 1;
  } else if (argc >= 2 && stricmp(argv[1], "off") == 0) {
    KQCmdEcho = 0;
  } else {
    printf("use: echo on|off\n");
  }
  fputs(KQCmdEcho ? "dbgcmd mode command line echo on\n" : "dbgcmd mode command line echo off\n", stdout);
  return 0;
}

// Inserts a row in strcmp order and returns 1, or 0 if the name is null or empty or the table is
// full. Only the pointers are stored, so both strings must last as long as the row. A name already
// present goes in front of the old row and is therefore the one XdbgCmdExecute finds.
int jz_add_cmd(const char* name, XdbgCmdHandler handler, const char* help) {
  if (name == nullptr || name[0] == '\0') return 0;
  // Room for the new row and the end row.
  if (dbgCmdCount + 2 > KQS_USER_CMD_ROWS) return 0;
  int pos = 0;
  while (pos < dbgCmdCount && strcmp(UserDebugCmdTable[pos].name, name) < 0) pos++;
  // Moves from the back so that no row is overwritten before it is copied. It begins at
  // dbgCmdCount, the end row, which therefore stays behind the last command.
  for (int i = dbgCmdCount; i >= pos; i--) UserDebugCmdTable[i + 1] = UserDebugCmdTable[i];
  UserDebugCmdTable[pos] = {name, handler, help ? help : ""};
  dbgCmdCount++;
  return 1;
}

int dbgcmd(const char* line) {
  if (line == nullptr) {
    XdbgProcCmdLine(nullptr);
    return 0;
  }
  // The caller's text stays untouched: the parser cuts words in place.
  char copy[KQS_CMD_LINE_LEN + 1];
  snprintf(copy, sizeof(copy), "%s", line);
  XdbgProcCmdLine(copy);
  return 0;
}

int dbgexit() {
  printf("not in KQS dbgcmd mode\n");
  return 0;
}

void KQdbgSetEcho() {}
void KQdbgBanner() {}
int KQdbgGetCmdLine() { return 0; }
int XdbgCheckBreak() { return 0; }
int dbg_break_cmd(int, char*[]) { return 0; }

SHELL_FUNC(dbgcmd);
SHELL_FUNC(dbgexit);
