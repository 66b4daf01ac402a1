// Name and string helpers, the real-time clock texts and the console output functions.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kqs_internal.h"
#include "shellFunc.h"

// Name matching compares at most 4 characters, so "MAIN1" finds "MAIN".
void kq_mcpy(char* dst, const char* src) {
  if (dst == nullptr) return;
  int i = 0;
  // A null source gives an empty name.
  if (src != nullptr)
    for (; i < KQS_NAME_LEN && src[i] != '\0'; i++) dst[i] = src[i];
  // Pads to full width, so KQS_NAME_LEN + 1 bytes are written however short the source is, and the
  // destination must have that room.
  for (; i < KQS_NAME_LEN; i++) dst[i] = '\0';
  dst[KQS_NAME_LEN] = '\0';
}

// Returns 1 for a match and 0 otherwise, the reverse of strcmp. A null name matches nothing, not
// even another null.
int kq_mcmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (int i = 0; i < KQS_NAME_LEN; i++) {
    if (a[i] != b[i]) return 0;
    // Both names end here together, so what follows the NUL is not compared.
    if (a[i] == '\0') return 1;
  }
  return 1;
}

int kq_strlen(const char* s) { return s == nullptr ? 0 : static_cast<int>(strlen(s)); }

// The test on n also keeps a negative length from turning into a huge size_t.
void kq_memset(void* dst, int c, int n) {
  if (dst != nullptr && n > 0) memset(dst, c, static_cast<size_t>(n));
}

// Compares whole strings up to the NUL, not a byte count, and returns 1 when equal. An empty first
// string counts as no match, even against another empty one.
int kq_memcmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr || a[0] == '\0') return 0;
  return strcmp(a, b) == 0 ? 1 : 0;
}

int stricmp(const char* a, const char* b) {
  // Folds only A to Z, so the result does not depend on the locale.
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  for (;; pa++, pb++) {
    int ca = fold(*pa);
    int cb = fold(*pb);
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Writes the digits without a terminating NUL and returns their count, so the caller must end the
// string. For 26 in base 16 the loop yields 'A' (26 % 16 = 10) and then '1', the reversal stores
// "1A", and the result is 2.
int kqs_int_conv(char* buffer, UINT32 value, UINT32 base) {
  if (buffer == nullptr || base < 2 || base > 16) return 0;
  // Base 2 is the longest case: 32 digits for a 32-bit value.
  char digits[32];
  int n = 0;
  // Tests at the end so that 0 still produces the digit "0".
  do {
    UINT32 d = value % base;
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; i++) buffer[i] = digits[n - 1 - i];
  return n;
}

namespace {

// Seconds added to the real-time clock before it is shown; nothing changes it.
long s_clockOffset = 0;

// The time and milliseconds are valid only when this returns true. The flag tells a failed clock
// read from a failed conversion.
bool localNow(struct tm* tm, long* millis, bool* clockFailed) {
  struct timespec ts;
  *clockFailed = false;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    *clockFailed = true;
    return false;
  }
  time_t secs = ts.tv_sec + s_clockOffset;
  if (localtime_r(&secs, tm) == nullptr) return false;
  *millis = ts.tv_nsec / 1000000;
  return true;
}

// Shared by the callers of ShowTime: a returned pointer stays valid, but the next successful call
// rewrites the text behind it.
char s_date[32];
char s_time[32];
char s_timeMs[40];

}  // namespace

// Refreshes all three texts and then picks one by kind. Kind 1 prints and returns null, so a null
// result does not by itself mean failure.
char* ShowTime(int kind) {
  struct tm tm;
  long ms = 0;
  bool clockFailed = false;
  if (!localNow(&tm, &ms, &clockFailed)) {
    printf(clockFailed ? "Clock get time error" : "gmtime_r error");
    return nullptr;
  }
  snprintf(s_date, sizeof(s_date), "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  snprintf(s_time, sizeof(s_time), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  snprintf(s_timeMs, sizeof(s_timeMs), "%02d:%02d:%02d[%03d]", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  switch (kind) {
    case 1:
      printf("Current Time: %s[%s]\n", s_date, s_time);
      return nullptr;
    case 2:
      return s_date;
    case 3:
      return s_time;
    case 4:
      return s_timeMs;
    default:
      return nullptr;
  }
}

// Returns 1 after writing 14 bytes, the 13-character stamp and its NUL, or 0 with the buffer
// untouched. writeLine relies on that length.
int time_xspy_show(char* buffer) {
  struct tm tm;
  long ms = 0;
  bool clockFailed = false;
  if (buffer == nullptr || !localNow(&tm, &ms, &clockFailed)) return 0;
  // A local buffer, unlike the static ones of ShowTime, because tracing tasks can format stamps at
  // the same time.
  char text[40];
  snprintf(text, sizeof(text), "%02d:%02d:%02d[%03d]", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  memcpy(buffer, text, 13);
  buffer[13] = '\0';
  return 1;
}

int XdbgPutS(const char* text) {
  if (text != nullptr) fputs(text, stdout);
  return 0;
}

int XdbgPrintf(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  return 0;
}

int Xsprintf(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return n;
}

SHELL_FUNC(ShowTime);
