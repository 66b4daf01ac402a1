// Switch ports and voice VLANs.
#pragma once

// Switch mode start: VLAN 1 on all three ports untagged, PVID 1; adds the console command "vlan".
int hwu_vlan_init();
// The port VLANs of start-up.
int vlan_control_pc2lan_equal_id(int vid, int lan_priority, int pc_priority);
int vlan_control_pc2lan(int which, int tagged, int vid, int priority);  // which 1: PC port, else internal
int vlan_control_host_on_pc_off(int vid, int priority);
int vlan_control_host_off_pc_on(int vid, int priority);
// The voice VLAN of the console command `vlan_cmd`.
int vlanAdd(int vid);
int vlanDel(int vid);
// Maps incoming priority `in` to outgoing priority `out` on a port; -1 for a bad value.
int bridgePriorityMap(int port, int in, int out);
