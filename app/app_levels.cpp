// The switches of the configuration record that other layers read: the system trace level (the
// trace of the OS-abstraction layer) and the IPsec switch (the server's audio command).
#include "app.h"
#include "appConfig.h"

int get_sys_spy_level() {
  gw_config_record* r = appConfig_get_config_record();
  return r ? r->spy_level : 6;
}

int get_ipsec_enable() {
  gw_config_record* r = appConfig_get_config_record();
  return r ? r->ipsec_enable : 0;
}
