// Doors from the storage code to subsystems that come later, and the reset of its RAM state.
#pragma once

// Upgrade progress of the erase step (stage 3 of the upgrade display). Defined in
// src/seams.cpp; it is to call `KPLCD_Upgrade(stage, percent)` once the display task exists.
// Tests may set the hook to watch the reports.
void fwb_report_upgrade_progress(int stage, int percent);
extern void (*fwb_upgrade_progress_hook)(int stage, int percent);

// What a board reset does to this module's RAM: the section table, mounts, open files, current
// directory, record and locks start over (the phone's process restarts; tests call it to play a
// reboot over the same flash, after a kernel start since the locks are the kernel's).
void storage_reset_ram();
