// The description-file upgrade: "loadrun.ini" names the project directory, its "zvhpath.ini" the
// upgrade directory, and that directory's "zvhfile.ini" the images to load; the DSP image, the
// boot loader and the main application are then fetched and written in that order. A description
// file that cannot be fetched ends the run: the names of an earlier run are never fetched again.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_mcb.h"
#include "app_reset.h"
#include "board.h"
#include "bootEnv.h"
#include "kqs.h"
#include "lcd_drv.h"
#include "sysLib.h"
#include "taskLib.h"
#include "text_copy.h"
#include "tftpLib.h"
#include "upgrade.h"
#include "upgrade_internal.h"

namespace {

constexpr int UPGRADE_TASK_PRIORITY = 24;
constexpr int UPGRADE_TASK_STACK = 8000;
constexpr size_t UPG_PATH_LEN = 3 * UPG_TEXT_LEN + 16;

enum class Fetch { Ok, BadArgument, NoMemory, Failed };

// The text of the last description file that could not be fetched: the server's error, or ours.
char fetchError[UPG_SERVER_TEXT_LEN];

UINT16 spy() { return main_mcb.prov_spy_key; }

void say(const char* line) { XdbgPutS(line); }

void lcdClear() { KPLCD_Clear(0); }

void lcdLine(int line, const char* text) {
  KPLCD_XY_Set(0, line);
  KPLCD_Display(text);
}

void waitSeconds(int s) { taskDelay(s * sysClkRateGet()); }

void setFetchError(const char* text) { upgrade_copy_upper(fetchError, sizeof fetchError, text); }

// Fetches one description file into `received` (at most size - 1 bytes) and cleans it into
// `cleaned`; the byte count, or -1 when the transfer failed or the file does not fit.
long fetchText(const char* server, const char* file, char* received, char* cleaned, size_t size) {
  int data = -1, error = -1;
  if (tftpXfer(server, 0, file, "get", "binary", &data, &error) == ERROR) {
    setFetchError("PLEASE CHECK SERVER ADDR");
    return -1;
  }
  size_t total = 0;
  bool tooLong = false;
  char block[UPG_READ_SIZE];
  for (;;) {
    ssize_t n = read(data, block, sizeof block);
    if (n <= 0) break;
    if (total + static_cast<size_t>(n) > size - 1) {
      tooLong = true;
      break;
    }
    memcpy(received + total, block, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
  char text[513];
  if (upgrade_transfer_close(data, error, !tooLong, text, sizeof text) > 0) {
    XdbgPrintf("UPGRADE: %s: %s\n", file, text);
    setFetchError(text);
    return -1;
  }
  if (tooLong) {
    XdbgPrintf("UPGRADE: %s is longer than %u bytes\n", file, static_cast<unsigned>(size - 1));
    setFetchError("DESCRIPTION FILE TOO LONG");
    return -1;
  }
  received[total] = '\0';
  SharpToReturnSkip(received, cleaned, size);
  return static_cast<long>(total);
}

Fetch download(const char* server, const char* file, int kind) {
  if (!server || !*server || !file || !*file) {
    Xspy(spy(), SPY_LEVEL_MINOR, "UPGRADE: Error - Parameter(server address or filename) was wrong");
    return Fetch::BadArgument;
  }
  Xspy(spy(), SPY_LEVEL_INFO, "UPGRADE: Activated(%s, %s)", file, server);
  auto* received = static_cast<char*>(malloc(UPG_DESC_BUFFER));
  auto* cleaned = static_cast<char*>(malloc(UPG_DESC_BUFFER));
  if (!received || !cleaned) {
    Xspy(spy(), SPY_LEVEL_MINOR, "UPGRADE: Error - Allocate memory error(0x400)");
    free(received);
    free(cleaned);
    return Fetch::NoMemory;
  }
  long n = fetchText(server, file, received, cleaned, UPG_DESC_BUFFER);
  if (n > 0) {
    upgrade_take_tags(cleaned, kind, &upgrade_param, say);
    if (kind == UPG_DESC_LOADRUN) sys_setenv("PROJECT_DIR", upgrade_param.project_dir);
    if (kind == UPG_DESC_PATH) sys_setenv("UPGRADE_DIR", upgrade_param.upgrade_dir);
  }
  free(received);
  free(cleaned);
  return n < 0 ? Fetch::Failed : Fetch::Ok;
}

void showFailure(const char* line2) {
  lcdClear();
  lcdLine(0, "UPGRADE FAIL");
  lcdLine(1, line2);
  waitSeconds(5);
  lcdClear();
}

struct ImageRow {
  int type;
  UINT32 UpgradeParam::*want;
  UINT32 UpgradeParam::*done;
  char (UpgradeParam::*file)[UPG_TEXT_LEN];
  const char* finishKorean;
  const char* finish;
  const char* failKorean;
  const char* fail;
  const char* name;  // in the summary
};
// In the order they are fetched.
constexpr ImageRow kImages[] = {
    {UPGRADE_TYPE_DSP, &UpgradeParam::want_dsp, &UpgradeParam::done_dsp, &UpgradeParam::dsp_file,
     "DSP IMAGE UPGRADE FINISH", "COMPLETE-DSP", "DSP IMAGE UPGRADE FAIL", "FAIL-DSP", "DSP "},
    {UPGRADE_TYPE_PSP, &UpgradeParam::want_boot, &UpgradeParam::done_boot, &UpgradeParam::bootrom_file,
     "BOOT IMAGE UPGRADE FINISH", "COMPLETE-BOOT", "BOOT IMAGE UPGRADE FAIL", "FAIL-BOOT", "BOOT "},
    {UPGRADE_TYPE_IMAGE, &UpgradeParam::want_main, &UpgradeParam::done_main, &UpgradeParam::mainapp_file,
     "MAIN IMAGE UPGRADE FINISH", "COMPLETE-MAINAPP", "MAIN IMAGE UPGRADE FAIL", "FAIL-MAINAPP", "MAIN "},
};
// The summary names them main first.
constexpr int kSummaryOrder[] = {2, 0, 1};

void appendName(char* line, size_t size, const char* name) {
  size_t used = strlen(line);
  if (used < size) text_copy(line + used, size - used, name);
}

void summary() {
  char tried[64] = "TRY IMAGE :";
  char ok[64] = "SUCCESS : ";
  char bad[64] = "FAIL : ";
  for (int i : kSummaryOrder) {
    const ImageRow& row = kImages[i];
    if (!(upgrade_param.*row.want)) continue;
    appendName(tried, sizeof tried, row.name);
    appendName(upgrade_param.*row.done ? ok : bad, sizeof ok, row.name);
  }
  lcdClear();
  lcdLine(0, "UPGRADE FINISH");
  lcdLine(1, tried);
  waitSeconds(2);
  lcdClear();
  lcdLine(0, ok);
  lcdLine(1, bad);
  waitSeconds(5);
  lcdClear();
}

void fetchImages() {
  const bool korean = sysLCD_Type_Get() == 1;
  char server[UPG_SERVER_TEXT_LEN];
  sys_getenv_copy("IPA_SVR", server, sizeof server);
  for (const ImageRow& row : kImages) {
    if (!(upgrade_param.*row.want)) continue;
    char path[UPG_PATH_LEN];
    snprintf(path, sizeof path, "%s/%s/%s", upgrade_param.project_dir, upgrade_param.upgrade_dir, upgrade_param.*row.file);
    if (upgrade_by_tftp(row.type, server, path, 0, 0)) {
      upgrade_param.*row.done = 1;
      lcdClear();
      lcdLine(0, korean ? row.finishKorean : row.finish);
      lcdLine(1, korean ? "AFTER 3 SEC, PROCESS NEXT STEP" : "AFTER 3 SEC, NEXT STEP");
      waitSeconds(3);
    } else {
      upgrade_param.*row.done = 0;
      lcdClear();
      lcdLine(0, korean ? row.failKorean : row.fail);
      display_fail_reason(upgrade_param.fail_reason);
    }
    if (row.type == UPGRADE_TYPE_IMAGE) XdbgPrintf("Main Upgrading Server : %s\nImage Name : %s\n", server, path);
  }
}

long upgrade_task_entry() {
  start_upgrade_by_snmp();
  return 0;
}

}  // namespace

int config_download(const char* server, const char* file, int kind) {
  return download(server, file, kind) == Fetch::Ok ? 1 : 0;
}

int store_remote_configuration(const char* server, const char* file, char* received, char* cleaned, size_t size) {
  if (!received || !cleaned || size == 0) return 0;
  long n = fetchText(server, file, received, cleaned, size);
  return n > 0 ? static_cast<int>(n) : 0;
}

int kp_upgrade_by_tftp(const char* server) {
  if (!upgrade_try_start()) return 0;
  sys_setenv("IPA_SVR", server ? server : "");
  upgrade_param.done_main = upgrade_param.done_dsp = upgrade_param.done_boot = upgrade_param.done_string = 0;

  char path[UPG_PATH_LEN];
  char list[UPG_PATH_LEN];
  char envServer[UPG_SERVER_TEXT_LEN];
  Fetch f = download(server, "loadrun.ini", UPG_DESC_LOADRUN);
  if (f != Fetch::Ok) {
    showFailure(f == Fetch::Failed ? fetchError : "PLEASE CHECK SERVER ADDR");
    goto done;
  }
  snprintf(path, sizeof path, "%s/zvhpath.ini", upgrade_param.project_dir);
  f = download(server, path, UPG_DESC_PATH);
  if (f == Fetch::Failed) {
    showFailure(fetchError);
    goto done;
  }
  if (f == Fetch::Ok) {
    snprintf(list, sizeof list, "%s/%s/zvhfile.ini", upgrade_param.project_dir, upgrade_param.upgrade_dir);
  } else {
    char project[UPG_TEXT_LEN], upgrade[UPG_TEXT_LEN];
    sys_getenv_copy("PROJECT_DIR", project, sizeof project);
    sys_getenv_copy("UPGRADE_DIR", upgrade, sizeof upgrade);
    snprintf(list, sizeof list, "%s/%s/zvhfile.ini", project, upgrade);
  }
  sys_getenv_copy("IPA_SVR", envServer, sizeof envServer);
  f = download(envServer, list, UPG_DESC_FILES);
  if (f == Fetch::Failed) showFailure(fetchError);
  if (f != Fetch::Ok) goto done;

  fetchImages();
  summary();

done:
  upgrade_set_running(0);
  return upgrade_param.done_boot || upgrade_param.done_main || upgrade_param.done_dsp || upgrade_param.done_string ? 1 : 0;
}

int upgrade_task_init() {
  if (taskSpawn("upgrade_task", UPGRADE_TASK_PRIORITY, 0, UPGRADE_TASK_STACK, reinterpret_cast<FUNCPTR>(upgrade_task_entry)) ==
      ERROR) {
    XdbgPutS("[TASKMSG]SNMP: Can not create upgrade task.\n");
    return -1;
  }
  return 0;
}

void start_upgrade_by_snmp() {
  char server[UPG_SERVER_TEXT_LEN];
  sys_getenv_copy("IPA_SVR", server, sizeof server);
  waitSeconds(1);
  if (kp_upgrade_by_tftp(server) == 1) reset_reason("SNMP Upgrade");
}
