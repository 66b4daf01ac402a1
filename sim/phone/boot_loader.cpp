// The boot loader stand-in: it shares with the system the flash layout, the boot environment's
// record format and the image header, and reads them from the flash as the real one does,
// before any of the system runs.
#include "simBoot.h"

#include <cstdio>
#include <cstring>

#include "socBoard.h"
#include "upgrade.h"

namespace sim::boot {
namespace {

constexpr uint32_t kImageSize = 0x1B0000;  // IMG1 and IMG2 as laid out, before rounding
constexpr uint32_t kDspSize = 0x50000;
constexpr uint32_t kEnvRecords = 16;

struct Range {
  uint32_t start = 0, end = 0;  // offsets in the flash
};

// The next section of `size` bytes from `start`, ending at a block boundary.
Range place(soc::NorFlash& f, uint32_t start, uint32_t size) {
  uint32_t last = start + size - 1;
  if (last >= soc::kFlashSize) last = soc::kFlashSize - 1;
  return {start, f.blockStart(last) + f.blockSize(last)};
}

struct Layout {
  Range img[3];  // [1] and [2]
  Range env;
};

Layout layout(soc::NorFlash& f) {
  Layout l;
  uint32_t length = soc::boardBootLoaderLength();
  uint32_t free = f.blockStart(length) + f.blockSize(length);
  l.img[1] = place(f, free, kImageSize);
  l.img[2] = place(f, l.img[1].end, kImageSize);
  Range dsp = place(f, l.img[2].end, kDspSize);
  l.env = place(f, dsp.end, 1);
  return l;
}

// A named variable's live value in the environment, or "" (with *found false).
std::string envValue(const std::vector<uint8_t>& flash, Range env, const char* key, bool* found) {
  *found = false;
  std::string value;
  uint32_t at = env.start + kEnvRecords;
  while (at + 5 <= env.end) {
    uint8_t id = flash[at], flags = flash[at + 1], units = flash[at + 4];
    if (id == 0xFF || units == 0) break;
    uint32_t end = at + 16u * units;
    if (end > env.end) break;
    bool live = flags & 1, named = !(flags & 2);
    if (live && named && id == 0) {
      const char* name = reinterpret_cast<const char*>(&flash[at + 5]);
      size_t nameLen = strnlen(name, end - at - 5);
      uint32_t v = at + 5 + static_cast<uint32_t>(nameLen) + 1;
      if (v < end && strcmp(name, key) == 0) {
        size_t valueLen = strnlen(reinterpret_cast<const char*>(&flash[v]), end - v);
        if (v + valueLen < end) {
          value.assign(reinterpret_cast<const char*>(&flash[v]), valueLen);
          *found = true;
        }
      }
    }
    at = end;
  }
  return value;
}

}  // namespace

std::string checkApplication(const std::vector<uint8_t>& s) {
  if (s.size() < UPG_HEADER_LEN) return "no application image";
  FlashImageHeader h;
  flash_sw_update_read_header(s.data(), &h);
  if (h.magic != kApplicationMagic || !(h.options & UPG_OPT_APPLICATION) || h.offset != UPG_HEADER_LEN)
    return "no application image";
  if (flash_image_header_sum(&h) != h.header_sum) return "bad header checksum";
  if (h.code_length > s.size() - UPG_HEADER_LEN) return "image longer than its section";
  if (flash_image_code_sum(s.data() + UPG_HEADER_LEN, h.code_length) != h.code_sum) return "bad code checksum";
  return "";
}

Result startApplication() {
  Result r;
  soc::NorFlash& f = soc::boardFlash();
  std::vector<uint8_t> flash = f.snapshot();
  Layout l = layout(f);
  bool found = false;
  int chosen = envValue(flash, l.env, "IMAGE_INDEX", &found) == "2" ? 2 : 1;
  std::string why[3];
  for (int image : {1, 2}) {
    const Range& s = l.img[image];
    why[image] = checkApplication(std::vector<uint8_t>(flash.begin() + s.start, flash.begin() + s.end));
  }
  int other = 3 - chosen;
  int started = why[chosen].empty() ? chosen : why[other].empty() ? other : 0;
  if (started == other)
    r.lines.push_back("boot: IMG" + std::to_string(chosen) + " " + why[chosen] + ", falling back to IMG" +
                      std::to_string(other));
  if (started) {
    std::string key = "IMAGE" + std::to_string(started) + "_VER";
    r.version = envValue(flash, l.env, key.c_str(), &found);
    if (!found) r.version = "????";
    r.image = started;
    r.lines.push_back("boot: IMG" + std::to_string(started) + " version " + r.version);
  } else {
    r.lines.push_back("boot: no bootable image (IMG1: " + why[1] + ", IMG2: " + why[2] + "), starting the resident firmware");
  }
  for (const auto& line : r.lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return r;
}

}  // namespace sim::boot
