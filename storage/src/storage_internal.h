// Shared by the storage sources only.
#pragma once
#include "semLib.h"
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

// Little-endian and big-endian field access on byte arrays.
inline UINT16 le16(const UINT8* p) { return static_cast<UINT16>(p[0] | p[1] << 8); }
inline UINT32 le24(const UINT8* p) { return p[0] | UINT32(p[1]) << 8 | UINT32(p[2]) << 16; }
inline UINT32 le32(const UINT8* p) { return le24(p) | UINT32(p[3]) << 24; }
inline void put_le16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
inline void put_le24(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
  p[2] = static_cast<UINT8>(v >> 16);
}
inline void put_le32(UINT8* p, UINT32 v) {
  put_le24(p, v);
  p[3] = static_cast<UINT8>(v >> 24);
}

// Internal forms that run under locks already held.
int env_set_locked(const char* key, const char* value, bool allowReadOnly);
void fmm_reset_ram();
void fwb_reset_ram();
void env_reset_ram();
void ffs_reset_ram();
void appconfig_reset_ram();
