// What the parser and the display need of the platform, for the fuzz build alone.
#include <cstdarg>
#include <cstdio>

#include "kqs.h"
#include "simKernel.h"

int XdbgPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  return 0;
}

void sim::shellRegister(ShellFunction) {}
// A console call by a registered entry: nothing is registered in this build.
long sim::detail::shellCallByEntry(const void*, long, long, long, long) { return -1; }
