// mkdspimage: writes a DSP image for the flash section "DSP": the stand-in DSP firmware in the
// image container that the phone's loader reads, or one of the broken variants the loader must
// refuse (--list names them all).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "dspFirmware.h"
#include "dspimage.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: mkdspimage [--variant NAME] [--stall] [--restart-caps W,W,...] OUTPUT\n"
               "       mkdspimage --list\n"
               "  Writes a DSP image (section contents for mkflash --dsp). NAME is \"standin\" (the\n"
               "  default: the stand-in firmware that boots) or a broken variant; --list shows them.\n"
               "  --stall starts the firmware with its stall switch on; --restart-caps gives the words\n"
               "  of its restart indication (decimal or 0x hexadecimal, at most %d).\n",
               sim::dsp::kFwMaxCapWords);
}

// Reads a comma-separated list into out, taking each number's base from its prefix: "0x10,8" gives
// 16 and 8, and a leading 0 means octal. On false, the words before the bad one are already in
// out, so the caller must not go on with it.
bool parseWords(const char* text, std::vector<uint16_t>* out) {
  for (const char* p = text; *p;) {
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 0);
    // No digits at this point, as at the second comma of "1,,2", leaves end equal to p. The size
    // test comes before the push, so out holds at most kFwMaxCapWords words.
    if (end == p || v > 0xFFFF || out->size() >= sim::dsp::kFwMaxCapWords) return false;
    out->push_back(static_cast<uint16_t>(v));
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  // An empty list is refused because an empty restartCaps tells the builder to derive the words
  // from the capability header.
  return !out->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string variant = "standin", output;
  dspimage::FirmwarePlan fw;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") {
      for (const dspimage::Variant& v : dspimage::variants()) std::printf("%-22s %s\n", v.name, v.what);
      return 0;
    } else if (a == "--variant" && i + 1 < argc) {
      variant = argv[++i];
    } else if (a == "--stall") {
      fw.flags |= sim::dsp::kFwFlagStalled;
    } else if (a == "--restart-caps" && i + 1 < argc) {
      if (!parseWords(argv[++i], &fw.restartCaps)) {
        std::fprintf(stderr, "mkdspimage: --restart-caps takes up to %d 16-bit words\n", sim::dsp::kFwMaxCapWords);
        return 2;
      }
    } else if (a[0] != '-' && output.empty()) {
      // Only the first bare word becomes the output name. A second one, or an option whose value
      // is absent, falls through to usage().
      output = a;
    } else {
      usage();
      return 2;
    }
  }
  if (output.empty()) {
    usage();
    return 2;
  }
  std::vector<uint8_t> image;
  // The image is built in memory before the output is opened, so an unknown variant name leaves an
  // existing file untouched.
  if (!dspimage::buildVariant(variant, fw, &image)) {
    std::fprintf(stderr, "mkdspimage: no variant %s (--list names them)\n", variant.c_str());
    return 2;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "mkdspimage: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
