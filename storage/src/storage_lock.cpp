#include "storageSeams.h"
#include "storage_internal.h"

StorageLock env_lock;
StorageLock config_lock;
StorageLock stage_lock;

void storage_lock(StorageLock* lock) {
  if (!lock->sem) lock->sem = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
  semTake(lock->sem, WAIT_FOREVER);
}

void storage_unlock(StorageLock* lock) { semGive(lock->sem); }

void storage_reset_ram() {
  // The kernel that made the old locks is gone with the reset.
  env_lock.sem = nullptr;
  config_lock.sem = nullptr;
  stage_lock.sem = nullptr;
  fmm_reset_ram();
  fwb_reset_ram();
  env_reset_ram();
  ffs_reset_ram();
  appconfig_reset_ram();
}
