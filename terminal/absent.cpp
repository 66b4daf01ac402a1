// Stand-ins for the keyphone terminal's modules not built yet: one section per module, each
// deleted when its module is built. Every stub says once that it is not built and never fakes
// success.
#include "menu_api.h"
#include "not_built.h"
#include "rtp_api.h"

// ---- Media session ----------------------------------------------------------------------------
void rtp_start_action_api(int, int, struct sockaddr_in, struct sockaddr_in, int, int) {
  not_built("rtp_start_action_api");
}
void rtp_stop_action_api() { not_built("rtp_stop_action_api"); }
// No media session runs, so none has signalled.
int rtp_get_media_signal() {
  not_built("rtp_get_media_signal");
  return 0;
}
void rtp_set_media_signal(int) { not_built("rtp_set_media_signal"); }

// ---- Local menus ------------------------------------------------------------------------------
int menu_set_state(int) { return not_built_step("Local menus"); }
int menu_get_state() {
  not_built("menu_get_state");
  return 0;
}
void menu_diag_keydown(int) { not_built("menu_diag_keydown"); }
void menu_diag_keyup(int) { not_built("menu_diag_keyup"); }
void menu_config_keydown(int) { not_built("menu_config_keydown"); }
void menu_config_keyup(int) { not_built("menu_config_keyup"); }
void menu_easy_keydown(int) { not_built("menu_easy_keydown"); }
void menu_easy_keyup(int) { not_built("menu_easy_keyup"); }
void menu_eim_keydown(int) { not_built("menu_eim_keydown"); }
void menu_eim_keyup(int) { not_built("menu_eim_keyup"); }
