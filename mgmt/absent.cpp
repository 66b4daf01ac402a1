// Stand-ins for the management services while they are not built: one section per module, each
// deleted when its module is built. Every stub says once that it is not built and never fakes
// success.
#include "console_cmd.h"
#include "not_built.h"
#include "snmp_mib.h"
#include "upload_api.h"
#include "web_api.h"

// ---- Upload service ---------------------------------------------------------------------------
int autoUpload_init(int) { return not_built_step("Upload service"); }
int UPLD_upgrading_status(int) {
  not_built("UPLD_upgrading_status");
  return 0;
}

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
