// The SNMP agent's start and the private MIB.
#pragma once

// Start of the platform's SNMP agent.
int initSnmpd();
int initStartSnmpd();
// Registers the private MIB subtree; 0, or -1 when the agent refuses it.
int ZVH8600_mib_attach();
// Registers the communities from the settings.
int init_community_name();
