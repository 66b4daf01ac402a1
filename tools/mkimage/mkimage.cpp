// mkimage: makes a download file for the phone's firmware upgrade from an image file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mkimage_lib.h"

namespace {

void usage() {
  fprintf(stderr,
          "usage: mkimage [--type 0|1|9] [--version NNNN] [--date TEXT] [--raw] [--break CHECK]... IN OUT\n"
          "  Makes OUT, a download file of IN for \"dl tftp\" and the description-file upgrade:\n"
          "  the prefix \"QUORVEX\", the version (4 digits, default 0001), the date (10 characters,\n"
          "  default 2026/01/01), the image header with its sums, and the code. Type 1 (default) is an\n"
          "  application: its code is IN behind the header the boot loader checks (--raw: IN as it\n"
          "  is); type 0 a boot loader, type 9 a DSP image, both IN as it is.\n"
          "  --break CHECK makes a file that fails one check: vendor, header-sum, code-sum, type-bit,\n"
          "  short, long, offset, code-length.\n");
}

}  // namespace

int main(int argc, char** argv) {
  mkimage::Options o;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--type" && value(&v)) {
      o.type = atoi(v.c_str());
    } else if (a == "--version" && value(&v)) {
      o.version = v;
    } else if (a == "--date" && value(&v)) {
      o.date = v;
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--break" && value(&v)) {
      unsigned b = mkimage::breakNamed(v);
      if (!b) {
        fprintf(stderr, "mkimage: no check named %s\n", v.c_str());
        return 2;
      }
      o.breaks |= b;
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      usage();
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    usage();
    return 2;
  }
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    fprintf(stderr, "mkimage: cannot read %s\n", files[0].c_str());
    return 1;
  }
  std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  std::vector<uint8_t> out = mkimage::build(input, o, &error);
  if (out.empty()) {
    fprintf(stderr, "mkimage: %s\n", error.c_str());
    return 2;
  }
  std::ofstream f(files[1], std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!f) {
    fprintf(stderr, "mkimage: cannot write %s\n", files[1].c_str());
    return 1;
  }
  return 0;
}
