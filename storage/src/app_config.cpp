// The configuration record and its file in the flash file system.
#include <cstdio>
#include <cstring>

#include "appConfig.h"
#include "bootEnv.h"
#include "ffs.h"
#include "shellFunc.h"
#include "storage_internal.h"

// Keeps one configuration record in RAM and copies it to and from a file whose path is held in the
// boot environment. Restore reads the file into the record and falls back to factory values when
// it is missing, short or has the wrong magic, then stores the result. Store, restore and factory
// set each hold config_lock from start to end, and the helpers ending in _locked rely on that.
// Edits made through the record pointer reach flash only with a later store.
const char GW_FACTORY_WEB_ADMIN_ID[] = "FACTORY_WEB_ADMIN_ID";
// The PASS in this name makes env_is_secret_key mask the value in environment listings.
const char GW_FACTORY_WEB_ADMIN_PASS[] = "FACTORY_WEB_ADMIN_PASS";
const char GW_FACTORY_WEB_USER_ID[] = "FACTORY_WEB_USER_ID";
const char GW_FACTORY_WEB_USER_PASS[] = "FACTORY_WEB_USER_PASS";
const char GW_CONFIG_FILE_KEY[] = "gwconfig";
// The directory must already exist for an open to succeed; formatting the flash file system
// creates etc.
const char GW_CONFIG_FILE_DEFAULT[] = "/etc/gwconf";

namespace {

gw_config_record gw_config;
char config_filename[FFS_MAX_PATH];

void factory_text(char* field, const char* key) {
  // A missing key leaves the buffer untouched, so without this clearing the previous account text
  // would survive a return to defaults.
  memset(field, 0, GW_ACCOUNT_LEN);
  sys_getenv_copy(key, field, GW_ACCOUNT_LEN);
}

int store_locked() {
  if (!ffs_compact_mounts()) {
    // A half-done compaction is finished from its copy at the next start, over anything written
    // now: writing the record now would lose it then.
    printf("APPCONFIG: Flash configuration write failed in gw_config_record.\n");
    return 0;
  }
  const char* name = flash_config_get_filename(GW_CONFIG_ID);
  // Replacing write: the old record is deleted only once the new one is in flash.
  FFS_FILE* f = name ? ffs_fopen_replace(name) : nullptr;
  if (!f) {
    printf("APPCONFIG: Flash configuration open failed in gw_config_record.\n");
    return 0;
  }
  if (!flash_config_write(&gw_config, static_cast<int>(GW_CONFIG_SIZE), f)) {
    printf("APPCONFIG: Flash configuration write failed in gw_config_record.\n");
    // Frees the buffered copy without programming anything, so the old record stays in force.
    ffs_fdiscard(f);
    return 0;
  }
  int r = ffs_fclose(f);
  if (r == FFS_CLOSE_OLD_KEPT) printf("APPCONFIG: Flash configuration erase failed.\n");
  if (r == -1) printf("APPCONFIG: Flash configuration write failed in gw_config_record.\n");
  // A kept old copy counts as failure although the new one is in flash, because lookups take the
  // first match and would still read the old record.
  return r == 0 ? 1 : 0;
}

int read_record(FFS_FILE* f) {
  int n = flash_config_read(&gw_config, static_cast<int>(GW_CONFIG_SIZE), f);
  flash_config_close(f);
  return n;
}

// Answers 1 when the record in RAM also stands in flash, 0 when a store or the reopening failed.
int restore_locked() {
  FFS_FILE* f = flash_config_open(GW_CONFIG_ID, "rb");
  if (!f) {
    appconfig_restore_defaults();
    printf("APPCONFIG: gw config file does not exist.\n");
    if (!store_locked()) return 0;
    printf("APPCONFIG: default setting.\n");
    f = flash_config_open(GW_CONFIG_ID, "rb");
    if (!f) return 0;
  }
  int n = read_record(f);
  if (n == static_cast<int>(GW_CONFIG_SIZE)) {
    if (gwcfg_magic(&gw_config) == GW_CONFIG_MAGIC) return 1;
    printf("APPCONFIG: magic number invalid. default setting.\n");
    appconfig_restore_defaults();
  } else {
    printf("APPCONFIG: Size different, (0x%x != 0x%x)\n", n, static_cast<unsigned>(GW_CONFIG_SIZE));
    // Below 2 bytes the magic in RAM may be left over from before the read, so it proves nothing.
    if (n >= 2 && gwcfg_magic(&gw_config) == GW_CONFIG_MAGIC) {
      // An older, shorter record keeps its fields; the newer fields get factory values.
      printf("APPCONFIG: Size different, but MagicNumber is same\n");
      appconfig_restore_defaults();
      f = flash_config_open(GW_CONFIG_ID, "rb");
      // Reads only as many bytes as the old file has: with n = 100, bytes 0 to 99 come from the
      // file and the rest keep the defaults just set.
      if (f) read_record(f);
    } else {
      printf("APPCONFIG: magic number invalid. default setting.\n");
      appconfig_restore_defaults();
    }
  }
  if (store_locked()) return 1;
  printf("APPCONFIG: Flash configuration(default) write failed.\n");
  return 0;
}

}  // namespace

UINT16 gwcfg_magic(const gw_config_record* record) { return be16(record->magic); }

void gwcfg_set_magic(gw_config_record* record, UINT16 magic) { put_be16(record->magic, magic); }

gw_config_record* appConfig_get_config_record() { return &gw_config; }

void appconfig_restore_defaults() {
  gw_config_record* r = &gw_config;
  gwcfg_set_magic(r, GW_CONFIG_MAGIC);
  r->spy_level = 3;
  r->codec = GW_CODEC_G711U;
  r->ptime = 20;
  r->vad = 0;
  r->cng = 0;
  r->ec = 1;
  r->agc = 1;
  r->nlp = 1;
  r->hs_txvol = r->hs_rxvol = r->hf_txvol = r->hf_rxvol = 3;
  // The firmware carries no credentials: the web accounts come from the factory settings.
  factory_text(r->web_admin_id, GW_FACTORY_WEB_ADMIN_ID);
  factory_text(r->web_admin_pass, GW_FACTORY_WEB_ADMIN_PASS);
  factory_text(r->web_user_id, GW_FACTORY_WEB_USER_ID);
  factory_text(r->web_user_pass, GW_FACTORY_WEB_USER_PASS);
  memset(r->tcp_nat_ip, 0, sizeof r->tcp_nat_ip);
  memset(r->tcp_nat_port, 0, sizeof r->tcp_nat_port);
  memset(r->udp_nat_ip, 0, sizeof r->udp_nat_ip);
  memset(r->udp_nat_port, 0, sizeof r->udp_nat_port);
  memset(r->dhcps_resv, 0, sizeof r->dhcps_resv);
  // These go straight to the environment in flash, whether or not the record is stored afterwards;
  // setting an unchanged value writes nothing.
  sys_setenv("SEND_LOG_ENABLE", "DISABLE");
  sys_setenv("SEND_LOG_SERVER", "0.0.0.0");
  sys_setenv("SAVE_LOG_ENABLE", "ENABLE");
}

int appConfigStore() {
  storage_lock(&config_lock);
  int r = store_locked();
  storage_unlock(&config_lock);
  return r;
}

int appConfigRestore() {
  storage_lock(&config_lock);
  int r = restore_locked();
  storage_unlock(&config_lock);
  return r;
}

// 1 when the factory record is stored, 0 (after the store's own console line) when not.
int appConfig_FactorySet() {
  storage_lock(&config_lock);
  appconfig_restore_defaults();
  int r = store_locked();
  storage_unlock(&config_lock);
  return r;
}

// Answers a shared buffer that the next call overwrites, or null for an unknown id. When the key
// is missing, the default path is also saved to the environment.
const char* flash_config_get_filename(int id) {
  if (id != GW_CONFIG_ID) return nullptr;
  if (!sys_getenv_copy(GW_CONFIG_FILE_KEY, config_filename, sizeof config_filename)) {
    flash_config_set_filename(id);
    snprintf(config_filename, sizeof config_filename, "%s", GW_CONFIG_FILE_DEFAULT);
  }
  return config_filename;
}

int flash_config_set_filename(int id) {
  if (id != GW_CONFIG_ID) return 0;
  return sys_setenv(GW_CONFIG_FILE_KEY, GW_CONFIG_FILE_DEFAULT) == 0 ? 1 : 0;
}

FFS_FILE* flash_config_open(int id, const char* mode) {
  const char* name = flash_config_get_filename(id);
  if (!name || !mode) return nullptr;
  if (mode[0] == 'r') return ffs_fopen(name, "rb");
  // A plain write open fails if the file exists, which is why the store uses ffs_fopen_replace.
  if (mode[0] == 'w') return ffs_fopen(name, "wb");
  return nullptr;
}

int flash_config_read(void* buffer, int length, FFS_FILE* file) {
  // A negative length would turn into a huge size_t in the cast below.
  if (length <= 0) return 0;
  return static_cast<int>(ffs_fread2(buffer, 1, static_cast<size_t>(length), file));
}

// Success means only that the bytes are buffered in RAM; flash is programmed when the file is
// closed.
int flash_config_write(const void* record, int length, FFS_FILE* file) {
  if (length <= 0) return 0;
  return ffs_fwrite(record, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length) ? 1 : 0;
}

int flash_config_close(FFS_FILE* file) { return ffs_fclose(file); }

int flash_config_erase(int id) {
  const char* name = flash_config_get_filename(id);
  return name && ffs_remove(name) == 0 ? 1 : 0;
}

int appCheck_MacClone(UINT8* address) { return 0; }

// Most significant byte first, with no terminator: 0x12345678 gives 12 34 56 78 in hex.
void uint32_to_uint8_string(UINT8* bytes, UINT32 value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<UINT8>(value >> (24 - 8 * i));
}

void uint8_string_to_uint32(const UINT8* bytes, UINT32* value) {
  *value = UINT32(bytes[0]) << 24 | UINT32(bytes[1]) << 16 | UINT32(bytes[2]) << 8 | bytes[3];
}

void appconfig_reset_ram() {
  memset(&gw_config, 0, sizeof gw_config);
  config_filename[0] = '\0';
}

SHELL_FUNC(appConfigStore);
SHELL_FUNC(appConfig_FactorySet);
