// The SRTP library's start as a task makes it (linked with --wrap=srtp_init). Its crypto back end
// seeds its random generator from the file system (it reads and stats whole directories), which
// takes from milliseconds to seconds: the caller gives the simulated CPU up meanwhile, as for any
// blocking host call, so the other tasks (the network's among them) keep running. The library
// touches no state of the system.
#include "kernel_internal.h"
#include "simKernel.h"

extern "C" int __real_srtp_init();

extern "C" int __wrap_srtp_init() {
  // On the manual clock the start is computation like any other and takes no simulated time:
  // giving the CPU up there would let a test's ticks run on past a start-up still inside it.
  if (sim::k::currentWakeFd() < 0 || sim::k::K().manualClock) return __real_srtp_init();
  sim::BlockingSection without_cpu;
  return __real_srtp_init();
}
