#include "mkimage_lib.h"

#include <cstring>

#include "upgrade.h"

namespace mkimage {

namespace {

uint32_t optionBit(int type) {
  switch (type) {
    case UPGRADE_TYPE_PSP: return UPG_OPT_BOOT;
    case UPGRADE_TYPE_DSP: return UPG_OPT_DSP;
    default: return UPG_OPT_APPLICATION;
  }
}

FlashImageHeader headerFor(const std::vector<uint8_t>& code, uint32_t magic, uint32_t load, uint32_t options) {
  FlashImageHeader h{};
  h.magic = magic;
  h.code_length = static_cast<uint32_t>(code.size());
  h.offset = UPG_HEADER_LEN;
  h.destination = load;
  h.executable = load;
  h.header_sum = flash_image_header_sum(&h);
  h.code_sum = flash_image_code_sum(code.data(), code.size());
  h.next_header = 0;
  h.options = options;
  return h;
}

struct Named {
  const char* name;
  unsigned bit;
};
constexpr Named kBreaks[] = {
    {"vendor", kBreakVendor},   {"header-sum", kBreakHeaderSum}, {"code-sum", kBreakCodeSum},
    {"type-bit", kBreakTypeBit}, {"short", kBreakShort},          {"long", kBreakLong},
    {"offset", kBreakOffset},   {"code-length", kBreakCodeLength},
};

}  // namespace

unsigned breakNamed(const std::string& name) {
  for (const auto& b : kBreaks)
    if (name == b.name) return b.bit;
  return 0;
}

std::vector<uint8_t> applicationImage(const std::vector<uint8_t>& program) {
  std::vector<uint8_t> out(UPG_HEADER_LEN);
  FlashImageHeader h = headerFor(program, kApplicationMagic, kApplicationLoad, UPG_OPT_APPLICATION);
  flash_sw_update_write_header(out.data(), &h);
  out.insert(out.end(), program.begin(), program.end());
  return out;
}

std::vector<uint8_t> build(const std::vector<uint8_t>& input, const Options& o, std::string* error) {
  if (o.type != UPGRADE_TYPE_PSP && o.type != UPGRADE_TYPE_IMAGE && o.type != UPGRADE_TYPE_DSP) {
    *error = "the image type is 0, 1 or 9";
    return {};
  }
  if (o.version.size() != UPG_VERSION_LEN || o.version.find_first_not_of("0123456789") != std::string::npos) {
    *error = "the version is 4 decimal digits";
    return {};
  }
  if (o.date.size() != UPG_DATE_LEN) {
    *error = "the date is 10 characters";
    return {};
  }
  std::vector<uint8_t> code = o.type == UPGRADE_TYPE_IMAGE && !o.raw ? applicationImage(input) : input;

  // The bytes the upgrade does not read are blanks.
  std::vector<uint8_t> file(UPG_IMAGE_AT + UPG_HEADER_LEN, ' ');
  memcpy(file.data(), UPG_VENDOR, UPG_VENDOR_LEN);
  if (o.breaks & kBreakVendor) file[6] = 'Y';
  memcpy(file.data() + UPG_VERSION_AT, o.version.data(), UPG_VERSION_LEN);
  memcpy(file.data() + UPG_DATE_AT, o.date.data(), UPG_DATE_LEN);

  uint32_t load = o.type == UPGRADE_TYPE_IMAGE ? kApplicationLoad : 0;
  uint32_t options = optionBit(o.type);
  if (o.breaks & kBreakTypeBit) options &= ~optionBit(o.type);
  FlashImageHeader h = headerFor(code, kDownloadMagic, load, options);
  if (o.breaks & kBreakOffset) {
    h.offset = 0;
    h.header_sum = flash_image_header_sum(&h);
  }
  if (o.breaks & kBreakCodeLength) {
    h.code_length += 16;
    h.header_sum = flash_image_header_sum(&h);
  }
  if (o.breaks & kBreakHeaderSum) h.header_sum += 1;
  if (o.breaks & kBreakCodeSum) h.code_sum += 1;
  flash_sw_update_write_header(file.data() + UPG_IMAGE_AT, &h);
  file.insert(file.end(), code.begin(), code.end());
  if (o.breaks & kBreakLong) file.insert(file.end(), 1024, 0xA5);
  if (o.breaks & kBreakShort) file.resize(file.size() / 4);
  return file;
}

}  // namespace mkimage
