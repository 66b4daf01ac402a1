// Bytes from the operating system's strong random source, for values that a peer must not be able
// to guess (stream identifiers, nonces). Never reseeds or draws from the C library's rand().
#pragma once
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

// Fills `length` bytes; false when the source fails (the buffer is then left as it was in part).
inline bool strong_random(void* buffer, size_t length) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}
