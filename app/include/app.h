// Application start-up: from the board's last hook to the running tasks, the network bring-up,
// the link monitor, the priority functions, the resets and the PPP accessors.
#pragma once
#include "vxWorks.h"

void appCreate();
int application_create();
int appCreateKqs();
void* app_initialize_main();
int app_initialize_hardware();
int app_initialize_dsp(void* mcb);
int app_check_and_verity_boot_menu(void* mcb);
int app_check_and_verity_network_link(void* mcb);
int app_start_network_config(void* mcb);
void app_completed_network_config();
int appCreateJZ();
void app_create_task(void*);
int appTask_create();
int EimMonitorTask_create();
void EimStart();
int link_monitor_task_create();
void link_monitor_task(void*);
int usrSnmpCfgInit();

UINT8 app_get_network_mode();
int get_sys_spy_level();
int get_ipsec_enable();

extern int multi_server_support;
extern int sys_pri_funcs_called;

// PPP state shared by the PPP stack's hooks and the network utilities.
int ppp_set_ifName(const char* name);
const char* ppp_get_ifName();
int ppp_set_localAddr(const char* text);
const char* ppp_get_localAddr();
int ppp_set_remoteAddr(const char* text);
const char* ppp_get_remoteAddr();
int ppp_set_dns1(const char* text);
int ppp_set_dns2(const char* text);
int ppp_set_reboot_flag(int flag);
int ppp_get_reboot_flag();

int sys_set_log_low();
int sys_set_log_high();
int sys_set_shell_low();
int sys_set_shell_high();
int sys_set_pri_called();
int sys_set_pri_not_called();

// Restart the whole phone; neither returns.
void app_hw_reset();
void reset_reason(const char* reason);

// Console only.
const char* app_get_system_ip();
const char* app_get_phone_id();
const char* app_get_phone_ver();
int app_get_link_status();
int app_start_music();
int vlan_cmd(int add, int vlanId, int priority);
int app_initialize_cpmac1();

// Forgets the once-flags (a reboot in tests).
void app_reset_ram();
void app_network_reset_ram();
