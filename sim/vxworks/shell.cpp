// The target shell and the symbol table: "tShell" reads console lines and calls the system's
// functions by name with integer and string arguments, as the target's shell calls any symbol.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "kernel_internal.h"
#include "shellFunc.h"
#include "simKernel.h"
#include "symLib.h"
#include "taskLib.h"

namespace sim {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ShellFunction> byName;
  std::map<uintptr_t, const ShellFunction*> byEntry;
};
// Built on first use, so a registration made from another file's static initialiser does not
// depend on initialisation order.
Registry& reg() {
  static Registry r;
  return r;
}

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// Splits "name a, b" or "name(a, b)" into the name and its arguments. False on a malformed line.
bool parseLine(const std::string& line, std::string& name, std::vector<ShellArg>& args, std::string& err) {
  const char* p = skipBlanks(line.c_str());
  const char* start = p;
  while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') p++;
  name.assign(start, p);
  if (name.empty()) {
    err = "syntax error";
    return false;
  }
  p = skipBlanks(p);
  bool paren = false;
  if (*p == '(') {
    paren = true;
    p = skipBlanks(p + 1);
  }
  while (*p && *p != ')') {
    ShellArg a;
    if (*p == '"') {
      a.isString = true;
      p++;
      while (*p && *p != '"') {
        // A backslash takes the next character literally, except that n and t become newline and
        // tab; so \" puts a quote into the text without ending it.
        if (*p == '\\' && p[1]) {
          p++;
          a.text += *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
        } else {
          a.text += *p;
        }
        p++;
      }
      if (*p != '"') {
        err = "unterminated string";
        return false;
      }
      p++;
    } else {
      char* end;
      errno = 0;
      // Base 0 accepts 0x10 as 16, 010 as 8, and signs. Symbol names are not looked up as
      // arguments: with no digits to read, end stays at p and the line is refused.
      long v = std::strtol(p, &end, 0);
      if (end == p) {
        err = "bad argument";
        return false;
      }
      a.value = v;
      p = end;
    }
    args.push_back(std::move(a));
    p = skipBlanks(p);
    // Arguments need a comma between them. In "shellAdd 1 2" the parser stands on the 2 after the
    // first argument, which is neither a comma nor the end, so it is a syntax error.
    if (*p == ',') p = skipBlanks(p + 1);
    else if (*p && *p != ')') {
      err = "syntax error";
      return false;
    }
  }
  if (paren && *p != ')') {
    err = "missing )";
    return false;
  }
  return true;
}

long shellTask() {
  std::string line;
  for (;;) {
    std::fputs("-> ", stdout);
    // The prompt has no newline, so it must be flushed to appear before the read waits.
    std::fflush(stdout);
    if (!consoleReadLine(line)) {
      // End of the console: the shell has nothing more to read.
      taskSuspend(0);
      // Reached only if something resumes the shell; it then prompts and tries the console again.
      continue;
    }
    shellExecute(line);
  }
}

}  // namespace

void shellRegister(ShellFunction fn) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.mu);
  std::string name = fn.name;
  auto old = r.byName.find(name);
  if (old != r.byName.end()) r.byEntry.erase(reinterpret_cast<uintptr_t>(old->second.entry));
  ShellFunction& f = r.byName[name] = std::move(fn);
  r.byEntry[reinterpret_cast<uintptr_t>(f.entry)] = &f;
}

const ShellFunction* shellLookup(const std::string& name) {
  std::lock_guard<std::mutex> g(reg().mu);
  auto it = reg().byName.find(name);
  return it == reg().byName.end() ? nullptr : &it->second;
}

namespace {

// An integer given for a text or pointer parameter must point into the system's readable memory;
// 0 is the null pointer. Answers the position (from 1) of the first argument that does not, or 0.
constexpr size_t kMaxShellText = 64 * 1024;
size_t unusableArgument(const ShellFunction& fn, const std::vector<ShellArg>& args) {
  for (size_t i = 0; i < fn.params.size() && i < args.size(); i++) {
    const ShellParamInfo& p = fn.params[i];
    const ShellArg& a = args[i];
    if (p.kind == ShellParam::Integer || a.isString || a.value == 0) continue;
    const void* at = reinterpret_cast<const void*>(a.value);
    bool usable = p.kind == ShellParam::Text ? textReadable(static_cast<const char*>(at), kMaxShellText)
                                             : memReadable(at, p.size);
    if (!usable) return i + 1;
  }
  return 0;
}

// Calls fn with checked arguments; false (after the refusal line) when one is unusable.
bool callChecked(const ShellFunction& fn, const std::vector<ShellArg>& args, long* result) {
  if (size_t bad = unusableArgument(fn, args)) {
    std::printf("%s: argument %zu (0x%lx) is not readable memory, refused\n", fn.name.c_str(), bad,
                static_cast<unsigned long>(args[bad - 1].value));
    std::fflush(stdout);
    return false;
  }
  *result = fn.invoke(args);
  return true;
}

}  // namespace

namespace detail {
long shellCallByEntry(const void* entry, long a1, long a2, long a3, long a4) {
  const ShellFunction* fn;
  {
    std::lock_guard<std::mutex> g(reg().mu);
    auto it = reg().byEntry.find(reinterpret_cast<uintptr_t>(entry));
    fn = it == reg().byEntry.end() ? nullptr : it->second;
  }
  std::vector<ShellArg> args(4);
  long words[4] = {a1, a2, a3, a4};
  for (int i = 0; i < 4; i++) args[i].value = words[i];
  long result = -1;
  if (!fn || !callChecked(*fn, args, &result)) return -1;
  return result;
}
}  // namespace detail

void shellExecute(const std::string& line) {
  const char* p = skipBlanks(line.c_str());
  if (!*p || *p == '#') return;
  std::string name, err;
  std::vector<ShellArg> args;
  if (!parseLine(line, name, args, err)) {
    std::printf("%s\n", err.c_str());
    return;
  }
  const ShellFunction* fn = shellLookup(name);
  if (!fn) {
    std::printf("undefined symbol: %s\n", name.c_str());
    return;
  }
  long v;
  if (!callChecked(*fn, args, &v)) return;
  std::printf("value = %ld = 0x%lx\n", v, static_cast<unsigned long>(v));
  std::fflush(stdout);
}

}  // namespace sim

namespace sim::k {
void shellTaskStart() { taskSpawn("tShell", 1, 0, 20000, reinterpret_cast<FUNCPTR>(shellTask)); }
}  // namespace sim::k

// "i": the task list, as the target shell shows it.
static int i() {
  int ids[256];
  int n = taskIdListGet(ids, 256);
  std::printf("\n  NAME          TID       PRI   STATUS\n");
  std::printf("------------ ---------- --- ----------\n");
  for (int j = 0; j < n; j++) {
    int pri = 0;
    taskPriorityGet(ids[j], &pri);
    const char* name = taskName(ids[j]);
    // Suspension is tested first, so a task that is both blocked and suspended shows as SUSPEND.
    const char* status = taskIsSuspended(ids[j]) ? "SUSPEND" : taskIsReady(ids[j]) ? "READY" : "PEND";
    // Names are cut to 12 characters to keep the columns aligned, and a task without a name shows
    // as "?".
    std::printf("%-12.12s %10x %3d %-10s\n", name ? name : "?", ids[j], pri, status);
  }
  return 0;
}
SHELL_FUNC(i);

// "cpuWaitShow": the hand-overs of the CPU that waited over 2 ms for the holder's next kernel call.
static int cpuWaitShow() {
  std::vector<sim::CpuWait> waits = sim::cpuWaits();
  std::printf("CPU hand-overs that waited over 2 ms for a kernel call, by the task holding the CPU:\n");
  if (waits.empty()) {
    std::printf("  none\n");
    return 0;
  }
  std::printf("  %-16s %10s %12s\n", "HOLDER", "COUNT", "LONGEST ms");
  for (const sim::CpuWait& w : waits)
    std::printf("  %-16s %10lu %12.1f\n", w.holder.c_str(), w.count, static_cast<double>(w.longestNs) / 1e6);
  return static_cast<int>(waits.size());
}
SHELL_FUNC(cpuWaitShow);

// "lkup": the symbols whose names contain the text (all of them without one), with their values.
namespace sim {
static int lkup(const char* part) {
  std::lock_guard<std::mutex> g(reg().mu);
  for (auto& [n, f] : reg().byName)
    if (!part || n.find(part) != std::string::npos)
      std::printf("%-32s 0x%016lx text\n", n.c_str(), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(f.entry)));
  return 0;
}
SHELL_FUNC(lkup);
}  // namespace sim

// ---- The symbol table's calls ----

SYMTAB_ID sysSymTbl = reinterpret_cast<SYMTAB_ID>(&sim::reg);

STATUS symFindByName(SYMTAB_ID symTblId, const char* name, char** pValue, SYM_TYPE* pType) {
  const sim::ShellFunction* fn = symTblId == sysSymTbl && name ? sim::shellLookup(name) : nullptr;
  if (!fn) {
    errno = S_symLib_SYMBOL_NOT_FOUND;
    return ERROR;
  }
  if (pValue) *pValue = static_cast<char*>(const_cast<void*>(fn->entry));
  if (pType) *pType = SYM_GLOBAL | SYM_TEXT;
  return OK;
}

STATUS symFindByValue(SYMTAB_ID symTblId, ULONG value, char* name, ULONG* pValue, SYM_TYPE* pType) {
  if (symTblId != sysSymTbl) {
    errno = S_symLib_SYMBOL_NOT_FOUND;
    return ERROR;
  }
  sim::Registry& r = sim::reg();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.byEntry.upper_bound(value);
  if (it == r.byEntry.begin()) {
    errno = S_symLib_SYMBOL_NOT_FOUND;
    return ERROR;
  }
  --it;
  if (name) std::snprintf(name, MAX_SYS_SYM_LEN + 1, "%s", it->second->name.c_str());
  if (pValue) *pValue = it->first;
  if (pType) *pType = SYM_GLOBAL | SYM_TEXT;
  return OK;
}
