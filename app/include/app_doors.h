// Entry points of subsystems that the application start-up calls but that may not be part of
// this build yet: weak references, asked with door_present() before each call, so an absent
// subsystem is left out of start-up visibly ("[BOOTMSG] ... not built") and never faked.
#pragma once
#include "board_doors.h"
#include "vxWorks.h"

// Voice engine.
DOOR int dsp_init(int traceLevel);
DOOR int dsp_download(int level, int startReader);
DOOR int dsptone_task_create();
DOOR int initRTPTask();
// Keyphone terminal.
DOOR int lcdtask_create(int level, const char* phoneId);
DOOR int kp_Task_create(int level);
DOOR int menu_set_state(int state);
// Task monitor.
DOOR int taskMonitor_init(int traceLevel);
// Network and management services.
DOOR int hwu_vlan_init();
DOOR int vlan_control_pc2lan_equal_id(int id, int lanPri, int pcPri);
DOOR int vlan_control_pc2lan(int port, int on, int id, int pri);
DOOR int vlan_control_host_on_pc_off(int id, int pri);
DOOR int vlan_control_host_off_pc_on(int id, int pri);
DOOR int vlanAdd(int vlanId);
DOOR int vlanDel(int vlanId);
DOOR int bridgePriorityMap(int port, int a, int priority);
DOOR int initSnmpd();
DOOR int initStartSnmpd();
DOOR int ZVH8600_mib_attach();
DOOR int init_community_name();
DOOR int vxhttp();
DOOR int autoUpload_init(int traceLevel);
DOOR int sw_upgrade_init();
DOOR int dhcpc_init(int traceLevel);
DOOR extern int dhcp_success;
DOOR int close_old_pppoe_connection();
DOOR int windnetPPPDemoStartup();
DOOR extern int pppoe_success;
DOOR extern int pppoe_auth_fail;
DOOR UINT32 eimLinkConfigShow(int verbose);
DOOR int hwu_get_ip_address(UINT32* address);
DOOR int hwu_get_netmask(UINT32* mask);
DOOR UINT32 hwu_get_gateway_ip_address(UINT32* gateway);
DOOR int addifInit(const char* ifName, const char* address, const char* mask);
// Console command handlers.
DOOR int show_cmd_proc(int argc, char** argv);
DOOR int set_cmd_proc(int argc, char** argv);
DOOR int dsp_cmd_proc(int argc, char** argv);

// Prints the start-up line for a subsystem that this build does not hold.
void app_absent(const char* what);
