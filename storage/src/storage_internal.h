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


// Programs a run of bytes into erased flash (bytes that are 0xFF are left as they are).
enum { RUN_DONE, RUN_OPEN_FAILED, RUN_WRITE_FAILED, RUN_CLOSE_FAILED };
int flash_program_run(UINT32 address, const UINT8* data, UINT32 len);

// The staging blocks at the top of the file system's section, where a compaction (of the file
// system or of the boot environment) writes its new image before it erases the old one. Both
// users hold stage_lock while they use them; it is taken after env_lock or config_lock.
extern StorageLock stage_lock;
constexpr UINT32 STAGE_TRAILER_LEN = 16;
struct StageArea {
  UINT32 block;  // first block of the area: everything from here to `top` is erased before use
  UINT32 start;  // the image
  UINT32 top;    // the area's end; the trailer is its last 16 bytes
};
UINT32 stage_checksum(const UINT8* p, UINT32 len);
// Where a copy of `len` bytes lies below `top`; false when it cannot.
bool stage_place(UINT32 top, UINT32 len, StageArea* a);
// Erases the area and writes the image, the trailer with `tag`, and `magic` last.
bool stage_write(const StageArea& a, const UINT8* image, UINT32 len, UINT32 tag, const char magic[4]);
// A complete copy with `magic` whose area lies in [floor, top): the image (malloc'ed, the caller
// frees it), its length and tag; null when there is none.
UINT8* stage_load(UINT32 top, UINT32 floor, const char magic[4], UINT32* len, UINT32* tag, StageArea* a);
// Makes a copy incomplete (magic cleared) and erases its area; true when either worked.
bool stage_drop(const StageArea& a);

// For the environment's compaction, under stage_lock: the staging area for an image of `len`
// bytes, above everything the file system holds (an interrupted compaction of the file system is
// finished first, and the file system compacted when its data reaches into the area). 1 ready,
// 0 the layout has no file system section to stage in, -1 no room.
int ffs_stage_for(UINT32 len, StageArea* a);
// The staging blocks' end: the file system section's end; 0 without that section.
UINT32 ffs_stage_top(UINT32* floor);

// `defragffs` with its outcome: false when a compaction failed while rewriting a list (the next
// mount finishes it from its copy).
bool ffs_compact_mounts();

// At start, before the environment is read: a complete staged copy of a compaction that a cut
// interrupted is written back to the section.
void env_finish_compaction();

// Internal forms that run under locks already held.
int env_set_locked(const char* key, const char* value, bool allowReadOnly);
void fmm_reset_ram();
void fwb_reset_ram();
void env_reset_ram();
void ffs_reset_ram();
void appconfig_reset_ram();
