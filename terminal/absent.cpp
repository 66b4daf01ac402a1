// Stand-ins for the keyphone terminal's modules not built yet: one section per module, each
// deleted when its module is built. Every stub says once that it is not built and never fakes
// success.
#include "menu_api.h"
#include "not_built.h"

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
