// A recording stand-in for the system's additions in the drivers' paths and the ARP input, and
// for the board's MAC addresses, for tests of the drivers alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "endLib.h"

namespace ethfake {

struct State {
  std::vector<std::string> calls;         // "esw rx 60", "cpmac0 rx 60", "cpmac1 tx 0", "link 0 1"
  std::vector<std::vector<uint8_t>> arp;  // sender addresses of reported conflicts
  std::vector<std::vector<uint8_t>> up;   // frames the switch driver's receive additions saw
  bool dropAll = false;                   // the receive additions refuse every packet
  int padTo = 0;                          // the send additions pad an empty frame to this length
};
extern State s;
void reset();
// The MAC address the board answers for a unit: 02:00:00:00:00:<unit>.
void macOf(int unit, uint8_t* mac);

}  // namespace ethfake
