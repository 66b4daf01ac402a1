// Trace lines, trace keys and the debug command shell.
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <vector>

#include "kqs_fixture.h"
#include "shellFunc.h"
#include "symLib.h"

using namespace kqstest;

// Target for the exe command. It has external linkage and integer arguments, and SHELL_FUNC makes
// it known to the shell, unlike recCmd, which exe refuses.
long kqsTestAdd(long a, long b) { return a + b; }
SHELL_FUNC(kqsTestAdd);

namespace {

class KqsSpy : public KqsTest {};
class KqsShell : public KqsTest {
 protected:
  // The record is static and outlives each test object, so it is emptied before every test.
  void SetUp() override {
    KqsTest::SetUp();
    calls.clear();
  }
  // Runs one command line in a kernel task and returns what was printed once all tasks are idle,
  // so output from other tasks, such as the trace task, is included.
  static std::string run(const std::string& line) {
    return captureOutput([&] { sim::runInTask([&] { dbgcmd(line.c_str()); }); });
  }
  static std::vector<std::string> calls;
  // Stands in for a real command: it records its words joined with "|", so "rec a b" is stored as
  // "rec|a|b". It also checks that the word list ends with a null pointer.
  static int recCmd(int argc, char* argv[]) {
    std::string s;
    for (int i = 0; i < argc; i++) s += (i ? "|" : "") + std::string(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    calls.push_back(s);
    return argc;
  }
};
std::vector<std::string> KqsShell::calls;

// Gives bare hex digits without a 0x prefix, the form in which the tests pass addresses to dump,
// mod and exe.
std::string hex(const void* p) {
  char b[32];
  snprintf(b, sizeof(b), "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return b;
}

// ---- Trace lines -----------------------------------------------------------------------------

struct FormatCase {
  const char* what;
  bool plain;  // Xspy, else Xspy_p
  UINT32 level;
  std::string text;
  std::string expected;
};

// Each case is captured by itself and compared as a whole, so a stray character or an extra line
// also fails. The clock is fixed first, which makes the time stamp predictable.
TEST_F(KqsSpy, LineFormat) {
  const std::string longText(300, 'x');
  const FormatCase cases[] = {
      {"time stamp, colon, text", true, 2, "KP: text 7", "12:34:56[789] : KP: text 7\r\n"},
      {"text cut at 233 characters", true, 2, longText, "12:34:56[789] : " + std::string(233, 'x') + "\r\n"},
      {"indent of level 1", false, 1, "p", "12:34:56[789].... : p\r\n"},
      {"indent of level 2", false, 2, "p", "12:34:56[789].. : p\r\n"},
      {"no indent otherwise", false, 3, "p", "12:34:56[789] : p\r\n"},
  };
  // SetUp turns tracing off at the system level. With the system level and the key level both at
  // 0, the line levels 1 to 3 used here all print.
  set_sys_spy_level(0);
  UINT16 key = jz_spy_table_add_entry("TST", 0, 0);
  setClock(12, 34, 56, 789);
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = captureOutput([&] {
      sim::runInTask([&] {
        XStatus rc = c.plain ? Xspy(key, c.level, "%s", c.text.c_str()) : Xspy_p(key, c.level, "%s", c.text.c_str());
        EXPECT_EQ(rc, XS_OK);
      });
    });
    EXPECT_EQ(out, c.expected);
  }
}

struct LevelCase {
  int sysLevel;
  UINT32 keyLevel, lineLevel;
  bool printed;
};

// With the system level at 0, a line prints when its level is at least the key's level and at most
// 5: key 3 lets 3, 4 and 5 through but not 2 or 6. The system level is not a second threshold for
// the line: 6 silences Xspy, yet 5 still lets a level 0 line through. Xspy answers XS_OK whether
// or not the line is printed.
TEST_F(KqsSpy, LevelTests) {
  const LevelCase cases[] = {
      {6, 0, 5, false}, {6, 0, 0, false}, {0, 3, 3, true},  {0, 3, 4, true},  {0, 3, 5, true},
      {0, 3, 2, false}, {0, 3, 0, false}, {0, 3, 6, false}, {5, 0, 0, true},  {0, 9, 5, false},
  };
  UINT16 key = jz_spy_table_add_entry("LVL", 6, 0);
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "system " << c.sysLevel << " key " << c.keyLevel << " line " << c.lineLevel);
    set_sys_spy_level(c.sysLevel);
    XspySetLevel(key, c.keyLevel);
    std::string out = captureOutput([&] { sim::runInTask([&] { EXPECT_EQ(Xspy(key, c.lineLevel, "seen"), XS_OK); }); });
    EXPECT_EQ(out.find("seen") != std::string::npos, c.printed) << out;
  }
  // Xspy_p skips only the system level.
  set_sys_spy_level(6);
  // System level 6 would silence Xspy here. The line level of 4 still has to pass the key's level
  // of 3.
  XspySetLevel(key, 3);
  std::string out = captureOutput([&] { sim::runInTask([&] { Xspy_p(key, 4, "still"); }); });
  EXPECT_NE(out.find("still"), std::string::npos);
}

TEST_F(KqsSpy, BurstBeyondThePoolIsCounted) {
  set_sys_spy_level(0);
  // More urgent than "XSPY" (21): the trace task cannot run during the burst.
  std::string out = captureOutput([] {
    sim::runInTask([] {
      // One call more than the 400 messages that can be pending. Even the call whose message is
      // dropped answers XS_OK, so a caller cannot tell from the result.
      for (int i = 0; i < 401; i++) EXPECT_EQ(Xspy(0, 5, "burst %d", i), XS_OK);
    }, 10);
  });
  EXPECT_EQ(countOf(out, "\r\n"), 400);
  EXPECT_NE(out.find(" : burst 399\r\n"), std::string::npos);
  EXPECT_EQ(out.find("burst 400"), std::string::npos);
  // The loss is not reported with the burst itself. The next message that gets through carries the
  // notice in front of it.
  EXPECT_EQ(out.find("discarded"), std::string::npos);

  // A fixed time lets the notice and the following line be compared exactly. Note that the notice
  // ends in a plain newline, while trace lines end in "\r\n".
  setClock(1, 2, 3, 4);
  out = captureOutput([] { sim::runInTask([] { Xspy(0, 5, "next"); }); });
  EXPECT_EQ(out, "********** - 1 SPY messages discarded\n01:02:03[004] : next\r\n");
  out = captureOutput([] { sim::runInTask([] { Xspy(0, 5, "after"); }); });
  EXPECT_EQ(out.find("discarded"), std::string::npos) << "the count starts again at 0";
}

TEST_F(KqsSpy, KeyRegistration) {
  UINT16 uiu = jz_spy_table_add_entry("UIU", 6, 0);
  // Rows 0 and 1 are already taken in a fresh table, so the first key a test adds gets row 2.
  EXPECT_EQ(uiu, 2);
  char callerText[] = "uiu";
  // The level 1 passed here is ignored, because the name already has a row. The old row number
  // comes back and the level stays 6.
  EXPECT_EQ(jz_spy_table_add_entry(callerText, 1, 0), uiu) << "names compare upper-cased";
  EXPECT_STREQ(callerText, "uiu") << "the caller's text is left alone";
  EXPECT_STREQ(jz_spy_get_name(uiu), "UIU");
  EXPECT_EQ(XspyGetLevel(uiu), 6u) << "a second registration keeps the level";
  EXPECT_EQ(jz_spy_table_set_entry(uiu, 4), uiu);
  EXPECT_EQ(XspyGetLevel(uiu), 4u);

  // Rows 0-73 hold keys, row 74 stays the end row.
  int added = 0;
  // More names are offered than fit, and 0 is the answer when the table is full. Rows 3 to 73 are
  // free at this point, which makes 73 - 3 + 1 = 71 additions.
  for (int i = 0; i < 100; i++) {
    char name[8];
    snprintf(name, sizeof(name), "k%02d", i);
    UINT16 row = jz_spy_table_add_entry(name, 2, 0);
    if (row == 0) break;
    EXPECT_EQ(row, 3 + added);
    added++;
  }
  EXPECT_EQ(added, 71);
  EXPECT_EQ(jz_spy_table_set_entry(75, 1), 0u);
  EXPECT_EQ(jz_spy_get_name(75), nullptr);
  EXPECT_EQ(KQSpyInitLevel[73], 2u);

  // Key 0 addresses the whole table: setting it also changes the last key row.
  XspySetLevel(0, 5);
  EXPECT_EQ(XspyGetLevel(0), 5u);
  EXPECT_EQ(XspyGetLevel(73), 5u);
}

// ---- The "spy" command -----------------------------------------------------------------------

struct SpyCmdCase {
  const char* line;
  UINT32 level;        // of key UIU afterwards (it starts at 6)
  const char* output;  // expected in the output, or NULL
};

// A key can be named in any case or given by its row number, and a level by word or number. A line
// that is refused must leave the level as it was.
TEST_F(KqsShell, SpyCommand) {
  UINT16 uiu = jz_spy_table_add_entry("UIU", 6, 0);
  char byNumber[32];
  snprintf(byNumber, sizeof(byNumber), "spy %d 1", uiu);
  const SpyCmdCase cases[] = {
      {"spy uiu event", 2, nullptr},
      {"spy UIU events", 2, nullptr},
      {"spy uiu 9", 9, nullptr},
      {"spy Uiu major", 4, nullptr},
      {byNumber, 1, nullptr},
      {"spy uiu bogus", 6, "spy level not found.\n"},
      {"spy nokey 3", 6, "spy key not found.\n"},
      {"spy 75 3", 6, "spy key not found.\n"},
      {"spy 3 3", 6, "spy key not found.\n"},  // past the end row
      {"spy 99999999999999999999 3", 6, "spy key not found.\n"},
      {"spy -3 3", 6, "spy key not found.\n"},
      {"spy uiu 3 4", 6, "  spy key level -- Set level\n"},
      {"spy uiu", 6, "(  2) UIU               Spy Trace Off             dbgPort                 \r\n"},
      {"spy -l", 6, "2 => Normal Event\n3 => Minor Unexpected Event\n"},
      {"spy", 6, "      Key               Level                     Destination         \r\n"},
  };
  for (const SpyCmdCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Every case starts from 6, so an expected level of 6 means that the command changed nothing.
    XspySetLevel(uiu, 6);
    std::string out = run(c.line);
    EXPECT_EQ(XspyGetLevel(uiu), c.level);
    if (c.output) {
      EXPECT_NE(out.find(c.output), std::string::npos) << out;
    }
  }
  // After every key has been set to 1, "spy default" brings back the levels the keys were
  // registered with: 3 for key 0 and 6 for UIU.
  XspySetLevel(0, 1);
  run("spy default");
  EXPECT_EQ(XspyGetLevel(0), 3u);
  EXPECT_EQ(XspyGetLevel(uiu), 6u);
}

// ---- Parsing and dispatch --------------------------------------------------------------------

struct ParseCase {
  const char* line;
  std::vector<std::string> calls;
};

// A semicolon ends the line, so whatever follows it is not run, as "rec a;rec b" shows with its
// single call. Command lookup ignores case, but the handler sees the word as typed, hence "REC|a".
TEST_F(KqsShell, LineParsingAndDispatch) {
  ASSERT_EQ(jz_add_cmd("rec", recCmd, "records its words"), 1);
  const ParseCase cases[] = {
      {"rec a b", {"rec|a|b"}},
      {"REC a", {"REC|a"}},
      {"  rec\ta  ", {"rec|a"}},
      {"rec a;rec b", {"rec|a"}},
      {"rec a ; b", {"rec|a"}},
      {";rec", {}},
      {"help; rec", {}},
      {"", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    calls.clear();
    run(c.line);
    EXPECT_EQ(calls, c.calls);
  }
  EXPECT_EQ(run("nosuch x"), "Unknown command nosuch\n");
  EXPECT_EQ(run("-----------------------------"), "Unknown command -----------------------------\n")
      << "the divider has no handler";

  // The line has 151 words and 303 characters, so it fits the buffer and only the word limit cuts
  // it. One slot of argv is kept for the closing null pointer, which leaves room for
  // KQS_CMD_MAX_WORDS - 1 words.
  std::string many = "rec";
  for (int i = 0; i < 150; i++) many += " w";
  char buf[512];
  snprintf(buf, sizeof(buf), "%s", many.c_str());
  char* argv[KQS_CMD_MAX_WORDS];
  int argc = 0;
  XdbgParseLine(buf, KQS_CMD_MAX_WORDS, &argc, argv);
  EXPECT_EQ(argc, KQS_CMD_MAX_WORDS - 1);
  EXPECT_EQ(argv[argc], nullptr);
}

TEST_F(KqsShell, EchoCommand) {
  EXPECT_EQ(run("echo on"), "dbgcmd mode command line echo on\n");
  EXPECT_EQ(KQCmdEcho, 1);
  // A wrong word prints the usage and then the unchanged state, which is still "on" from the
  // command before.
  EXPECT_EQ(run("echo maybe"), "use: echo on|off\ndbgcmd mode command line echo on\n");
  EXPECT_EQ(run("ECHO OFF"), "dbgcmd mode command line echo off\n");
  EXPECT_EQ(KQCmdEcho, 0);
}

struct InteractiveCase {
  std::string input;
  int rc;
  std::vector<std::string> calls;
};

TEST_F(KqsShell, InteractiveShell) {
  ASSERT_EQ(jz_add_cmd("rec", recCmd, "records its words"), 1);
  const InteractiveCase cases[] = {
      {"# rec hidden\nrec x\n\nEXIT\nrec after\n", 0, {"rec|x"}},
      {"rec 1;rec 2\ndbgexit a b\nrec after\n", 3, {"rec|1"}},
      {"rec eof\n", 0, {"rec|eof"}},  // end of input leaves the shell
      {"rec " + std::string(300, 'y') + "\nrec short\nexit\n", 0, {}},
      // A NUL byte ends a line's text; the rest of the line, long as it is, is not run as a line.
      {std::string("rec a\0", 6) + std::string(300, 'y') + "\nrec b\nexit\n", 0, {"rec|a", "rec|b"}},
  };
  char path[] = "/tmp/kqs_shell_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t i = 0; i < std::size(cases); i++) {
    const InteractiveCase& c = cases[i];
    SCOPED_TRACE(i);
    FILE* f = fopen(path, "w");
    fwrite(c.input.data(), 1, c.input.size(), f);
    fclose(f);
    ASSERT_NE(freopen(path, "r", stdin), nullptr);
    calls.clear();
    int rc = -1;
    std::string out = captureOutput([&] { sim::runInTask([&] { rc = XdbgProcCmdLine(nullptr); }); });
    EXPECT_EQ(rc, c.rc);
    if (i != 3) {
      EXPECT_EQ(calls, c.calls);
    } else {
      // The overlong line runs cut to 256 characters; its tail is dropped, not run as a line.
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0], "rec|" + std::string(252, 'y'));
      EXPECT_EQ(calls[1], "rec|short");
    }
    EXPECT_EQ(out.rfind("Escaping to KQS command shell. Use 'dbgexit' to exit.\nKQS>", 0), 0u) << out;
    EXPECT_EQ(out.find("Unknown command"), std::string::npos) << "the tail of a line ran as a line\n" << out;
  }
  freopen("/dev/null", "r", stdin);
  unlink(path);
  EXPECT_EQ(run("dbgexit"), "Unknown command dbgexit\n") << "only the interactive shell knows the word";
  EXPECT_EQ(captureOutput([] { dbgexit(); }), "not in KQS dbgcmd mode\n");
}

// ---- Help and the user command table ---------------------------------------------------------

TEST_F(KqsShell, HelpListsBothTables) {
  const char* expected =
      "KQS Debug Application Command List\n"
      "                Command Description\n"
      "                      ? Displays Command Help Table\n"
      "                   help Displays Command Help Table\n"
      "                   echo Controls Command Line Echo\n"
      "----------------------------- User Commands\n"
      "                  break Debug Breakpoint\n"
      "                   dump Display memory:  <Start Address hex><No. of Words hex>\n"
      "                    exe execute function:<Address hex><arg1 hex><arg2 hex><arg3 hex><arg4 hex>\n"
      "                    mod Modify bytes:    <Start Address hex><Byte 1 hex>..<Byte N>\n"
      "                    spy Set/Display Spy levels\n"
      "                   wait wait <msec>\n";
  EXPECT_EQ(run("help"), expected);
  EXPECT_EQ(run("?"), expected);
}

TEST_F(KqsShell, AddedCommandsStaySorted) {
  // The names are added out of order, so each has to be inserted at its sorted place. "-" sorts
  // before the letters, which keeps the divider first.
  for (const char* name : {"show", "set", "dsp", "dl", "vlan", "aaa"}) ASSERT_EQ(jz_add_cmd(name, recCmd, "x"), 1);
  std::vector<std::string> names;
  for (int i = 0; i < dbgCmdCount; i++) names.push_back(UserDebugCmdTable[i].name);
  const std::vector<std::string> sorted = {"-----------------------------", "aaa", "break", "dl", "dsp", "dump", "exe",
                                           "mod", "set", "show", "spy", "vlan", "wait"};
  EXPECT_EQ(names, sorted);
  EXPECT_STREQ(UserDebugCmdTable[dbgCmdCount].name, "") << "end row";

  // An equal name goes before the old row and is found first.
  ASSERT_EQ(jz_add_cmd("dump", recCmd, "mine"), 1);
  run("dump 1");
  EXPECT_EQ(calls, std::vector<std::string>{"dump|1"});

  int added = 0;
  char names2[60][16];
  // Fills the table until an addition is refused. Each name has its own buffer, so the rows stay
  // distinct even if the table keeps only pointers.
  for (int i = 0; i < 60; i++) {
    snprintf(names2[i], sizeof(names2[i]), "z%02d", i);
    if (!jz_add_cmd(names2[i], recCmd, "")) break;
    added++;
  }
  EXPECT_EQ(dbgCmdCount, KQS_USER_CMD_ROWS - 1) << "room is left for the end row";
  // 14 rows were in use before the loop: the 13 sorted names above and the second "dump".
  EXPECT_EQ(added, KQS_USER_CMD_ROWS - 1 - 14);
  EXPECT_STREQ(UserDebugCmdTable[KQS_USER_CMD_ROWS - 1].name, "");
  EXPECT_EQ(jz_add_cmd("late", recCmd, ""), 0);
}

// ---- wait, dump, mod, exe --------------------------------------------------------------------

TEST_F(KqsShell, WaitRoundsUpToTicks) {
  struct {
    const char* line;
    ULONG ticks;
  } cases[] = {{"wait 10", 5}, {"wait 3", 2}, {"wait 1", 1}, {"wait 0", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ULONG waited = 0;
    // The command delays its task, so the clock has to be stepped while it runs. run() does not
    // step it and serves only the case that fails at once.
    runTicking([&] {
      ULONG s = ticksNow();
      dbgcmd(c.line);
      waited = ticksNow() - s;
    });
    EXPECT_EQ(waited, c.ticks);
  }
  EXPECT_EQ(run("wait"), "wait <msec> :  No time specified\n");
}

// Aligned to 16 bytes because dump prints rows of eight 16-bit words from a 16-byte boundary. The
// values 1 to 16 show which words were printed.
alignas(16) UINT16 g_words[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
alignas(8) UINT8 g_bytes[4] = {};
const char kReadOnly[] = "read only text";

TEST_F(KqsShell, DumpFromAnOddAddress) {
  // The dump looks for a task named XDBG and reports through the trace that there is none. That
  // line appears only with the system level lowered.
  set_sys_spy_level(0);
  char first[24], second[24];
  snprintf(first, sizeof(first), "%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_words)));
  snprintf(second, sizeof(second), "%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_words) + 16));
  // Starts one byte into the array and asks for 9 words. The dump goes back to the start of the
  // row and fills up the last one, so all 16 words appear in two rows.
  std::string line = "dump " + hex(reinterpret_cast<char*>(g_words) + 1) + " 9";
  std::string out = captureOutput([&] { runTicking([&] { dbgcmd(line.c_str()); }); });
  std::string expected = std::string(first) + "    0001  0002  0003  0004  0005  0006  0007  0008\r\n" + second +
                         "    0009  000A  000B  000C  000D  000E  000F  0010\r\n";
  EXPECT_NE(out.find(" : ROOT: XtIdentify Didn't Properly Identify XDBG.\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // The first row must not be printed a second time.
  EXPECT_EQ(countOf(out, "  0001"), 1);
}

const char* symbolValue(const char* name) {
  char* value = nullptr;
  SYM_TYPE type = 0;
  EXPECT_EQ(symFindByName(sysSymTbl, name, &value, &type), OK) << name;
  return value;
}

struct RefuseCase {
  std::string line;
  const char* output;
};

TEST_F(KqsShell, MemoryCommandsStayInsideTheSystem) {
  const RefuseCase cases[] = {
      {"dump 0 4", "is not system memory, refused"},
      {"dump 10", "is not system memory, refused"},
      {"dump ffffffffffffff00 100", "is not system memory, refused"},
      {"dump " + hex(g_words) + " ffffffff", "is not system memory, refused"},
      {"mod 10 ff", "is not writable system memory, refused"},
      {"mod " + hex(kReadOnly) + " 41", "is not writable system memory, refused"},
      {"exe 0", "is no function of the symbol table, refused"},
      {"exe " + hex(reinterpret_cast<const void*>(&recCmd)), "is no function of the symbol table, refused"},
      // A function's own address is no symbol's value: the symbol table's entry is.
      {"exe " + hex(reinterpret_cast<const void*>(&dbgcmd)), "is no function of the symbol table, refused"},
      {"exe " + hex(symbolValue("dbgcmd")) + " 1", "dbgcmd: argument 1 (0x1) is not readable memory, refused"},
      {"exe " + hex(symbolValue("dbgcmd") + 1), "is no function of the symbol table, refused"},
      {"exe", "no addr.."},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out = captureOutput([&] { runTicking([&] { dbgcmd(c.line.c_str()); }); });
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
  EXPECT_STREQ(kReadOnly, "read only text");

  run("mod " + hex(g_bytes + 1) + " 12 ab");
  EXPECT_EQ(g_bytes[0], 0);
  EXPECT_EQ(g_bytes[1], 0x12);
  EXPECT_EQ(g_bytes[2], 0xAB);
  EXPECT_EQ(g_bytes[3], 0);

  EXPECT_EQ(run("exe " + hex(symbolValue("kqsTestAdd")) + " a 5"), " ret value= f");
}

}  // namespace

TEST(KqsConsole, SprintfStaysInsideItsBuffer) {
  struct Case {
    size_t size;
    const char* expected;
    int answer;
  };
  const Case cases[] = {
      {8, "abcdef", 6},  // fits
      {4, "abc", 6},     // cut and ended; the answer is the full length, as vsnprintf's
      {1, "", 6},
      {0, "#######", 0},  // nothing written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    buffer[7] = '\0';
    EXPECT_EQ(Xsprintf(buffer, c.size, "%s", "abcdef"), c.answer);
    EXPECT_STREQ(buffer, c.expected);
    for (size_t i = 8; i < sizeof buffer; i++) EXPECT_EQ(buffer[i], '#') << "byte " << i;
  }
}
