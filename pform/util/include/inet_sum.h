// The ones' complement sum of the Internet checksums (IPv4 header, UDP, TCP): 16-bit big-endian
// words of a byte array, an odd last byte counting as the high byte of a word.
#pragma once
#include <cstddef>
#include <cstdint>

#include "byte_order.h"

// Adds the words of n bytes to a running sum.
inline uint32_t inet_sum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += be16(p + i);
  if (n & 1) sum += uint32_t{p[n - 1]} << 8;
  return sum;
}
// The sum folded to 16 bits and complemented: the checksum to store (0xFFFF - the folded sum).
inline uint16_t inet_fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}
