// Switch ports and voice VLANs: the configuration of the three-port switch through its driver,
// the voice-VLAN set-ups, the console command "vlan", and the Ethernet tests of the separate-port
// network type. Ports are 1 LAN, 2 PC, 3 the internal port (the phone itself); port masks have
// bit 0 LAN, bit 1 PC, bit 2 the internal port. Every call answers 0, or -1 after saying why.
#pragma once

// Switch mode start: VLAN 1 on all three ports untagged, PVID 1; adds the console command "vlan".
int hwu_vlan_init();

// One port setting (kind): 0 PHY mode (value 1 auto, 2 100 half, 3 100 full, 4 10 half, 5 10 full;
// any other value shows the link), 1 switching, 2 ingress checking, 3 dropping untagged frames,
// 6 a switch-wide mode (1-3 each value 0 enable, 1 disable), 4 the PVID, 5 the spanning-tree state
// (1-3).
int bridgeConfig(int kind, int port, int value);
// Kind 1 adds VLAN vid with the member ports `egress` and, among them, the untagged ports; kind 2
// deletes it.
int bridgeVlanConfig(int kind, int vid, int egress, int untagged);
// Maps incoming priority `in` to outgoing priority `out` (0-7) for frames entering the port.
int bridgePriorityMap(int port, int in, int out);
// Kind 1 adds, kind 2 deletes a multicast entry of the switch ("01:00:5e:00:00:01" in VLAN vid,
// leaving by the ports of mask `value`).
int bridgeMcastConfig(int kind, int vid, const char* address, int value);
// Shows the buffer pool of a network driver.
int ti_endPoolShow(const char* name, int unit);

// The voice-VLAN set-ups. which 1: the PC port, else the internal port.
int vlan_control_pc2lan(int which, int tagged, int vid, int priority);
int vlan_control_host_on_pc_off(int vid, int priority);
int vlan_control_host_off_pc_on(int vid, int priority);
int vlan_control_pc2lan_equal_id(int vid, int priority_pc_port, int priority_internal_port);
int vlan_control_host_on_pc_on_not_equal_id(int vid_a, int priority_a, int vid_b, int priority_b);
int test_vlanon();
int test_vlanoff();
// The voice VLAN of the console command `vlan_cmd`.
int vlanAdd(int vid);
int vlanDel(int vid);

// The console command "vlan" and its usage.
int hwu_vlan_dbg_cmd(int argc, char* argv[]);
void hwu_vlan_dbg_usage();
// "LAN" 1, "PC" 2, "VIRT" 3, anything else 0.
int vlan_str_2_port(const char* name);

// Ethernet tests of the LAN MAC port in the separate-port network type: force its speed and
// duplex (1 10 half, 2 10 full, 3 100 half, 4 100 full, 5 auto-negotiation), send 1024-byte test
// frames every 2 ticks for `seconds`.
int phy_test(int mode);
int phy_send(int seconds);
