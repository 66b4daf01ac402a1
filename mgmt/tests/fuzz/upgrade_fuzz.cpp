// libFuzzer target for what the upgrade reads from a server: the download file's header and its
// check ladder for each image type, and the description files' cleaning, tag search and tag
// taking. Built and run by scripts/fuzz (clang-14, AddressSanitizer).
#include <cstdint>
#include <cstring>
#include <vector>

#include "upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A download file as the upgrade holds it: in a buffer exactly as long as what was received.
  if (size >= UPG_IMAGE_AT) {
    std::vector<uint8_t> file(data, data + size);
    for (int type : {0, 1, 9, 2}) {
      UpgradeCheck c = upgrade_check_image(file.data() + UPG_IMAGE_AT, size - UPG_IMAGE_AT, static_cast<UINT32>(size),
                                           type, nullptr);
      if (c.ok && UPG_HEADER_LEN + c.header.code_length > size - UPG_IMAGE_AT) __builtin_trap();
    }
  }

  // A description file: what fits the 1,024-byte buffer, terminated as the download terminates it.
  std::vector<char> text(data, data + (size < UPG_DESC_BUFFER - 1 ? size : UPG_DESC_BUFFER - 1));
  text.push_back('\0');
  std::vector<char> cleaned(UPG_DESC_BUFFER);
  SharpToReturnSkip(text.data(), cleaned.data(), cleaned.size());
  UpgradeParam param{};
  for (int kind : {1, 2, 3}) upgrade_take_tags(cleaned.data(), kind, &param, nullptr);
  for (const auto* field : {param.project_dir, param.upgrade_dir, param.company, param.program, param.mainapp_file,
                            param.bootrom_file, param.dsp_file, param.string_file})
    if (strnlen(field, UPG_TEXT_LEN) >= UPG_TAG_VALUE) __builtin_trap();
  // A tag taken from the input itself.
  if (size > 2) {
    size_t tagLen = data[0] % 12 + 1;
    if (tagLen < size) {
      std::vector<char> tag(data + 1, data + 1 + tagLen);
      tag.push_back('\0');
      char value[UPG_TAG_VALUE];
      nmmp_util_string_search(cleaned.data(), tag.data(), value, sizeof value);
      if (strnlen(value, sizeof value) >= sizeof value) __builtin_trap();
    }
  }
  check_ip_valid(text.data());
  return 0;
}
