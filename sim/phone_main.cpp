// The simulated phone: boots the kernel and the system on the host, with the console on
// standard input and output.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "simKernel.h"
#include "taskLib.h"

namespace {

void usage() {
  std::printf("usage: phone [--help]\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--help")) {
      usage();
      return 0;
    }
    std::fprintf(stderr, "phone: unknown option %s\n", argv[i]);
    usage();
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  sim::kernelStart({.manualClock = false, .clockRate = 60, .startShell = true});
  // The phone never stops by itself; the console's end leaves it running until it is killed.
  for (;;) pause();
}
