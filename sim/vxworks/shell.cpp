// The target shell: "tShell" reads console lines and calls registered system functions by name
// with integer and string arguments, as the target's shell calls any symbol.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "kernel_internal.h"
#include "shellFunc.h"
#include "simKernel.h"
#include "taskLib.h"

namespace sim {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ShellFunction> byName;
};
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
    std::fflush(stdout);
    if (!consoleReadLine(line)) {
      // End of the console: the shell has nothing more to read.
      taskSuspend(0);
      continue;
    }
    shellExecute(line);
  }
}

}  // namespace

void shellRegister(ShellFunction fn) {
  std::lock_guard<std::mutex> g(reg().mu);
  std::string name = fn.name;
  reg().byName[name] = std::move(fn);
}

const ShellFunction* shellLookup(const std::string& name) {
  std::lock_guard<std::mutex> g(reg().mu);
  auto it = reg().byName.find(name);
  return it == reg().byName.end() ? nullptr : &it->second;
}

const ShellFunction* shellLookupAddress(const void* address) {
  std::lock_guard<std::mutex> g(reg().mu);
  for (auto& [n, f] : reg().byName)
    if (f.address == address) return &f;
  return nullptr;
}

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
  long v = fn->invoke(args);
  std::printf("value = %ld = 0x%lx\n", v, static_cast<unsigned long>(v));
  std::fflush(stdout);
}

// ---- The system's own memory ----

namespace {
struct Range {
  uintptr_t lo, hi;
  bool r, w;
};

std::vector<Range> ownRanges() {
  std::vector<Range> out;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string self = n > 0 ? std::string(exe, n) : std::string();
  std::ifstream maps("/proc/self/maps");
  std::string l;
  while (std::getline(maps, l)) {
    std::istringstream is(l);
    std::string addr, perms, off, dev, inode, path;
    is >> addr >> perms >> off >> dev >> inode;
    std::getline(is, path);
    size_t b = path.find_first_not_of(' ');
    path = b == std::string::npos ? "" : path.substr(b);
    bool own = path.empty() || path == self || path == "[heap]" || path == "[stack]";
    if (!own) continue;
    Range r{};
    r.lo = std::stoull(addr.substr(0, addr.find('-')), nullptr, 16);
    r.hi = std::stoull(addr.substr(addr.find('-') + 1), nullptr, 16);
    r.r = perms[0] == 'r';
    r.w = perms[1] == 'w';
    out.push_back(r);
  }
  return out;
}

bool covered(const void* address, size_t length, bool write) {
  uintptr_t lo = reinterpret_cast<uintptr_t>(address);
  if (length == 0) length = 1;
  if (lo + length < lo) return false;
  uintptr_t hi = lo + length;
  auto ranges = ownRanges();
  // The span may cross adjacent mappings; each byte must lie in one that allows the access.
  uintptr_t at = lo;
  while (at < hi) {
    bool found = false;
    for (const Range& r : ranges) {
      if (at >= r.lo && at < r.hi && r.r && (!write || r.w)) {
        at = r.hi;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}
}  // namespace

bool memReadable(const void* address, size_t length) { return covered(address, length, false); }
bool memWritable(const void* address, size_t length) { return covered(address, length, true); }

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
    const char* status = taskIsSuspended(ids[j]) ? "SUSPEND" : taskIsReady(ids[j]) ? "READY" : "PEND";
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

// "lkup": the registered functions whose names contain the text (all of them without one).
namespace sim {
static int lkup(const char* part) {
  std::lock_guard<std::mutex> g(reg().mu);
  for (auto& [n, f] : reg().byName)
    if (!part || n.find(part) != std::string::npos) std::printf("%s\n", n.c_str());
  return 0;
}
SHELL_FUNC(lkup);
}  // namespace sim
