// The boot loader's start of an application: it reads "IMAGE_INDEX" from the boot environment,
// checks the image in that section ("IMG1" or "IMG2") and reports which image and version it
// starts, or why it fell back to the other one. On this host the program that runs is the phone's
// own; what the line says is what the real boot loader would have started.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim::boot {

// An application image as the boot loader takes it: a nine-word header of the download file's
// layout (this magic, code length, offset 36, load and entry address, header sum, code sum of the
// program, next 0, options bit 0x2), then the program.
constexpr uint32_t kApplicationMagic = 0x41505031;  // "APP1"

struct Result {
  int image = 0;                   // 1 or 2; 0 when neither section holds a bootable image
  std::string version;             // from "IMAGE<n>_VER"
  std::vector<std::string> lines;  // what the boot loader printed
};

// Checks the powered board's flash; prints and returns the lines ("boot: IMG2 version 0123").
Result startApplication();
// Why the image at `section` (its bytes) is not bootable, or "" when it is.
std::string checkApplication(const std::vector<uint8_t>& section);

}  // namespace sim::boot
