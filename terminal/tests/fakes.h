// Recording fakes for the subsystems that the main task calls. Each call is noted as
// "<ms> name(arguments)", with the time since the test's start on the manual clock.
#pragma once
#include <string>
#include <vector>

#include "vxWorks.h"

namespace fake {

struct Frame {
  int ms;
  std::vector<UINT8> bytes;
};

struct State {
  int protocol = 0;  // 0 KP, 1 HBS
  int network_type = 0;
  int menu_state = 0;
  UINT32 ip = 0;  // network order
  UINT8 mac[6] = {};
  int srtp_status_tx = 0;
  int srtp_status_rx = 0;
  ULONG t0 = 0;  // tick of the test's start
  std::vector<std::string> calls;
  std::vector<Frame> frames;
};

extern State s;

void reset();
int now_ms();
void note(const std::string& call);

}  // namespace fake
