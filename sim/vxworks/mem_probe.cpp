// The system's own memory and the target's probe of it: readable and writable ranges come from
// the process's mappings (its image, heap and anonymous data, thread stacks included; shared
// libraries and kernel pages are not the system's), and a probe's access goes through the host's
// process_vm_readv/writev, which fail cleanly where a plain access would fault.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simKernel.h"
#include "vxLib.h"

namespace sim {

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


bool textReadable(const char* text, size_t max) {
  const long page = sysconf(_SC_PAGESIZE);
  size_t seen = 0;
  while (seen < max) {
    uintptr_t at = reinterpret_cast<uintptr_t>(text) + seen;
    size_t chunk = std::min<size_t>(max - seen, page - at % page);
    if (!memReadable(reinterpret_cast<const void*>(at), chunk)) return false;
    if (std::memchr(reinterpret_cast<const void*>(at), '\0', chunk)) return true;
    seen += chunk;
  }
  return false;
}

}  // namespace sim

STATUS vxMemProbe(char* adrs, int mode, int length, char* pVal) {
  if (!pVal || (length != 1 && length != 2 && length != 4 && length != 8) || (mode != VX_READ && mode != VX_WRITE))
    return ERROR;
  bool write = mode == VX_WRITE;
  if (!(write ? sim::memWritable(adrs, length) : sim::memReadable(adrs, length))) return ERROR;
  iovec local{pVal, static_cast<size_t>(length)};
  iovec remote{adrs, static_cast<size_t>(length)};
  ssize_t n = write ? process_vm_writev(getpid(), &local, 1, &remote, 1, 0)
                    : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n == length ? OK : ERROR;
}
