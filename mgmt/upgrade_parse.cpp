// What the upgrade reads from outside, without touching the flash or the network: the image
// header and its check ladder, and the description files' cleaning and tag search. Every read is
// bounded by the bytes received.
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "text_copy.h"
#include "upgrade.h"

namespace {

void sayf(UpgradeSay say, const char* format, UINT32 a = 0, UINT32 b = 0) {
  if (!say) return;
  char line[160];
  snprintf(line, sizeof line, format, a, b);
  say(line);
}

struct TypeRow {
  int type;
  UINT32 bit;
  const char* trying;
  const char* recognized;
};
constexpr TypeRow kTypes[] = {
    {UPGRADE_TYPE_DSP, UPG_OPT_DSP, "[UPGRADE]Try Upgrade DSP code image.\n", "[UPGRADE]Recognized the DSP code image.\n"},
    {UPGRADE_TYPE_PSP, UPG_OPT_BOOT, "[UPGRADE]Try Upgrade BOOT code image.\n",
     "[UPGRADE]Recognized the BOOT code image.\n"},
    {UPGRADE_TYPE_IMAGE, UPG_OPT_APPLICATION, "[UPGRADE]Try Upgrade APPLICATION code image.\n",
     "[UPGRADE]Recognized the APPLICATION code image.\n"},
};

UpgradeCheck fail(UpgradeCheck c, UINT8 reason) {
  c.ok = false;
  c.reason = reason;
  return c;
}

}  // namespace

void flash_sw_update_read_header(const UINT8* image, FlashImageHeader* h) {
  UINT32* words[] = {&h->magic,     &h->code_length, &h->offset,      &h->destination, &h->executable,
                     &h->header_sum, &h->code_sum,   &h->next_header, &h->options};
  for (size_t i = 0; i < 9; i++) *words[i] = be32(image + 4 * i);
}

void flash_sw_update_write_header(UINT8* image, const FlashImageHeader* h) {
  const UINT32 words[] = {h->magic,     h->code_length, h->offset,      h->destination, h->executable,
                          h->header_sum, h->code_sum,   h->next_header, h->options};
  for (size_t i = 0; i < 9; i++) put_be32(image + 4 * i, words[i]);
}

UINT32 flash_image_header_sum(const FlashImageHeader* h) {
  return h->code_length + h->offset + h->destination + h->executable;
}

UINT32 flash_image_code_sum(const UINT8* code, size_t length) {
  UINT32 sum = 0;
  for (size_t i = 0; i < length; i++) sum += code[i];
  return sum;
}

UpgradeCheck upgrade_check_image(const UINT8* image, size_t image_bytes, UINT32 total, int type, UpgradeSay say) {
  UpgradeCheck c{};
  if (image_bytes < UPG_HEADER_LEN) {
    sayf(say, "[UPGRADE]WARNING: File too short for specified image length\n");
    return fail(c, UPG_FAIL_BROKEN);
  }
  FlashImageHeader& h = c.header;
  flash_sw_update_read_header(image, &h);
  sayf(say, "[UPGRADE]Header information:\n");
  sayf(say, "-----------------------------------\n");
  sayf(say, "Magic Number:        0x%8.8X\n", h.magic);
  sayf(say, "Code length:         0x%8.8X\n", h.code_length);
  sayf(say, "Offset:              0x%8.8X\n", h.offset);
  sayf(say, "Destination Address: 0x%8.8X\n", h.destination);
  sayf(say, "Executable Address:  0x%8.8X\n", h.executable);
  sayf(say, "Header check Sum:    0x%8.8X\n", h.header_sum);
  sayf(say, "Code check Sum:      0x%8.8X\n", h.code_sum);
  sayf(say, "Next Header Offset:  0x%8.8X\n", h.next_header);
  sayf(say, "Options:             0x%8.8X\n", h.options);
  sayf(say, "-----------------------------------\n");

  // A file far longer than its code is not the file its header describes.
  if (static_cast<long long>(h.code_length) < static_cast<long long>(total) - 512) {
    sayf(say, "[UPGRADE]WARNING: Wrong image length\n");
    return fail(c, UPG_FAIL_LENGTH);
  }

  const TypeRow* row = nullptr;
  for (const auto& r : kTypes)
    if (r.type == type) row = &r;
  if (row) sayf(say, row->trying);
  if (!row || !(h.options & row->bit)) {
    sayf(say, "[UPGRADE]Mismatch Code Image and Target Image\n");
    return fail(c, UPG_FAIL_CODE_ID);
  }
  sayf(say, row->recognized);

  UINT32 computed = flash_image_header_sum(&h);
  if (computed != h.header_sum) {
    sayf(say, "[UPGRADE]WARNING: Bad header checksum, expected=0x%8.8X  got=0x%8.8X\n", h.header_sum, computed);
    return fail(c, UPG_FAIL_BROKEN);
  }
  sayf(say, "[UPGRADE]Good header checksum\n");

  sayf(say, "[UPGRADE]Calculating image checksum...\n");
  // The code sum covers the bytes after the header, and those are the bytes written.
  if (h.offset != UPG_HEADER_LEN) {
    sayf(say, "[UPGRADE]WARNING: Offset 0x%8.8X does not start the checked code (0x%8.8X)\n", h.offset,
         static_cast<UINT32>(UPG_HEADER_LEN));
    return fail(c, UPG_FAIL_BROKEN);
  }
  if (UPG_HEADER_LEN + static_cast<unsigned long long>(h.code_length) > image_bytes) {
    sayf(say, "[UPGRADE]WARNING: File too short for specified image length\n");
    return fail(c, UPG_FAIL_BROKEN);
  }
  computed = flash_image_code_sum(image + UPG_HEADER_LEN, h.code_length);
  if (computed != h.code_sum) {
    sayf(say, "[UPGRADE]WARNING: Bad image checksum, expected=0x%8.8X  got=0x%8.8X\n", h.code_sum, computed);
    return fail(c, UPG_FAIL_BROKEN);
  }
  sayf(say, "[UPGRADE]Good image checksum\n");
  c.ok = true;
  c.reason = UPG_FAIL_NONE;
  return c;
}

// ---- Description files --------------------------------------------------------------------------

void SharpToReturnSkip(const char* source, char* destination, size_t size) {
  if (!destination || size == 0) return;
  size_t out = 0;
  bool lineStart = true;  // a "#" as the very first character starts a comment too
  bool comment = false;
  for (const char* p = source ? source : ""; *p; p++) {
    char c = *p;
    if (comment) {
      if (c == '\n') {
        comment = false;
        lineStart = true;
      }
      continue;
    }
    if (c == '#' && lineStart) {
      comment = true;
      continue;
    }
    lineStart = c == '\n';
    if (c == ' ' || c == '\t') continue;
    if (out + 1 < size) destination[out++] = c;
  }
  destination[out] = '\0';
}

bool nmmp_util_string_search(const char* text, const char* tag, char* value, size_t size) {
  if (value && size) value[0] = '\0';
  if (!text || !tag || !*tag || !value || size == 0) return false;
  const char* at = strstr(text, tag);
  if (!at) return false;
  if (at > text && at[-1] == '#') return false;
  const char* eq = strchr(at + strlen(tag), '=');
  if (!eq) return false;
  const char* p = eq + 1;
  while (*p == ' ' || *p == '\t') p++;
  size_t limit = size < UPG_TAG_VALUE ? size : UPG_TAG_VALUE;
  size_t n = 0;
  for (; p[n] && p[n] != '\r' && p[n] != '\n' && n + 1 < limit; n++) value[n] = p[n];
  value[n] = '\0';
  return true;
}

namespace {

void takeTag(const char* text, const char* tag, char* field, char* also = nullptr) {
  char value[UPG_TAG_VALUE];
  if (!nmmp_util_string_search(text, tag, value, sizeof value)) return;
  text_copy(field, UPG_TEXT_LEN, value);
  if (also) text_copy(also, UPG_TEXT_LEN, value);
}

struct Wanted {
  const char* name;
  UINT32 UpgradeParam::*flag;
  const char* line;
};
constexpr Wanted kWanted[] = {
    {"MAINAPP", &UpgradeParam::want_main, "Upgrade Main App Image\n"},
    {"DSP", &UpgradeParam::want_dsp, "Upgrade DSP Image\n"},
    {"BOOTROM", &UpgradeParam::want_boot, "Upgrade Bootrom Image\n"},
    {"STRING", &UpgradeParam::want_string, "Upgrade String Image\n"},
};

}  // namespace

void upgrade_take_tags(const char* cleaned, int kind, UpgradeParam* param, UpgradeSay say) {
  if (!cleaned || !param) return;
  switch (kind) {
    case UPG_DESC_LOADRUN:
      takeTag(cleaned, "[ZVH86XX]", param->company, param->project_dir);
      break;
    case UPG_DESC_PATH:
      takeTag(cleaned, "[COMPANY]", param->company);
      takeTag(cleaned, "[ZVH8630B]", param->upgrade_dir);
      break;
    case UPG_DESC_FILES: {
      takeTag(cleaned, "[BOOTROM]", param->bootrom_file);
      char program[UPG_TAG_VALUE];
      if (nmmp_util_string_search(cleaned, "[PROGRAM]", program, sizeof program)) {
        text_copy(param->program, UPG_TEXT_LEN, program);
        for (const auto& w : kWanted) {
          bool named = strstr(program, w.name) != nullptr;
          if (named && say) say(w.line);
          param->*w.flag = named ? 1 : 0;
        }
      }
      takeTag(cleaned, "[MAINAPP]", param->mainapp_file);
      takeTag(cleaned, "[DSP]", param->dsp_file);
      takeTag(cleaned, "[STRING]", param->string_file);
      break;
    }
    default:
      break;
  }
}

int check_ip_valid(const char* text) {
  if (!text || strlen(text) < 7) return 0;
  int dotsBeforeDigit = 0;
  for (const char* p = text; *p; p++) {
    if (*p != '.' && (*p < '0' || *p > '9')) return 0;
    if (*p == '.' && p[1] >= '0' && p[1] <= '9') dotsBeforeDigit++;
  }
  return dotsBeforeDigit == 3 ? 1 : 0;
}
