#include "commands.h"

#include <cctype>
#include <ctime>
#include <functional>
#include <istream>
#include <map>
#include <thread>

#include "kp_decode.h"
#include "server.h"

namespace callserver {

// ---- words ----

void Args::skip() {
  while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
}

// Moves past blanks before testing, so a line with nothing but trailing spaces left counts as
// finished.
bool Args::end() {
  skip();
  return i_ >= s_.size();
}

namespace {

// The -1 for a non-hex character doubles as the test for one: take_char and parse_number both
// check for a negative result before using the digit.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends s[i] to out, taking an escape when one starts there; returns the next index.
size_t take_char(std::string_view s, size_t i, std::string& out) {
  // Only \\, \" and \xNN are escapes. Any other backslash is kept as an ordinary character, so
  // C:\dir comes through unchanged.
  if (s[i] == '\\' && i + 1 < s.size()) {
    char c = s[i + 1];
    if (c == '\\' || c == '"') {
      out += c;
      return i + 2;
    }
    // Both hex digits must be there: \x41 gives 4 << 4 | 1 = 0x41, the letter A, and moves on by
    // 4. With a digit missing or wrong, as in \x4 at the end, the backslash is copied alone and
    // the rest follows as plain text.
    if (c == 'x' && i + 3 < s.size() && hexval(s[i + 2]) >= 0 && hexval(s[i + 3]) >= 0) {
      out += static_cast<char>(hexval(s[i + 2]) << 4 | hexval(s[i + 3]));
      return i + 4;
    }
  }
  out += s[i];
  return i + 1;
}

std::string lower(std::string_view t) {
  std::string s(t);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Reads the next word into w, which is emptied first, so callers that ignore the result see an
// empty string at the end of the line. Escapes are decoded only inside quotes. A quoted "" returns
// true with an empty w, which is why callers that need text also test for emptiness.
bool Args::word(std::string& w) {
  w.clear();
  skip();
  if (i_ >= s_.size()) return false;
  if (s_[i_] == '"') {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') i_ = take_char(s_, i_, w);
    if (i_ >= s_.size()) return false;  // unterminated
    ++i_;
    return true;
  }
  while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_]))) w += s_[i_++];
  return true;
}

// Takes what is left of the line as one text. Unlike in word(), escapes are decoded here without
// quotes too, so write A\x42 gives AB.
bool Args::rest(std::string& t) {
  t.clear();
  skip();
  if (i_ >= s_.size()) return false;
  // A quoted text has to be the last thing on the line: "abc" def fails here, because end() still
  // finds def.
  if (s_[i_] == '"') return word(t) && end();
  size_t stop = s_.size();
  while (stop > i_ && std::isspace(static_cast<unsigned char>(s_[stop - 1]))) --stop;
  while (i_ < stop) i_ = take_char(s_, i_, t);
  // Leaves the position behind the trimmed blanks, so the check for left-over words in
  // build_command passes.
  i_ = s_.size();
  return true;
}

// Reads an unsigned decimal or 0x-hex number, e.g. 0x1F as 1 * 16 + 15 = 31. Signs are refused, so
// a success is never negative, and callers use -1 for "no value yet". v is written only on
// success.
bool parse_number(std::string_view w, long& v) {
  if (w.empty()) return false;
  int base = 10;
  // The size test demands a digit after the prefix; a bare "0x" stays decimal and fails on the x.
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    w.remove_prefix(2);
  }
  long n = 0;
  for (char c : w) {
    int d = base == 16 ? hexval(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    n = n * base + d;
    // Checked after each digit, so n is at most 0xFFFFFFFF before the next multiplication and a
    // long string of digits cannot overflow a 64-bit long. 4294967295 passes, 4294967296 does not.
    if (n > 0xFFFFFFFFL) return false;
  }
  v = n;
  return true;
}

// Both bounds are inclusive. The word is used up and v may already hold the out-of-range value
// when this returns false, so callers must drop v on failure.
bool Args::number(long& v, long lo, long hi) {
  std::string w;
  return word(w) && parse_number(w, v) && v >= lo && v <= hi;
}

// Leaves on as it was when the word is neither. Because 1 and 0 are accepted as well, a caller
// that could also expect a number here has to look further, as the cursor command does.
bool Args::on_off(bool& on) {
  std::string w;
  if (!word(w)) return false;
  w = lower(w);
  if (w == "on" || w == "1") on = true;
  else if (w == "off" || w == "0") on = false;
  else return false;
  return true;
}

bool parse_endpoint(std::string_view w, uint32_t& addr, uint16_t& port, std::string& err) {
  size_t colon = w.rfind(':');
  long p = 0;
  if (colon == std::string_view::npos || !parse_ipv4(w.substr(0, colon), addr) ||
      !parse_number(w.substr(colon + 1), p) || p < 0 || p > 65535) {
    err = "expected ADDR:PORT, got \"" + std::string(w) + "\"";
    return false;
  }
  if (!allowed_address(addr)) {
    err = "refused: " + ipv4_text(addr) + " is outside 127.0.0.0/8";
    return false;
  }
  port = static_cast<uint16_t>(p);
  return true;
}

// ---- builders ----

namespace {

using Builder = std::function<bool(Args&, const BuildCtx&, BuildResult&)>;

// Returns false so that a builder can record the reason and leave in a single return statement.
bool fail(BuildResult& r, const std::string& why) {
  r.error = why;
  return false;
}

bool loopback_addr(const std::string& w, uint32_t& a, BuildResult& r) {
  if (!parse_ipv4(w, a)) return fail(r, "not an IPv4 address: " + w);
  if (!allowed_address(a)) return fail(r, "refused: " + w + " is outside 127.0.0.0/8");
  return true;
}

// The limit counts bytes after escapes are decoded, so \x41 is one byte, and a UTF-8 letter
// outside ASCII is two or more. rest() takes the whole remainder, so this must be the last
// argument read.
bool display_text(Args& a, BuildResult& r, std::string& t) {
  if (!a.rest(t) || t.empty()) return fail(r, "text missing");
  if (t.size() > LcdStream::TEXT_MAX) return fail(r, "text longer than 39 bytes (the phone keeps 39)");
  return true;
}

// Reads ROW and COLUMN and turns them into the display's single position code. The result depends
// on c.two_byte, which execute takes from the target phone or from the display command.
bool cursor_at(Args& a, const BuildCtx& c, BuildResult& r, uint8_t& code) {
  long row = 0, col = 0;
  if (!a.number(row, 0, 1) || !a.number(col, 0, 31)) return fail(r, "expected ROW (0-1) and COLUMN (0-31)");
  // cursor_code gives no value for a position the display cannot take. Row and column are already
  // in range here, so the message names the odd column on a two-byte display.
  auto cc = cursor_code(c.two_byte, static_cast<int>(row), static_cast<int>(col));
  if (!cc) return fail(r, "the two-byte display takes even columns only");
  code = *cc;
  return true;
}

bool one_lcd(BuildResult& r, const LcdStream& s) {
  r.frames.push_back(s.finish());
  return true;
}

// The position has to enter the stream before the text, so that the text is written from there.
// Both are parsed before the stream is begun.
bool text_cmd(Args& a, const BuildCtx& c, BuildResult& r, bool wide) {
  uint8_t cc = 0;
  std::string t;
  if (!cursor_at(a, c, r, cc) || !display_text(a, r, t)) return false;
  LcdStream s;
  s.at(cc);
  wide ? s.wide_text(t) : s.text(t);
  return one_lcd(r, s);
}

// Collects display items, in the order typed, into one datagram, whereas the single commands such
// as clear or write send one datagram each. For example, lcd clear at 1 0 text "Hi" off makes one
// frame with four items.
bool lcd_cmd(Args& a, const BuildCtx& c, BuildResult& r) {
  LcdStream s;
  // noend can stand anywhere in the list, since the flag is not used until finish() at the end.
  bool end = true;
  std::string w;
  while (!a.end()) {
    if (!a.word(w)) return fail(r, "unterminated quote");
    std::string k = lower(w);
    long v = 0;
    if (k == "clear") s.clear_all();
    else if (k == "clear0") s.clear_line(0);
    else if (k == "clear1") s.clear_line(1);
    else if (k == "on") s.cursor_on();
    else if (k == "off") s.cursor_off();
    else if (k == "noend") end = false;
    else if (k == "del" || k == "ins") {
      if (!a.number(v, 0, 255)) return fail(r, k + " needs a value 0-255");
      k == "del" ? s.del(static_cast<uint8_t>(v)) : s.ins(static_cast<uint8_t>(v));
    } else if (k == "at") {
      uint8_t cc = 0;
      if (!cursor_at(a, c, r, cc)) return false;
      s.at(cc);
    } else if (k == "text" || k == "wide" || k == "date") {
      std::string t;
      // word() and not rest() is used here, because more items may follow; a text with blanks
      // therefore needs quotes.
      if (!a.word(t)) return fail(r, k + " needs a (quoted) text");
      if (t.size() > 255) return fail(r, "text longer than 255 bytes");
      k == "text" ? s.text(t) : k == "wide" ? s.wide_text(t) : s.date_text(t);
    } else if (parse_number(w, v) && v <= 255) {
      s.code(static_cast<uint8_t>(v));
    } else {
      return fail(r, "unknown lcd item \"" + w + "\"");
    }
  }
  r.frames.push_back(s.finish(end));
  return true;
}

// Takes either the word now, read from the local clock, or a date and a time as two separate
// words. Both ways go through the same range check.
bool date_cmd(Args& a, const BuildCtx&, BuildResult& r) {
  std::string d, t;
  DateTime dt;
  if (!a.word(d)) return fail(r, "expected YYYY-MM-DD HH:MM:SS or now");
  if (lower(d) == "now") {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // struct tm counts years from 1900 and months from 0, while DateTime holds them as written on
    // the command line.
    dt = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  } else {
    char extra = 0;
    // The trailing %c catches left-over characters: 2024-01-05 converts 3 fields, but 2024-01-05x
    // converts 4 and is refused.
    if (!a.word(t) || std::sscanf(d.c_str(), "%d-%d-%d%c", &dt.year, &dt.month, &dt.day, &extra) != 3 ||
        std::sscanf(t.c_str(), "%d:%d:%d%c", &dt.hour, &dt.minute, &dt.second, &extra) != 3)
      return fail(r, "expected YYYY-MM-DD HH:MM:SS or now");
  }
  if (dt.year < 2000 || dt.year > 2255 || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 ||
      dt.hour < 0 || dt.hour > 23 || dt.minute < 0 || dt.minute > 59 || dt.second < 0 || dt.second > 59)
    return fail(r, "date out of range (years 2000-2255)");
  r.frames.push_back(dgp_date(dt));
  return true;
}

// Collects sub-codes by name or number until the line ends, then sends them together in a single
// DGP_MSG. The limit of 7 is checked after the loop, so an unknown name is reported before a list
// that is too long.
bool msg_codes(Args& a, BuildResult& r) {
  std::vector<uint8_t> codes;
  std::string w;
  while (a.word(w)) {
    long v = -1;
    // The index in DGP_MSG_NAMES is the sub-code itself, so the order of that table must not
    // change.
    for (size_t i = 0; i < DGP_MSG_NAMES.size(); ++i)
      if (lower(w) == lower(DGP_MSG_NAMES[i])) v = static_cast<long>(i);
    // A name that matched has v >= 0 and skips the number parsing. Otherwise v is still -1 and the
    // word must be a number up to 255.
    if (v < 0 && (!parse_number(w, v) || v > 255)) return fail(r, "unknown sub-code \"" + w + "\"");
    codes.push_back(static_cast<uint8_t>(v));
  }
  if (codes.empty() || codes.size() > 7) return fail(r, "msg takes 1 to 7 sub-codes");
  r.frames.push_back(dgp_msg(codes));
  return true;
}

// Switches that are one DGP_MSG sub-code each: on code, off code.
bool msg_switch(Args& a, BuildResult& r, uint8_t on_code, uint8_t off_code) {
  bool on = false;
  if (!a.on_off(on)) return fail(r, "expected on or off");
  r.frames.push_back(dgp_msg({on ? on_code : off_code}));
  return true;
}

// Maps a status to 0-7: off is 0, flash1 to flash6 are 1 to 6, on is 7. For flash3 the sixth
// character gives '3' - '0' = 3; flash7 fails the range test and is no number either.
bool status_word(const std::string& w, uint8_t& st) {
  std::string k = lower(w);
  long v = 0;
  if (k == "off") st = 0;
  else if (k == "on") st = 7;
  else if (k.size() == 6 && k.rfind("flash", 0) == 0 && k[5] >= '1' && k[5] <= '6') st = static_cast<uint8_t>(k[5] - '0');
  else if (parse_number(k, v) && v <= 7) st = static_cast<uint8_t>(v);
  else return false;
  return true;
}

// Lamp commands: a list of (lamp, byte); KP sends one datagram with all 128 lamp bytes (the
// rest left as they are), HBS one datagram per lamp.
bool lamps_out(const BuildCtx& c, BuildResult& r, const std::vector<std::pair<uint8_t, uint8_t>>& lamps) {
  if (lamps.empty()) return fail(r, "no lamp given");
  if (c.variant == Variant::KP) {
    std::array<uint8_t, KP_LAMPS> b;
    // Starting from LAMP_KEEP leaves alone the lamps that are not named. If a lamp is listed
    // twice, the later byte replaces the earlier one, while HBS gets a datagram for each.
    b.fill(LAMP_KEEP);
    for (auto [id, v] : lamps) {
      // The callers accept lamp ids up to 255, so this test is what keeps the index inside the KP
      // array.
      if (id >= KP_LAMPS) return fail(r, "KP lamp ids are 0-127");
      b[id] = v;
    }
    r.frames.push_back(led_kp(b));
  } else {
    for (auto [id, v] : lamps) r.frames.push_back(led_hbs(id, v));
  }
  return true;
}

// Parses the whole list before anything is built, so one bad group rejects the command. led 5 2
// flash3 adds lamp 5 with lamp_byte(2, 3).
bool led_cmd(Args& a, const BuildCtx& c, BuildResult& r) {
  std::vector<std::pair<uint8_t, uint8_t>> lamps;
  while (!a.end()) {
    long lamp = 0, colour = 0;
    std::string w;
    if (!a.number(lamp, 0, 255)) return fail(r, "expected LAMP COLOUR STATUS ...");
    if (!a.word(w)) return fail(r, "expected COLOUR (0-3) or keep");
    // keep stands in place of the colour and has no status after it, so the next word is already
    // the next lamp number.
    if (lower(w) == "keep") {
      lamps.emplace_back(static_cast<uint8_t>(lamp), LAMP_KEEP);
      continue;
    }
    uint8_t st = 0;
    if (!parse_number(w, colour) || colour > 3) return fail(r, "colour is 0-3");
    if (!a.word(w) || !status_word(w, st)) return fail(r, "status is off, on, flash1-flash6 or 0-7");
    lamps.emplace_back(static_cast<uint8_t>(lamp), lamp_byte(static_cast<uint8_t>(colour), st));
  }
  return lamps_out(c, r, lamps);
}

// Like led_cmd, but the lamp byte is taken as typed and does not go through lamp_byte.
bool ledraw_cmd(Args& a, const BuildCtx& c, BuildResult& r) {
  std::vector<std::pair<uint8_t, uint8_t>> lamps;
  while (!a.end()) {
    long lamp = 0, v = 0;
    if (!a.number(lamp, 0, 255) || !a.number(v, 0, 255)) return fail(r, "expected LAMP BYTE ...");
    lamps.emplace_back(static_cast<uint8_t>(lamp), static_cast<uint8_t>(v));
  }
  return lamps_out(c, r, lamps);
}

// Fills one AudioCtrl from the words. Only stop sets the command field; start keeps the value that
// AudioCtrl begins with, as do options that are not given.
bool audio_cmd(Args& a, const BuildCtx&, BuildResult& r) {
  std::string w, err;
  AudioCtrl ac;
  if (!a.word(w)) return fail(r, "expected start or stop");
  std::string k = lower(w);
  if (k == "stop") {
    ac.command = 2;
    // The address is optional for stop: with no word left the parse is skipped and the far fields
    // keep their defaults.
    if (a.word(w) && !parse_endpoint(w, ac.far_addr, ac.far_port, err)) return fail(r, err);
    r.frames.push_back(audio_ctrl(ac));
    return true;
  }
  if (k != "start") return fail(r, "expected start or stop");
  if (!a.word(w)) return fail(r, "expected CODEC");
  static const std::map<std::string, uint8_t> CODECS = {{"alaw", 0}, {"ulaw", 1}, {"g729", 2}};
  long v = 0;
  if (auto it = CODECS.find(lower(w)); it != CODECS.end()) ac.codec = it->second;
  else if (parse_number(w, v) && v <= 255) ac.codec = static_cast<uint8_t>(v);
  else return fail(r, "codec is alaw, ulaw, g729 or a number");
  // err is empty when the word itself was missing, and only then is the usage text shown instead.
  if (!a.word(w) || !parse_endpoint(w, ac.far_addr, ac.far_port, err)) return fail(r, err.empty() ? "expected ADDR:PORT" : err);
  // Options may come in any order, and a repeated one overrides the earlier value. w is reused for
  // the arguments, so k holds the option name.
  while (a.word(w)) {
    k = lower(w);
    if (k == "key") {
      if (!a.number(v, 0, 255)) return fail(r, "key index 0-255");
      ac.srtp_key = static_cast<uint8_t>(v);
    } else if (k == "qos") {
      if (!a.word(w) || !parse_endpoint(w, ac.qos_addr, ac.qos_port, err)) return fail(r, err.empty() ? "qos ADDR:PORT COUNT" : err);
      if (!a.number(v, 0, 65535)) return fail(r, "qos ADDR:PORT COUNT");
      ac.rtcp_count = static_cast<uint16_t>(v);
    } else if (k == "far") {
      if (!a.word(w) || (lower(w) != "ipp" && lower(w) != "pstn")) return fail(r, "far ipp or far pstn");
      ac.far_kind = lower(w) == "ipp" ? 1 : 0;
    } else if (k == "node") {
      if (!a.number(v, 0, 255)) return fail(r, "node 0-255");
      ac.node = static_cast<uint8_t>(v);
    } else if (k == "calltype") {
      if (!a.number(v, 0, 255)) return fail(r, "calltype 0-255");
      ac.call_type = static_cast<uint8_t>(v);
    } else {
      return fail(r, "unknown audio option \"" + w + "\"");
    }
  }
  r.frames.push_back(audio_ctrl(ac));
  return true;
}

// Builds a frame of class cls from an id and hex bytes. The marks keep Frame's defaults; the frame
// command is the one that sets them.
bool generic_cmd(Args& a, BuildResult& r, uint8_t cls) {
  long id = 0;
  std::string hex;
  std::vector<uint8_t> payload;
  if (!a.number(id, 0, 255)) return fail(r, "expected ID (0-255) and payload bytes in hex");
  // The result is ignored because the payload may be left out; hex is then empty.
  a.rest(hex);
  if (!parse_hex(hex, payload)) return fail(r, "payload is hex bytes");
  Frame f;
  f.cls = cls;
  f.id = static_cast<uint8_t>(id);
  f.payload = payload;
  r.frames.push_back(f);
  return true;
}

// Builders taking one byte argument.
Builder byte_arg(Frame (*fn)(uint8_t), const char* what, long dflt = -1, const char* off_word = nullptr) {
  return [=](Args& a, const BuildCtx&, BuildResult& r) {
    long v = dflt;
    std::string w;
    // The test reads from a copy, so when the word is not off_word, a still stands before it and
    // number() can read it.
    Args probe = a;
    if (off_word && probe.word(w) && lower(w) == off_word) {
      a = probe;
      r.frames.push_back(fn(0));
      return true;
    }
    if (!a.end() && !a.number(v, 0, 255)) return fail(r, std::string("expected ") + what + " (0-255)");
    // Still negative here means that no argument was given and there is no default.
    if (v < 0) return fail(r, std::string("expected ") + what + " (0-255)");
    r.frames.push_back(fn(static_cast<uint8_t>(v)));
    return true;
  };
}

// The command table, built at the first call and shared afterwards. build_command looks names up
// in lower case, so a key with a capital letter would never be found. A name that execute handles
// itself does not get this far.
const std::map<std::string, Builder>& builders() {
  static const std::map<std::string, Builder> B = {
      {"text", [](Args& a, const BuildCtx& c, BuildResult& r) { return text_cmd(a, c, r, false); }},
      {"wtext", [](Args& a, const BuildCtx& c, BuildResult& r) { return text_cmd(a, c, r, true); }},
      {"write",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string t;
         if (!display_text(a, r, t)) return false;
         LcdStream s;
         s.text(t);
         return one_lcd(r, s);
       }},
      {"datetext",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string t;
         if (!display_text(a, r, t)) return false;
         LcdStream s;
         s.date_text(t);
         return one_lcd(r, s);
       }},
      {"cursor",
       [](Args& a, const BuildCtx& c, BuildResult& r) {
         LcdStream s;
         Args probe = a;
         bool on = false;
         // on_off also accepts 1 and 0, so the end test decides: cursor 1 5 has a word left and is
         // a position, while cursor 1 alone turns the cursor on.
         if (probe.on_off(on) && probe.end()) {
           a = probe;
           on ? s.cursor_on() : s.cursor_off();
         } else {
           uint8_t cc = 0;
           // cursor_at has already put its reason into r.error; this adds the other form of the
           // command.
           if (!cursor_at(a, c, r, cc)) return fail(r, r.error + ", or on/off");
           s.at(cc);
         }
         return one_lcd(r, s);
       }},
      {"clear",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string w;
         LcdStream s;
         // With no argument the first test is true, so a bare clear clears everything.
         if (!a.word(w) || lower(w) == "all") s.clear_all();
         else if (w == "0" || w == "1") s.clear_line(w == "0" ? 0 : 1);
         else return fail(r, "clear all, 0 or 1");
         return one_lcd(r, s);
       }},
      {"lcd", lcd_cmd},
      {"date", date_cmd},
      {"clock",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string w;
         a.word(w);
         // The values are DGP_MSG sub-codes. A missing word leaves w empty, which is not in the
         // table and ends in the usage error.
         static const std::map<std::string, uint8_t> M = {{"on", 14}, {"off", 15}, {"12", 8}, {"24", 9}};
         auto it = M.find(lower(w));
         if (it == M.end()) return fail(r, "clock on, off, 12 or 24");
         r.frames.push_back(dgp_msg({it->second}));
         return true;
       }},
      {"duration",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string w;
         long v = 0;
         a.word(w);
         w = lower(w);
         if (w == "start") r.frames.push_back(duration(0));
         else if (w == "stop") r.frames.push_back(duration(2));
         else if (w == "pos" && a.number(v, 0, 255)) r.frames.push_back(duration(3, static_cast<uint8_t>(v)));
         else return fail(r, "duration start, stop or pos CODE");
         return true;
       }},
      {"msg", [](Args& a, const BuildCtx&, BuildResult& r) { return msg_codes(a, r); }},
      {"speaker", [](Args& a, const BuildCtx&, BuildResult& r) { return msg_switch(a, r, 0, 1); }},
      {"mute", [](Args& a, const BuildCtx&, BuildResult& r) { return msg_switch(a, r, 2, 3); }},
      {"keytone", [](Args& a, const BuildCtx&, BuildResult& r) { return msg_switch(a, r, 4, 5); }},
      {"headset", [](Args& a, const BuildCtx&, BuildResult& r) { return msg_switch(a, r, 22, 23); }},
      {"tone",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string w;
         long code = 0, count = 0;
         Args probe = a;
         // Looks ahead on a copy, as byte_arg does, so that a numeric code is still unread below.
         if (probe.word(w) && lower(w) == "off") {
           a = probe;
           r.frames.push_back(dgp_tone(0, 0));
           return true;
         }
         // COUNT is read only if something follows the code, and stays 0 otherwise.
         if (!a.number(code, 0, 255) || (!a.end() && !a.number(count, 0, 255)))
           return fail(r, "tone CODE [COUNT] or tone off");
         r.frames.push_back(dgp_tone(static_cast<uint8_t>(code), static_cast<uint8_t>(count)));
         return true;
       }},
      {"ring", byte_arg(dgp_ring, "PATTERN", -1, "off")},
      {"beep", byte_arg(dgp_bton, "KIND")},
      {"offhookring", byte_arg(dgp_brng, "KIND")},
      {"volume",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         // Names for some of the volume kinds; any other kind can be given as a number, so volume
         // 7 10 sends kind 7, level 10.
         static const std::map<std::string, uint8_t> K = {{"ring", 0},     {"handset", 1}, {"speaker", 2},
                                                          {"ringfreq", 3}, {"sidetone", 4}, {"tx", 6},
                                                          {"offhook", 13}};
         std::string w;
         long kind = 0, level = 0;
         if (!a.word(w)) return fail(r, "volume KIND LEVEL");
         if (auto it = K.find(lower(w)); it != K.end()) kind = it->second;
         else if (!parse_number(w, kind) || kind > 255) return fail(r, "unknown volume kind \"" + w + "\"");
         if (!a.number(level, 0, 255)) return fail(r, "volume KIND LEVEL");
         r.frames.push_back(dgp_vol(static_cast<uint8_t>(kind), static_cast<uint8_t>(level)));
         return true;
       }},
      {"led", led_cmd},
      {"ledraw", ledraw_cmd},
      {"ringled",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         bool on = false;
         long colour = 0;
         // The colour is read only after on. For off it stays 0, and a colour typed there is
         // reported as an unexpected word.
         if (!a.on_off(on) || (on && !a.number(colour, 0, 3))) return fail(r, "ringled on COLOUR (0-3) or ringled off");
         r.frames.push_back(dgp_ringled(on, static_cast<uint8_t>(colour)));
         return true;
       }},
      {"audio", audio_cmd},
      {"reset", byte_arg(sys_reset, "TYPE", 0)},
      {"reboot", [](Args&, const BuildCtx&, BuildResult& r) { r.frames.push_back(phone_reset()); return true; }},
      {"reconnect",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string w;
         uint32_t addr = 0;
         // Without an address the frame is built with nullopt; an address that is given has to be
         // a loopback one.
         if (!a.word(w)) {
           r.frames.push_back(svr_reconnect(std::nullopt));
           return true;
         }
         if (!loopback_addr(w, addr, r)) return false;
         r.frames.push_back(svr_reconnect(addr));
         return true;
       }},
      {"initial", [](Args&, const BuildCtx&, BuildResult& r) { r.frames.push_back(initial_ind()); return true; }},
      {"rr", [](Args&, const BuildCtx&, BuildResult& r) { r.frames.push_back(rr_request()); return true; }},
      {"gatekeeper",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string w;
         uint32_t addr = 0;
         // loopback_addr serves as a check only, since gk_change takes the text. An empty r.error
         // means the word was missing, so the usage is shown.
         if (!a.word(w) || !loopback_addr(w, addr, r)) return fail(r, r.error.empty() ? "gatekeeper ADDR" : r.error);
         r.frames.push_back(gk_change(w));
         return true;
       }},
      {"news",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         bool on = false;
         if (!a.on_off(on)) return fail(r, "news on or off");
         r.frames.push_back(disp_info(0, 0, on ? 1 : 0, 0));
         return true;
       }},
      {"spotnews",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string t;
         if (!a.rest(t)) return fail(r, "spotnews TEXT");
         if (t.size() > SPOT_NEWS_MAX) return fail(r, "spot news longer than 298 bytes");
         r.frames.push_back(spot_news_kp(t));
         return true;
       }},
      {"emergency",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         long cmd = 0;
         std::string t;
         // The text is compulsory here, though "" counts as one; the spot command below accepts
         // none at all.
         if (!a.number(cmd, 0, 255) || !a.rest(t)) return fail(r, "emergency COMMAND TEXT");
         if (t.size() > 255) return fail(r, "text longer than 255 bytes");
         r.frames.push_back(emergency_text(static_cast<uint8_t>(cmd), t));
         return true;
       }},
      {"spot",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         long cmd = 0;
         std::string t;
         if (!a.number(cmd, 0, 255)) return fail(r, "spot COMMAND [TEXT]");
         a.rest(t);
         if (t.size() > 255) return fail(r, "text longer than 255 bytes");
         r.frames.push_back(spot_text(static_cast<uint8_t>(cmd), t));
         return true;
       }},
      {"restart", [](Args&, const BuildCtx&, BuildResult& r) { r.frames.push_back(hbs_restart()); return true; }},
      {"balance", [](Args&, const BuildCtx&, BuildResult& r) { r.frames.push_back(hbs_load_balance()); return true; }},
      {"srtp",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         bool on = false;
         if (!a.on_off(on)) return fail(r, "srtp on or off");
         r.frames.push_back(hbs_srtp(on));
         return true;
       }},
      {"download",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string w;
         uint32_t addr = 0;
         if (!a.word(w) || !loopback_addr(w, addr, r)) return fail(r, r.error.empty() ? "download ADDR" : r.error);
         r.frames.push_back(hbs_download(w));
         return true;
       }},
      {"normal", [](Args& a, const BuildCtx&, BuildResult& r) { return generic_cmd(a, r, CLASS_NORMAL); }},
      {"large", [](Args& a, const BuildCtx&, BuildResult& r) { return generic_cmd(a, r, CLASS_LARGE); }},
      {"frame",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         long cls = 0, id = 0, m1 = 0, m2 = 0;
         std::string hex;
         Frame f;
         // The || chain reads the four numbers strictly from left to right, so its order is the
         // order of the arguments.
         if (!a.number(cls, 0, 255) || !a.number(id, 0, 255) || !a.number(m1, 0, 255) || !a.number(m2, 0, 255))
           return fail(r, "frame CLASS ID MARK1 MARK2 [HEX]");
         a.rest(hex);
         if (!parse_hex(hex, f.payload)) return fail(r, "payload is hex bytes");
         f.cls = static_cast<uint8_t>(cls);
         f.id = static_cast<uint8_t>(id);
         f.mark1 = static_cast<uint8_t>(m1);
         f.mark2 = static_cast<uint8_t>(m2);
         r.frames.push_back(f);
         return true;
       }},
      {"raw",
       [](Args& a, const BuildCtx&, BuildResult& r) {
         std::string hex;
         // Fills r.raw and no frame. execute sends these bytes as they stand, without frame_bytes,
         // so the user has to supply any header.
         if (!a.rest(hex) || !parse_hex(hex, r.raw) || r.raw.empty()) return fail(r, "raw HEX-BYTES");
         return true;
       }},
  };
  return B;
}

}  // namespace

// Returns handled = false for a blank line or unknown name, which lets execute tell an unknown
// command from a known one with bad arguments. Nothing is sent and no server state is touched;
// what a builder must know comes in through ctx.
BuildResult build_command(std::string_view line, const BuildCtx& ctx) {
  BuildResult r;
  Args a(line);
  std::string name;
  if (!a.word(name)) return r;
  auto it = builders().find(lower(name));
  if (it == builders().end()) return r;
  r.handled = true;
  // Builders need not check for surplus words themselves. For reboot now the builder succeeds and
  // adds its frame, then now is found and the command fails.
  if (it->second(a, ctx, r) && r.error.empty() && !a.end()) r.error = "unexpected words after the command";
  if (!r.error.empty()) {
    // An error can come after output was added, so both outputs are dropped; a caller sees either
    // an error or a complete result.
    r.frames.clear();
    r.raw.clear();
  }
  return r;
}

// ---- control commands and sending ----

std::optional<Server::Target> Server::target(std::string& why) {
  std::lock_guard lk(mu_);
  Target t;
  // Stays null when to names an address that has not been heard from. Sending still works then,
  // with Target's default slot, lpm and display type.
  const PhoneRecord* p = nullptr;
  if (to_) {
    t.addr = to_->first;
    t.port = to_->second;
    for (const auto& ph : phones_)
      if (ph.addr == t.addr && ph.port == t.port) p = &ph;
  } else if (last_phone_) {
    p = &phones_[*last_phone_];
    t.addr = p->addr;
    t.port = p->port;
  } else {
    why = "no phone known yet: wait for one to register, or name it with 'to ADDR:PORT'";
    return std::nullopt;
  }
  if (p) {
    t.slot = p->slot;
    t.lpm = p->lpm;
    t.two_byte = p->two_byte;
  }
  // The from and display settings come last, so they win over what the phone's record says.
  if (from_) t.slot = *from_;
  if (two_byte_) t.two_byte = *two_byte_;
  return t;
}

// The target is looked up once, so all frames of a command go to the same phone even if another
// one is heard meanwhile. On an error the frames before the bad one have already been sent.
ExecResult Server::send_frames(const std::vector<Frame>& fs) {
  std::string why;
  auto t = target(why);
  if (!t) return {ExecStatus::ERROR, why};
  for (const auto& f : fs) {
    // Frames carry no lpm until here, where the one belonging to the target phone is added.
    auto bytes = frame_bytes(f, t->lpm);
    if (bytes.size() > PHONE_RX_LIMIT)
      return {ExecStatus::ERROR, "datagram of " + std::to_string(bytes.size()) + " bytes: the phone drops 512 or more"};
    if (!send_datagram(t->slot, t->addr, t->port, bytes)) return {ExecStatus::ERROR, "send failed"};
  }
  return {};
}

ExecResult Server::send_frame(const Frame& f) { return send_frames({f}); }

// Searches the log lines of received datagrams from expect_pos_ on. The position is kept between
// calls, so lines that arrived before the call still count, but each is looked at once. With lines
// A, B received, expect B succeeds and a following expect A does not see the first line again.
// expect_pos_ is an index, so removing lines from the front of rx_lines_ would make it skip some.
ExecResult Server::expect(std::string_view text, double timeout) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(timeout));
  std::unique_lock lk(mu_);
  for (;;) {
    for (; expect_pos_ < rx_lines_.size(); ++expect_pos_) {
      if (rx_lines_[expect_pos_].find(text) != std::string::npos) {
        // Steps past the matched line, so two expects for the same text need two datagrams.
        ++expect_pos_;
        // mu_ is released before logging, so the lock is not held while the note is written.
        lk.unlock();
        log("-- expect " + quoted(text) + ": matched");
        return {};
      }
    }
    // Tested after the scan, so a match that is already there wins over an interrupt. The same
    // goes for the deadline: a timeout of 0 still searches the lines at hand once.
    if (interrupted_) return {ExecStatus::EXPECT_FAILED, "interrupted"};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Short slices, so that an interrupt ends the wait soon.
    rx_cv_.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(100)));
  }
  char b[32];
  std::snprintf(b, sizeof b, "%g", timeout);
  return {ExecStatus::EXPECT_FAILED,
          "expect failed: no received datagram contained " + quoted(text) + " within " + b + " s"};
}

// Sleeps in steps of at most 50 ms so that interrupted_ is noticed soon. An interrupted wait still
// returns OK.
ExecResult Server::wait(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(seconds));
  while (!interrupted_ && std::chrono::steady_clock::now() < deadline) {
    // The deadline may pass between the loop test and this line; sleep_for returns at once for a
    // negative time.
    auto left = deadline - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
  return {};
}

namespace {

bool parse_seconds(Args& a, double& s) {
  std::string w;
  char* end = nullptr;
  if (!a.word(w)) return false;
  s = std::strtod(w.c_str(), &end);
  // The whole word must be used up, so 5s fails while 0.5 and 1e3 pass. nan fails both
  // comparisons, and the one-day limit keeps out inf and values too large for the clock's duration
  // type.
  return *end == '\0' && s >= 0 && s <= 86400;
}

}  // namespace

namespace {

ExecResult err(const std::string& m) { return ExecResult{ExecStatus::ERROR, m}; }

}  // namespace

ExecResult Server::cmd_quit(Args&, const std::string&) { return {ExecStatus::QUIT, ""}; }

ExecResult Server::cmd_help(Args&, const std::string&) {
  if (sink_) {
    std::lock_guard lk(out_mu_);
    sink_(help_text());
  }
  return {};
}

ExecResult Server::cmd_echo(Args& a, const std::string&) {
  std::string w;
  a.rest(w);
  log("-- " + w);
  return {};
}

ExecResult Server::cmd_wait(Args& a, const std::string&) {
  double s = 0;
  if (!parse_seconds(a, s)) return err("wait SECONDS");
  return wait(s);
}

ExecResult Server::cmd_timeout(Args& a, const std::string&) {
  double s = 0;
  if (!parse_seconds(a, s)) return err("timeout SECONDS");
  std::lock_guard lk(mu_);
  cfg_.expect_timeout = s;
  return {};
}

ExecResult Server::cmd_expect(Args& a, const std::string&) {
  double t;
  {
    std::lock_guard lk(mu_);
    t = cfg_.expect_timeout;
  }
  std::string w;
  Args probe = a;
  if (probe.word(w) && w == "-t") {
    a.word(w);
    if (!parse_seconds(a, t)) return err("expect [-t SECONDS] TEXT");
  }
  if (!a.rest(w) || w.empty()) return err("expect [-t SECONDS] TEXT");
  return expect(w, t);
}

ExecResult Server::cmd_silent(Args& a, const std::string&) {
  bool on = false;
  if (!a.on_off(on)) return err("silent on|off");
  std::lock_guard lk(mu_);
  cfg_.silent = on;
  return {};
}

ExecResult Server::cmd_refuse(Args& a, const std::string&) {
  int r = -1;
  std::string w;
  std::lock_guard lk(mu_);
  if (!a.word(w) || !parse_refusal(cfg_.variant, w, r)) return err("refuse RESULT|off (see --help for the names)");
  cfg_.refuse = r;
  return {};
}

ExecResult Server::cmd_upgrade(Args& a, const std::string&) {
  uint32_t addr = 0;
  std::string w;
  if (!a.word(w)) return err("upgrade ADDR|off");
  std::lock_guard lk(mu_);
  if (lower(w) == "off") {
    cfg_.upgrade.reset();
    return {};
  }
  if (!parse_ipv4(w, addr) || !allowed_address(addr)) return err("refused: upgrade server must be in 127.0.0.0/8");
  cfg_.upgrade = addr;
  return {};
}

// ttl, limit and linkstatus: one number each for the link-test replies.
ExecResult Server::cmd_link_value(Args& a, const std::string& name) {
  long hi = name == "ttl" ? 65535 : 255;
  long v = 0;
  if (!a.number(v, 0, hi)) return err(name + " 0-" + std::to_string(hi));
  std::lock_guard lk(mu_);
  if (name == "ttl") cfg_.ttl = static_cast<uint16_t>(v);
  else if (name == "limit") cfg_.limit = static_cast<uint8_t>(v);
  else cfg_.link_status = static_cast<uint8_t>(v);
  return {};
}

ExecResult Server::cmd_to(Args& a, const std::string&) {
  std::string w;
  if (!a.word(w)) return err("to ADDR:PORT|auto");
  std::lock_guard lk(mu_);
  if (lower(w) == "auto") {
    to_.reset();
    return {};
  }
  uint32_t addr = 0;
  uint16_t port = SIGNAL_PORT;
  std::string e;
  if (w.find(':') == std::string::npos) w += ":" + std::to_string(SIGNAL_PORT);
  if (!parse_endpoint(w, addr, port, e)) return err(e);
  to_ = std::make_pair(addr, port);
  return {};
}

ExecResult Server::cmd_from(Args& a, const std::string&) {
  std::string w;
  long v = 0;
  if (!a.word(w)) return err("from SLOT|auto");
  std::lock_guard lk(mu_);
  if (lower(w) == "auto") {
    from_.reset();
    return {};
  }
  if (!parse_number(w, v) || v < 1 || static_cast<size_t>(v) > slots_.size())
    return err("from 1-" + std::to_string(slots_.size()) + " or auto");
  from_ = static_cast<size_t>(v - 1);
  return {};
}

ExecResult Server::cmd_display(Args& a, const std::string&) {
  std::string w;
  if (!a.word(w)) return err("display single|double|auto");
  std::lock_guard lk(mu_);
  w = lower(w);
  if (w == "auto") two_byte_.reset();
  else if (w == "single" || w == "double") two_byte_ = w == "double";
  else return err("display single|double|auto");
  return {};
}

ExecResult Server::cmd_phones(Args&, const std::string&) {
  for (const auto& p : phones())
    log("-- phone " + endpoint(p.addr, p.port) + " slot " + std::to_string(p.slot + 1) + " mac " + mac_text(p.mac) +
        " lpm_port " + std::to_string(p.lpm) + " phone_id " + quoted(p.phone_id) +
        (p.registered ? " registered" : "") + (p.two_byte ? " two-byte display" : ""));
  return {};
}

// The control commands; every other word is a command that sends something (build_command).
const Server::ControlRow Server::kControls[] = {
    {"quit", &Server::cmd_quit},          {"exit", &Server::cmd_quit},
    {"help", &Server::cmd_help},          {"echo", &Server::cmd_echo},
    {"wait", &Server::cmd_wait},          {"timeout", &Server::cmd_timeout},
    {"expect", &Server::cmd_expect},      {"silent", &Server::cmd_silent},
    {"refuse", &Server::cmd_refuse},      {"upgrade", &Server::cmd_upgrade},
    {"ttl", &Server::cmd_link_value},     {"limit", &Server::cmd_link_value},
    {"linkstatus", &Server::cmd_link_value}, {"to", &Server::cmd_to},
    {"from", &Server::cmd_from},          {"display", &Server::cmd_display},
    {"phones", &Server::cmd_phones},
};

ExecResult Server::execute(std::string_view line) {
  Args a(line);
  std::string name;
  if (!a.word(name) || name[0] == '#') return {};
  name = lower(name);
  for (const ControlRow& c : kControls)
    if (name == c.name) return (this->*c.run)(a, name);

  BuildCtx ctx;
  {
    std::lock_guard lk(mu_);
    ctx.variant = cfg_.variant;
  }
  std::string no_target;
  if (auto t = target(no_target); t) ctx.two_byte = t->two_byte;
  BuildResult r = build_command(line, ctx);
  if (!r.handled) return err("unknown command \"" + name + "\" (try help)");
  if (!r.error.empty()) return err(name + ": " + r.error);
  if (!r.raw.empty()) {
    std::string why;
    auto t = target(why);
    if (!t) return err(why);
    return send_datagram(t->slot, t->addr, t->port, r.raw) ? ExecResult{} : err("send failed");
  }
  return send_frames(r.frames);
}

int Server::run_script(std::istream& in, const std::string& name) {
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (interrupted_) {  // a stopped server sends nothing more
      log("-- " + name + ":" + std::to_string(n) + ": interrupted");
      return 1;
    }
    ExecResult r = execute(line);
    if (r.status == ExecStatus::QUIT) return 0;
    if (r.status == ExecStatus::OK) continue;
    log("-- " + name + ":" + std::to_string(n) + ": " + r.message);
    return r.status == ExecStatus::EXPECT_FAILED ? 1 : 2;
  }
  return 0;
}

const char* help_text() {
  // Inside the raw string, backslashes such as \xNN are printed as written, and the text ends at
  // the first closing bracket followed by a quote, so that pair must not occur in it. Nothing ties
  // this list to builders() or execute(): a command added there needs its entry here by hand.
  return R"(callserver: a keyphone call-server simulator on loopback addresses.

Usage: callserver [options]
  --variant kp|hbs      server variant (default kp)
  --listen ADDR         serve a server slot on ADDR (127.0.0.0/8); repeat for slots 1-4
  --slots A,B,...       the same as a list
  --port N              signal port of every slot (default 6000; 0 any free port)
  --media-port N|off    also take link tests on this port (default 9000; 0 any free port;
                        a KP phone sends every other link test there)
  --phone-port N        the phone's signal port, for answering a link test that came from an
                        unknown phone's media socket (default 6000)
  --refuse RESULT       refuse registrations: KP PHONEID MAXPHONE REGERROR DUPLICATE REGLOCK
                        REGPSWD PSWDCHG UIDERROR MACERROR MSGSIZE; HBS DB_NOT_COMPLETE NOT_IN_DB
                        NO_DUP_MAC_MIS IP_DUPLICATE MAX_REG_EXCEED PASS_MISMATCH DUP_SYSTEM_DATA;
                        or a result number 0-255
  --upgrade ADDR        answer registrations with "upgrade first" from the TFTP server ADDR
  --ttl N               keepalive period (s) in link-test and HBS registration replies (5)
  --limit N             KP keepalive fail limit in link-test replies (4)
  --link-status N       status byte of link-test replies (1 = answered)
  --alt self|none|ADDR  HBS alternate server in the registration reply (default self)
  --lpm-base N          first lpm_port handed out (1001)
  --link-echo N, --place-mode N, --srtp   HBS registration reply fields
  --silent              answer no registration or link test (the phone fails over);
                        commands asked for are still sent
  --any-address         serve and send on addresses outside 127.0.0.0/8; only inside a
                        network namespace of its own (the LAN peer of scripts/bench)
  --script FILE         run FILE (- for standard input) and exit with its result, instead
                        of reading commands until quit or a signal
  --timeout S           default expect time-out (10 s)
  --help

Every received datagram is logged on one line: "rx LOCAL < PEER VARIANT NAME class=.. id=..
lpm=.. fields"; a datagram that cannot be decoded is logged "MALFORMED reason". Sent datagrams
are logged "tx LOCAL > PEER NAME ...", other notes begin with "--".

Commands (one per line; '#' starts a comment line; numbers are decimal or 0x-hex; TEXT is the
rest of the line or a "quoted" text, with \xNN for any byte). Commands that send go to the phone
heard last, from the slot it used, unless 'to' and 'from' say otherwise.
 display:  text ROW COL TEXT | wtext ROW COL TEXT (two-byte) | write TEXT | datetext TEXT
           cursor ROW COL | cursor on|off | clear [all|0|1]
           lcd ITEM...  (display sub-commands in one datagram: clear clear0 clear1 on off
                         at ROW COL, text "T", wide "T", date "T", del N, ins N, a code number,
                         noend to leave out the closing code 0)
           ROW is 0-1, COL 0-31 (even columns on the two-byte display)
 clock:    date YYYY-MM-DD HH:MM:SS | date now | clock on|off|12|24
           duration start|stop|pos CODE
 lamps:    led LAMP COLOUR STATUS [LAMP COLOUR STATUS ...]   COLOUR 0-3, STATUS off|on|
           flash1-flash6|0-7; "LAMP keep" leaves a lamp alone (KP: one datagram of 128 lamp
           bytes, HBS: one datagram per lamp) | ledraw LAMP BYTE ... | ringled on COLOUR|off
 sound:    tone CODE [COUNT] | tone off | ring PATTERN | ring off | beep COUNT
           offhookring KIND | volume KIND LEVEL (KIND ring handset speaker ringfreq
           sidetone tx offhook or a number)
           speaker|mute|headset|keytone on|off | msg SUBCODE... (1-7 names or numbers,
           e.g. msg SPEAKER_ON TIME_OFF)
 audio:    audio start CODEC ADDR:PORT [key N] [qos ADDR:PORT COUNT] [far ipp|pstn]
                 [node N] [calltype N]     CODEC alaw|ulaw|g729|number
           audio stop [ADDR:PORT]
 resets:   reset [TYPE] (re-register) | reboot (restart the phone; an HBS phone
           also takes it as an HBS restart) | reconnect [ADDR]
           initial | rr | gatekeeper ADDR
 texts:    spotnews TEXT (KP) | news on|off (KP spot-news scroll) | emergency CMD TEXT (HBS)
           spot CMD [TEXT] (HBS)
 HBS:      restart | download ADDR | balance | srtp on|off
 generic:  normal ID [HEX] | large ID [HEX] | frame CLASS ID MARK1 MARK2 [HEX] | raw HEX
 server:   silent on|off | refuse RESULT|off | upgrade ADDR|off | ttl N | limit N
           linkstatus N | to ADDR[:PORT]|auto | from SLOT|auto | display single|double|auto
           phones | echo TEXT | help | quit
 scripts:  wait SECONDS | timeout SECONDS | expect [-t SECONDS] TEXT
           expect waits until a received datagram's line contains TEXT (searching on from
           the last match); a failed expect ends a script with exit code 1, any other
           error with exit code 2.
)";
}

}  // namespace callserver
