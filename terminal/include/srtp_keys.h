// The SRTP master key tables: data provisioned into the phone with the call server's copy, kept
// in the flash file system and never printed. The file holds 128 rows of 128 bytes of keys (a
// 16-byte AES-128 master key at the start of each row), then 128 rows of 128 bytes of salts (a
// 14-byte master salt at the start of each row).
#pragma once
#include "vxWorks.h"

constexpr const char* SRTP_KEY_FILE = "/etc/srtpkeys";
constexpr int SRTP_KEY_ENTRIES = 128;
constexpr int SRTP_KEY_ROW = 128;
constexpr int SRTP_KEY_ROW_KEY = 16;
constexpr int SRTP_KEY_ROW_SALT = 14;
constexpr int SRTP_CALL_KEY_BYTES = SRTP_KEY_ROW_KEY + SRTP_KEY_ROW_SALT;
constexpr int SRTP_KEY_TABLE_LEN = SRTP_KEY_ENTRIES * SRTP_KEY_ROW;
constexpr int SRTP_KEY_FILE_LEN = 2 * SRTP_KEY_TABLE_LEN;

enum : int { SRTP_KEY_OK = 1, SRTP_KEY_BAD_INDEX = 0, SRTP_KEY_NO_FILE = -1 };
// The 30-byte key of a call (entry `index` of the key table, then of the salt table).
int srtp_call_key(int index, UINT8 key[SRTP_CALL_KEY_BYTES]);
// Console: writes a new key file of SRTP_KEY_FILE_LEN bytes from the strong random source to the
// host file `path` (for mkflash --srtp-keys and the call server). 1, or 0 with a message.
int gen_master_key(const char* path);
