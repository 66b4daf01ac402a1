// What the keyphone protocol offers the main task: the key, hook and network reports that become
// keyphone events, and the server variant decided at registration.
#pragma once
#include "vxWorks.h"

enum : int { KP_PROTOCOL_KP = 0, KP_PROTOCOL_HBS = 1 };

// Server variant: 0 KP, 1 HBS.
int kp_get_current_protocol();

// Each posts one keyphone event; 1 posted, 0 refused.
int kpi_uiu_report_hook(int off);
int kpi_uiu_report_key_down(int key);
int kpi_uiu_report_key_up(int key, int parameter);
int kpi_uiu_report_key_longpress(int key);
int kpi_uiu_report_key_continpress(int key);
int kpi_network_report_wan_link(int up);
int kpi_network_report_conflict();
int kpi_network_report_conflict_release();
