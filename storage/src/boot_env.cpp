// Boot environment records in the section "ENV".
//
// A record is programmed from its second byte on and its first byte last: until that byte is in,
// the record reads as the end of the list, so a cut while programming leaves the list as it was.
// A set writes the new record before it deletes the old ones for the same reason; until they are
// deleted, reads find the first, the old value.
//
// A compaction writes the section's new image into the staging blocks first (flash_stage.cpp)
// and only then erases and rewrites the section, so a cut at any point leaves either the old
// section or a complete copy of the new one, which the next start (sys_initenv) writes back.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootEnv.h"
#include "bootEnvFactory.h"
#include "flashMgr.h"
#include "shellFunc.h"
#include "storage_internal.h"

// Stores text settings as a list of records in 16-byte units, appended one after another behind
// the version text. Lookups walk the list from its start; a set appends a new record and then
// marks the old one dead, and when the tail has no room the live records are gathered in memory
// and the section is erased and rewritten. EnvInit has to run first, since it sets the limit that
// bounds the walks. Public calls take env_lock around internal helpers that take no lock
// themselves and share the scratch buffers.
const char envVersion[ENV_MAGIC_LEN] = "TIENV0.4";

// The ids are stored in flash in place of the names, so renumbering an entry would give existing
// records another key. An id must fit one byte and be neither 0, which marks a custom key and ends
// this table, nor 0xFF, which reads as erased flash.
const EnvName env_ns[ENV_PREDEFINED_COUNT + 1] = {
    {1, "CPUFREQ"},       {2, "MEMSZ"},        {3, "FLASHSZ"},     {4, "MODETTY0"},     {5, "MODETTY1"},
    {6, "PROMPT"},        {7, "BOOTCFG"},      {8, "HWA_0"},       {9, "HWA_1"},        {10, "HWA_RNDIS"},
    {11, "IPA"},          {12, "IPA_SVR"},     {19, "IPA_GATEWAY"}, {20, "SUBNET_MASK"}, {13, "BLINE_MAC0"},
    {14, "BLINE_MAC1"},   {15, "BLINE_RNDIS"}, {16, "USB_PID"},    {17, "USB_VID"},     {18, "USB_EPPOLLI"},
    {21, "BLINE_ESWITCH"}, {22, "USB_SERIAL"}, {23, "HWA_HRNDIS"}, {24, "MTD0"},        {25, "MTD1"},
    {26, "REMOTE_USER"},  {27, "REMOTE_PASS"}, {28, "REMOTE_DIR"}, {29, "SYSFREQ"},     {30, "LINK_TIMEOUT"},
    {31, "MAC_PORT"},     {32, "PATH"},        {33, "HOSTNAME"},   {34, "TFTPCFG"},     {0, nullptr},
};

int MaxEnvVarsNum;

const char ENV_SECRET_MASK[] = "********";

namespace {

constexpr UINT8 ENV_FLAG_LIVE = 0x01;
constexpr UINT8 ENV_FLAG_PREDEFINED = 0x02;
constexpr UINT32 ENV_RECORD_MAX = ENV_MAX_UNITS * ENV_UNIT;
constexpr char ENV_COPY_MAGIC[4] = {'E', 'N', 'V', 'C'};  // a staged compaction of this section

// Name fragments of keys whose values are secrets (passwords, keys, communities).
constexpr const char* kSecretFragments[] = {"PASS", "PWD", "SECRET", "PSK", "COMMUNITY", "KEY"};

// Scratch texts of the walks; every user holds env_lock.
UINT8 g_rec[ENV_RECORD_MAX];
char g_name[ENV_RECORD_MAX];
char g_value[ENV_RECORD_MAX];
char g_match[ENV_RECORD_MAX];

struct EnvSect {
  UINT32 base;
  UINT32 size;
};

struct EnvRec {
  UINT32 off;  // from the section base
  UINT8 id;
  UINT8 flags;
  UINT32 len;  // bytes
};

bool env_section(EnvSect* s) { return GetEnvBaseAndSize(&s->base, &s->size) == 0 && s->size > ENV_RECORDS_OFFSET; }

bool is_read_only(const char* key) { return strcmp(key, "CPUFREQ") == 0 || strcmp(key, "SYSFREQ") == 0; }

// The record at `off`; false at the end of the list: an erased first byte, or a length the
// section cannot hold (a record torn by a cut).
bool rec_at(const EnvSect& s, UINT32 off, EnvRec* r) {
  if (off + ENV_UNIT > s.size) return false;
  UINT8 hdr[ENV_HEADER_LEN];
  flash_read(s.base + off, hdr, sizeof hdr);
  if (hdr[0] == 0xFF) return false;
  // Byte 4 counts units: 2 means 32 bytes. A count of 0 is refused, as the walk would never move
  // on.
  UINT32 len = UINT32(hdr[4]) * ENV_UNIT;
  if (len == 0 || off + len > s.size) return false;
  *r = {off, hdr[0], hdr[1], len};
  return true;
}

// Walks every record in section order; the visitor answers false to stop. Answers the offset of
// the end of the list.
template <typename Visit>
UINT32 walk(const EnvSect& s, Visit visit) {
  UINT32 off = ENV_RECORDS_OFFSET;
  EnvRec r;
  // The count keeps the walk finite. While MaxEnvVarsNum is still 0, at most one record is
  // visited.
  for (int n = 0; n <= MaxEnvVarsNum && rec_at(s, off, &r); ++n) {
    if (!visit(r)) return off;
    off += r.len;
  }
  return off;
}

// Name and value of a record, each ending inside the record; false when they do not.
bool parse(const EnvSect& s, const EnvRec& r, char* name, size_t nameSize, char* value, size_t valueSize) {
  UINT8* buf = g_rec;
  // The length byte caps a record at 255 * 16 = 4080 bytes, exactly the size of g_rec. The texts
  // found below point into that buffer, so they are copied out before the next user overwrites it.
  flash_read(s.base + r.off, buf, r.len);
  UINT32 pos = ENV_HEADER_LEN;
  const char* n;
  if (r.flags & ENV_FLAG_PREDEFINED) {
    n = GetPreDefinedVarName(r.id);
    if (!n) return false;
  } else {
    n = reinterpret_cast<const char*>(buf + pos);
    const void* nul = memchr(buf + pos, 0, r.len - pos);
    if (!nul) return false;
    pos = static_cast<UINT32>(static_cast<const UINT8*>(nul) - buf) + 1;
  }
  // The name may fill the record and leave no value: in a 16-byte record a 10-character name has
  // its NUL at byte 15, so pos becomes 16.
  if (pos >= r.len) return false;
  const char* v = reinterpret_cast<const char*>(buf + pos);
  if (!memchr(buf + pos, 0, r.len - pos)) return false;
  if (name) snprintf(name, nameSize, "%s", n);
  if (value) snprintf(value, valueSize, "%s", v);
  return true;
}

// A predefined key is matched by its id alone, without reading any text. A custom key skips
// predefined records and needs a readable name.
bool matches(const EnvSect& s, const EnvRec& r, const char* key, int id) {
  if (!(r.flags & ENV_FLAG_LIVE)) return false;
  if (id) return r.id == id;
  if (r.flags & ENV_FLAG_PREDEFINED) return false;
  return parse(s, r, g_match, sizeof g_match, nullptr, 0) && strcmp(g_match, key) == 0;
}

// The first live match in section order wins; `out` is left alone when there is none.
bool find(const EnvSect& s, const char* key, EnvRec* out) {
  int id = IsPreDefinedVar(key);
  bool found = false;
  walk(s, [&](const EnvRec& r) {
    if (matches(s, r, key, id)) {
      *out = r;
      found = true;
    }
    return !found;
  });
  return found;
}

// Builds a record image (unused tail 0xFF); answers its length, 0 when the format cannot count it.
UINT32 build(UINT8* out, const char* key, const char* value, UINT32* used) {
  int id = IsPreDefinedVar(key);
  // Header, name with NUL (custom keys only) and value with NUL. For "gwconfig" and "/etc/gwconf"
  // that is 5 + 9 + 12 = 26 bytes, rounded up to 2 units, so the record takes 32 bytes and `used`
  // is 26.
  size_t raw = ENV_HEADER_LEN + (id ? 0 : strlen(key) + 1) + strlen(value) + 1;
  size_t units = (raw + ENV_UNIT - 1) / ENV_UNIT;
  if (units > ENV_MAX_UNITS) return 0;
  UINT32 len = static_cast<UINT32>(units * ENV_UNIT);
  memset(out, 0xFF, len);
  out[0] = static_cast<UINT8>(id);
  // 0xFF has both flags set; 0xFD clears only the predefined bit and leaves the record live.
  out[1] = id ? 0xFF : 0xFD;
  out[4] = static_cast<UINT8>(units);
  size_t pos = ENV_HEADER_LEN;
  if (!id) {
    memcpy(out + pos, key, strlen(key) + 1);
    pos += strlen(key) + 1;
  }
  memcpy(out + pos, value, strlen(value) + 1);
  *used = static_cast<UINT32>(raw);
  return len;
}

// A write cut short can leave programmed bytes behind the end of the list, where the walk doesn't
// see them. Appending there needs bytes that still read 0xFF.
bool blank(const EnvSect& s, UINT32 off, UINT32 len) {
  UINT8* buf = g_rec;
  flash_read(s.base + off, buf, len);
  for (UINT32 i = 0; i < len; ++i)
    if (buf[i] != 0xFF) return false;
  return true;
}

// Programs a record, its first byte last.
bool program(const EnvSect& s, UINT32 off, const UINT8* rec, UINT32 used) {
  return flash_program(s.base + off + 1, rec + 1, used - 1) && flash_program(s.base + off, rec, 1);
}

struct Usage {
  UINT32 end;
  UINT32 live;     // bytes of live, readable records: what a compaction keeps
  UINT32 garbage;  // bytes a compaction reclaims
};

Usage usage(const EnvSect& s) {
  Usage u{0, 0, 0};
  u.end = walk(s, [&](const EnvRec& r) {
    if ((r.flags & ENV_FLAG_LIVE) && parse(s, r, nullptr, 0, nullptr, 0)) {
      u.live += r.len;
    } else {
      u.garbage += r.len;
    }
    return true;
  });
  return u;
}

// True when no earlier live record holds the same key: later ones are left over from a set cut
// before it deleted them, and reads never find them.
bool first_of_key(const EnvSect& s, const EnvRec& r, const char* name) {
  EnvRec first;
  return find(s, name, &first) && first.off == r.off;
}

// The compacted section: the magic, then every live variable in order (the read-only keys too),
// leaving out the record at `skip` and adding `extra` at the end. Answers the image (malloc'ed,
// section-sized, erased past `*len`), or null when memory runs out or it does not fit.
UINT8* compacted_image(const EnvSect& s, UINT32 skip, const UINT8* extra, UINT32 extraUsed, UINT32* len) {
  auto* image = static_cast<UINT8*>(malloc(s.size));
  if (!image) {
    printf("Error: no memory to compact the environment\n");
    return nullptr;
  }
  memset(image, 0xFF, s.size);
  memcpy(image, envVersion, ENV_MAGIC_LEN);
  UINT32 off = ENV_RECORDS_OFFSET;
  bool fits = true;
  walk(s, [&](const EnvRec& r) {
    if (r.off == skip || !(r.flags & ENV_FLAG_LIVE) || !parse(s, r, g_name, sizeof g_name, g_value, sizeof g_value) ||
        !first_of_key(s, r, g_name))
      return true;
    UINT32 used = 0;
    UINT32 n = build(image + off, g_name, g_value, &used);
    fits = n != 0 && off + n <= s.size;
    if (fits) off += n;
    return fits;
  });
  UINT32 extraLen = ENV_UNIT * ((extraUsed + ENV_UNIT - 1) / ENV_UNIT);
  if (fits && extra) {
    fits = off + extraLen <= s.size;
    if (fits) {
      memcpy(image + off, extra, extraUsed);
      off += extraLen;
    }
  }
  if (!fits) {
    free(image);
    return nullptr;
  }
  *len = off;
  return image;
}

bool rewrite(const EnvSect& s, const UINT8* image, UINT32 len) {
  return FWBErase(s.base, s.size, 0) == 1 && flash_program_run(s.base, image, len) == RUN_DONE;
}

// Rewrites the section compacted. With the staging blocks (the layout always has them unless the
// flash file system has no section), the section is erased only once its new image is staged.
bool compact(const EnvSect& s, UINT32 skip, const UINT8* extra, UINT32 extraUsed) {
  UINT32 len = 0;
  UINT8* image = compacted_image(s, skip, extra, extraUsed, &len);
  if (!image) return false;
  storage_lock(&stage_lock);
  StageArea a;
  int staging = ffs_stage_for(len, &a);
  bool ok = false;
  if (staging > 0) {
    ok = stage_write(a, image, len, s.base, ENV_COPY_MAGIC) && rewrite(s, image, len);
    // Dropped only once the section is whole again; a cut before that leaves the copy to the next start.
    if (ok) stage_drop(a);
  } else if (staging == 0) {
    ok = rewrite(s, image, len);
  } else {
    printf("Error: no room to stage the environment's compaction\n");
  }
  storage_unlock(&stage_lock);
  free(image);
  return ok;
}

// True when the section begins with the image: the compaction got as far as rewriting it (sets
// may have added records after it since).
bool section_begins_with(const EnvSect& s, const UINT8* image, UINT32 len) {
  UINT8* buf = g_rec;
  for (UINT32 at = 0; at < len; at += sizeof g_rec) {
    UINT32 n = len - at < sizeof g_rec ? len - at : static_cast<UINT32>(sizeof g_rec);
    flash_read(s.base + at, buf, n);
    if (memcmp(buf, image + at, n) != 0) return false;
  }
  return true;
}

// `record` is a flash address and its second byte holds the flags. Clearing the live bit turns
// 0xFF into 0xFE or 0xFD into 0xFC; id, length and texts stay, so the walk can still step over the
// record.
int make_garbage(UINT32 record) {
  UINT8 flags;
  flash_read(record + 1, &flags, 1);
  flags = static_cast<UINT8>(flags & ~ENV_FLAG_LIVE);
  return flash_program(record + 1, &flags, 1);
}

int unset_locked(const char* key) {
  EnvSect s;
  EnvRec r;
  if (!env_section(&s) || !find(s, key, &r)) return -1;
  return make_garbage(s.base + r.off) ? 0 : -1;
}

UINT32 block_by_number(int number) {
  EnvSect s;
  if (!env_section(&s) || number < 0) return 0;
  UINT32 found = 0;
  int n = 0;
  walk(s, [&](const EnvRec& r) {
    // Only live records advance the count: with live, deleted, live, number 1 is the third record.
    // Deleting one therefore renumbers those behind it.
    if ((r.flags & ENV_FLAG_LIVE) && n++ == number) found = s.base + r.off;
    return found == 0;
  });
  return found;
}

bool name_and_value(UINT32 record, char* name, size_t nameSize, char* value, size_t valueSize) {
  EnvSect s;
  EnvRec r;
  if (!env_section(&s) || record < s.base || !rec_at(s, record - s.base, &r)) return false;
  return parse(s, r, name, nameSize, value, valueSize);
}

}  // namespace

int GetEnvBaseAndSize(UINT32* base, UINT32* size) { return FMMGetSectionInfo("ENV", base, size) == 0 ? 0 : -1; }

int IsPreDefinedVar(const char* name) {
  if (!name) return 0;
  for (const EnvName* e = env_ns; e->id; ++e)
    if (strcmp(e->name, name) == 0) return static_cast<int>(e->id);
  return 0;
}

const char* GetPreDefinedVarName(int id) {
  for (const EnvName* e = env_ns; e->id; ++e)
    if (static_cast<int>(e->id) == id) return e->name;
  return nullptr;
}

// The address is good only until the next compaction, which moves records; the lock is released
// before the caller uses it.
UINT32 GetEnvBlockByNumber(int number) {
  storage_lock(&env_lock);
  UINT32 r = block_by_number(number);
  storage_unlock(&env_lock);
  return r;
}

UINT32 GetEnvBlockByName(const char* name) {
  EnvSect s;
  EnvRec r;
  UINT32 found = 0;
  if (!name) return 0;
  storage_lock(&env_lock);
  if (env_section(&s) && find(s, name, &r)) found = s.base + r.off;
  storage_unlock(&env_lock);
  return found;
}

bool GetNameAndValueFromEnvVar(UINT32 record, char* name, size_t nameSize, char* value, size_t valueSize) {
  storage_lock(&env_lock);
  bool r = name_and_value(record, name, nameSize, value, valueSize);
  storage_unlock(&env_lock);
  return r;
}

int EnvMakeGarbage(UINT32 record) {
  storage_lock(&env_lock);
  int r = make_garbage(record);
  storage_unlock(&env_lock);
  return r;
}

EnvValue sys_getenv(const char* key) {
  EnvValue v;
  EnvSect s;
  EnvRec r;
  if (!key) return v;
  storage_lock(&env_lock);
  // A record that is found but whose text doesn't end inside it counts as no value.
  if (env_section(&s) && find(s, key, &r)) v.found = parse(s, r, nullptr, 0, v.text.data(), v.text.size());
  storage_unlock(&env_lock);
  return v;
}

bool sys_getenv_copy(const char* key, char* buf, size_t size) {
  EnvValue v = sys_getenv(key);
  // When the key has no value, `buf` keeps its old content. A null or empty buffer makes this a
  // plain test for the key.
  if (!v || !buf || size == 0) return v.found;
  snprintf(buf, size, "%s", v.text.data());
  return true;
}

int env_set_locked(const char* key, const char* value, bool allowReadOnly) {
  if (!key || !key[0] || !value) return -1;
  if (!allowReadOnly && is_read_only(key)) {
    printf("Env: %s is read-only.", key);
    return -1;
  }
  EnvSect s;
  if (!env_section(&s)) return -2;
  UINT8 rec[ENV_RECORD_MAX];
  UINT32 used = 0;
  UINT32 len = build(rec, key, value, &used);
  if (len == 0) {
    printf("Error: Environment variable too long\n");
    return -2;
  }
  EnvRec old{};
  bool hasOld = find(s, key, &old);
  if (hasOld) {
    if (parse(s, old, nullptr, 0, g_value, sizeof g_value) && strcmp(g_value, value) == 0) return 0;
  }
  Usage u = usage(s);
  if (u.end + len <= s.size && blank(s, u.end, len)) {
    if (!program(s, u.end, rec, used)) return -2;
    // Every older live record of the key: a set cut before this step left more than one.
    int id = IsPreDefinedVar(key);
    walk(s, [&](const EnvRec& r) {
      if (r.off != u.end && matches(s, r, key, id)) make_garbage(s.base + r.off);
      return true;
    });
    return 0;
  }
  UINT32 keep = u.live - (hasOld ? old.len : 0);
  if (ENV_RECORDS_OFFSET + keep + len <= s.size) return compact(s, hasOld ? old.off : UINT32(-1), rec, used) ? 0 : -2;
  printf("Error: Out of Environment space\n");
  return -2;
}

int sys_setenv(const char* key, const char* value) {
  storage_lock(&env_lock);
  int r = env_set_locked(key, value, false);
  storage_unlock(&env_lock);
  return r;
}

int env_factory_setenv(const char* key, const char* value) {
  storage_lock(&env_lock);
  int r = env_set_locked(key, value, true);
  storage_unlock(&env_lock);
  return r;
}

int sys_unsetenv(const char* key) {
  if (!key) return -1;
  if (is_read_only(key)) {
    printf("Env: %s is read-only.", key);
    return -1;
  }
  storage_lock(&env_lock);
  int r = unset_locked(key);
  storage_unlock(&env_lock);
  return r;
}

void sys_defragenv() {
  EnvSect s;
  storage_lock(&env_lock);
  if (env_section(&s)) compact(s, UINT32(-1), nullptr, 0);
  storage_unlock(&env_lock);
}

// Takes no lock: compact calls it with env_lock already held, and EnvInit takes the lock around
// it.
int FormatEnvBlock() {
  EnvSect s;
  if (!env_section(&s)) return 0;
  int r = FWBErase(s.base, s.size, 0);
  if (r == 1) flash_program(s.base, envVersion, ENV_MAGIC_LEN);
  return r;
}

int FormatEnv() { return FormatEnvBlock(); }

void env_finish_compaction() {
  EnvSect s;
  UINT32 floor = 0;
  UINT32 top = ffs_stage_top(&floor);
  if (!env_section(&s) || top == 0) return;
  storage_lock(&env_lock);
  storage_lock(&stage_lock);
  UINT32 len = 0, tag = 0;
  StageArea a;
  UINT8* image = stage_load(top, floor, ENV_COPY_MAGIC, &len, &tag, &a);
  bool ours = image && tag == s.base && len >= ENV_RECORDS_OFFSET && len <= s.size &&
              memcmp(image, envVersion, ENV_MAGIC_LEN) == 0;
  if (ours) {
    bool done = section_begins_with(s, image, len);
    if (!done) printf("Env: completing an interrupted compaction\n");
    if (done || rewrite(s, image, len)) stage_drop(a);
  }
  free(image);
  storage_unlock(&stage_lock);
  storage_unlock(&env_lock);
}

void EnvInit() {
  EnvSect s;
  if (!env_section(&s)) return;
  // Set before the format check, as every later walk depends on it. A 4096-byte section gives 256
  // - 1 = 255, the units left after the version text.
  MaxEnvVarsNum = static_cast<int>(s.size / ENV_UNIT) - 1;
  char magic[ENV_MAGIC_LEN];
  flash_read(s.base, magic, sizeof magic);
  if (memcmp(magic, envVersion, ENV_MAGIC_LEN) != 0) {
    storage_lock(&env_lock);
    FormatEnv();
    storage_unlock(&env_lock);
  }
}

bool env_is_secret_key(const char* name) {
  if (!name) return false;
  char upper[64];
  size_t i = 0;
  // Upper-casing first makes the match ignore case: "remote_pass" is masked because it contains
  // "PASS".
  for (; name[i] && i < sizeof upper - 1; ++i) upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
  upper[i] = '\0';
  for (const char* f : kSecretFragments)
    if (strstr(upper, f)) return true;
  return false;
}

namespace {

// Name and shown value (masked for secrets) of the n-th live variable.
bool listed(int number, char* name, size_t nameSize, char* value, size_t valueSize) {
  UINT32 rec = block_by_number(number);
  if (!rec || !name_and_value(rec, name, nameSize, value, valueSize)) return false;
  if (env_is_secret_key(name)) snprintf(value, valueSize, "%s", ENV_SECRET_MASK);
  return true;
}

}  // namespace

void sh_printenv() {
  storage_lock(&env_lock);
  for (int n = 0; n <= MaxEnvVarsNum; ++n) {
    // The first number without a live record ends the listing; a live record with unreadable text
    // is only passed over.
    if (!block_by_number(n)) break;
    if (listed(n, g_name, sizeof g_name, g_value, sizeof g_value)) printf("\n%-13s\t%s", g_name, g_value);
  }
  storage_unlock(&env_lock);
  printf("\n");
}

int get_envstring(int number, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  storage_lock(&env_lock);
  int n = 0;
  if (listed(number, g_name, sizeof g_name, g_value, sizeof g_value)) {
    n = snprintf(buffer, size, "%-13s\t%s\n", g_name, g_value);
    // snprintf answers the length it wanted: a 20-character line in a 16-byte buffer gives 20,
    // corrected to the 15 characters stored.
    if (n >= static_cast<int>(size)) n = static_cast<int>(size) - 1;
  }
  storage_unlock(&env_lock);
  return n;
}

int echo(int argc, char** argv) {
  if (argc < 2 || !argv || !argv[1] || strcmp(argv[1], "envlist") != 0) {
    sh_printenv();
    return 0;
  }
  printf("Pre-defined Variable list:\n\n");
  for (const EnvName* e = env_ns; e->id; ++e) printf("%-13s\n", e->name);
  return 0;
}

// Leaves the flash alone; EnvInit must run again before the walks cover the whole list.
void env_reset_ram() { MaxEnvVarsNum = 0; }

SHELL_FUNC(sh_printenv);
SHELL_FUNC(EnvInit);
SHELL_FUNC(sys_setenv);
SHELL_FUNC(sys_unsetenv);
SHELL_FUNC(sys_defragenv);
