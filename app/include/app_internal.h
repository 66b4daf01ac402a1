// What the start-up files share among themselves.
#pragma once

// The port VLANs from the VLAN fields of `main_mcb`.
void app_setup_port_vlans();
