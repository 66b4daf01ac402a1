// Stand-ins for the management services while they are not built: one section per module, each
// deleted when its module is built. Every stub says once that it is not built and never fakes
// success.
#include "console_cmd.h"
#include "not_built.h"
#include "snmp_mib.h"
#include "upgrade_api.h"
#include "upload_api.h"
#include "web_api.h"

// ---- Firmware upgrade -------------------------------------------------------------------------
int sw_upgrade_init() { return not_built_step("Upgrade command dl"); }
void KPLCD_Upgrade(int, int) { not_built("KPLCD_Upgrade"); }
int reset_task_init() {
  not_built("reset_task_init");
  return -1;
}
// Without the upgrade module no upgrade can run.
int upgrade_get_running() {
  not_built("upgrade_get_running");
  return 0;
}
void upgrade_set_running(int) { not_built("upgrade_set_running"); }

// ---- Description-file upgrade -----------------------------------------------------------------
int kp_upgrade_by_tftp(const char*) {
  not_built("kp_upgrade_by_tftp");
  return 0;
}

// ---- Upload service ---------------------------------------------------------------------------
int autoUpload_init(int) { return not_built_step("Upload service"); }

// ---- Console commands -------------------------------------------------------------------------
int show_cmd_proc(int, char**) {
  not_built("show_cmd_proc");
  return 0;
}
int set_cmd_proc(int, char**) {
  not_built("set_cmd_proc");
  return 0;
}

// ---- SNMP agent and private MIB ---------------------------------------------------------------
int initSnmpd() { return not_built_step("SNMP"); }
int initStartSnmpd() { return not_built_step("SNMP"); }
int ZVH8600_mib_attach() { return not_built_step("SNMP"); }
int init_community_name() { return not_built_step("SNMP communities"); }

// ---- Web server -------------------------------------------------------------------------------
int vxhttp() { return not_built_step("HTTP"); }
