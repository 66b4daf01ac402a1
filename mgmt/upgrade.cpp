// Firmware download and flash write: the download file is fetched whole into one buffer, its
// prefix checked on the first block and its header after the last, and only then is the section
// erased and written. Every failure ends with "UPGRADE" = "FAIL", its own reason, the call
// server's upgrade lock released and the clock back on.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_reset.h"
#include "appmain.h"
#include "board.h"
#include "bootEnv.h"
#include "byte_order.h"
#include "dhcpcLib.h"
#include "flashMgr.h"
#include "kp_mcb.h"
#include "kqs.h"
#include "lcd_api.h"
#include "lcd_drv.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tftpLib.h"
#include "upgrade.h"
#include "upgrade_internal.h"
#include "upload_api.h"

namespace {

constexpr int LCD_CONTROL_CLOCK_ON = 12;
constexpr int LCD_CONTROL_CLOCK_OFF = 13;
constexpr int RESET_TASK_PRIORITY = 24;
constexpr int RESET_TASK_STACK = 8000;

// The server's last error text, shown as that failure's reason.
char serverText[UPG_SERVER_TEXT_LEN];

void say(const char* line) { XdbgPutS(line); }

void toUpload(int from_upload, int percent) {
  if (from_upload) UPLD_upgrading_status(percent);
}

// A step's progress: to the upload client, then on the display.
void report(int from_upload, int uploadPercent, int stage, int percent) {
  toUpload(from_upload, uploadPercent);
  KPLCD_Upgrade(stage, percent);
}

void clock(int command) { cm_send_to_lcd_message(LCD_EVENT_CONTROL, command, 0, nullptr); }

int ticksOf(int seconds) { return seconds * sysClkRateGet(); }

// The end of every failed download: the reason stays for the caller to show.
int failed(UINT8 reason) {
  upgrade_param.fail_reason = reason;
  sys_setenv("UPGRADE", "FAIL");
  char line[UPG_SERVER_TEXT_LEN + 48];
  snprintf(line, sizeof line, "[UPGRADE]Upgrade fail: %s\n", upgrade_fail_text(reason));
  XdbgPutS(line);
  kp_fn_wide_upgrade_lock(0);
  clock(LCD_CONTROL_CLOCK_ON);
  return 0;
}

struct Section {
  const char* name;
  int index;  // the application's new image index, else 0
};

Section chooseSection(int type) {
  switch (type) {
    case UPGRADE_TYPE_PSP:
      XdbgPutS("\nImage type : UPGRADE_TYPE_PSP");
      return {"PSBL", 0};
    case UPGRADE_TYPE_DSP:
      XdbgPutS("\nImage type : UPGRADE_TYPE_DSP");
      return {"DSP", 0};
    default: {
      XdbgPutS("\nImage type : UPGRADE_TYPE_IMAGE");
      // Without a record the running image counts as the first, so the new one never overwrites it.
      if (!sys_getenv("IMAGE_INDEX")) sys_setenv("IMAGE_INDEX", "1");
      Section s = sys_getenv("IMAGE_INDEX").equals("1") ? Section{"IMG2", 2} : Section{"IMG1", 1};
      XdbgPrintf("\nimage index : %d\n", s.index);
      return s;
    }
  }
}

bool setenvf(const char* key, const char* format, long value) {
  char text[24];
  snprintf(text, sizeof text, format, value);
  return sys_setenv(key, text) == 0;
}

// The records of what was written; false when one could not be stored (the image is then not
// reported as written).
bool writeRecords(int type, int index, UINT32 length, UINT16 version, const char* date) {
  bool ok = true;
  auto set = [&](const char* key, const char* value) { ok = sys_setenv(key, value) == 0 && ok; };
  switch (type) {
    case UPGRADE_TYPE_PSP:
      XdbgPutS("PSP Bootloader upgrade done.\n");
      set("BOOT_NAME", upgrade_param.bootrom_file);
      ok = setenvf("BOOT_VER", "%04ld", version) && ok;
      set("BOOT_DATE", date);
      break;
    case UPGRADE_TYPE_DSP:
      XdbgPutS("DSP image upgrade done.\n");
      set("DSP_NAME", upgrade_param.dsp_file);
      ok = setenvf("DSP_SIZE", "%ld", length) && ok;
      ok = setenvf("DSP_VER", "%04ld", version) && ok;
      set("DSP_DATE", date);
      break;
    default: {
      XdbgPutS(index == 2 ? "Application(IMAGE 2) image upgrade done.\n" : "Application(IMAGE 1) image upgrade done.\n");
      const char* p = index == 2 ? "IMAGE2_" : "IMAGE1_";
      char key[16];
      snprintf(key, sizeof key, "%sNAME", p);
      set(key, upgrade_param.mainapp_file);
      snprintf(key, sizeof key, "%sVER", p);
      ok = setenvf(key, "%04ld", version) && ok;
      snprintf(key, sizeof key, "%sSIZE", p);
      ok = setenvf(key, "%ld", length) && ok;
      snprintf(key, sizeof key, "%sDATE", p);
      set(key, date);
      // Last, and only after the rest: only a whole image becomes the one the boot loader starts.
      if (ok) set("IMAGE_INDEX", index == 2 ? "2" : "1");
      break;
    }
  }
  return ok;
}

UINT32 cut32(size_t v) { return static_cast<UINT32>(v); }

long reset_task_entry() {
  taskDelay(ticksOf(1));
  reset_reason("SNMP Reset");
  return 0;
}

}  // namespace

ssize_t upgrade_transfer_close(int data, int error, bool readError, char* text, size_t size) {
  close(data);
  ssize_t n = readError && size > 1 ? read(error, text, size - 1) : 0;
  close(error);
  if (size) text[n > 0 ? n : 0] = '\0';
  return n > 0 ? n : 0;
}

void upgrade_copy_upper(char* destination, size_t size, const char* source) {
  if (!size) return;
  size_t i = 0;
  for (; i + 1 < size && source[i]; i++) destination[i] = static_cast<char>(toupper(static_cast<unsigned char>(source[i])));
  destination[i] = '\0';
}

// ---- Display ------------------------------------------------------------------------------------

const char* upgrade_fail_text(UINT8 reason) {
  switch (reason) {
    case UPG_FAIL_TRANSFER: return "TFTP TRANSFER FAIL";
    case UPG_FAIL_SHORT: return "NOT ENOUGH IMAGE SIZE";
    case UPG_FAIL_VENDOR: return "WRONG VENDER NAME";
    case UPG_FAIL_CODE_ID: return "MISMATCH CODE ID";
    case UPG_FAIL_BROKEN: return "DOWNLOAD IMAGE BROKEN";
    case UPG_FAIL_SERVER: return serverText;
    case UPG_FAIL_TOO_LARGE: return "IMAGE TOO LARGE";
    case UPG_FAIL_LENGTH: return "WRONG IMAGE LENGTH";
    case UPG_FAIL_FLASH: return "FLASH WRITE FAIL";
    case UPG_FAIL_MEMORY: return "NOT ENOUGH MEMORY";
    default: return "";
  }
}

void display_fail_reason(UINT8 reason) {
  const char* text = upgrade_fail_text(reason);
  if (*text) {
    KPLCD_XY_Set(0, 1);
    KPLCD_Display(text);
  }
  taskDelay(2500);
}

// ---- Download -----------------------------------------------------------------------------------

int upgrade_by_tftp(int type, const char* server, const char* file, int reboot, int from_upload) {
  upgrade_param.fail_reason = UPG_FAIL_NONE;
  serverText[0] = '\0';
  clock(LCD_CONTROL_CLOCK_OFF);
  XdbgPutS("[UPGRADE]Start Upgrade(TFTP)...\n");

  auto* buffer = static_cast<UINT8*>(malloc(UPG_DOWNLOAD_BUFFER));
  if (!buffer) {
    upgrade_progress = UPG_PROGRESS_NO_MEMORY;
    XdbgPutS("Allocate memory error!\n");
    return failed(UPG_FAIL_MEMORY);
  }
  upgrade_progress = UPG_PROGRESS_STARTED;
  int data = -1, error = -1;
  if (tftpXfer(server, 0, file, "get", "binary", &data, &error) == ERROR) {
    upgrade_progress = UPG_PROGRESS_TRANSFER_FAILED;
    free(buffer);
    XdbgPutS("[UPGRADE]WARNING: Download fail\n");
    return failed(UPG_FAIL_TRANSFER);
  }
  upgrade_progress = UPG_PROGRESS_RECEIVING;

  size_t total = 0;
  long r = 0;
  int uploadPercent = 0, displayPercent = 10;
  long blocks = 0;
  char version[UPG_VERSION_LEN + 1] = {};
  char date[UPG_DATE_LEN + 1] = {};
  UINT16 versionValue = 0;
  bool overflow = false;
  UINT8 block[UPG_READ_SIZE];
  for (;;) {
    ssize_t n = read(data, block, sizeof block);
    if (n <= 0) break;
    if (total + static_cast<size_t>(n) > UPG_DOWNLOAD_BUFFER) {  // nothing is written past the buffer
      overflow = true;
      break;
    }
    memcpy(buffer + total, block, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    if (r % 80 == 0) XdbgPutS(".");
    if (r % 750 == 0) {
      toUpload(from_upload, uploadPercent);
      uploadPercent += 10;
    }
    if (r == 0) {
      KPLCD_Upgrade(UPG_STAGE_DOWNLOADING, 0);
      if (total > UPG_VERSION_AT) memcpy(version, buffer + UPG_VERSION_AT, std::min(UPG_VERSION_LEN, total - UPG_VERSION_AT));
      if (total > UPG_DATE_AT) memcpy(date, buffer + UPG_DATE_AT, std::min(UPG_DATE_LEN, total - UPG_DATE_AT));
      if (total < UPG_VENDOR_LEN || memcmp(buffer, UPG_VENDOR, UPG_VENDOR_LEN) != 0) {
        upgrade_progress = UPG_PROGRESS_WRONG_VENDOR;
        XdbgPutS("[UPGRADE]Wrong vendor image... Cancel download!\n");
        free(buffer);
        close(data);
        close(error);
        return failed(UPG_FAIL_VENDOR);
      }
      versionValue = static_cast<UINT16>(atoi(version) & 0xFFFF);
      if (total >= UPG_CODE_LENGTH_AT + 4) {
        blocks = static_cast<long>(be32(buffer + UPG_CODE_LENGTH_AT) / 512);
      }
      sys_setenv("UPGRADE", "PROGRESS");
      if (server && *server) sys_setenv("IPA_SVR", server);
    } else {
      long step = blocks / 10 > 0 ? blocks / 10 : 1;
      if (r % step == 0) {
        KPLCD_Upgrade(UPG_STAGE_DOWNLOADING, displayPercent);
        displayPercent += 10;
      }
    }
    r++;
  }

  // The server's own error text comes first: a missing file is not a short image.
  char text[513];
  if (upgrade_transfer_close(data, error, !overflow, text, sizeof text) > 0) {
    upgrade_progress = UPG_PROGRESS_SERVER_ERROR;
    upgrade_copy_upper(serverText, sizeof serverText, text);
    XdbgPrintf("\n[UPGRADE]WARNING: Server error: %s\n", text);
    free(buffer);
    return failed(UPG_FAIL_SERVER);
  }
  if (overflow) {
    XdbgPrintf("\n[UPGRADE]WARNING: Image larger than the download buffer (%u bytes)\n", cut32(UPG_DOWNLOAD_BUFFER));
    free(buffer);
    return failed(UPG_FAIL_TOO_LARGE);
  }
  if (displayPercent < 90) {
    free(buffer);
    XdbgPutS("\n[UPGRADE]WARNING: Download ended too early for the image length\n");
    return failed(UPG_FAIL_SHORT);
  }
  if (total < UPG_MIN_FILE) {
    upgrade_progress = UPG_PROGRESS_TOO_SHORT;
    XdbgPutS("[UPGRADE]WARNING: Wrong image length(too short).\n");
    free(buffer);
    return failed(UPG_FAIL_SHORT);
  }
  upgrade_progress = UPG_PROGRESS_DOWNLOADED;
  XdbgPutS("\n[UPGRADE]Download Success!\n");
  toUpload(from_upload, 40);

  int written = upgrade_image_write_flash(buffer + UPG_IMAGE_AT, cut32(total), versionValue, type, from_upload, date);
  free(buffer);
  if (!written) {
    upgrade_progress = UPG_PROGRESS_WRITE_FAILED;
    XdbgPutS("\n[UPGRADE]Fail to write image\n");
    return failed(upgrade_param.fail_reason != UPG_FAIL_NONE ? upgrade_param.fail_reason : static_cast<UINT8>(UPG_FAIL_FLASH));
  }
  sys_setenv("UPGRADE", "SUCCESS");
  KPLCD_Upgrade(UPG_STAGE_FINISHED, 0);
  upgrade_progress = UPG_PROGRESS_DONE;
  if (reboot) {
    KPLCD_Upgrade(UPG_STAGE_FINISHED, 0);
    if (sys_getenv("NETWORK_MODE").equals("DHCP")) {
      XdbgPutS("\n[UPGRADE]DHCPC Shutdown!!!\n");
      dhcpcShutdown();
    }
    XdbgPutS("\n[UPGRADE]Reboot... for Restart!\n");
    taskDelay(ticksOf(2));
    reset_reason("Upgrade");
  }
  kp_fn_wide_upgrade_lock(0);
  clock(LCD_CONTROL_CLOCK_ON);
  return 1;
}

// ---- Header check and write ---------------------------------------------------------------------

int upgrade_image_write_flash(UINT8* image, UINT32 total, UINT16 version, int type, int from_upload, const char* date) {
  size_t imageBytes = total > UPG_IMAGE_AT ? total - UPG_IMAGE_AT : 0;
  UpgradeCheck c = upgrade_check_image(image, imageBytes, total, type, say);
  upgrade_param.fail_reason = c.reason;
  if (!c.ok) return 0;
  const FlashImageHeader& h = c.header;

  Section s = chooseSection(type);
  UINT32 base = 0, size = 0;
  if (FMMGetSectionInfo(s.name, &base, &size) != 0) {
    XdbgPrintf("\n[UPGRADE]WARNING: No flash section \"%s\"\n", s.name);
    upgrade_param.fail_reason = UPG_FAIL_FLASH;
    return 0;
  }
  XdbgPutS("Standby for image update.\n");
  if (h.code_length > size || FWBGetNextBlock(base + size) - base < total) {
    XdbgPutS("\nFailed. Aborting image update(size big).\n");
    upgrade_param.fail_reason = UPG_FAIL_TOO_LARGE;
    return 0;
  }
  XdbgPrintf("\nsection_base=0x%x, section_size=0x%x\n", base, size);
  XdbgPrintf("\nwrite_size=0x%x\n", h.code_length);

  upgrade_progress = UPG_PROGRESS_ERASING;
  taskDelay(10);
  report(from_upload, 50, UPG_STAGE_ERASING, 0);
  XdbgPutS("\nErase");
  bool ok = FWBErase_upgrade(base, size - 1, 0) == 1;
  if (ok) {
    report(from_upload, 60, UPG_STAGE_ERASING, 100);
    upgrade_progress = UPG_PROGRESS_ERASED;
    taskDelay(10);
    XdbgPutS("\nOpen");
    ok = FWBOpen(base) == 1;
  }
  if (!ok) {
    upgrade_param.fail_reason = UPG_FAIL_FLASH;
    return 0;
  }
  report(from_upload, 70, UPG_STAGE_WRITING, 0);
  upgrade_progress = UPG_PROGRESS_WRITING;
  taskDelay(10);
  XdbgPutS("\nWrite");
  const UINT8* source = image + h.offset;  // the bytes the code sum covered
  const UINT32 length = h.code_length;
  int k = 1;
  for (UINT32 i = 0; i < length; i++) {
    if (!FWBWriteByte(base + i, source[i])) {
      FWBClose();
      upgrade_param.fail_reason = UPG_FAIL_FLASH;
      return 0;
    }
    if (i == total / 2) toUpload(from_upload, 80);
    if (k <= 9 && i == static_cast<UINT32>(static_cast<unsigned long long>(k) * length / 10)) {
      KPLCD_Upgrade(UPG_STAGE_WRITING, k * 10);
      k++;
    }
  }
  report(from_upload, 90, UPG_STAGE_WRITING, 100);
  XdbgPutS("\nClose");
  FWBClose();

  if (!writeRecords(type, s.index, length, version, date ? date : "")) {
    XdbgPutS("\n[UPGRADE]WARNING: The image records could not be stored\n");
    upgrade_param.fail_reason = UPG_FAIL_FLASH;
    return 0;
  }
  sys_defragenv();
  toUpload(from_upload, 100);
  KPLCD_Upgrade(UPG_STAGE_WRITING, 100);
  return 1;
}

// ---- Console command "dl" -----------------------------------------------------------------------

void sw_upgrade_dbg_usage() {
  XdbgPutS("Software upgrade commands:\n");
  XdbgPutS("  dl tftp <Image Type(0=PSP,1=APP,9=DSP)> <TFTP server ip> <Filename>\n");
  XdbgPutS("  or\n");
  XdbgPutS("  dl ftp <Image Type(0=PSP,1=APP,9=DSP)> <FTP server ip> <Filename> <User ID> <User Password>\n");
}

int sw_upgrade_dbg_cmd(int argc, char* argv[]) {
  if (argc < 5) {
    sw_upgrade_dbg_usage();
    return 0;
  }
  int type = atoi(argv[2]);
  if ((type != UPGRADE_TYPE_PSP && type != UPGRADE_TYPE_IMAGE && type != UPGRADE_TYPE_DSP) ||
      stricmp(argv[1], "tftp") != 0 || !check_ip_valid(argv[3]) || strlen(argv[4]) < 2) {
    sw_upgrade_dbg_usage();
    return 0;
  }
  if (!upgrade_try_start()) return 0;
  int written = upgrade_by_tftp(type, argv[3], argv[4], 1, 0);
  if (!written) display_fail_reason(upgrade_param.fail_reason);
  upgrade_set_running(0);
  return 0;
}

int sw_upgrade_init() {
  static bool added = false;
  if (!added) added = jz_add_cmd("dl", sw_upgrade_dbg_cmd, "Upgrade Software(PSP,DSP,Application)") == 1;
  return added ? 1 : 0;
}

// ---- Restart away from the caller ---------------------------------------------------------------

int reset_task_init() {
  if (taskSpawn("reset_task", RESET_TASK_PRIORITY, 0, RESET_TASK_STACK, reinterpret_cast<FUNCPTR>(reset_task_entry)) == ERROR) {
    XdbgPutS("[TASKMSG]SNMP: Can not create reboot task.\n");
    return -1;
  }
  return 0;
}
