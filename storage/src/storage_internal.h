// Shared by the storage sources only.
#pragma once
#include "semLib.h"
#include "byte_order.h"
#include "vxWorks.h"

// A lock made on first use (the kernel may not run yet when the module's RAM is set up).
struct StorageLock {
  SEM_ID sem;
};
void storage_lock(StorageLock* lock);
void storage_unlock(StorageLock* lock);

// One lock for every writer of the boot environment, one for the configuration record.
extern StorageLock env_lock;
extern StorageLock config_lock;


// `defragffs` with its outcome: false when a compaction failed while rewriting a list (the next
// mount finishes it from its copy).
bool ffs_compact_mounts();

// Internal forms that run under locks already held.
int env_set_locked(const char* key, const char* value, bool allowReadOnly);
void fmm_reset_ram();
void fwb_reset_ram();
void env_reset_ram();
void ffs_reset_ram();
void appconfig_reset_ram();
