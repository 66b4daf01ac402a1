// Firmware upgrade: the "dl" command, the restart task and the running flag of `upgrade_param`,
// and the description-file upgrade that the call server can order.
#pragma once

// Adds the console command "dl" (start-up, once).
int sw_upgrade_init();
// The upgrade's progress on the display (display event 8): stage 2 downloading, 3 erasing,
// 4 writing, 7 finished, with the percent done.
void KPLCD_Upgrade(int stage, int percent);
// Spawns "reset_task", which restarts the phone after one second; 0, or -1.
int reset_task_init();
// The upgrade-running flag: while it is set, key and hook reports and received keyphone
// datagrams are dropped, the display writes single-byte characters and a second upgrade is
// refused.
int upgrade_get_running();
void upgrade_set_running(int on);

// The description-file upgrade from a TFTP server (dotted text); 1 when at least one image was
// written, 0 otherwise.
int kp_upgrade_by_tftp(const char* server);
