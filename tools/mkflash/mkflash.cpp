// mkflash: the factory programming of a new phone, as the boot loader does it. Lays out the
// sections, writes a stand-in boot loader that records its own length, formats the boot
// environment and writes the factory keys, and optionally the DSP image into "DSP". The flash
// file system is left erased: the first start-up formats it and writes the factory record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bootEnv.h"
#include "bootEnvFactory.h"
#include "ffs.h"
#include "flashMgr.h"
#include "simKernel.h"
#include "socBoard.h"
#include "srtp_keys.h"
#include "storageSeams.h"

namespace {

// What the command line asked for; a field keeps its default when its option is absent. The
// overrides stay in the order given, so for a repeated key the last one wins.
struct Options {
  std::string image;
  std::string factory = MKFLASH_FACTORY_DEFAULT;
  std::string dsp = MKFLASH_DSP_DEFAULT;  // "none": the section stays erased, no DSP_SIZE
  uint32_t bootLength = sim::soc::kDefaultBootLoaderLength;
  std::string srtpKeys;  // the SRTP key file for the flash file system, or none
  bool force = false;
  std::vector<std::pair<std::string, std::string>> overrides;
};

void usage() {
  fprintf(stderr,
          "usage: mkflash [--factory FILE] [--dsp FILE] [--srtp-keys FILE] [--boot-length BYTES] [--force] IMAGE\n"
          "               [KEY=VALUE ...]\n"
          "  Makes IMAGE, the 4 MB flash of a new phone. Factory keys come from FILE (default %s);\n"
          "  KEY=VALUE after IMAGE overrides one, KEY= leaves it out. --dsp writes FILE (default %s, the\n"
          "  stand-in DSP firmware) into the \"DSP\" section and sets DSP_SIZE; --dsp none leaves both out.\n"
          "  --srtp-keys stores FILE, the SRTP key tables (%d bytes: the key rows, then the salt rows), in\n"
          "  the flash file system. --force replaces an existing IMAGE.\n",
          MKFLASH_FACTORY_DEFAULT, MKFLASH_DSP_DEFAULT, SRTP_KEY_FILE_LEN);
}

// Cuts at the first '=', so a value may hold more of them: "A=b=c" gives key A and value "b=c". An
// empty key, or a key with a space or tab in it, is refused and kv stays as it was. An empty value
// is accepted, because KEY= is how a key is left out.
bool split(const std::string& line, std::pair<std::string, std::string>* kv) {
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string key = line.substr(0, eq);
  if (key.find_first_of(" \t") != std::string::npos) return false;
  *kv = {key, line.substr(eq + 1)};
  return true;
}

bool parse(int argc, char** argv, Options* o) {
  int i = 1;
  // Options must stand before IMAGE. The first word without a dash ends this loop, and everything
  // after it is read as KEY=VALUE, so a "--force" behind IMAGE is an error.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string a = argv[i];
    if (a == "--force") {
      o->force = true;
    } else if ((a == "--factory" || a == "--dsp" || a == "--srtp-keys" || a == "--boot-length") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--srtp-keys") o->srtpKeys = v;
      if (a == "--factory") o->factory = v;
      if (a == "--dsp") o->dsp = v;
      if (a == "--boot-length") {
        char* end = nullptr;
        unsigned long n = strtoul(v.c_str(), &end, 0);
        // A nonzero *end means text is left after the number, as in "0x9000k". 0x9000 passes,
        // 0x20000 is over the limit.
        if (!end || *end || n == 0 || n > 0xFFFF) {
          fprintf(stderr, "mkflash: boot length must be 1 to 0xFFFF bytes\n");
          return false;
        }
        o->bootLength = static_cast<uint32_t>(n);
      }
    } else {
      return false;
    }
  }
  if (i >= argc) return false;
  o->image = argv[i++];
  for (; i < argc; ++i) {
    std::pair<std::string, std::string> kv;
    if (!split(argv[i], &kv)) {
      fprintf(stderr, "mkflash: not KEY=VALUE: %s\n", argv[i]);
      return false;
    }
    o->overrides.push_back(kv);
  }
  return true;
}

// Appends the file's assignments to keys in file order and stops at the first malformed line,
// naming its number. Trailing blanks and carriage returns are cut from each line first, so a file
// with CRLF line ends gives the same values.
bool readFactory(const std::string& path, std::vector<std::pair<std::string, std::string>>* keys) {
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "mkflash: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // '#' starts a comment only as the first character after the indent; later in a line it
    // belongs to the value.
    if (start == std::string::npos || line[start] == '#') continue;
    std::pair<std::string, std::string> kv;
    if (!split(line.substr(start), &kv)) {
      fprintf(stderr, "mkflash: %s:%d: not KEY=VALUE\n", path.c_str(), n);
      return false;
    }
    keys->push_back(kv);
  }
  return true;
}

// Replaces a value in place, so an overridden key keeps its position in the write order; a new key
// goes to the end. "IPA=" stores an empty value here, which program() then skips.
void apply(std::vector<std::pair<std::string, std::string>>* keys, const std::pair<std::string, std::string>& kv) {
  for (auto& k : *keys) {
    if (k.first == kv.first) {
      k.second = kv.second;
      return;
    }
  }
  keys->push_back(kv);
}

// False means the file could not be opened. An empty file gives true and no bytes, so a caller
// that needs a certain length has to check it, as main does for the key tables.
bool readFile(const std::string& path, std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Returns false so that a caller can print and give up in one expression, as in "return fail(...)"
// or "step() || fail(...)".
bool fail(const char* what) {
  fprintf(stderr, "mkflash: %s\n", what);
  return false;
}

// Runs on the simulated CPU, over a powered board.
// The key tables go into the flash file system, which is formatted for them.
bool storeSrtpKeys(const std::vector<uint8_t>& tables) {
  ffs_init();
  FFS_FILE* f = ffs_fopen_replace(SRTP_KEY_FILE);
  if (f == nullptr) return false;
  if (ffs_fwrite(tables.data(), 1, tables.size(), f) != tables.size()) {
    // After a short write the file is discarded instead of closed, so the incomplete tables are
    // not finished as the key file.
    ffs_fdiscard(f);
    return false;
  }
  // The close can fail too, so the tables count as stored only when it returns 0.
  return ffs_fclose(f) == 0;
}

// The work of the second power-on. It relies on the boot stub of the first pass already being in
// flash, and formats the environment before any key is written. The first failure returns false,
// which makes main delete the image.
bool program(const Options& o, const std::vector<std::pair<std::string, std::string>>& keys,
             const std::vector<uint8_t>& dsp, const std::vector<uint8_t>& srtpKeys) {
  sys_initenv();
  UINT32 base = 0, size = 0;
  if (FormatEnv() != 1) return fail("cannot format the boot environment");
  for (const auto& [key, value] : keys) {
    // An empty value comes from KEY= and means the key is not written at all.
    if (value.empty()) continue;
    if (env_factory_setenv(key.c_str(), value.c_str()) != 0) {
      fprintf(stderr, "mkflash: cannot write %s\n", key.c_str());
      return false;
    }
  }
  if (!dsp.empty()) {
    // The size is checked before the erase, so an oversized image cannot reach into the flash
    // behind its section.
    if (FMMGetSectionInfo("DSP", &base, &size) != 0 || dsp.size() > size) return fail("DSP image larger than its section");
    if (FWBErase(base, static_cast<UINT32>(dsp.size()), 0) != 1 || !flash_program(base, dsp.data(), dsp.size()))
      return fail("cannot write the DSP image");
    // Written only after the data is in flash, as a decimal text: 5000 bytes give "5000".
    if (env_factory_setenv("DSP_SIZE", std::to_string(dsp.size()).c_str()) != 0) return fail("cannot write DSP_SIZE");
  }
  if (!srtpKeys.empty() && !storeSrtpKeys(srtpKeys)) return fail("cannot store the SRTP key tables");
  FMMDumpAllSections();
  return true;
}

// Writes two big-endian words at the start of flash, the magic and the length. A length of 0x9000
// becomes the bytes 00 00 90 00.
bool writeBootStub(uint32_t length) {
  UINT8 stub[8];
  uint32_t words[2] = {sim::soc::kBootStubMagic, length};
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) stub[w * 4 + i] = static_cast<UINT8>(words[w] >> (24 - 8 * i));
  // The erase spans the whole stated length, though only the first 8 bytes are programmed.
  return FWBErase(FLASH_BASE, length, 0) == 1 && flash_program(FLASH_BASE, stub, sizeof stub) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    usage();
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> keys;
  if (!readFactory(o.factory, &keys)) return 1;
  for (const auto& kv : o.overrides) apply(&keys, kv);
  std::vector<uint8_t> dsp;
  if (o.dsp != "none" && !readFile(o.dsp, &dsp)) {
    fprintf(stderr, "mkflash: cannot read %s\n", o.dsp.c_str());
    return 1;
  }
  std::vector<uint8_t> srtpKeys;
  if (!o.srtpKeys.empty()) {
    if (!readFile(o.srtpKeys, &srtpKeys)) {
      fprintf(stderr, "mkflash: cannot read %s\n", o.srtpKeys.c_str());
      return 1;
    }
    // The tables have no header to tell where the salts begin, so only the exact length is
    // accepted. The message gives sizes and the path, not contents.
    if (srtpKeys.size() != static_cast<size_t>(SRTP_KEY_FILE_LEN)) {
      fprintf(stderr, "mkflash: %s holds %zu bytes; an SRTP key file holds exactly %d (the key rows, then the salt rows)\n",
              o.srtpKeys.c_str(), srtpKeys.size(), SRTP_KEY_FILE_LEN);
      return 1;
    }
  }
  // By now every input file has been read and the key file's length checked, so a mistake in those
  // leaves an existing image alone even with --force.
  struct stat st {};
  if (stat(o.image.c_str(), &st) == 0) {
    if (!o.force) {
      fprintf(stderr, "mkflash: %s exists (use --force to replace it)\n", o.image.c_str());
      return 1;
    }
    // Removed rather than overwritten, so the new phone takes nothing over from the old one.
    unlink(o.image.c_str());
  }

  sim::kernelStart({.manualClock = true});
  bool ok = true;
  std::string error;
  // First power-on: program the boot loader; the second one leaves its length in RAM.
  for (int pass = 0; ok && pass < 2; ++pass) {
    if (!sim::soc::boardPowerOn({o.image}, &error)) {
      fprintf(stderr, "mkflash: %s\n", error.c_str());
      ok = false;
      // The board did not come up, so the loop is left without the power-off below.
      break;
    }
    {
      // The storage calls need this scope. The enclosing braces end it before the board is powered
      // off.
      sim::CpuScope cpu;
      storage_reset_ram();
      // writeBootStub() prints nothing itself, so its message is added here; program() reports its
      // own failures.
      ok = pass == 0 ? writeBootStub(o.bootLength) || fail("cannot write the boot loader") : program(o, keys, dsp, srtpKeys);
    }
    sim::soc::boardPowerOff();
  }
  sim::kernelStop();
  if (!ok) {
    // A failed run leaves no partly programmed image behind. With --force the earlier image is
    // already gone at this point.
    unlink(o.image.c_str());
    return 1;
  }
  printf("mkflash: %s ready\n", o.image.c_str());
  return 0;
}
