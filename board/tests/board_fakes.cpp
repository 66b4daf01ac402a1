#include "board_fakes.h"

#include "board.h"
#include "kp_api.h"
#include "appmain.h"
#include "tnetv1050_timer.h"
#include "upgrade_api.h"

namespace boardfake {
std::vector<Post> posts;
int protocol = KP_PROTOCOL_KP;
int upgrade = 0;
int accept = 1;
}  // namespace boardfake

int cm_send_to_uiu_message(int event, int key, int parameter) {
  boardfake::posts.push_back({event, key, parameter, sim::soc::hwNowNs()});
  return boardfake::accept;
}
int kp_get_current_protocol() { return boardfake::protocol; }
int upgrade_get_running() { return boardfake::upgrade; }
