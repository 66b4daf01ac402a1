// Boot lines: parsing, writing and checking. The parser copies each value into its fixed field
// only after measuring it; a value that does not fit stops the parse at that value.
#include "bootLib.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shellFunc.h"

namespace {

// One optional field: its key in the line and where it lives in the record.
struct BootField {
  const char* key;
  size_t offset;
  size_t size;
  bool address;   // checked as a dotted address by usrBootLineCrack
  bool withMask;  // the address may carry ":mask"
  bool secret;    // never printed
};

// The order here is the order in which bootStructToStringN writes the fields, and an index into
// this table is also the index into ParseResult::valueAt. The f key is absent because it fills an
// int, not a character array; parseLine handles it by itself.
constexpr BootField kFields[] = {
    {"e", offsetof(BOOT_PARAMS, ead), BOOT_ADDR_LEN, true, true, false},
    {"b", offsetof(BOOT_PARAMS, bad), BOOT_ADDR_LEN, true, true, false},
    {"h", offsetof(BOOT_PARAMS, had), BOOT_ADDR_LEN, true, false, false},
    {"g", offsetof(BOOT_PARAMS, gad), BOOT_ADDR_LEN, true, false, false},
    {"u", offsetof(BOOT_PARAMS, usr), BOOT_USR_LEN, false, false, false},
    {"pw", offsetof(BOOT_PARAMS, passwd), BOOT_PASSWORD_LEN, false, false, true},
    {"tn", offsetof(BOOT_PARAMS, targetName), BOOT_TARGET_NAME_LEN, false, false, false},
    {"s", offsetof(BOOT_PARAMS, startupScript), BOOT_OTHER_LEN, false, false, false},
    {"o", offsetof(BOOT_PARAMS, other), BOOT_OTHER_LEN, false, false, false},
};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];

char* fieldOf(BOOT_PARAMS* p, const BootField& f) { return reinterpret_cast<char*>(p) + f.offset; }
const char* fieldOf(const BOOT_PARAMS* p, const BootField& f) {
  return reinterpret_cast<const char*>(p) + f.offset;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Copies [from, from + n) into a field of `size` bytes; false when it would not fit.
bool copyBounded(char* to, size_t size, const char* from, size_t n) {
  // One byte is kept for the NUL, so a field of size 8 takes at most 7 characters. Nothing is
  // written on failure.
  if (n >= size) return false;
  memcpy(to, from, n);
  to[n] = '\0';
  return true;
}

// A small decimal number; advances *s. False without digits or with more than six.
bool parseSmallDecimal(const char** s, int* out) {
  const char* p = *s;
  int v = 0, digits = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    // The limit keeps v at 999999 or less, so the int cannot overflow. *s has not moved yet, so
    // the caller's error position is the first digit.
    if (++digits > 6) return false;
    v = v * 10 + (*p++ - '0');
  }
  if (digits == 0) return false;
  *out = v;
  *s = p;
  return true;
}

// Where each field's value starts in the line, for the checks' error caret.
struct ParseResult {
  bool ok = false;
  // On success the line's closing NUL; on failure the place where the parse gave up, which may
  // also be that NUL when the line is cut short.
  const char* stop = nullptr;
  const char* valueAt[kFieldCount] = {};
};

// Reads the line from left to right in one pass: device, unit and processor, host and file, then
// key=value pairs. It clears the record first, so fields that are not given are empty or 0; after
// a failure the record still holds the values read before the fault.
ParseResult parseLine(const char* line, BOOT_PARAMS* p) {
  ParseResult r;
  memset(p, 0, sizeof *p);
  const char* s = line;
  while (isBlank(*s)) s++;

  // device(unit,processor)
  const char* dev = s;
  while (*s && *s != '(' && !isBlank(*s) && *s != ':') s++;
  if (s == dev || *s != '(' || !copyBounded(p->bootDev, sizeof p->bootDev, dev, s - dev)) {
    // Three faults share this exit: an absent device name points where it should start, an
    // overlong name points at its first character, and a missing '(' points at the character found
    // instead.
    r.stop = s == dev ? s : (*s == '(' ? dev : s);
    return r;
  }
  s++;
  if (!parseSmallDecimal(&s, &p->unitNum) || *s != ',') {
    r.stop = s;
    return r;
  }
  s++;
  if (!parseSmallDecimal(&s, &p->procNum) || *s != ')') {
    r.stop = s;
    return r;
  }
  s++;

  // host:file (either may be empty; no colon means the token is the host alone)
  const char* tok = s;
  while (*s && !isBlank(*s)) s++;
  // The first colon divides the token, so 'host:/a:b' gives host 'host' and file '/a:b'. Without a
  // colon bootFile stays empty from the memset.
  const char* colon = static_cast<const char*>(memchr(tok, ':', s - tok));
  const char* hostEnd = colon ? colon : s;
  if (!copyBounded(p->hostName, sizeof p->hostName, tok, hostEnd - tok)) {
    r.stop = tok;
    return r;
  }
  if (colon && !copyBounded(p->bootFile, sizeof p->bootFile, colon + 1, s - colon - 1)) {
    r.stop = colon + 1;
    return r;
  }

  // key=value fields
  for (;;) {
    while (isBlank(*s)) s++;
    if (!*s) break;
    const char* key = s;
    while (*s && *s != '=' && !isBlank(*s)) s++;
    if (*s != '=') {
      r.stop = key;
      return r;
    }
    size_t keyLen = s - key;
    // Only the first '=' ends the key, so 'o=a=b' stores 'a=b'. A value runs to the next blank and
    // so cannot contain one; it may be empty.
    const char* val = ++s;
    while (*s && !isBlank(*s)) s++;
    size_t valLen = s - val;
    if (keyLen == 1 && *key == 'f') {
      std::string text(val, valLen);
      char* end = nullptr;
      errno = 0;
      long v = text.empty() ? 0 : strtol(text.c_str(), &end, 0);
      // end is still null for an empty text, so that test must come before *end. The range admits
      // signed and unsigned spellings of 32 bits: with a 64-bit long, -1 and 0xffffffff store the
      // same flags.
      if (text.empty() || *end || errno || v < INT32_MIN || v > UINT32_MAX) {
        r.stop = val;
        return r;
      }
      p->flags = static_cast<int>(v);
      continue;
    }
    int i = 0;
    while (i < kFieldCount && !(strlen(kFields[i].key) == keyLen && !memcmp(kFields[i].key, key, keyLen))) i++;
    if (i == kFieldCount) {
      r.stop = key;
      return r;
    }
    if (!copyBounded(fieldOf(p, kFields[i]), kFields[i].size, val, valLen)) {
      r.stop = val;
      return r;
    }
    r.valueAt[i] = val;
  }
  r.ok = true;
  r.stop = s;
  return r;
}

bool dottedAddress(const char* text) {
  in_addr a;
  return inet_pton(AF_INET, text, &a) == 1;
}

// The line as it may be shown: the password's characters replaced, so the caret still fits.
std::string printable(const char* line, const ParseResult& r) {
  std::string shown(line);
  for (int i = 0; i < kFieldCount; i++) {
    if (!kFields[i].secret || !r.valueAt[i]) continue;
    for (size_t at = r.valueAt[i] - line; at < shown.size() && !isBlank(shown[at]); at++) shown[at] = '*';
  }
  return shown;
}

void reportError(const char* line, const ParseResult& r, const char* at, const char* why) {
  std::string shown = printable(line, r);
  int column = static_cast<int>(at - line);
  std::printf("Error in boot line:\n%s\n%*s^ %s\n", shown.c_str(), column, "", why);
}

}  // namespace

// Tells success from failure by the pointer: after a full parse it points at the closing NUL,
// otherwise at a character near the fault. Null means a null argument or an empty line.
const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* pParams) {
  if (!bootString || !pParams) return nullptr;
  ParseResult r = parseLine(bootString, pParams);
  if (r.ok || *r.stop) return r.stop;
  // Cut short: the fault is the end itself, so point at the last character there is.
  return r.stop > bootString ? r.stop - 1 : nullptr;
}

STATUS bootStructToStringN(char* out, size_t size, const BOOT_PARAMS* p) {
  if (!out || size == 0) return ERROR;
  out[0] = '\0';
  if (!p) return ERROR;
  // A field without its NUL would be read past its end.
  if (!memchr(p->bootDev, 0, sizeof p->bootDev) || !memchr(p->hostName, 0, sizeof p->hostName) ||
      !memchr(p->bootFile, 0, sizeof p->bootFile))
    return ERROR;
  for (const BootField& f : kFields)
    if (!memchr(fieldOf(p, f), 0, f.size)) return ERROR;

  size_t used = 0;
  bool fits = true;
  // Appends one piece after what is already written. snprintf answers the length it wanted, so n
  // equal to the space left already means the NUL pushed a character out. From then on fits stays
  // false and later pieces are skipped.
  auto put = [&](const char* fmt, auto... args) {
    if (!fits) return;
    int n = std::snprintf(out + used, size - used, fmt, args...);
    if (n < 0 || static_cast<size_t>(n) >= size - used) {
      fits = false;
      return;
    }
    used += n;
  };
  put("%s(%d,%d)%s:%s", p->bootDev, p->unitNum, p->procNum, p->hostName, p->bootFile);
  for (const BootField& f : kFields) {
    const char* v = fieldOf(p, f);
    if (*v) put(" %s=%s", f.key, v);
    if (f.offset == offsetof(BOOT_PARAMS, passwd) && p->flags) put(" f=0x%x", static_cast<unsigned>(p->flags));
  }
  if (!fits) {
    out[0] = '\0';
    return ERROR;
  }
  return OK;
}

STATUS bootStructToString(char* paramString, const BOOT_PARAMS* pParams) {
  return bootStructToStringN(paramString, BOOT_LINE_SIZE + 1, pParams);
}

int bootNetmaskExtract(char* string, int* pNetmask) {
  if (!string) return -1;
  char* colon = strchr(string, ':');
  if (!colon) return 0;
  const char* h = colon + 1;
  if (h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) h += 2;
  size_t n = strlen(h);
  if (n == 0 || n > 8 || strspn(h, "0123456789abcdefABCDEF") != n) return -1;
  if (pNetmask) *pNetmask = static_cast<int>(strtoul(h, nullptr, 16));
  *colon = '\0';
  return 1;
}

STATUS usrBootLineCrack(const char* bootString, BOOT_PARAMS* pParams) {
  BOOT_PARAMS scratch;
  BOOT_PARAMS* p = pParams ? pParams : &scratch;
  if (!bootString) return ERROR;
  ParseResult r = parseLine(bootString, p);
  if (!r.ok) {
    reportError(bootString, r, r.stop, "cannot read the line from here");
    return ERROR;
  }
  for (int i = 0; i < kFieldCount; i++) {
    const BootField& f = kFields[i];
    const char* v = fieldOf(p, f);
    if (!f.address || !*v) continue;
    char addr[BOOT_ADDR_LEN];
    // Works on a copy because bootNetmaskExtract cuts its argument, and the record must keep the
    // address with its mask. The copy fits, since v comes from a field of the same size.
    copyBounded(addr, sizeof addr, v, strlen(v));
    int mask = 0;
    int m = f.withMask ? bootNetmaskExtract(addr, &mask) : 0;
    if (m < 0) {
      reportError(bootString, r, r.valueAt[i] + (strchr(v, ':') - v) + 1, "bad netmask");
      return ERROR;
    }
    if (!dottedAddress(addr)) {
      reportError(bootString, r, r.valueAt[i], "bad address");
      return ERROR;
    }
  }
  return OK;
}

STATUS bootParamsShow(const char* bootString) {
  BOOT_PARAMS p;
  // Parses and checks the whole line first, so no part of a line that fails is listed.
  if (usrBootLineCrack(bootString, &p) != OK) return ERROR;
  std::printf("boot device          : %s\n", p.bootDev);
  std::printf("unit number          : %d\n", p.unitNum);
  std::printf("processor number     : %d\n", p.procNum);
  std::printf("host name            : %s\n", p.hostName);
  std::printf("file name            : %s\n", p.bootFile);
  if (*p.ead) std::printf("inet on ethernet (e) : %s\n", p.ead);
  if (*p.bad) std::printf("inet on backplane (b): %s\n", p.bad);
  if (*p.had) std::printf("host inet (h)        : %s\n", p.had);
  if (*p.gad) std::printf("gateway inet (g)     : %s\n", p.gad);
  if (*p.usr) std::printf("user (u)             : %s\n", p.usr);
  if (*p.passwd) std::printf("ftp password (pw)    : ********\n");
  if (p.flags) std::printf("flags (f)            : 0x%x\n", static_cast<unsigned>(p.flags));
  if (*p.targetName) std::printf("target name (tn)     : %s\n", p.targetName);
  if (*p.startupScript) std::printf("startup script (s)   : %s\n", p.startupScript);
  if (*p.other) std::printf("other (o)            : %s\n", p.other);
  return OK;
}
SHELL_FUNC(bootParamsShow);
