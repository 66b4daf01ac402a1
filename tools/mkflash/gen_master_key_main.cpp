// gen_master_key FILE: a new SRTP key file from the strong random source, for mkflash --srtp-keys
// and the call server's copy. The phone's console has the same function.
#include <cstdio>

#include "srtp_keys.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_master_key FILE\n  Writes FILE, new SRTP key tables of %d bytes.\n", SRTP_KEY_FILE_LEN);
    return 2;
  }
  return gen_master_key(argv[1]) == 1 ? 0 : 1;
}
