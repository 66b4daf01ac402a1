#include "kp_wire.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "byte_order.h"

namespace callserver {

bool in_own_namespace() {
  static const bool own = [] {
    auto link = [](const char* path) {
      char buf[64];
      ssize_t n = readlink(path, buf, sizeof buf - 1);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    std::string mine = link("/proc/self/ns/net");
    return !mine.empty() && mine != "net:[4026531833]" && mine != link("/proc/1/ns/net");
  }();
  return own;
}

namespace {
bool anyAddress = false;
}  // namespace

bool allow_any_address() {
  anyAddress = in_own_namespace();
  return anyAddress;
}

bool allowed_address(uint32_t addr) { return is_loopback(addr) || anyAddress; }

namespace {

struct IdName {
  unsigned id;
  const char* name;
};

// Spreads the pairs over N slots, with the id as index. Each listed id must be below N, and an id
// listed twice would keep the later text.
template <size_t N, size_t M>
constexpr std::array<const char*, N> name_table(const IdName (&names)[M]) {
  std::array<const char*, N> t{};
  // Value initialisation leaves null pointers, and table_name() reads the first character of an
  // entry, so the gaps need a real empty string.
  for (auto& e : t) e = "";
  for (const auto& n : names) t[n.id] = n.name;
  return t;
}

constexpr IdName NORMAL_NAMES[] = {
    {15, "NORMAL_DGP_DATE"}, {16, "NORMAL_DURATION"}, {17, "NORMAL_LED"},       {18, "NORMAL_DGP_MSG"},
    {19, "NORMAL_DGP_LCD"},  {20, "NORMAL_DGP_TONE"}, {21, "NORMAL_DGP_VOL"},   {22, "NORMAL_DGP_BRNG"},
    {23, "NORMAL_DGP_BTON"}, {24, "NORMAL_DGP_RING"}, {25, "NORMAL_DGP_INST"},  {34, "NORMAL_DGP_RINGLED"},
    {37, "NORMAL_PAGE_ALL"}, {62, "NORMAL_DISP_INFO"},
};

constexpr IdName LARGE_NAMES[] = {
    {0, "LARGE_INITIAL_IND"},    {1, "LARGE_VERS_CHECK"},    {2, "LARGE_CALL_RESP"},
    {3, "LARGE_CALL_STATUS"},    {4, "LARGE_IDLE_STATUS"},   {5, "LARGE_CALL_NUMBER"},
    {6, "LARGE_CALL_NAME"},      {7, "LARGE_DIAL_NUMBER"},   {8, "LARGE_DIAL_NAME"},
    {9, "LARGE_PHONE_DB0"},      {10, "LARGE_PHONE_DB1"},    {11, "LARGE_PHONE_DB2"},
    {12, "LARGE_PHONE_DB3"},     {13, "LARGE_ONOFF_DISP"},   {14, "LARGE_PMSG_TXT"},
    {15, "LARGE_VDIAL_NUMBER"},  {17, "LARGE_SOFT_MENU"},    {18, "LARGE_SOFT_LIST"},
    {19, "LARGE_PROG_KEY"},      {21, "LARGE_KEY_ENBLOC"},   {22, "LARGE_CONF_START"},
    {23, "LARGE_CONF_END"},      {24, "LARGE_CONF_GROUP"},   {26, "LARGE_CONF_STATUS"},
    {28, "LARGE_CONF_TRANS"},    {29, "LARGE_IDLE_SCREEN"},  {30, "LARGE_LED_DATA"},
    {31, "LARGE_SPOT_NEWS"},     {32, "LARGE_SPOT_CALL"},    {34, "LARGE_TEXT_MSG"},
    {35, "LARGE_TEXT_RECV"},     {36, "LARGE_TEXT_START"},   {37, "LARGE_SMS_RECV"},
    {38, "LARGE_SMS_SEND"},      {39, "LARGE_SMS_OPEN"},     {40, "LARGE_SMS_CLEAR"},
    {41, "LARGE_SMS_TEXT"},      {42, "LARGE_SMS_ALLREQ"},   {49, "LARGE_SYS_RESET"},
    {50, "LARGE_SMS_CANCEL"},    {51, "LARGE_AUDIO_CTRL"},   {52, "LARGE_CALL_DICONNECT"},
    {53, "LARGE_MISSED_CALL"},   {54, "LARGE_LINK_TEST"},    {55, "LARGE_SPOT_CHOICE"},
    {57, "LARGE_SPOT_INFO"},     {58, "LARGE_EXEC_STATE"},   {59, "LARGE_EXEC_FIXED"},
    {60, "LARGE_EXEC_DATA"},     {62, "LARGE_ERROR_RESP"},   {63, "LARGE_DISP_INFO"},
    {64, "LARGE_SMS_SENDED"},    {66, "LARGE_SMS_CANCELED"}, {67, "LARGE_BGM_STATE"},
    {71, "LARGE_IDLE_DISP"},     {72, "LARGE_TEXT_READ"},    {73, "LARGE_AOM_DISP"},
    {80, "LARGE_VIDEO_CONN"},    {101, "LARGE_ICON_STATUS"}, {102, "LARGE_LCDKEY_MODE"},
    {103, "LARGE_VOL_WINDOW"},   {104, "LARGE_VIDEO_RESEND"}, {118, "LARGE_SOFT_IDLE"},
};

constexpr IdName WIDE_NAMES[] = {
    {0, "WIDE_EVENT_DATA"},   {1, "WIDE_PHONE_START"},  {2, "WIDE_INITIAL_REQ"}, {3, "WIDE_UPGRADE_LOCK"},
    {4, "WIDE_PROGRAM_BUSY"}, {5, "WIDE_DIGIT_STR"},    {6, "WIDE_PHONE_DB0"},   {10, "WIDE_PROGRAM_MSG"},
    {11, "WIDE_VDIAL_NUMBER"}, {13, "WIDE_SOFT_KEY"},   {14, "WIDE_PROG_KEY"},   {15, "WIDE_CONF_GROUP"},
    {17, "WIDE_CONF_DIAL"},   {18, "WIDE_CONF_SET"},    {19, "WIDE_CONF_DELETE"}, {20, "WIDE_CONF_ADD"},
    {21, "WIDE_CONF_TRANS"},  {22, "WIDE_TEXT_MSG"},    {23, "WIDE_TEXT_SEND"},  {24, "WIDE_SMS_SEND"},
    {25, "WIDE_SMS_OPEN"},    {26, "WIDE_SMS_CLEAR"},   {27, "WIDE_SMS_TEXT"},   {28, "WIDE_DATA_REQ"},
    {31, "WIDE_SMS_CANCEL"},  {32, "WIDE_TEXT_STOP"},   {33, "WIDE_SPOT_CHOICE"}, {34, "WIDE_EXEC_STATE"},
    {35, "WIDE_EXEC_DATA"},   {39, "WIDE_INITIAL_END"}, {43, "WIDE_TEXT_STOP"},  {54, "WIDE_LINK_TEST"},
};

template <size_t N>
std::string table_name(const std::array<const char*, N>& t, unsigned id, const char* prefix) {
  // The range test must come first, as it guards the index. NORMAL id 26 is inside the table but
  // empty and id 71 is just past its end, so they give "NORMAL#26" and "NORMAL#71".
  if (id < N && t[id][0] != '\0') return t[id];
  return std::string(prefix) + "#" + std::to_string(id);
}

}  // namespace

const std::array<const char*, 71> KP_NORMAL_EVENT_str = name_table<71>(NORMAL_NAMES);
const std::array<const char*, 160> KP_LARGE_EVENT_str = name_table<160>(LARGE_NAMES);
const std::array<const char*, 101> KP_WIDE_EVENT_str = name_table<101>(WIDE_NAMES);

std::string normal_name(unsigned id) { return table_name(KP_NORMAL_EVENT_str, id, "NORMAL"); }
std::string large_name(unsigned id) { return table_name(KP_LARGE_EVENT_str, id, "LARGE"); }
std::string wide_name(unsigned id) { return table_name(KP_WIDE_EVENT_str, id, "WIDE"); }

const char* variant_name(Variant v) { return v == Variant::HBS ? "HBS" : "KP"; }

// A code has a meaning only together with its variant: 2 is PHONEID for KP but NOT_IN_DB for HBS.
// Names stay in upper case because parse_refusal() raises its input before comparing. The HBS
// texts are padded to 16 characters.
const std::array<RefusalName, 16> REFUSALS = {{
    {Variant::KP, 2, "PHONEID", " PHONEID"},
    {Variant::KP, 3, "MAXPHONE", " MAXPHONE"},
    {Variant::KP, 4, "REGERROR", " REGERROR"},
    {Variant::KP, 5, "DUPLICATE", " DUPLICATE"},
    {Variant::KP, 6, "REGLOCK", " REGLOCK"},
    {Variant::KP, 7, "REGPSWD", " REGPSWD"},
    {Variant::KP, 8, "PSWDCHG", " PSWDCHG"},
    {Variant::KP, 9, "UIDERROR", " UIDERROR"},
    {Variant::KP, 10, "MACERROR", " MACERROR"},
    {Variant::KP, 11, "MSGSIZE", " MSGSIZE"},
    {Variant::HBS, 1, "DB_NOT_COMPLETE", " DB NOT COMPLETE"},
    {Variant::HBS, 2, "NOT_IN_DB", " NOT IN DB      "},
    {Variant::HBS, 3, "NO_DUP_MAC_MIS", " NO_DUP MAC_MIS "},
    {Variant::HBS, 4, "IP_DUPLICATE", " IP DUPLICATE   "},
    {Variant::HBS, 5, "MAX_REG_EXCEED", " MAX REG EXCEED "},
    {Variant::HBS, 6, "PASS_MISMATCH", " PASS MISMATCH  "},
}};

// The position is the sub-code, so CLKMD_12 is 8; inserting a name in the middle would renumber
// all that follow.
const std::array<const char*, 31> DGP_MSG_NAMES = {
    "SPEAKER_ON", "SPEAKER_OFF", "MUTE_ON",    "MUTE_OFF",    "KTONE_ON",    "KTONE_OFF",  "DUR_ON",
    "DUR_OFF",    "CLKMD_12",    "CLKMD_24",   "DATE_KOR_UP", "DATE_KOR_LO", "DATE_USA_UP", "DATE_USA_LO",
    "TIME_ON",    "TIME_OFF",    "REQ_VERS",   "DOR_RLY",     "SPF_MODE",    "HFU_MODE",   "MIC_ON",
    "MIC_OFF",    "HDSET_ON",    "HDSET_OFF",  "OFHK_RING",   "CURSOR_ON",   "CURSOR_OFF", "PATH_HNDSET",
    "PATH_SPKR",  "EMIC_ON",     "EMIC_OFF",
};

// ---- bounded byte access ----

bool ByteWriter::room(size_t off, size_t n) {
  // Subtracting from the size, after off is known to fit, avoids the wrap that off + n could have.
  // In a 12-byte buffer, offset 11 with n = 2 fails because only 1 byte is left.
  if (off > buf_.size() || n > buf_.size() - off) {
    // Nothing sets this back to true, so a caller can make a series of writes and test ok() once
    // at the end.
    ok_ = false;
    return false;
  }
  return true;
}

bool ByteWriter::u8(size_t off, uint8_t v) {
  if (!room(off, 1)) return false;
  buf_[off] = v;
  return true;
}

bool ByteWriter::u16(size_t off, uint16_t v) {
  if (!room(off, 2)) return false;
  put_be16(&buf_[off], v);
  return true;
}

bool ByteWriter::u32(size_t off, uint32_t v) {
  if (!room(off, 4)) return false;
  put_be32(&buf_[off], v);
  return true;
}

bool ByteWriter::bytes(size_t off, std::span<const uint8_t> b) {
  if (!room(off, b.size())) return false;
  for (size_t i = 0; i < b.size(); ++i) buf_[off + i] = b[i];
  return true;
}

bool ByteWriter::text(size_t off, size_t width, std::string_view t) {
  if (!room(off, width)) return false;
  // Every byte of the field is written, so old contents do not show behind a short text. With
  // width 4, "AB" becomes 41 42 00 00, while "ABCDE" is cut to "ABCD" and still counts as success.
  for (size_t i = 0; i < width; ++i) buf_[off + i] = i < t.size() ? static_cast<uint8_t>(t[i]) : 0;
  return true;
}

bool ByteReader::u8(size_t off, uint8_t& v) const {
  // On failure v keeps what the caller put there, which lets a preset default survive a short
  // datagram.
  if (!has(off, 1)) return false;
  v = b_[off];
  return true;
}

bool ByteReader::u16(size_t off, uint16_t& v) const {
  if (!has(off, 2)) return false;
  v = be16(&b_[off]);
  return true;
}

bool ByteReader::u32(size_t off, uint32_t& v) const {
  if (!has(off, 4)) return false;
  v = be32(&b_[off]);
  return true;
}

bool ByteReader::text(size_t off, size_t width, std::string& out) const {
  // The whole field must lie inside the datagram, even if its text would end earlier. A failure
  // leaves out as it was.
  if (!has(off, width)) return false;
  out.clear();
  for (size_t i = 0; i < width && b_[off + i] != 0; ++i) out.push_back(static_cast<char>(b_[off + i]));
  return true;
}

std::span<const uint8_t> ByteReader::sub(size_t off, size_t n) const {
  // An empty result also comes from n = 0 at a valid offset; has() tells the two apart.
  if (!has(off, n)) return {};
  return b_.subspan(off, n);
}

// ---- addresses and text ----

bool parse_ipv4(std::string_view text, uint32_t& addr) {
  // The address is built here and copied out at the end, so a rejected text leaves addr unchanged.
  uint32_t a = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    unsigned v = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
      // Testing inside the loop keeps v small however long the digit run is. "256" fails by value
      // and "0001" by length, while "010" is read as decimal 10.
      if (++digits > 3 || v > 255) return false;
      ++i;
    }
    a = a << 8 | v;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  // Four good parts are not enough: a port or a space after them makes the text invalid.
  if (i != text.size()) return false;
  addr = a;
  return true;
}

std::string ipv4_text(uint32_t addr) {
  char b[16];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF, addr & 0xFF);
  return b;
}

std::string hex_bytes(std::span<const uint8_t> b, size_t max) {
  std::string s;
  char h[4];
  for (size_t i = 0; i < b.size() && i < max; ++i) {
    std::snprintf(h, sizeof h, i ? " %02x" : "%02x", b[i]);
    s += h;
  }
  if (b.size() > max) s += " ...";
  return s;
}

bool parse_hex(std::string_view text, std::vector<uint8_t>& out) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // A text of nothing but separators succeeds with no bytes. After a failure, out may still hold
  // the bytes of the tokens before the bad one.
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',') ++j;
    std::string_view tok = text.substr(i, j - i);
    // A bare "0x" keeps its prefix and then fails below, because x is not a hex digit.
    if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) tok.remove_prefix(2);
    // Digits pair up within one token only, so "1 2" is an error and not 0x12.
    if (tok.empty() || tok.size() % 2) return false;
    for (size_t k = 0; k < tok.size(); k += 2) {
      int hi = nib(tok[k]), lo = nib(tok[k + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    i = j;
  }
  return true;
}

std::string quoted(std::string_view t) {
  std::string s = "\"";
  char h[8];
  // Taken as unsigned because a negative char would be sign-extended and print more than two hex
  // digits.
  for (unsigned char c : t) {
    // Escaping these two keeps the closing quote and the \x sequences unambiguous.
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      std::snprintf(h, sizeof h, "\\x%02x", c);
      s += h;
    }
  }
  return s + "\"";
}

}  // namespace callserver
