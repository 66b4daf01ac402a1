// Flash file system: an append-only log of entries in the section "FFS".
//
// Cuts during programming are part of the design here:
// - An entry is programmed from its third byte on and its parent field last; until that field is
//   in, the entry reads as the end of the list, so a torn entry is never seen as a file. The space
//   it dirtied is cleaned by the next compaction (appends only go to erased flash).
// - A replacing write appends the new copy before it deletes the old one: a cut in between
//   leaves two copies, and lookups take the first, the old one.
// - A compaction first writes the new image into the staging blocks at the top of the section
//   (flash_stage.cpp), which hold no live data; only then are the lower blocks erased and
//   rewritten, and the copy dropped last. Mounting finds a complete copy and finishes the
//   compaction. The boot environment stages its compactions in the same blocks, so appends keep
//   room for the larger of the two copies.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootEnv.h"
#include "ffs.h"
#include "flashMgr.h"
#include "shellFunc.h"
#include "storage_internal.h"

// Stores files as a chain of variable-length entries behind a volume header and finds them by
// walking that chain from its start, with no index in RAM. A path is resolved to a mount, a
// directory number and an entry address. Reads then copy straight from flash, while a writer
// gathers header, name and data in a heap image that reaches flash only when ffs_fclose appends
// it. Deleting clears one mode bit, and defragffs reclaims the space. The mount table, the handle
// table and cwd are shared state, and a volume must be mounted before any path resolves.
FfsMount ffs_sFlashFileSystemsMounts[FFS_MAX_MOUNTS];
// Rows below this count are in use, without gaps. Row 0 also serves the paths that name no mounted
// slot.
int ffs_iNumOfFlashMounts;
// Empty stands for the root. resolve puts a '/' between this and a relative path, so an empty cwd
// and "etc" give "/etc".
char cwd[FFS_CWD_MAX];

namespace {

// Every handle given to callers points into this table, which is what lets valid_fcb check one by
// its address.
FFS_FILE fcb_table[FFS_MAX_FCB];

constexpr UINT32 SLOT_IMAGE_BASE = 0xBBFF8000;
constexpr UINT32 SLOT_IMAGE_STRIDE = 0x8000;
constexpr char COPY_MAGIC[4] = {'F', 'F', 'S', 'C'};
constexpr UINT32 COPY_TAG = 0xFFFFFFFF;
// The largest length that the three-byte length field of an entry can hold.
constexpr UINT32 MAX_DATA_LEN = 0xFFFFFF;
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char kInsufficient[] = "\nInsufficient Flash Disk Space!\nCompression may be in order.\n";

// The area one mount's walks may read: from its base to the size its header gives, never past
// the flash or, for the FFS section, past the section.
struct Volume {
  UINT32 base;
  UINT32 limit;
  bool section;  // the FFS section (only there is a compaction copy kept)
};

struct Entry {
  UINT32 addr;
  UINT16 parent;
  UINT16 mode;
  UINT16 date;
  UINT16 time;
  UINT8 owner;
  UINT8 group;
  UINT8 nlen;
  // Length of the data field as stored; for an FFS_MODE_ALIGNED entry it includes the pad before
  // the data.
  UINT32 dlen;
  UINT8 attr;
  UINT32 total;
  char name[128];
};

bool ffs_section(UINT32* base, UINT32* size) { return FMMGetSectionInfo("FFS", base, size) == 0; }

bool has_magic(UINT32 base) {
  char m[3];
  flash_read(base, m, 3);
  return memcmp(m, "FFS", 3) == 0;
}

// A header that a mount can use: a version outside 1-127 and room for at least the root image.
bool header_usable(UINT32 base) {
  UINT8 hdr[FFS_HEADER_LEN];
  flash_read(base, hdr, sizeof hdr);
  return !(hdr[3] >= 1 && hdr[3] <= 127) && le32(hdr + 4) >= FFS_ROOT_IMAGE_LEN + 2;
}

// The sum is made in 64 bits because an erased header gives a size of 0xFFFFFFFF, which would wrap
// in 32. The limit is then cut to the flash end and to the section end, and raised to at least the
// header's end, so a walk over a volume with a nonsense size still stays in bounds.
Volume volume_at(UINT32 base) {
  UINT8 hdr[FFS_HEADER_LEN];
  flash_read(base, hdr, sizeof hdr);
  uint64_t limit = uint64_t(base) + le32(hdr + 4);
  uint64_t flashEnd = uint64_t(FLASH_BASE) + FLASH_SIZE;
  if (limit > flashEnd) limit = flashEnd;
  UINT32 sb, ss;
  bool section = ffs_section(&sb, &ss) && sb == base;
  if (section && limit > uint64_t(sb) + ss) limit = uint64_t(sb) + ss;
  if (limit < base + FFS_HEADER_LEN) limit = base + FFS_HEADER_LEN;
  return {base, static_cast<UINT32>(limit), section};
}

// The entry at `addr`; false at the end of the list: an erased parent field, or an entry that
// would run past the volume (torn by a cut, or not an entry at all).
bool entry_at(const Volume& v, UINT32 addr, Entry* e, bool* torn) {
  *torn = false;
  // Running into the limit counts as a clean end of the list, not as a torn entry.
  if (addr + 2 > v.limit) return false;
  UINT8 h[FFS_ENTRY_HEADER_LEN];
  flash_read(addr, h, 2);
  if (le16(h) == 0xFFFF) return false;
  *torn = true;
  if (addr + FFS_ENTRY_HEADER_LEN > v.limit) return false;
  flash_read(addr, h, sizeof h);
  e->addr = addr;
  e->parent = le16(h);
  e->mode = le16(h + 2);
  e->date = le16(h + 4);
  e->time = le16(h + 6);
  e->owner = h[8];
  e->group = h[9];
  e->nlen = h[10];
  e->dlen = le24(h + 11);
  e->attr = h[14];
  e->total = FFS_ENTRY_HEADER_LEN + e->nlen + e->dlen;
  // A name of at most 127 bytes leaves room for the terminator in name[128]. The end is summed in
  // 64 bits so that a large length near the top of the address space cannot wrap past the check.
  if (e->nlen > 127 || uint64_t(addr) + e->total > v.limit) return false;
  flash_read(addr + FFS_ENTRY_HEADER_LEN, e->name, e->nlen);
  e->name[e->nlen] = '\0';
  *torn = false;
  return true;
}

struct WalkEnd {
  UINT32 end;  // where the end marker is (the next entry goes here)
  bool torn;   // the list ended at something that is no entry
};

// Visits every entry in list order; the visitor answers false to stop.
template <typename Visit>
WalkEnd walk(const Volume& v, Visit visit) {
  UINT32 addr = v.base + FFS_HEADER_LEN;
  Entry e;
  bool torn = false;
  while (entry_at(v, addr, &e, &torn)) {
    // After an early stop, `end` is the address of the entry the visitor stopped at, so it is an
    // append position only if the visitor answered true throughout.
    if (!visit(e)) return {addr, false};
    // The total includes the entry header, so it is above zero even for an empty name without
    // data, and the walk moves forward until it ends.
    addr += e.total;
  }
  return {addr, torn};
}

// An empty name passes. Other characters, a space for instance, make an entry garbage for the
// compaction even while its live bit is set.
bool valid_name(const Entry& e) {
  for (int i = 0; i < e.nlen; ++i) {
    char c = e.name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// The garbage count, the image builder and the space estimate in live_after share this test; if
// they differed, close_write would reserve room for an image of another size than the one built.
bool kept_by_compaction(const Entry& e) { return (e.mode & FFS_MODE_LIVE) && valid_name(e); }

bool blank(UINT32 from, UINT32 to) {
  UINT8 buf[1024];
  while (from < to) {
    UINT32 n = to - from < sizeof buf ? to - from : sizeof buf;
    flash_read(from, buf, n);
    for (UINT32 i = 0; i < n; ++i)
      if (buf[i] != 0xFF) return false;
    from += n;
  }
  return true;
}

int mount_index_of_slot(int slot) {
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i)
    if (ffs_sFlashFileSystemsMounts[i].slot == slot) return i;
  return -1;
}

bool mounted_base(UINT32 base) {
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i)
    if (ffs_sFlashFileSystemsMounts[i].base == base) return true;
  return false;
}

// ---- programming -------------------------------------------------------------------------

// Programs an entry image, its parent field last.
bool program_entry(UINT32 addr, const UINT8* image, UINT32 total) {
  // If the first part fails, the parent field is not programmed and the list still ends here.
  return flash_program(addr + 2, image + 2, total - 2) && flash_program(addr, image, 2);
}

// Programs a run with the messages of the compaction.
bool program_run(UINT32 addr, const UINT8* data, UINT32 len) {
  static constexpr const char* kFailures[] = {nullptr, "ERROR: Could not open flash for write\n",
                                              "ERROR: Flash write aborted\n", "ERROR: Could not close flash block\n"};
  int r = flash_program_run(addr, data, len);
  if (r != RUN_DONE) printf("%s", kFailures[r]);
  return r == RUN_DONE;
}

// ---- compaction ----------------------------------------------------------------------------

// The copy sits against the section's end, which a mount finds without reading the header.
UINT32 copy_top(const Volume& v) {
  UINT32 sb, ss;
  return v.section && ffs_section(&sb, &ss) ? sb + ss : v.limit;
}

bool copy_place(const Volume& v, UINT32 len, StageArea* p) {
  UINT32 top = copy_top(v);
  if (uint64_t(v.base) + len + 2 + STAGE_TRAILER_LEN > top) return false;
  return stage_place(top, len, p) && p->block >= v.base + len + 2;
}

// Writes the image over the lower blocks and drops the copy: the last steps of a compaction,
// and what a mount does with a copy that a cut left complete.
bool finish_compaction(const Volume& v, const UINT8* image, UINT32 len, const StageArea& p) {
  if (FWBErase(v.base, p.block - v.base, 0) != 1) return false;
  if (!program_run(v.base, image, len)) return false;
  return stage_drop(p);
}

// Builds the image of the live entries; answers its length, 0 when memory runs out.
UINT32 build_image(const Volume& v, UINT8** out) {
  UINT32 cap = v.limit - v.base;
  auto* image = static_cast<UINT8*>(malloc(cap));
  if (!image) {
    printf("ERROR: Cannot create new RFS (insufficient memory).\n");
    return 0;
  }
  // Filling with 0xFF makes new pads read as erased flash, and program_run skips them.
  memset(image, 0xFF, cap);
  flash_read(v.base, image, FFS_HEADER_LEN);
  UINT32 off = FFS_HEADER_LEN;
  bool fits = true;
  walk(v, [&](const Entry& e) {
    if (!kept_by_compaction(e)) return true;
    UINT32 dataFrom = e.addr + FFS_ENTRY_HEADER_LEN + e.nlen;
    UINT32 dlen = e.dlen;
    UINT32 pad = 0;
    if (e.mode & FFS_MODE_ALIGNED) {
      // The pad before the data is dropped, then made again for the entry's new place.
      UINT32 next = FWBGetBlockSize(dataFrom) && fwb_block_start(dataFrom) != dataFrom ? FWBGetNextBlock(dataFrom) : dataFrom;
      // With 0x10000-byte blocks, data at block offset 0xFF00 and a stored length of 0x500, the
      // old pad is 0x100 and the real data 0x400 bytes. If the new place starts at block offset
      // 0xFE00, the new pad is 0x200 and the stored length becomes 0x600. A distance that is not
      // below the stored length means there is no pad to drop.
      UINT32 oldPad = next - dataFrom < dlen ? next - dataFrom : 0;
      dataFrom += oldPad;
      dlen -= oldPad;
      UINT32 dst = v.base + off + FFS_ENTRY_HEADER_LEN + e.nlen;
      UINT32 dstNext = fwb_block_start(dst) != dst ? FWBGetNextBlock(dst) : dst;
      pad = dstNext - dst;
    }
    UINT32 total = FFS_ENTRY_HEADER_LEN + e.nlen + pad + dlen;
    // New pads can be longer than the old ones, so the image may outgrow the volume even though
    // entries were dropped. The two extra bytes are the end marker.
    if (off + total + 2 > cap) {
      fits = false;
      return false;
    }
    flash_read(e.addr, image + off, FFS_ENTRY_HEADER_LEN + e.nlen);
    // The header was copied with the old length, which is wrong once the pad has changed size.
    put_le24(image + off + 11, pad + dlen);
    flash_read(dataFrom, image + off + FFS_ENTRY_HEADER_LEN + e.nlen + pad, dlen);
    off += total;
    return true;
  });
  if (!fits) {
    printf("ERROR: Realloc failed in CopyFileFromFlashToRam().\n");
    free(image);
    return 0;
  }
  *out = image;
  return off;
}

// False when the compaction failed while rewriting the list: the volume may then be half
// rewritten until the next mount finishes it from the copy. A compaction that fails before
// (no memory, no room, a failing copy) leaves the list as it was and answers true.
bool compact_volume(const Volume& v) {
  if (!has_magic(v.base)) {
    printf("ERROR: Not a valid FFS!\n");
    return true;
  }
  UINT32 garbage = 0;
  WalkEnd we = walk(v, [&](const Entry& e) {
    if (!kept_by_compaction(e)) garbage += e.total;
    return true;
  });
  if (garbage == 0 && !we.torn && blank(we.end, copy_top(v))) return true;
  UINT8* image = nullptr;
  UINT32 len = build_image(v, &image);
  if (len == 0) return true;
  StageArea p;
  if (!copy_place(v, len, &p) || p.block < we.end) {
    printf("ERROR: No room for a safe compaction\n");
    free(image);
    return true;
  }
  bool copied = stage_write(p, image, len, COPY_TAG, COPY_MAGIC);
  bool ok = !copied || finish_compaction(v, image, len, p);
  free(image);
  return ok;
}

// A complete compaction copy at the top of the section means a cut came before its end.
void recover_compaction(const Volume& v) {
  UINT32 len = 0, tag = 0;
  StageArea p;
  UINT8* image = stage_load(copy_top(v), v.base, COPY_MAGIC, &len, &tag, &p);
  if (!image) return;
  if (len >= FFS_HEADER_LEN && p.block >= v.base + len + 2 && memcmp(image, "FFS", 3) == 0) {
    printf("Flash Disk: completing an interrupted compaction\n");
    finish_compaction(v, image, len, p);
  }
  free(image);
}

// The end of what the file system holds in its section, its end marker included.
UINT32 used_end(UINT32 base) {
  if (!has_magic(base)) return base;
  WalkEnd we = walk(volume_at(base), [](const Entry&) { return true; });
  return we.end + 2;
}

// What an append must leave free at the top: room for the file system's own compaction copy and
// for the largest image the environment stages.
UINT32 staging_reserve(UINT32 ffsImage) {
  UINT32 eb, es;
  UINT32 env = FMMGetSectionInfo("ENV", &eb, &es) == 0 && es > STAGE_TRAILER_LEN ? es - STAGE_TRAILER_LEN : 0;
  return ffsImage > env ? ffsImage : env;
}

// ---- formatting ----------------------------------------------------------------------------

void root_image(UINT8* img, UINT32 size) {
  struct Dir {
    const char* name;
    UINT16 number;
  };
  static constexpr Dir dirs[] = {{"etc", 1}, {"bin", 2}, {"ttyS", 3}};
  memcpy(img, "FFS", 3);
  img[3] = 0;
  put_le32(img + 4, size);
  UINT32 off = FFS_HEADER_LEN;
  for (const Dir& d : dirs) {
    UINT8* e = img + off;
    UINT8 n = static_cast<UINT8>(strlen(d.name));
    put_le16(e, 0);
    put_le16(e + 2, 0x83FF);
    put_le16(e + 4, 0x3ADA);
    put_le16(e + 6, 0x1234);
    e[8] = e[9] = 0;
    e[10] = n;
    put_le24(e + 11, 2);
    e[14] = 0;
    memcpy(e + FFS_ENTRY_HEADER_LEN, d.name, n);
    put_le16(e + FFS_ENTRY_HEADER_LEN + n, d.number);
    off += FFS_ENTRY_HEADER_LEN + n + 2;
  }
}

UINT32 mirror_probe() {
  static UINT8 a[0x4000], b[0x4000];
  UINT32 size = FLASH_SIZE;
  flash_read(FLASH_BASE, a, sizeof a);
  // On a chip smaller than the address window the contents repeat. With an 8 MB window and a 4 MB
  // chip, the data at 4 MB equals the start and the size is halved; the data at 2 MB differs and
  // the loop ends at 4 MB. The result is only printed.
  while (size > 2 * sizeof a) {
    flash_read(FLASH_BASE + size / 2, b, sizeof b);
    if (memcmp(a, b, sizeof a) != 0) break;
    size /= 2;
  }
  return size;
}

void format_section(UINT32 base, UINT32 size) {
  printf("\nFormating Flash Disk...\n");
  // The old mount goes first, so a failed erase leaves slot 0 unmounted instead of pointing at a
  // half-erased volume.
  if (ffs_RemoveSlotMount(0) == 0) printf("Flash Disk Unmounted\n");
  printf("Calculated Flash size: %d MB\n", static_cast<int>(mirror_probe() >> 20));
  if (FWBErase(base, size, 1) != 1) {
    printf("\nFormatting Flash disk Failed!");
    return;
  }
  printf("\n");
  UINT8 img[FFS_ROOT_IMAGE_LEN];
  root_image(img, size);
  flash_program(base, img, sizeof img);
  if (ffs_iNumOfFlashMounts < FFS_MAX_MOUNTS) ffs_sFlashFileSystemsMounts[ffs_iNumOfFlashMounts++] = {base, 0};
  printf("Flash Disk Mounted");
}

// ---- paths ---------------------------------------------------------------------------------

struct Resolved {
  Volume vol;
  UINT16 dir;        // directory that holds the last component
  bool found;
  Entry entry;       // the last component's entry, when found
  char name[128];    // the last component
  UINT8 nlen;
};

bool find_in(const Volume& v, UINT16 dir, const char* name, size_t len, Entry* out) {
  bool found = false;
  walk(v, [&](const Entry& e) {
    if ((e.mode & FFS_MODE_LIVE) && e.parent == dir && e.nlen == len && memcmp(e.name, name, len) == 0) {
      *out = e;
      found = true;
    }
    return !found;
  });
  return found;
}

// The number sits in the first two data bytes, right behind the name.
UINT16 dir_number(const Entry& e) {
  UINT8 d[2];
  flash_read(e.addr + FFS_ENTRY_HEADER_LEN + e.nlen, d, 2);
  return le16(d);
}

// False means the path cannot be followed: too long, the bare root, or a directory on the way
// missing. True with `found` unset means the directory exists but its last component does not,
// which is the case open_write needs to create a file.
bool resolve(const char* path, Resolved* r) {
  if (!path || ffs_iNumOfFlashMounts == 0) return false;
  char full[FFS_MAX_PATH];
  int n = path[0] == '/' ? snprintf(full, sizeof full, "%s", path) : snprintf(full, sizeof full, "%s/%s", cwd, path);
  // A path cut short by snprintf could name another file, so it is refused.
  if (n < 0 || n >= FFS_MAX_PATH) return false;
  if (strcmp(full, "/") == 0 || strncmp(full, "//", 2) == 0) return false;
  const char* rest = full;
  int mount = 0;
  int slot = 0;
  int used = 0;
  // "/slot0/etc/x" gives slot 0 and used 6, leaving "/etc/x". "/slot0x" fails the test on the next
  // character, and an unmounted slot number fails the lookup; both are then taken as plain names
  // on mount 0.
  if (sscanf(full, "/slot%d%n", &slot, &used) == 1 && (full[used] == '/' || full[used] == '\0')) {
    int m = mount_index_of_slot(slot);
    if (m >= 0) {
      mount = m;
      rest = full + used;
    }
  }
  r->vol = volume_at(ffs_sFlashFileSystemsMounts[mount].base);
  r->dir = 0;
  r->found = false;
  for (const char* p = rest;;) {
    // One slash is skipped per component, so "/etc//x" looks for an empty name inside "etc" and
    // fails unless such an entry exists.
    if (*p == '/') ++p;
    const char* slash = strchr(p, '/');
    size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
    if (len > 127) return false;
    if (!slash) {
      memcpy(r->name, p, len);
      r->name[len] = '\0';
      r->nlen = static_cast<UINT8>(len);
      // A trailing slash or a bare "/slot0" ends in an empty component. It resolves with nlen 0,
      // and open_write turns it down.
      r->found = len > 0 && find_in(r->vol, r->dir, p, len, &r->entry);
      return true;
    }
    Entry e;
    if (!find_in(r->vol, r->dir, p, len, &e) || !(e.mode & FFS_MODE_DIR)) return false;
    r->dir = dir_number(e);
    p = slash;
  }
}

// A closed handle is refused until its slot is given out again.
bool valid_fcb(const FFS_FILE* f) {
  return f && f >= fcb_table && f < fcb_table + FFS_MAX_FCB && f->flags != FCB_FREE;
}

// The slot is not reserved here; it stays free until the caller sets its flags, so a caller must
// do that before asking for another.
FFS_FILE* fcb_FileGetFCB() {
  for (FFS_FILE& f : fcb_table)
    if (f.flags == FCB_FREE) return &f;
  return nullptr;
}

void fcb_release(FFS_FILE* f) {
  // Readers have no copy, and free accepts their null pointer.
  free(f->copy);
  *f = FFS_FILE{};
}

// Prepares the header and name of the new entry in RAM and touches no flash. The handle is filled
// in only after the allocation has succeeded, so a failure leaves its slot free.
FFS_FILE* open_write(const char* path, UINT8 attr, bool withAttr, bool replace) {
  Resolved r;
  if (!resolve(path, &r) || r.nlen == 0) return nullptr;
  // A plain write refuses an existing name. A replacing write accepts one, and also a missing one,
  // but not a directory.
  if (r.found && (!replace || (r.entry.mode & FFS_MODE_DIR))) return nullptr;
  FFS_FILE* f = fcb_FileGetFCB();
  if (!f) return nullptr;
  UINT32 hlen = FFS_ENTRY_HEADER_LEN + r.nlen;
  auto* copy = static_cast<UINT8*>(malloc(hlen));
  if (!copy) return nullptr;
  memset(copy, 0, hlen);
  put_le16(copy, r.dir);
  put_le16(copy + 2, withAttr ? 0xA1FF : 0x81FF);
  copy[10] = r.nlen;
  put_le24(copy + 11, 0);
  copy[14] = withAttr ? attr : 0xFF;
  memcpy(copy + FFS_ENTRY_HEADER_LEN, r.name, r.nlen);
  *f = FFS_FILE{};
  f->copy = copy;
  f->copy_len = f->copy_cap = hlen;
  f->list_start = r.vol.base + FFS_HEADER_LEN;
  f->fs_base = r.vol.base;
  f->flags = FCB_WRITE;
  f->replace = replace;
  return f;
}

// The length field inside the image is the writer's one record of its data length; ffs_fwrite and
// ffs_fseek update it together with copy_len.
UINT32 write_data_len(const FFS_FILE* f) { return le24(f->copy + 11); }
UINT32 write_header_len(const FFS_FILE* f) { return FFS_ENTRY_HEADER_LEN + f->copy[10]; }

void print_entry(UINT16 parent, UINT16 mode, UINT16 date, UINT16 time, UINT8 owner, UINT8 group, UINT8 attr,
                 UINT32 dlen, const char* name, int nlen) {
  static constexpr UINT16 attrBits[5] = {FFS_MODE_ATTR_A, FFS_MODE_ATTR_E, FFS_MODE_ATTR_V, FFS_MODE_ATTR_L, FFS_MODE_DIR};
  // One live mark, five attribute letters, nine permission letters and the terminator fill the 16
  // bytes exactly, so a further flag needs a larger array.
  char flags[16];
  int k = 0;
  flags[k++] = (mode & FFS_MODE_LIVE) ? ' ' : 'b';
  for (int i = 0; i < 5; ++i) flags[k++] = (mode & attrBits[i]) ? "aevld"[i] : ' ';
  // Bits run from 0x100 down to 1, so the low nine bits of mode 0x81FF, which open_write sets,
  // print as "rwxrwxrwx".
  for (int i = 0; i < 9; ++i) flags[k++] = (mode & (0x100 >> i)) ? "rwx"[i % 3] : ' ';
  flags[k] = '\0';
  int month = (date >> 5) & 0xF;
  int hours = time >> 11;
  printf("\n%s", flags);
  printf(" %d:%d ", owner, group);
  printf("a:%3d i:%d ", attr, parent);
  // Day and month are stored from zero and the year from 1970. The month field has four bits, so
  // values 12 to 15 have no name.
  printf("%s %2d, %4d", month < 12 ? kMonths[month] : "???", (date & 0x1F) + 1, 1970 + (date >> 9));
  printf(" ");
  // Seconds are stored in steps of two. The time 0x1234 splits into hour 2, minute 17 and 20
  // double seconds, and prints as " 2:17:40am".
  printf("%2d:%02d:%02d%cm", hours % 12 == 0 ? 12 : hours % 12, (time >> 5) & 0x3F, (time & 0x1F) * 2,
         hours < 12 ? 'a' : 'p');
  printf(" %7d", static_cast<int>(dlen));
  printf(" ");
  printf("%.*s", nlen, name);
}

void print_entry(const Entry& e) {
  print_entry(e.parent, e.mode, e.date, e.time, e.owner, e.group, e.attr, e.dlen, e.name, e.nlen);
}

// Bytes of the entries a compaction would keep, less the older copies a replacing write drops.
UINT32 live_after(const Volume& v, const UINT8* copy) {
  UINT32 live = 0;
  UINT16 parent = le16(copy);
  UINT8 nlen = copy[10];
  walk(v, [&](const Entry& e) {
    bool shadowed = e.parent == parent && e.nlen == nlen && memcmp(e.name, copy + FFS_ENTRY_HEADER_LEN, nlen) == 0;
    if (kept_by_compaction(e) && !shadowed) live += e.total;
    return true;
  });
  return live;
}

int close_write(FFS_FILE* f) {
  UINT8* c = f->copy;
  UINT32 total = f->copy_len;
  print_entry(le16(c), le16(c + 2), le16(c + 4), le16(c + 6), c[8], c[9], c[14], write_data_len(f),
              reinterpret_cast<const char*>(c + FFS_ENTRY_HEADER_LEN), c[10]);
  if (!mounted_base(f->fs_base)) return -1;
  Volume v = volume_at(f->fs_base);
  UINT8 hdr[FFS_HEADER_LEN];
  flash_read(v.base, hdr, sizeof hdr);
  WalkEnd we = walk(v, [](const Entry&) { return true; });
  int64_t room = int64_t(le32(hdr + 4)) - 10 - (int64_t(we.end) - (v.base + FFS_HEADER_LEN));
  bool fits = room >= int64_t(total) && uint64_t(we.end) + total + 2 <= v.limit && blank(we.end, we.end + total + 2);
  if (fits && v.section) {
    // Keep room at the top for the copies that safe compactions need.
    StageArea p;
    UINT32 image = staging_reserve(FFS_HEADER_LEN + live_after(v, c) + total);
    fits = copy_place(v, image, &p) && p.block >= we.end + total + 2;
  }
  if (!fits) {
    printf("%s", kInsufficient);
    return -1;
  }
  if (!program_entry(we.end, c, total)) return -1;
  if (!f->replace) return 0;
  int result = 0;
  UINT32 fresh = we.end;
  walk(v, [&](const Entry& e) {
    if (e.addr != fresh && (e.mode & FFS_MODE_LIVE) && e.parent == le16(c) && e.nlen == c[10] &&
        memcmp(e.name, c + FFS_ENTRY_HEADER_LEN, e.nlen) == 0) {
      if (!_ffs_UpdateBit16Value(e.addr + 2, static_cast<UINT16>(e.mode & ~FFS_MODE_LIVE))) result = FFS_CLOSE_OLD_KEPT;
    }
    return true;
  });
  return result;
}

}  // namespace

// ---- byte access ---------------------------------------------------------------------------

UINT16 _ffs_GetBit16Value(const UINT8* p) { return le16(p); }
UINT32 _ffs_GetBit24Value(const UINT8* p) { return le24(p); }
UINT32 _ffs_GetBit32Value(const UINT8* p) { return le32(p); }
void _ffs_PutBit16Value(UINT8* p, UINT16 v) { put_le16(p, v); }
void _ffs_PutBit24Value(UINT8* p, UINT32 v) { put_le24(p, v); }
void _ffs_PutBit32Value(UINT8* p, UINT32 v) { put_le32(p, v); }

// Works without an erase, so the new value may only clear bits that are set in flash. Nonzero
// means success.
int _ffs_UpdateBit16Value(UINT32 address, UINT16 value) {
  UINT8 b[2];
  put_le16(b, value);
  return flash_program(address, b, 2);
}

// ---- mounts --------------------------------------------------------------------------------

int ffs_InitFlashFIleSystem() {
  ffs_iNumOfFlashMounts = 0;
  UINT32 base, size;
  if (ffs_section(&base, &size)) ffs_AddFileSystem(0, base);
  return 0;
}

int ffs_init() { return ffs_InitFlashFIleSystem(); }

int ffs_AddFileSystem(int slot, UINT32 base) {
  if (!fwb_is_flash(base)) return 3;
  base = fwb_fold(base);
  UINT32 sb, ss;
  bool section = ffs_section(&sb, &ss) && sb == base;
  if (section) {
    storage_lock(&stage_lock);
    recover_compaction({sb, sb + ss, true});
    if (!has_magic(base)) {
      format_section(sb, ss);
    } else if (!header_usable(base)) {
      // Left unmounted it would never hold a record again: every start would fail to store one.
      printf("Flash Disk: damaged file system header, formatting it again\n");
      format_section(sb, ss);
    }
    storage_unlock(&stage_lock);
  } else if (!has_magic(base)) {
    return 3;
  }
  UINT8 version;
  flash_read(base + 3, &version, 1);
  if (version >= 1 && version <= 127) return 4;
  if (mount_index_of_slot(slot) >= 0) return 5;
  if (ffs_iNumOfFlashMounts == FFS_MAX_MOUNTS) return 6;
  ffs_sFlashFileSystemsMounts[ffs_iNumOfFlashMounts++] = {base, slot};
  return 0;
}

int ffs_RemoveSlotMount(int slot) {
  int i = mount_index_of_slot(slot);
  if (i < 0) return 1;
  // The last mount fills the gap, so the order can change and with it the default volume. With
  // slots 0, 1 and 2 mounted, removing slot 0 puts slot 2 in row 0.
  ffs_sFlashFileSystemsMounts[i] = ffs_sFlashFileSystemsMounts[--ffs_iNumOfFlashMounts];
  return 0;
}

int ffs_AddNewSlotMount(int slot) {
  return ffs_AddFileSystem(slot, SLOT_IMAGE_BASE + static_cast<UINT32>(slot) * SLOT_IMAGE_STRIDE);
}

// ---- files ---------------------------------------------------------------------------------

FFS_FILE* ffs_fopen(const char* path, const char* mode) {
  // Appending is refused. An 'r' wins over a 'w', so "rw" opens for reading. In a write mode,
  // digits after an 'X' give the attribute byte: "wX5" stores 5.
  if (!path || !mode || strchr(mode, 'a')) return nullptr;
  bool read = strchr(mode, 'r') != nullptr;
  bool write = !read && strchr(mode, 'w') != nullptr;
  if (!read && !write) return nullptr;
  if (write) {
    const char* x = strchr(mode, 'X');
    return open_write(path, x ? static_cast<UINT8>(atoi(x + 1)) : 0xFF, x != nullptr, false);
  }
  Resolved r;
  if (!resolve(path, &r) || !r.found || (r.entry.mode & FFS_MODE_DIR)) return nullptr;
  FFS_FILE* f = fcb_FileGetFCB();
  if (!f) return nullptr;
  *f = FFS_FILE{};
  // The handle keeps the flash address of the entry, not its data, so reading must be finished
  // before a compaction moves the entry.
  f->entry = r.entry.addr;
  f->remaining = r.entry.dlen;
  f->fs_base = r.vol.base;
  f->flags = FCB_READ;
  return f;
}

FFS_FILE* ffs_fopen_replace(const char* path) { return open_write(path, 0xFF, false, true); }

// Answers the number of bytes read, not of items as ffs_fread does.
size_t ffs_fread2(void* buffer, size_t size, size_t count, FFS_FILE* file) {
  if (!valid_fcb(file) || (file->flags & ~FCB_EOF) != FCB_READ || !buffer) return 0;
  // The end flag is set by a read that starts with nothing left, not by the one that takes the
  // last byte.
  if (file->remaining == 0) {
    file->flags |= FCB_EOF;
    return 0;
  }
  if (size == 0 || count == 0) return 0;
  // An overflowing product is held at SIZE_MAX and then cut to what remains.
  size_t want = count > SIZE_MAX / size ? SIZE_MAX : size * count;
  UINT32 n = want < file->remaining ? static_cast<UINT32>(want) : file->remaining;
  UINT8 h[FFS_ENTRY_HEADER_LEN];
  flash_read(file->entry, h, sizeof h);
  flash_read(file->entry + FFS_ENTRY_HEADER_LEN + h[10] + file->position, buffer, n);
  file->position += n;
  file->remaining -= n;
  return n;
}

size_t ffs_fread(void* buffer, size_t size, size_t count, FFS_FILE* file) {
  if (size == 0) return 0;
  // Only whole items count, though the bytes of a partial one are consumed: with 10 bytes left,
  // three items of 4 move the position by 10 and give 2.
  return ffs_fread2(buffer, size, count, file) / size;
}

size_t ffs_fwrite(const void* data, size_t size, size_t count, FFS_FILE* file) {
  if (!valid_fcb(file) || file->flags != FCB_WRITE || !data || size == 0 || count == 0) return 0;
  // Keeps the product from overflowing. A write is taken completely or not at all.
  if (count > MAX_DATA_LEN / size) return 0;
  UINT32 bytes = static_cast<UINT32>(size * count);
  UINT32 hlen = write_header_len(file);
  uint64_t end = uint64_t(file->position) + bytes;
  if (end > MAX_DATA_LEN) return 0;
  if (hlen + end > file->copy_cap) {
    auto* grown = static_cast<UINT8*>(realloc(file->copy, hlen + end));
    if (!grown) return 0;
    file->copy = grown;
    file->copy_cap = static_cast<UINT32>(hlen + end);
  }
  memcpy(file->copy + hlen + file->position, data, bytes);
  file->position = static_cast<UINT32>(end);
  // Overwriting inside the data leaves the length alone: with 100 bytes stored, 20 bytes written
  // at 40 keep it at 100, while 20 written at 90 raise it to 110.
  if (end > write_data_len(file)) {
    put_le24(file->copy + 11, static_cast<UINT32>(end));
    file->copy_len = static_cast<UINT32>(hlen + end);
  }
  file->remaining = file->copy_cap - file->copy_len;
  return count;
}

int ffs_fclose(FFS_FILE* file) {
  if (!valid_fcb(file)) return -1;
  int r = 0;
  if (file->flags == FCB_WRITE) {
    storage_lock(&stage_lock);
    r = close_write(file);
    storage_unlock(&stage_lock);
  }
  fcb_release(file);
  return r;
}

// Drops a writer without storing anything, since its data has only been in RAM.
void ffs_fdiscard(FFS_FILE* file) {
  if (valid_fcb(file)) fcb_release(file);
}

int ffs_remove(const char* path) {
  Resolved r;
  if (!resolve(path, &r) || !r.found || (r.entry.mode & FFS_MODE_DIR)) return -1;
  // Only the live bit is cleared; the bytes stay in the list until a compaction.
  return _ffs_UpdateBit16Value(r.entry.addr + 2, static_cast<UINT16>(r.entry.mode & ~FFS_MODE_LIVE)) ? 0 : -1;
}

int ffs_fseek(FFS_FILE* file, long offset, int origin) {
  if (!valid_fcb(file)) return -1;
  bool writing = file->flags == FCB_WRITE;
  // For a reader, position plus remaining always equals the file length, and a seek keeps that
  // sum.
  int64_t length = writing ? write_data_len(file) : int64_t(file->position) + file->remaining;
  int64_t from = origin == 0 ? 0 : origin == 1 ? file->position : origin == 2 ? length : -1;
  if (from < 0) return -1;
  int64_t target = from + offset;
  if (target < 0) return -1;
  if (target <= length) {
    if (!writing) file->remaining = static_cast<UINT32>(length - target);
    file->position = static_cast<UINT32>(target);
    file->flags &= ~FCB_EOF;
    return 0;
  }
  if (!writing || target > MAX_DATA_LEN) return -1;
  UINT32 hlen = write_header_len(file);
  auto* grown = static_cast<UINT8*>(realloc(file->copy, hlen + target));
  if (!grown) return -1;
  // Seeking a writer past its end extends the file, and the gap is filled with 0xFF. From 10
  // bytes, a seek to 16 fills bytes 10 to 15 and makes the length 16.
  memset(grown + hlen + length, 0xFF, static_cast<size_t>(target - length));
  file->copy = grown;
  file->copy_cap = file->copy_len = static_cast<UINT32>(hlen + target);
  put_le24(file->copy + 11, static_cast<UINT32>(target));
  file->position = static_cast<UINT32>(target);
  file->remaining = 0;
  return 0;
}

int ffs_feof(FFS_FILE* file) {
  if (!valid_fcb(file)) return 1;
  // Writers are left out because ffs_fwrite and ffs_fclose compare their flags with FCB_WRITE
  // exactly.
  if (file->flags != FCB_WRITE && file->remaining == 0) file->flags |= FCB_EOF;
  return 0;
}

bool ffs_compact_mounts() {
  bool ok = true;
  storage_lock(&stage_lock);
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i) ok = compact_volume(volume_at(ffs_sFlashFileSystemsMounts[i].base)) && ok;
  storage_unlock(&stage_lock);
  return ok;
}

UINT32 ffs_stage_top(UINT32* floor) {
  UINT32 sb, ss;
  if (!ffs_section(&sb, &ss)) return 0;
  *floor = sb;
  return sb + ss;
}

int ffs_stage_for(UINT32 len, StageArea* a) {
  UINT32 sb, ss;
  if (!ffs_section(&sb, &ss)) return 0;
  // The file system's own interrupted compaction owns the blocks until it is finished.
  recover_compaction({sb, sb + ss, true});
  if (!stage_place(sb + ss, len, a) || a->block < sb) return -1;
  if (used_end(sb) > a->block && has_magic(sb)) compact_volume(volume_at(sb));
  return used_end(sb) > a->block ? -1 : 1;
}

int defragffs() {
  ffs_compact_mounts();
  return 1;
}

// ---- console -------------------------------------------------------------------------------

void ffs_ls(int all) {
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i) {
    Volume v = volume_at(ffs_sFlashFileSystemsMounts[i].base);
    if (!has_magic(v.base)) continue;
    walk(v, [&](const Entry& e) {
      if ((e.mode & FFS_MODE_LIVE) || all) print_entry(e);
      return true;
    });
  }
  printf("\n");
}

void ffs_pwd() { printf("%s\n", cwd); }

// Answers the length of the resulting directory, or -1 for null or a path that is too long; an
// empty path only asks for the length. Whether the directory exists is not checked here.
int ffs_cwd(const char* path) {
  if (!path) return -1;
  size_t len = strlen(cwd);
  if (path[0] == '\0') return static_cast<int>(len);
  // Cuts the last component, so "/etc/x" becomes "/etc" and "/etc" becomes the empty root.
  if (strcmp(path, "..") == 0) {
    char* slash = strrchr(cwd, '/');
    if (slash) {
      *slash = '\0';
    } else {
      cwd[0] = '\0';
    }
  } else if (path[0] == '.') {
    // "." and other dot names change nothing
  } else if (path[0] == '/') {
    if (strlen(path) >= FFS_CWD_MAX) return -1;
    snprintf(cwd, sizeof cwd, "%s", path);
  } else {
    if (len + 1 + strlen(path) >= FFS_CWD_MAX) return -1;
    snprintf(cwd + len, sizeof cwd - len, "/%s", path);
  }
  return static_cast<int>(strlen(cwd));
}

void ffs_format() { printf("Can't do it. You'd have to go to bootloader to format FFS.\n"); }

// Frees every handle, and data of writers not yet closed is lost.
void fcb_InitFCB() {
  for (FFS_FILE& f : fcb_table) fcb_release(&f);
}

UINT32 GetEnvBase(UINT32* size) {
  // The zeros stay in place if there is no ENV section, because the lookup then leaves its outputs
  // untouched.
  UINT32 base = 0, s = 0;
  FMMGetSectionInfo("ENV", &base, &s);
  if (size) *size = s;
  return base;
}

// Clears only the state in RAM; the volumes in flash stay as they are and can be mounted again.
void ffs_reset_ram() {
  for (FFS_FILE& f : fcb_table) fcb_release(&f);
  ffs_iNumOfFlashMounts = 0;
  memset(ffs_sFlashFileSystemsMounts, 0, sizeof ffs_sFlashFileSystemsMounts);
  cwd[0] = '\0';
}

SHELL_FUNC(ffs_ls);
SHELL_FUNC(ffs_pwd);
SHELL_FUNC(ffs_cwd);
SHELL_FUNC(ffs_format);
SHELL_FUNC(fcb_InitFCB);
SHELL_FUNC(defragffs);
SHELL_FUNC(ffs_AddNewSlotMount);
SHELL_FUNC(ffs_RemoveSlotMount);
