// The SRTP key tables of the media session: a call's key and salt read from the provisioned file,
// and the making of a new key file. No key or salt byte is ever printed or traced.
#include "srtp_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ffs.h"
#include "shellFunc.h"
#include "strong_random.h"

namespace {

bool read_at(FFS_FILE* f, long offset, UINT8* out, size_t length) {
  return ffs_fseek(f, offset, SEEK_SET) == 0 && ffs_fread(out, 1, length, f) == length;
}

}  // namespace

int srtp_call_key(int index, UINT8 key[SRTP_CALL_KEY_BYTES]) {
  if (index < 0 || index >= SRTP_KEY_ENTRIES) return SRTP_KEY_BAD_INDEX;
  FFS_FILE* f = ffs_fopen(SRTP_KEY_FILE, "r");
  if (f == nullptr) return SRTP_KEY_NO_FILE;
  const long row = static_cast<long>(index) * SRTP_KEY_ROW;
  const bool ok = read_at(f, row, key, SRTP_KEY_ROW_KEY) &&
                  read_at(f, SRTP_KEY_TABLE_LEN + row, key + SRTP_KEY_ROW_KEY, SRTP_KEY_ROW_SALT);
  ffs_fclose(f);
  if (!ok) {
    memset(key, 0, SRTP_CALL_KEY_BYTES);
    return SRTP_KEY_NO_FILE;
  }
  return SRTP_KEY_OK;
}

int gen_master_key(const char* path) {
  if (path == nullptr || *path == '\0') {
    printf("gen_master_key: usage: gen_master_key \"FILE\"\n");
    return 0;
  }
  static UINT8 tables[SRTP_KEY_FILE_LEN];
  if (!strong_random(tables, sizeof tables)) {
    printf("gen_master_key: no strong random source, nothing written\n");
    return 0;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = fd >= 0 && write(fd, tables, sizeof tables) == static_cast<ssize_t>(sizeof tables);
  if (fd >= 0 && close(fd) != 0) ok = false;
  memset(tables, 0, sizeof tables);
  if (!ok) {
    printf("gen_master_key: cannot write %s\n", path);
    return 0;
  }
  printf("gen_master_key: new SRTP key tables written to %s (%d bytes)\n", path, SRTP_KEY_FILE_LEN);
  return 1;
}

SHELL_FUNC(gen_master_key);
