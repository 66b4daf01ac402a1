// The far end's kind, given by the server's audio-control command: it picks the handset's
// transmit gain table (an IP phone or the public network).
#include <cstdio>

#include "app_mcb.h"
#include "dsp_api.h"

namespace {

void setFarEnd(bool ipPhone) {
  main_mcb.opp_device = ipPhone ? 1 : 0;
  std::printf("########## DETECT OPPOSITE DEVICE = %s\n", ipPhone ? "IPP" : "PSTN");
}

}  // namespace

void set_opp_device(int kind) { setFarEnd(kind == 1); }
void set_opp_device_KP(int flag) { setFarEnd(flag != 0); }
