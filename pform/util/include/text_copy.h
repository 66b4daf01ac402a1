// Bounded copies of texts into fixed fields.
#pragma once
#include <cstddef>
#include <cstring>

// Copies src into a field of `size` bytes, cut to fit and always ended; a null src leaves an
// empty text, a field of size 0 is left alone.
inline void text_copy(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0) return;
  size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n != 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The same for display text, where a byte with the top bit set starts a two-byte character: a
// character is copied whole or not at all, and a lead byte without its second byte ends the text.
inline void text_copy_display(char* dst, size_t size, const char* src) {
  if (dst == nullptr || size == 0) return;
  size_t i = 0;
  while (src != nullptr && src[i] != '\0' && i + 1 < size) {
    if ((static_cast<unsigned char>(src[i]) & 0x80) != 0) {
      if (src[i + 1] == '\0' || i + 2 >= size) break;
      dst[i] = src[i];
      dst[i + 1] = src[i + 1];
      i += 2;
    } else {
      dst[i] = src[i];
      i++;
    }
  }
  dst[i] = '\0';
}
