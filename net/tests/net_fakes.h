// Stand-ins for the start-up and board functions the network utilities call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace netfake {

struct NetworkMessage {
  int event, a, b;
  std::string text;
  bool operator==(const NetworkMessage&) const = default;
};

struct State {
  int networkType = 0;  // ZVH_NETWORK_SWITCH
  std::string pppLocal;
  std::string pppRemote;
  std::string pppDns1, pppDns2;
  int pppRebootFlag = 0;
  // The conflict state of the terminal and what was posted to "MAIQ".
  int conflictFlag = 0;
  uint8_t conflictMac[6] = {};
  int conflictCleaned = 0;  // clean_conflict_flag calls
  int cleanedByTask = 0;    // of those, made from a task other than "tNetTask"
  std::vector<NetworkMessage> networkMessages;
  // Start-up and the display, as the DHCP client reaches them.
  int completions = 0;  // app_completed_network_config
  int resets = 0;       // app_hw_reset
  std::string display;  // what KPLCD_Display wrote since the last clear
  std::vector<std::string> displayCalls;  // "clear n", "xy x y", "text ..." per display call
};
extern State s;

// Keeps a boot line as start-up does after attaching an interface.
void keepBootLine(const char* line);
// The kept line of an interface ("esw3"), empty when none.
std::string keptBootLine(const char* ifName);
// Forgets the kept lines and the state.
void reset();

}  // namespace netfake
