// The simulated phone: powers the board on a flash image, starts the kernel and plays the
// platform's start-up around the board hooks, with the console on standard input and output.
//
//   boot entry    sysHwInit
//   root task     first clock connection: sysHwInit2; 60 Hz tick; console, network stack and
//                 target shell; usrSystemInit (which never returns)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simKernel.h"
#include "simNet.h"
#include "simPhone.h"
#include "socBoard.h"
#include "socExtWatchdog.h"

namespace {

sim::PhoneOptions opts;

void usage(FILE* out) {
  std::fprintf(out,
               "usage: phone [options]\n"
               "  --flash FILE     the phone's flash image (default: %s, made with factory settings\n"
               "                   on first run)\n"
               "  --net loop|tap   network back end (default loop: loopback only, no privileges)\n"
               "  --lan IF         tap: the veth end that is the LAN port (in the phone's own network\n"
               "                   namespace; scripts/bench makes one)\n"
               "  --pc IF          tap: the veth end that is the PC port (default: no PC cable)\n"
               "  --panel SOCKET   the panel's control socket (display, lamps, keys, hook)\n"
               "  --panel-view     redraw the display and lamps on standard error\n"
               "  --lcd eng|kor    the display fitted (default eng; must match LCD_TYPE)\n"
               "  --boot-key N     hold a key at power-up: 1 self test, 2 setup, 3 Ethernet test\n"
               "  --tftp-port N    the port of every TFTP transfer (default 69)\n"
               "  --mic tone:HZ|FILE.wav  the microphone: a tone (default tone:1000) or a 16-bit mono\n"
               "                   8 kHz WAV file, looped\n"
               "  --speaker FILE.wav  record what the phone plays (16-bit mono 8 kHz)\n"
               "  --supervise      start again after a board reset, on the same flash (a reboot)\n",
               sim::defaultFlashPath().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string err;
  if (!sim::parsePhoneOptions(argc, argv, &opts, &err)) {
    std::fprintf(stderr, "phone: %s\n", err.c_str());
    usage(stderr);
    return 2;
  }
  if (opts.help) {
    usage(stdout);
    return 0;
  }
  if (opts.supervise) return sim::supervise(argc, argv);

  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!sim::preparePhone(opts, &err)) {
    std::fprintf(stderr, "phone: %s\n", err.c_str());
    return 1;
  }
  sim::kernelStart({.manualClock = false, .clockRate = 60, .startShell = false});
  // Resets the board when its refresh line stops toggling. Sampled at half the 100 ms refresh
  // period: enough to see every level, and few wake-ups of an idle phone.
  sim::soc::extWatchdogStart({.sampleMs = 50});
  sim::startSystem(true);
  // The phone never stops by itself: a board reset or the return to the boot loader ends it.
  for (;;) pause();
}
