// Application start-up: the OS-abstraction environment, `main_mcb` from the boot environment,
// the main task, the hardware, the DSP, the management services and the network bring-up.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "app_internal.h"
#include "app_mcb.h"
#include "app_steps.h"
#include "app_util.h"
#include "appConfig.h"
#include "appmain.h"
#include "board.h"
#include "bootEnv.h"
#include "console_cmd.h"
#include "dsp_cmd.h"
#include "dsp_loader.h"
#include "factorySettings.h"
#include "kqs.h"
#include "menu_api.h"
#include "not_built.h"
#include "snmp_mib.h"
#include "sysLib.h"
#include "taskLib.h"
#include "text_copy.h"
#include "upgrade_api.h"
#include "vlan_api.h"

// Becomes 1 in app_initialize_main when one of SYSTEM_IP_2 to SYSTEM_IP_4 holds something other
// than the all-zero address.
int multi_server_support = 0;
// 1 after one of the sys_set_ priority functions has run. While it is 0,
// app_completed_network_config lowers the shell priority itself.
int sys_pri_funcs_called = 0;

namespace {

bool kqsCreated = false;

// VxWorks priorities run from 0, the most urgent, to 255. A task that does not exist is skipped
// without a message.
void setPriority(const char* task, int priority) {
  int tid = taskNameToId(task);
  if (tid != ERROR) taskPrioritySet(tid, priority);
}

// The placeholder that counts as a missing value for some keys.
constexpr const char* kPlaceholder = "brazmol";

struct SettingRow {
  const char* key;
  const char* fallback;  // null: the factory settings hold it
  bool placeholder;
};

// Reads a setting, writing its default when it is missing. Answers the value.
EnvValue readSetting(const SettingRow& row) {
  EnvValue v = sys_getenv(row.key);
  // The placeholder counts as missing only in rows that ask for it; in other rows it is returned
  // like a normal value.
  if (v && !(row.placeholder && v.equals(kPlaceholder))) return v;
  std::printf("[BOOTMSG] Parameter empty : %s\n", row.key);
  // A row without its own fallback takes the factory value, which is an empty string when the
  // factory table lacks the key.
  const char* def = row.fallback ? row.fallback : factory_setting(row.key);
  sys_setenv(row.key, def);
  // The answer is built from the default itself instead of being read back, so the caller gets it
  // even if the write did not take.
  EnvValue d;
  d.found = true;
  std::snprintf(d.text.data(), d.text.size(), "%s", def);
  return d;
}

// The setting holds enable, id and priority in that order: "1 100 5" gives enable 1, id 100 and
// pri 5. Numbers missing from the text stay 0, so the default "0" means disabled.
void readVlan(const SettingRow& row, const char* label, UINT32& enable, UINT16& id, UINT8& pri) {
  // Asked before readSetting, which writes the default and would make the key look present. For a
  // missing key the outputs keep the zeros from the memset in app_initialize_main.
  bool missing = !sys_getenv(row.key);
  EnvValue v = readSetting(row);
  if (missing) return;
  int e = 0, i = 0, p = 0;
  std::sscanf(v.c_str(), "%d %d %d", &e, &i, &p);
  enable = static_cast<UINT32>(e);
  id = static_cast<UINT16>(i);
  pri = static_cast<UINT8>(p);
  std::printf("%s vlan = %s\n", label, v.c_str());
  std::printf("%s_en = %d, id = %d, pri = %d\n", label, e, i, p);
}

// Answers the table index plus one, so the order of the names must match the NETWORK_MODE_
// constants: "DHCP" at index 1 gives 2. Case matters. Null or unknown text gives 0, which
// app_start_network_config handles as static.
UINT8 networkModeOf(const char* text) {
  static const char* const modes[] = {"STATIC", "DHCP", "PPPD", "PPPS"};
  for (int i = 0; i < 4; i++)
    if (text && std::strcmp(text, modes[i]) == 0) return static_cast<UINT8>(i + 1);
  return 0;
}

}  // namespace

void app_setup_port_vlans() {
  const bool lan = main_mcb.lan_vlan_enable == 1, pc = main_mcb.pc_vlan_enable == 1;
  if (!lan && !pc) return;
  if (lan && pc && main_mcb.lan_vlan_id == main_mcb.pc_vlan_id) {
    std::printf("VLAN LAN[%d], PC[%d] port enabled...equal id\n", main_mcb.lan_vlan_id, main_mcb.pc_vlan_id);
    // Each port its own priority: the PC port the PC's, the internal port the phone's.
    vlan_control_pc2lan_equal_id(main_mcb.lan_vlan_id, main_mcb.pc_vlan_pri, main_mcb.lan_vlan_pri);
  } else if (lan && pc) {
    std::printf("VLAN LAN[%d], PC[%d] port enabled...different id\n", main_mcb.lan_vlan_id, main_mcb.pc_vlan_id);
    vlan_control_pc2lan(2, 1, main_mcb.lan_vlan_id, main_mcb.lan_vlan_pri);
    vlan_control_pc2lan(1, 1, main_mcb.pc_vlan_id, main_mcb.pc_vlan_pri);
  } else if (lan) {
    std::printf("VLAN LAN[%d] enabled, PC[%d] port disabled...\n", main_mcb.lan_vlan_id, main_mcb.pc_vlan_id);
    vlan_control_host_on_pc_off(main_mcb.lan_vlan_id, main_mcb.lan_vlan_pri);
  } else {
    std::printf("VLAN LAN[%d] disabled, PC[%d] port enabled...\n", main_mcb.lan_vlan_id, main_mcb.pc_vlan_id);
    vlan_control_host_off_pc_on(main_mcb.pc_vlan_id, main_mcb.pc_vlan_pri);
  }
}

void appCreate() {
  if (application_create() == 0) std::printf("[BOOTMSG] Application failed to create.\n");
}

int appCreateKqs() {
  if (kqsCreated) {
    std::printf("[BOOTMSG] KQS environment already created.\n");
    return 1;
  }
  if (kqvCreate() == 0) {
    std::printf("[BOOTMSG] KQS environment failed to create.\n");
    return 0;
  }
  // Set only after kqvCreate has succeeded, so a failed attempt can be repeated, while a call
  // after success answers 1 without creating anything twice.
  kqsCreated = true;
  std::printf("[BOOTMSG] KQS environment is created.\n");
  return 1;
}

void* app_initialize_main() {
  std::memset(&main_mcb, 0, sizeof main_mcb);
  main_mcb.network_up = 0;
  main_mcb.config_record = appConfig_get_config_record();
  if (main_mcb.config_record) main_mcb.config_record->spy_level = 6;
  main_mcb.spy_level = 6;

  struct KeyRow {
    const char* name;
    UINT16* field;
  };
  const KeyRow keys[] = {
      {"UIU", &main_mcb.uiu_spy_key},   {"SM", &main_mcb.sm_spy_key},       {"DSP", &main_mcb.dsp_spy_key},
      {"DSPTONE", &main_mcb.dsptone_spy_key}, {"RTP", &main_mcb.rtp_spy_key}, {"DHCPC", &main_mcb.dhcpc_spy_key},
      {"DHCPS", &main_mcb.dhcps_spy_key}, {"PROV", &main_mcb.prov_spy_key}, {"UPGR", &main_mcb.upgr_spy_key},
      {"CM", &main_mcb.cm_spy_key},     {"LED", &main_mcb.led_spy_key},
  };
  for (const KeyRow& k : keys) *k.field = jz_spy_table_add_entry(k.name, 6, 0);

  jz_add_cmd("show", show_cmd_proc, "Show Command");
  jz_add_cmd("set", set_cmd_proc, "Set  Command");
  jz_add_cmd("dsp", dsp_cmd_proc, "DSP Command");
  sw_upgrade_init();

  main_mcb.boot_menu_mode = BOOT_KEY;

  main_mcb.network_mode = networkModeOf(readSetting({"NETWORK_MODE", "STATIC", false}).c_str());
  for (const SettingRow& r : {SettingRow{"ADSL_ID", nullptr, false}, SettingRow{"ADSL_PASS", nullptr, false},
                              SettingRow{"DNS1", "0.0.0.0", false}, SettingRow{"DNS2", "0.0.0.0", false},
                              SettingRow{"VLAN_ENABLE", "FALSE", false}, SettingRow{"VLAN_ID", "0", true},
                              SettingRow{"VLAN_PRI", "0", true}})
    readSetting(r);
  readVlan({"VLAN_LAN_PORT", "0", false}, "lan", main_mcb.lan_vlan_enable, main_mcb.lan_vlan_id, main_mcb.lan_vlan_pri);
  readVlan({"VLAN_PC_PORT", "0", false}, "pc", main_mcb.pc_vlan_enable, main_mcb.pc_vlan_id, main_mcb.pc_vlan_pri);
  {
    bool missing = !sys_getenv("TOS_VALUE");
    EnvValue tos = readSetting({"TOS_VALUE", "30", false});
    int value = 30;
    if (!missing) std::sscanf(tos.c_str(), "%d", &value);
    main_mcb.tos_value = static_cast<UINT8>(value);
    std::printf("tos = %d\n", value);
  }
  EnvValue ip = readSetting({"SYSTEM_IP", "0.0.0.0", true});
  EnvValue id = readSetting({"PHONE_ID", "0", true});
  EnvValue pass = readSetting({"PHONE_PASS", nullptr, true});
  readSetting({"TRAP_IP", "0.0.0.0", true});
  multi_server_support = 0;
  for (const char* k : {"SYSTEM_IP_2", "SYSTEM_IP_3", "SYSTEM_IP_4"})
    if (!readSetting({k, "0.0.0.0", true}).equals("0.0.0.0")) multi_server_support = 1;
  for (const char* k : {"PHONE_ID_2", "PHONE_ID_3", "PHONE_ID_4"}) readSetting({k, "0", true});
  for (const char* k : {"PHONE_PASS_2", "PHONE_PASS_3", "PHONE_PASS_4"}) readSetting({k, nullptr, true});
  readSetting({"CURRENT_SVR", "1", true});

  text_copy(main_mcb.current_system_ip, sizeof main_mcb.current_system_ip, ip.c_str());
  text_copy(main_mcb.current_phone_id, sizeof main_mcb.current_phone_id, id.c_str());
  text_copy(main_mcb.current_phone_pass, sizeof main_mcb.current_phone_pass, pass.c_str());
  return &main_mcb;
}

int app_initialize_hardware() {
  app_run_start_steps(APP_PHASE_HARDWARE);
  return 0;
}

int app_initialize_dsp(void*) {
  int rc = dsp_init(main_mcb.spy_level);
  std::printf(rc == 1 ? "[BOOTMSG] DSP: Success to convert dsp Image.\n"
                      : "[BOOTMSG] DSP: Failed to convert dsp Image !!!\n");
  if (dsp_download(0, 1) == 1) {
    std::printf("[BOOTMSG] DSP: Success to download dsp Image.\n");
    main_mcb.dsp_booted = 1;
    return 0;
  }
  std::printf("[BOOTMSG] DSP: Fail to download dsp Image !!!\n");
  return -1;
}

int app_check_and_verity_boot_menu(void*) {
  struct Menu {
    const char* line1;
    const char* line2;
    int state;
  };
  static const Menu menus[] = {
      {nullptr, nullptr, 0},
      {"[2LINE]SELF TEST START", "PRESS # FOR NEXT TEST", 0x10},
      {">1. SYSTEM EASY WIZARD", " 2. SYSTEM INFORMATION", 0x20},
      {">1. SELECT SPEED, DUPLEX", " 2. SELECT DURATION", 0x6C},
  };
  int mode = main_mcb.boot_menu_mode;
  if (mode < 1 || mode > 3) return 0;
  showTwoLines(menus[mode].line1, menus[mode].line2);
  if (mode == 1) main_mcb.selftest_mode = 1;
  menu_set_state(menus[mode].state);
  std::printf("[BOOTMSG] BOOT MENU RUNNING !!!!!\n");
  return mode;
}

int usrSnmpCfgInit() {
  if (initSnmpd() == NOT_BUILT) return NOT_BUILT;
  initStartSnmpd();
  ZVH8600_mib_attach();
  return 0;
}

int application_create() {
  delayMs(500);
  if (!sys_pri_funcs_called) {
    sys_set_log_low();
    sys_set_shell_high();
    sys_pri_funcs_called = 0;
  }
  setPriority("tNetTask", 1);
  if (!appCreateKqs()) return 0;
  app_initialize_main();
  appmain_task_create();
  if (app_initialize_hardware() == -1) {
    std::printf("[BOOTMSG] Hardware failed to initialize.\n");
    return 0;
  }
  if (app_run_start_steps(APP_PHASE_DSP) == 0) return 0;
  app_check_and_verity_boot_menu(&main_mcb);
  app_run_start_steps(APP_PHASE_SERVICES);
  if (app_check_and_verity_network_link(&main_mcb)) {
    app_start_network_config(&main_mcb);
  } else {
    EimMonitorTask_create();
    if (main_mcb.boot_menu_mode == 0) showTwoLines("Check Lan Cable !!!", nullptr);
  }
  return 1;
}

// Clears flags only. main_mcb keeps its contents until app_initialize_main zeroes it on the next
// start.
void app_reset_ram() {
  kqsCreated = false;
  multi_server_support = 0;
  sys_pri_funcs_called = 0;
  app_network_reset_ram();
}
