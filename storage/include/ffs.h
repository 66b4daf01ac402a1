// The flash file system in the section "FFS": an append-only log of entries, little-endian
// whatever the processor's order.
#pragma once
#include <cstddef>

#include "vxWorks.h"

constexpr int FFS_MAX_MOUNTS = 9;
constexpr int FFS_MAX_FCB = 5;
constexpr UINT32 FFS_HEADER_LEN = 8;
constexpr UINT32 FFS_ENTRY_HEADER_LEN = 15;
constexpr UINT32 FFS_ROOT_IMAGE_LEN = 69;
constexpr int FFS_MAX_PATH = 152;  // full paths must be shorter
constexpr int FFS_CWD_MAX = 512;

// Mode bits.
constexpr UINT16 FFS_MODE_LIVE = 0x8000;
constexpr UINT16 FFS_MODE_ALIGNED = 0x4000;
constexpr UINT16 FFS_MODE_ATTR_A = 0x2000;
constexpr UINT16 FFS_MODE_ATTR_E = 0x1000;
constexpr UINT16 FFS_MODE_ATTR_V = 0x0800;
constexpr UINT16 FFS_MODE_ATTR_L = 0x0400;
constexpr UINT16 FFS_MODE_DIR = 0x0200;
constexpr UINT16 FFS_MODE_PERM = 0x01FF;

// Open-file flags.
constexpr UINT32 FCB_FREE = 0;
constexpr UINT32 FCB_READ = 0x07;
constexpr UINT32 FCB_WRITE = 0x15;
constexpr UINT32 FCB_EOF = 0x08;

struct FfsMount {
  UINT32 base;
  int slot;
};

struct FFS_FILE {
  UINT32 remaining;    // bytes left to read, or spare bytes in the memory copy
  UINT32 list_start;   // first entry of the file system written to (write only)
  UINT32 position;     // next byte to read or write, from the start of the data
  UINT32 entry;        // reading: the entry's flash address
  UINT8* copy;         // writing: the entry being built (header, name, data)
  UINT32 copy_len;     // bytes of the entry built so far
  UINT32 copy_cap;
  UINT32 fs_base;      // the mount the file lives in
  UINT32 flags;
  bool replace;        // write may shadow an existing file, which is deleted once the new one is in
};

extern FfsMount ffs_sFlashFileSystemsMounts[FFS_MAX_MOUNTS];
extern int ffs_iNumOfFlashMounts;
extern char cwd[FFS_CWD_MAX];

int ffs_init();
int ffs_InitFlashFIleSystem();
int ffs_AddFileSystem(int slot, UINT32 base);  // 0 added, 3 no file system there, 4 version, 5 mounted, 6 table full
int ffs_RemoveSlotMount(int slot);
int ffs_AddNewSlotMount(int slot);

FFS_FILE* ffs_fopen(const char* path, const char* mode);
size_t ffs_fread(void* buffer, size_t size, size_t count, FFS_FILE* file);
size_t ffs_fread2(void* buffer, size_t size, size_t count, FFS_FILE* file);
size_t ffs_fwrite(const void* data, size_t size, size_t count, FFS_FILE* file);
int ffs_fclose(FFS_FILE* file);
int ffs_remove(const char* path);
int ffs_fseek(FFS_FILE* file, long offset, int origin);
int ffs_feof(FFS_FILE* file);
int defragffs();

// Console.
void ffs_ls(int all);
void ffs_pwd();
int ffs_cwd(const char* path);
void ffs_format();
void fcb_InitFCB();
UINT32 GetEnvBase(UINT32* size);

// Byte access.
UINT16 _ffs_GetBit16Value(const UINT8* p);
UINT32 _ffs_GetBit24Value(const UINT8* p);
UINT32 _ffs_GetBit32Value(const UINT8* p);
void _ffs_PutBit16Value(UINT8* p, UINT16 v);
void _ffs_PutBit24Value(UINT8* p, UINT32 v);
void _ffs_PutBit32Value(UINT8* p, UINT32 v);
int _ffs_UpdateBit16Value(UINT32 address, UINT16 value);

// Opens a file for writing whether or not it exists; at close the new copy is appended first and
// only then are the older copies deleted, so a cut at any point leaves one readable copy.
FFS_FILE* ffs_fopen_replace(const char* path);
// Closes a file open for writing without writing it.
void ffs_fdiscard(FFS_FILE* file);
// ffs_fclose's answer when a replacing write is in flash but an older copy could not be deleted.
constexpr int FFS_CLOSE_OLD_KEPT = -2;
