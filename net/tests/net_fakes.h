// Stand-ins for the start-up and board functions the network utilities call.
#pragma once
#include <string>

namespace netfake {

struct State {
  int networkType = 0;  // ZVH_NETWORK_SWITCH
  std::string pppLocal;
  std::string pppRemote;
};
extern State s;

// Keeps a boot line as start-up does after attaching an interface.
void keepBootLine(const char* line);
// The kept line of an interface ("esw3"), empty when none.
std::string keptBootLine(const char* ifName);
// Forgets the kept lines and the state.
void reset();

}  // namespace netfake
