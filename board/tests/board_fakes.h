// Stand-ins for the neighbours of the board's drivers in board_tests: the main task's key report,
// the keyphone variant and the upgrade's running flag.
#pragma once
#include <cstdint>
#include <vector>

namespace boardfake {

struct Post {
  int event;
  int key;
  int parameter;
  int64_t atNs;
};
extern std::vector<Post> posts;  // every cm_send_to_uiu_message
extern int protocol;             // kp_get_current_protocol
extern int upgrade;              // upgrade_get_running
extern int accept;               // what cm_send_to_uiu_message answers

}  // namespace boardfake
