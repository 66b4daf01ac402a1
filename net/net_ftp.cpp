// FTP retrieval from the console: the file's size from its directory's listing, then a download of
// exactly that many bytes at most.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bootEnv.h"
#include "ftpLib.h"
#include "kqs.h"
#include "netutil.h"
#include "text_copy.h"

namespace {

// The size from one listing line whose last word is the file: its fifth blank-separated field.
bool sizeFromLine(const std::string& line, const char* file, UINT32* size) {
  char copy[512];
  text_copy(copy, sizeof copy, line.c_str());
  const char* words[64];
  int n = 0;
  for (char* save = nullptr, *w = strtok_r(copy, " \t\n", &save); w && n < 64; w = strtok_r(nullptr, " \t\n", &save))
    words[n++] = w;
  if (n < 5 || strcmp(words[n - 1], file) != 0) return false;
  char* end = nullptr;
  unsigned long v = strtoul(words[4], &end, 10);
  if (end == words[4] || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *size = static_cast<UINT32>(v);
  return true;
}

}  // namespace

UINT32 hwu_get_ftp_file_size(const char* server, const char* user, const char* password, const char* directory,
                             const char* file) {
  int ctrl = ftpHookup(server);
  if (ctrl == ERROR) return 0;
  UINT32 size = 0;
  bool found = false;
  int data = ERROR;
  if (ftpLogin(ctrl, user, password, "") == OK && (data = ftpDataConnInit(ctrl)) != ERROR &&
      ftpCommand(ctrl, "LIST %s", reinterpret_cast<long>(directory)) == FTP_PRELIM) {
    int in = ftpDataConnGet(data);
    std::string line;  // a line cut between two pieces is joined
    char piece[512];
    for (ssize_t n; (n = read(in, piece, sizeof piece)) > 0;) {
      for (ssize_t i = 0; i < n; i++) {
        if (piece[i] == '\r' || piece[i] == '\n') {
          if (!found && !line.empty()) found = sizeFromLine(line, file, &size);
          line.clear();
        } else if (line.size() < 511) {
          line.push_back(piece[i]);
        }
      }
    }
    if (!found && !line.empty()) found = sizeFromLine(line, file, &size);
    close(data);
    data = ERROR;
    ftpReplyGet(ctrl, TRUE);
  }
  if (data != ERROR) close(data);
  ftpCommand(ctrl, "QUIT");
  close(ctrl);
  return found ? size : 0;
}

int hwu_retrieve_ftp_image(ImageRetrieval* record, const char* path) {
  if (!record || !path) return 0;
  hwu_free(record->data);
  record->data = nullptr;
  record->size = 0;
  char server[64], user[64], password[64], directory[HWU_FTP_PATH_LEN], file[HWU_FTP_PATH_LEN];
  if (!sys_getenv_copy("IPA_SVR", server, sizeof server)) {
    XdbgPutS("error: no server IP address\n");
    return 0;
  }
  if (!sys_getenv_copy("FTP_SERVER_USER", user, sizeof user) || !sys_getenv_copy("FTP_SERVER_PASS", password, sizeof password))
    return 0;
  if (strlen(path) >= HWU_FTP_PATH_LEN) return 0;
  const char* slash = strrchr(path, '/');
  if (!slash) slash = strrchr(path, '\\');
  if (slash) {
    snprintf(directory, sizeof directory, "%.*s", static_cast<int>(slash - path), path);
    text_copy(file, sizeof file, slash + 1);
  } else {
    if (!sys_getenv_copy("FTP_SERVER_DIR", directory, sizeof directory)) return 0;
    text_copy(file, sizeof file, path);
  }

  UINT32 size = hwu_get_ftp_file_size(server, user, password, directory, file);
  auto* block = size ? static_cast<UINT8*>(hwu_malloc(size)) : nullptr;
  int ctrl = ERROR, data = ERROR;
  STATUS s = block ? ftpXfer(server, user, password, "", "RETR %s", directory, file, &ctrl, &data) : ERROR;
  memset(password, 0, sizeof password);
  if (s != OK) {
    hwu_free(block);
    return 0;
  }
  UINT32 got = 0;
  bool ended = false;  // the data ended before the size was reached
  for (;;) {
    size_t want = size - got < 512 ? size - got : 512;
    if (want == 0) break;
    ssize_t n = read(data, block + got, want);
    if (n <= 0) {
      ended = true;
      break;
    }
    got += static_cast<UINT32>(n);
  }
  close(data);
  bool ok = !ended || ftpReplyGet(ctrl, TRUE) == FTP_COMPLETE;
  ftpCommand(ctrl, "QUIT");
  close(ctrl);
  if (!ok || got == 0) {
    hwu_free(block);
    return 0;
  }
  record->data = block;
  record->size = got;
  return 1;
}
