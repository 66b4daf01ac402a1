// Download files for the phone's firmware upgrade: the vendor prefix, the 4-digit version and the
// 10-character date, a FlashImageHeader with its sums and the code. An application image's code
// is itself an image the boot loader checks: a header of the same layout followed by the program.
// Each check of the upgrade can be broken on purpose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "simBoot.h"

namespace mkimage {

constexpr uint32_t kDownloadMagic = 0x444C4431;     // "DLD1", printed only
constexpr uint32_t kApplicationMagic = sim::boot::kApplicationMagic;
constexpr uint32_t kApplicationLoad = 0x94020000;

enum Break : unsigned {
  kBreakVendor = 1u << 0,      // prefix "QUORVEY"
  kBreakHeaderSum = 1u << 1,
  kBreakCodeSum = 1u << 2,
  kBreakTypeBit = 1u << 3,     // Options without the type's bit
  kBreakShort = 1u << 4,       // the file cut to a quarter of its length
  kBreakLong = 1u << 5,        // 1024 bytes of trailing junk
  kBreakOffset = 1u << 6,      // Offset 0 (the code sum no longer covers what is written)
  kBreakCodeLength = 1u << 7,  // Code length 16 bytes past the file's end (header sum kept right)
};

struct Options {
  int type = 1;  // 0 boot loader, 1 application, 9 DSP
  std::string version = "0001";
  std::string date = "2026/01/01";
  bool raw = false;  // an application's code is the input as it is, without its boot header
  unsigned breaks = 0;
};

// The boot loader's view of an application: header and program.
std::vector<uint8_t> applicationImage(const std::vector<uint8_t>& program);
// The download file; empty with *error for options that make none.
std::vector<uint8_t> build(const std::vector<uint8_t>& input, const Options& options, std::string* error);
// "vendor" and the rest of the names of Break; 0 for an unknown name.
unsigned breakNamed(const std::string& name);

}  // namespace mkimage
