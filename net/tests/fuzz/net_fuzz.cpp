// Fuzz target for what the network services take from the wire: the DHCP client's option
// parser and the additions in the Ethernet drivers' receive and send paths. The first byte picks
// the target and its setting; the rest is the message or the frame.
//
// Built with libFuzzer (scripts/fuzz) or, without it, as a driver that runs every file it is
// given once (the corpus check of the test suite).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app_mcb.h"
#include "bootEnv.h"
#include "dhcpc.h"
#include "eth_hooks.h"
#include "flashMgr.h"
#include "ifLib.h"
#include "ipProto.h"
#include "muxLib.h"
#include "net_fakes.h"
#include "netutil.h"
#include "simKernel.h"
#include "simNet.h"
#include "socBoard.h"
#include "socEth.h"
#include "storageSeams.h"

namespace {

// The message the replies answer: a DISCOVER of the phone's MAC with xid 01020304.
const std::vector<UINT8>& sent() {
  static const std::vector<UINT8> m = [] {
    std::vector<UINT8> b(DHCP_MSG_MAX, 0);
    const UINT8 mac[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
    dhcpc_build_discover(b.data(), mac, 0x01020304);
    return b;
  }();
  return m;
}

// A phone's board once: the kernel on the manual clock (so no task's delay ever ends), a flash
// with its boot environment, the MAC ports and the switch loaded, the switch on an address.
void powerOn() {
  static bool done = false;
  if (done) return;
  done = true;
  sim::kernelStart({.manualClock = true, .clockRate = 500});
  // The kernel's tasks run to the end: leave without tearing its objects down under them.
  static std::string dir;
  char tmpl[] = "/tmp/net_fuzz_XXXXXX";
  dir = mkdtemp(tmpl);
  atexit([] {
    fflush(nullptr);
    std::string rm = "rm -rf " + dir;
    if (system(rm.c_str()) != 0) fprintf(stderr, "net_fuzz: %s left behind\n", dir.c_str());
    _exit(0);
  });
  std::string error;
  if (!sim::soc::boardPowerOn({dir + "/flash.img", false}, &error)) {
    fprintf(stderr, "net_fuzz: %s\n", error.c_str());
    _exit(2);
  }
  sim::CpuScope cpu;
  storage_reset_ram();
  sys_initenv();
  FormatEnv();
  sys_setenv("HWA_0", "00:e0:a6:66:46:a2");
  sim::net::selectBackend("loop", nullptr);
  for (int unit : {0, 1}) muxDevStart(muxDevLoad(unit, cpmac_END_load, const_cast<char*>(""), TRUE, nullptr));
  muxDevStart(muxDevLoad(3, eSwitch_END_load, const_cast<char*>(""), TRUE, nullptr));
  ipAttach(3, "esw");
  ifconfig("esw3 inet add 10.0.0.77 netmask 0xffffff00");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  powerOn();
  sim::CpuScope cpu;  // as the drivers' context holds it
  if (size < 1) return 0;
  const UINT8 pick = data[0];
  // The input alone on the heap, so that a read past it is seen.
  std::vector<UINT8> body(data + 1, data + size);
  netfake::s.networkMessages.clear();
  netfake::s.conflictFlag = pick & 0x10 ? 1 : 0;
  main_mcb.network_mode = static_cast<UINT8>(1 + (pick >> 5) % 4);
  dhcp_current_state = (pick >> 1) & 0x07;
  M_BLK m{nullptr, body.data(), static_cast<int>(body.size()), M_PKTHDR, static_cast<int>(body.size())};
  switch (pick & 0x07) {
    case 0:
    case 1: {
      DhcpOptions o;
      int type = parseDhcpMsg(body.data(), static_cast<int>(body.size()), sent().data(), &o);
      // Every filed option lies inside the message, its value too.
      for (const UINT8* slot : o.slot) {
        if (!slot) continue;
        if (slot < body.data() || slot + 1 + slot[0] > body.data() + body.size()) __builtin_trap();
      }
      (void)type;
      break;
    }
    case 2:
      eswitch_receive_additions(nullptr, &m);
      break;
    case 3:
      cpmac_receive_additions(getEndObj(pick & 0x08 ? 1 : 0), &m);
      break;
    case 4:
      cpmac_send_additions(getEndObj(1), &m);
      break;
    case 5:
      chk_ip_mac_confict(nullptr, 1, &m);
      chk_and_remove_packet(nullptr, 1, &m);
      break;
    default:
      change_mss_in_pppoe(&m);
      is_arp(&m);
      break;
  }
  mac_list_alldelete();
  return 0;
}

#ifndef NET_FUZZ_LIBFUZZER
// Runs each file named on the command line once.
int main(int argc, char** argv) {
  int ran = 0;
  for (int i = 1; i < argc; i++) {
    FILE* f = fopen(argv[i], "rb");
    if (!f) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::vector<uint8_t> input;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) input.insert(input.end(), buf, buf + n);
    fclose(f);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ran++;
  }
  printf("%d inputs run\n", ran);
  return ran > 0 ? 0 : 1;
}
#endif
