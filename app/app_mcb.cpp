// The application's main control block.
#include "app_mcb.h"

AppMainMcb main_mcb;

AppMainMcb* app_get_appmain_mcb() { return &main_mcb; }
