// The command language: a word splitter and the builders of the commands that send something.
// Control commands (silent, refuse, wait, expect, ...) are run by Server::execute.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kp_encode.h"

namespace callserver {

// Words of one command line. A word may be double-quoted; inside quotes and in rest(),
// \" \\ and \xNN are escapes (\xNN gives any byte, e.g. for two-byte display text).
class Args {
 public:
  explicit Args(std::string_view line) : s_(line) {}
  bool end();
  bool word(std::string& w);
  // The rest of the line as one text: a quoted word, or everything up to the end, trimmed.
  bool rest(std::string& t);
  bool number(long& v, long lo, long hi);
  bool on_off(bool& on);

 private:
  void skip();
  std::string_view s_;
  size_t i_ = 0;
};

// Parses a decimal or 0x-hexadecimal number.
bool parse_number(std::string_view w, long& v);
// ADDR:PORT with a loopback address.
bool parse_endpoint(std::string_view w, uint32_t& addr, uint16_t& port, std::string& err);

struct BuildCtx {
  Variant variant = Variant::KP;
  bool two_byte = false;  // the phone's display reads cursor codes in two-byte columns
};

struct BuildResult {
  bool handled = false;  // the command is one of the builders
  std::string error;     // set when the arguments were refused
  std::vector<Frame> frames;
  std::vector<uint8_t> raw;  // "raw": bytes sent as they are
};

BuildResult build_command(std::string_view line, const BuildCtx& ctx);

}  // namespace callserver
