// Firmware upgrade: download files fetched by TFTP, their vendor prefix and `FlashImageHeader`,
// the write into the section the image type names, the boot-environment records, and the
// description-file upgrade that fetches the images a server lists. `upgrade_param` tells the
// rest of the system that an upgrade runs.
#pragma once
#include <cstddef>

#include "upgrade_api.h"
#include "vxWorks.h"

// ---- Download file ------------------------------------------------------------------------------

constexpr char UPG_VENDOR[] = "QUORVEX";
constexpr size_t UPG_VENDOR_LEN = 7;
constexpr size_t UPG_VERSION_AT = 8;
constexpr size_t UPG_VERSION_LEN = 4;
constexpr size_t UPG_DATE_AT = 13;
constexpr size_t UPG_DATE_LEN = 10;
constexpr size_t UPG_IMAGE_AT = 25;  // the header, and every image offset, count from here
constexpr size_t UPG_HEADER_LEN = 36;
constexpr size_t UPG_CODE_LENGTH_AT = UPG_IMAGE_AT + 4;
constexpr size_t UPG_DOWNLOAD_BUFFER = 1769491;
constexpr size_t UPG_READ_SIZE = 513;
constexpr size_t UPG_MIN_FILE = 1001;

// Options bits.
constexpr UINT32 UPG_OPT_APPLICATION = 0x2;
constexpr UINT32 UPG_OPT_DSP = 0x4;
constexpr UINT32 UPG_OPT_BOOT = 0x8;

// Image types a caller passes.
enum : int { UPGRADE_TYPE_PSP = 0, UPGRADE_TYPE_IMAGE = 1, UPGRADE_TYPE_DSP = 9 };

// Nine big-endian words at image offsets 0-35.
struct FlashImageHeader {
  UINT32 magic;
  UINT32 code_length;
  UINT32 offset;
  UINT32 destination;
  UINT32 executable;
  UINT32 header_sum;
  UINT32 code_sum;
  UINT32 next_header;
  UINT32 options;
};

void flash_sw_update_read_header(const UINT8* image, FlashImageHeader* header);
void flash_sw_update_write_header(UINT8* image, const FlashImageHeader* header);
UINT32 flash_image_header_sum(const FlashImageHeader* header);
UINT32 flash_image_code_sum(const UINT8* code, size_t length);

// ---- Fail reasons -------------------------------------------------------------------------------

enum : UINT8 {
  UPG_FAIL_NONE = 0,
  UPG_FAIL_TRANSFER = 1,      // the transfer did not start
  UPG_FAIL_SHORT = 2,         // ended too early for its Code length
  UPG_FAIL_VENDOR = 3,
  UPG_FAIL_CODE_ID = 4,       // the Options bit of the type is missing
  UPG_FAIL_BROKEN = 5,        // a sum, the offset, or code past the received bytes
  UPG_FAIL_SERVER = 6,        // the server answered with an error text
  UPG_FAIL_TOO_LARGE = 7,     // larger than the download buffer or than its section
  UPG_FAIL_LENGTH = 8,        // far longer than its Code length
  UPG_FAIL_FLASH = 9,         // erase or write failed
  UPG_FAIL_MEMORY = 10,
};
// The text shown for a reason (the server's own text for UPG_FAIL_SERVER), or "" for none.
const char* upgrade_fail_text(UINT8 reason);

// `upgrade_progress` values.
enum : UINT8 {
  UPG_PROGRESS_STARTED = 1,
  UPG_PROGRESS_RECEIVING = 2,
  UPG_PROGRESS_DOWNLOADED = 3,
  UPG_PROGRESS_ERASING = 5,
  UPG_PROGRESS_ERASED = 6,
  UPG_PROGRESS_WRITING = 7,
  UPG_PROGRESS_DONE = 8,
  UPG_PROGRESS_NO_MEMORY = 10,
  UPG_PROGRESS_TRANSFER_FAILED = 11,
  UPG_PROGRESS_WRONG_VENDOR = 12,
  UPG_PROGRESS_SERVER_ERROR = 14,
  UPG_PROGRESS_TOO_SHORT = 15,
  UPG_PROGRESS_WRITE_FAILED = 16,
};
extern UINT8 upgrade_progress;

// Display stages of `KPLCD_Upgrade`.
enum : int { UPG_STAGE_DOWNLOADING = 2, UPG_STAGE_ERASING = 3, UPG_STAGE_WRITING = 4, UPG_STAGE_FINISHED = 7 };

// ---- The upgrade state record -------------------------------------------------------------------

constexpr size_t UPG_TEXT_LEN = 256;
constexpr size_t UPG_SERVER_TEXT_LEN = 64;  // the server's last error text

struct UpgradeParam {
  char project_dir[UPG_TEXT_LEN];
  char upgrade_dir[UPG_TEXT_LEN];
  char company[UPG_TEXT_LEN];
  char program[UPG_TEXT_LEN];
  char mainapp_file[UPG_TEXT_LEN];
  char bootrom_file[UPG_TEXT_LEN];
  char dsp_file[UPG_TEXT_LEN];
  char string_file[UPG_TEXT_LEN];
  UINT32 want_main, want_dsp, want_boot, want_string;
  UINT32 done_main, done_dsp, done_boot, done_string;
  UINT32 running;
  UINT8 fail_reason;
};
extern UpgradeParam upgrade_param;

// The running flag (upgrade_get_running, upgrade_set_running) tested and set in one step, so two
// upgrades never run at once: 1 when this caller now holds it, 0 when an upgrade runs.
int upgrade_try_start();

// ---- Image download and write -------------------------------------------------------------------

int upgrade_by_tftp(int type, const char* server, const char* file, int reboot, int from_upload);
int upgrade_image_write_flash(UINT8* image, UINT32 total, UINT16 version, int type, int from_upload, const char* date);
void display_fail_reason(UINT8 reason);
int sw_upgrade_dbg_cmd(int argc, char* argv[]);
void sw_upgrade_dbg_usage();
int check_ip_valid(const char* text);

// The header checks in their order, without the flash: length against Code length, type bit,
// header sum, offset, code sum. Console lines go to `say` (may be null). On success the code to
// write is image + UPG_HEADER_LEN for header->code_length bytes.
typedef void (*UpgradeSay)(const char* line);
struct UpgradeCheck {
  bool ok;
  UINT8 reason;        // when not ok
  FlashImageHeader header;
};
UpgradeCheck upgrade_check_image(const UINT8* image, size_t image_bytes, UINT32 total, int type, UpgradeSay say);

// ---- Description-file upgrade -------------------------------------------------------------------

constexpr size_t UPG_DESC_BUFFER = 1024;
constexpr size_t UPG_TAG_VALUE = 200;

enum : int { UPG_DESC_PATH = 1, UPG_DESC_FILES = 2, UPG_DESC_LOADRUN = 3 };

int config_download(const char* server, const char* file, int kind);
int store_remote_configuration(const char* server, const char* file, char* received, char* cleaned, size_t size);
// The value of `tag` in `text`, copied into `value` (at most size - 1 characters); false when none.
bool nmmp_util_string_search(const char* text, const char* tag, char* value, size_t size);
// Drops "#" comment lines, blanks and tabs; `destination` holds at least `size` bytes.
void SharpToReturnSkip(const char* source, char* destination, size_t size);
// Takes the tags of a description file of `kind` from its cleaned text into `param`. Console lines
// go to `say` (may be null).
void upgrade_take_tags(const char* cleaned, int kind, UpgradeParam* param, UpgradeSay say);
int upgrade_task_init();
void start_upgrade_by_snmp();
