// The reset of the storage code's RAM state.
#pragma once

// What a board reset does to this module's RAM: the section table, mounts, open files, current
// directory, record and locks start over (the phone's process restarts; tests call it to play a
// reboot over the same flash, after a kernel start since the locks are the kernel's).
void storage_reset_ram();
