// Boot lines: the text that names an interface, its host and file, and its addresses.
//
//   device(unit,processor)host:file e=addr[:mask] b=addr[:mask] h=addr g=addr u=user pw=password
//       f=flags tn=targetName s=script o=other
//
// Every field after the file is optional and may come in any order. Values hold no blanks. Every
// copy into a record is bounded by its field: an over-long value makes the whole line malformed.
#pragma once
#include "vxWorks.h"

#define BOOT_DEV_LEN 20          // device name ("esw", "cpmac")
#define BOOT_HOST_LEN 20         // host name
#define BOOT_ADDR_LEN 30         // dotted address, optionally ":" and a hexadecimal mask
#define BOOT_FILE_LEN 80         // boot file
#define BOOT_USR_LEN 20          // user name
#define BOOT_PASSWORD_LEN 20     // password
#define BOOT_TARGET_NAME_LEN 20  // target name
#define BOOT_OTHER_LEN 80        // startup script, other
#define BOOT_LINE_SIZE 255       // a whole boot line, without its terminating NUL

struct BOOT_PARAMS {
  char bootDev[BOOT_DEV_LEN];
  char hostName[BOOT_HOST_LEN];
  char targetName[BOOT_TARGET_NAME_LEN];
  char ead[BOOT_ADDR_LEN];  // e= the interface's address and ":mask"
  char bad[BOOT_ADDR_LEN];  // b= a second (backplane) address
  char had[BOOT_ADDR_LEN];  // h= host address
  char gad[BOOT_ADDR_LEN];  // g= gateway
  char bootFile[BOOT_FILE_LEN];
  char startupScript[BOOT_OTHER_LEN];
  char usr[BOOT_USR_LEN];
  char passwd[BOOT_PASSWORD_LEN];
  char other[BOOT_OTHER_LEN];
  int procNum;
  int unitNum;
  int flags;
};

// Parses a boot line into *pParams (cleared first). Answers a pointer to the character where the
// parse stopped: the line's terminating NUL when the whole line was understood, otherwise the
// first character that was not; for a line cut short, its last character. An empty line, a null
// line or a null record answers null.
const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* pParams);
inline char* bootStringToStruct(char* bootString, BOOT_PARAMS* pParams) {
  return const_cast<char*>(bootStringToStruct(static_cast<const char*>(bootString), pParams));
}

// Writes the record as a boot line. The buffer holds at most BOOT_LINE_SIZE characters and the
// NUL. ERROR (and an empty buffer) when the line would not fit or a field is not terminated.
STATUS bootStructToString(char* paramString, const BOOT_PARAMS* pParams);
// The same into a buffer of any size.
STATUS bootStructToStringN(char* paramString, size_t size, const BOOT_PARAMS* pParams);

// Splits "a.b.c.d:ffffff00" in place: the text ends at the colon afterwards and *pNetmask takes
// the hexadecimal mask (an optional 0x prefix is allowed). Answers 1 when a mask was found, 0
// when the text carries none (mask untouched) and -1 when the part after the colon is not a
// hexadecimal number of at most eight digits (text untouched).
int bootNetmaskExtract(char* string, int* pNetmask);

// Parses and checks a boot line: every address field must be a dotted IPv4 address (e= and b=
// with an optional mask). On a malformed line prints "Error in boot line:" with the line and a
// caret under the fault, and answers ERROR.
STATUS usrBootLineCrack(const char* bootString, BOOT_PARAMS* pParams);

// Prints the fields of a boot line (console); the password is shown masked.
STATUS bootParamsShow(const char* bootString);
