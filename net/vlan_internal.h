// Shared by the switch configuration and the VLAN set-ups.
#pragma once
#include "endLib.h"

// The switch's END object ("cpmac" unit 3 on the chip of type 13, else "esw" unit 3); null after
// printing `missing` (a format taking the device's name).
END_OBJ* vlan_switch_device(const char* missing);
