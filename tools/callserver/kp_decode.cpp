/*
 * Turns one received datagram into a log line and the header and payload fields the server acts
 * on. decode_datagram checks the length and sync bytes first, reads the header, gathers oddities
 * as warnings, and passes wide-class payloads to decode_wide, which appends to the same Decoded. A
 * wide payload of the wrong size discards that partly filled result and returns a fresh malformed
 * one. describe_server_datagram covers the transmit direction and shares frame_name, so both logs
 * use the same names.
 */
#include "kp_decode.h"

#include <cstdio>

namespace callserver {

namespace {

// The format must take exactly one unsigned argument. Output is cut at 63 characters, so it suits
// short fields only.
std::string fmt(const char* f, unsigned a) {
  char b[64];
  std::snprintf(b, sizeof b, f, a);
  return b;
}

// Name of a datagram from its class, id and markers, either direction.
std::string frame_name(uint8_t cls, uint8_t id, uint8_t m1, uint8_t m2) {
  // The class selects the name table, and the markers can add an order to it. A LARGE frame with
  // restart markers reads as its large name plus "+HBS_RESTART", while the same markers with
  // CLASS_NONE and id 0 give "HBS_RESTART" alone.
  std::string n;
  if (cls == CLASS_NORMAL) {
    n = normal_name(id);
  } else if (cls == CLASS_LARGE) {
    n = large_name(id);
  } else if (cls == CLASS_WIDE || cls == CLASS_WIDE_HBS) {
    n = wide_name(id);
  } else if (cls == CLASS_EMERGENCY && m1 == MARK1_TEXT) {
    n = "EMERGENCY_TEXT";
  } else if (cls == CLASS_SPOT && m1 == MARK1_TEXT) {
    n = "SPOT_TEXT";
  } else if (cls != CLASS_NONE || id != 0) {
    n = fmt("CLASS#0x%02x", cls) + "/" + std::to_string(id);
  }
  std::string orders;
  if (m1 == MARK1_HBS_ORDER && m2 == MARK2_RESTART) orders = "HBS_RESTART";
  if (m1 == MARK1_HBS_ORDER && m2 == MARK2_DOWNLOAD) orders = "HBS_DOWNLOAD_REQ";
  if (m1 == MARK1_LOAD_BALANCE) orders = "HBS_LOAD_BALANCE";
  // Any second marker other than 1 reads as off.
  if (m1 == MARK1_SRTP) orders = m2 == 1 ? "HBS_SRTP_ON" : "HBS_SRTP_OFF";
  if (orders.empty()) return n.empty() ? "CLASS#0x00/0" : n;
  return n.empty() ? orders : n + "+" + orders;
}

const char* event_name(uint8_t e) {
  switch (e) {
    case 0: return "key";
    case 1: return "hook-off";
    case 2: return "hook-on";
    case 4: return "digit";
    case 41: return "long-press";
    case 42: return "repeat";
    default: return "unknown";
  }
}

// Packed decimal digits of the KP software version; 0xF nibbles pad the end.
std::string nibble_version(std::span<const uint8_t> b) {
  // Indexed by a nibble, high nibble first. 0xF ends the text before the lookup, so bytes 0x12
  // 0x3F give "123".
  static const char DIGITS[] = "0123456789*#<p??";
  std::string s;
  for (uint8_t v : b) {
    if ((v >> 4) == 0xF) break;
    s += DIGITS[v >> 4];
    if ((v & 0xF) == 0xF) break;
    s += DIGITS[v & 0xF];
  }
  return s;
}

std::string addr_field(const char* name, uint32_t a) { return std::string(" ") + name + "=" + ipv4_text(a); }

void decode_phone_start(const ByteReader& p, Decoded& d) {
  PhoneStart ps;
  // decode_wide lets only 60 or 80 bytes through, so this test separates exactly those two
  // layouts.
  ps.form = p.size() >= 80 ? Variant::HBS : Variant::KP;
  uint8_t b = 0;
  // Stays local: only whether it is empty is kept, so the password never reaches the log line or
  // the result.
  std::string pass;
  if (ps.form == Variant::KP) {
    ps.version = nibble_version(p.sub(0, 2));
    p.text(18, 16, ps.phone_id);
    p.text(34, 8, pass);
  } else {
    uint8_t hi = 0, lo = 0;
    p.u8(0, hi);
    p.u8(1, lo);
    // The HBS version is two binary bytes, not packed digits: 2 and 15 give "215".
    ps.version = std::to_string(hi * 100 + lo);
    p.text(64, 16, ps.phone_id);
    p.text(44, 8, pass);
  }
  // From here on the offsets are common to both forms; only the version, phone id and password
  // differ in place or coding.
  p.u32(2, ps.server);
  p.u32(6, ps.phone);
  for (size_t i = 0; i < 6; ++i) p.u8(10 + i, ps.mac[i]);
  ps.has_password = !pass.empty();
  p.u8(42, b);
  ps.display = static_cast<char>(b);
  p.u8(43, ps.codec);
  d.line += std::string(" form=") + variant_name(ps.form) + " version=" + ps.version;
  d.line += addr_field("server", ps.server) + addr_field("phone", ps.phone);
  d.line += " mac=" + mac_text(ps.mac) + " phone_id=" + quoted(ps.phone_id);
  d.line += std::string(" pass=") + (ps.has_password ? "set" : "empty");
  // Printed as a character only when it is printable ASCII, otherwise in hex, so a control byte
  // cannot disturb the log line.
  d.line += " display=" + (b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : fmt("0x%02x", b));
  d.line += " codec=" + std::to_string(ps.codec);
  d.phone_start = ps;
}

void decode_link_test(const ByteReader& p, Decoded& d) {
  LinkTest lt;
  // Only 8 or 14 bytes arrive here. The KP form carries a MAC address, the HBS form the port,
  // address and mode fields, and the fields of the other form keep their defaults.
  lt.form = p.size() >= 14 ? Variant::HBS : Variant::KP;
  if (lt.form == Variant::KP) {
    for (size_t i = 0; i < 6; ++i) p.u8(2 + i, lt.mac[i]);
    d.line += " form=KP mac=" + mac_text(lt.mac);
  } else {
    uint8_t media = 0;
    p.u8(4, lt.link_echo);
    p.u16(6, lt.lpm);
    p.u32(8, lt.phone);
    p.u8(12, lt.place_mode);
    p.u8(13, media);
    lt.from_media = media == 1;
    d.line += " form=HBS echo=" + std::to_string(lt.link_echo) + " lpm_port=" + std::to_string(lt.lpm) +
              addr_field("phone", lt.phone) + " place_mode=" + std::to_string(lt.place_mode) +
              " socket=" + (lt.from_media ? "media" : "signal");
  }
  d.link_test = lt;
}

// Smallest payload each decoded WIDE message needs.
size_t wide_min_len(uint8_t id) {
  // These minimums cover the fixed offsets read later: a digit string needs 16 text bytes plus
  // flag and type, hence 18. Ids under default need nothing because decode_wide only dumps their
  // payload.
  switch (id) {
    case WIDE_EVENT_DATA:
    case WIDE_UPGRADE_LOCK:
    case WIDE_PROGRAM_BUSY:
    case WIDE_DATA_REQ:
    case WIDE_RR_ANSWER: return 2;
    case WIDE_PHONE_START: return 60;
    case WIDE_DIGIT_STR: return 18;
    case WIDE_LINK_TEST: return 8;
    default: return 0;
  }
}

bool decode_wide(const ByteReader& p, Decoded& d) {
  uint8_t a = 0, b = 0;
  p.u8(0, a);
  p.u8(1, b);
  switch (d.id) {
    case WIDE_EVENT_DATA: {
      d.line += std::string(" event=") + event_name(a) + "(" + std::to_string(a) + ") value=" + std::to_string(b);
      // For these two events the value is a character code: 53 is shown as key=5. The subtraction
      // is done in int, so a value below 48 shows as negative.
      if (a == 41 || a == 42) d.line += " key=" + std::to_string(b - 48);
      return true;
    }
    case WIDE_PHONE_START:
      // The minimum alone would admit 70 bytes, which fits neither layout, so the exact size is
      // checked here and false makes the caller report the datagram as malformed.
      if (p.size() != 60 && p.size() != 80) return false;
      decode_phone_start(p, d);
      return true;
    case WIDE_UPGRADE_LOCK: d.line += " locked=" + std::to_string(a); return true;
    case WIDE_PROGRAM_BUSY: d.line += " busy=" + std::to_string(a); return true;
    case WIDE_DIGIT_STR: {
      std::string digits;
      uint8_t flag = 0, type = 0;
      p.text(0, 16, digits);
      p.u8(16, flag);
      p.u8(17, type);
      d.line += " digits=" + quoted(digits) + " flag=" + std::to_string(flag) + " type=" + std::to_string(type);
      return true;
    }
    case WIDE_DATA_REQ: d.line += " block=" + std::to_string(b) + " " + large_name(b); return true;
    case WIDE_LINK_TEST:
      if (p.size() != 8 && p.size() != 14) return false;
      decode_link_test(p, d);
      return true;
    case WIDE_RR_ANSWER: d.line += fmt(" rr=%u", a) + fmt("/0x%02x", b); return true;
    default:
      if (p.size()) d.line += " payload=" + hex_bytes(p.all(), 32);
      return true;
  }
}

Decoded malformed(std::span<const uint8_t> d, const std::string& why) {
  // Starts from a new Decoded, so no header field, phone_start or link_test from a failed decode
  // reaches the server.
  Decoded r;
  r.malformed = true;
  r.line = "MALFORMED " + why + " len=" + std::to_string(d.size());
  if (!d.empty()) r.line += " bytes=" + hex_bytes(d, 32);
  return r;
}

}  // namespace

std::string mac_text(const std::array<uint8_t, 6>& mac) {
  // The text takes 17 characters and a terminating zero.
  char b[20];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return b;
}

Decoded decode_datagram(std::span<const uint8_t> dg) {
  ByteReader r(dg);
  if (dg.empty()) return malformed(dg, "empty datagram");
  // Must come before the sync test, which indexes the datagram directly. It also means the header
  // reads below cannot run short, so their results are not checked.
  if (!r.has(0, HDR_LEN)) return malformed(dg, "shorter than the 12-byte header");
  if (dg[0] != KP_SYNC0 || dg[1] != KP_SYNC1) return malformed(dg, "bad sync bytes");

  Decoded d;
  uint16_t total = 0;
  uint8_t tag1 = 0, tag2 = 0, m1 = 0, m2 = 0;
  r.u16(HDR_LPM, d.lpm);
  r.u16(HDR_TOTAL, total);
  r.u8(HDR_TAG1, tag1);
  r.u8(HDR_TAG2, tag2);
  r.u8(HDR_MARK1, m1);
  r.u8(HDR_MARK2, m2);
  r.u8(HDR_CLASS, d.cls);
  r.u8(HDR_ID, d.id);
  d.wide = d.cls == CLASS_WIDE || d.cls == CLASS_WIDE_HBS;

  std::string warn;
  auto add_warn = [&](const std::string& w) { warn += (warn.empty() ? "" : ",") + w; };
  // The second tag alone decides the variant. An unknown one leaves it unset and prints "?", while
  // an unexpected first tag is only a warning.
  if (tag2 == PHONE_TAG2_KP) {
    d.variant = Variant::KP;
    if (tag1 != PHONE_TAG1_KP) add_warn(fmt("tag=%u", tag1));
  } else if (tag2 == PHONE_TAG2_HBS) {
    d.variant = Variant::HBS;
    // HBS phones use one first tag for CLASS_WIDE and another for the remaining classes, so the
    // expected value depends on the class.
    uint8_t want = d.cls == CLASS_WIDE ? PHONE_TAG1_HBS_WIDE : PHONE_TAG1_HBS_OTHER;
    if (tag1 != want) add_warn(fmt("tag=%u", tag1));
  }
  if (d.variant == Variant::HBS && d.cls == CLASS_WIDE_HBS && d.id == WIDE_PHONE_START) add_warn("class");
  if (d.variant == Variant::KP && d.cls == CLASS_WIDE_HBS) add_warn("class");
  // A wrong length field does not stop decoding, because the payload is cut by the received size:
  // a 20-byte datagram claiming 24 gets "length-field=24" and 8 payload bytes.
  if (total != dg.size()) add_warn("length-field=" + std::to_string(total));
  if (d.wide && (m1 != MARK1_PLAIN || m2 != MARK2_PLAIN)) add_warn(fmt("markers=%02x", m1) + fmt("%02x", m2));
  if (dg.size() > PHONE_RX_LIMIT) add_warn("oversize");

  d.line = std::string(d.variant ? variant_name(*d.variant) : "?") + " " + frame_name(d.cls, d.id, m1, m2) +
           fmt(" class=0x%02x", d.cls) + " id=" + std::to_string(d.id) + fmt(" lpm=0x%04x", d.lpm);

  ByteReader p(r.sub(HDR_LEN, dg.size() - HDR_LEN));
  if (d.wide) {
    size_t need = wide_min_len(d.id);
    // Too short is caught here, with the needed size in the reason; a length that is long enough
    // but fits no layout is caught by decode_wide below.
    if (p.size() < need)
      return malformed(dg, wide_name(d.id) + " payload " + std::to_string(p.size()) + " bytes, needs " +
                               std::to_string(need));
    if (!decode_wide(p, d))
      return malformed(dg, wide_name(d.id) + " payload of " + std::to_string(p.size()) + " bytes");
  } else if (p.size()) {
    d.line += " payload=" + hex_bytes(p.all(), 32);
  }
  // Added last so that the warnings follow the payload fields. A malformed result does not carry
  // them.
  if (!warn.empty()) d.line += " warn=" + warn;
  return d;
}

std::string describe_server_datagram(std::span<const uint8_t> dg) {
  ByteReader r(dg);
  // Anything shorter than a header is dumped as raw bytes, since the header offsets used below
  // would run past its end.
  if (!r.has(0, HDR_LEN)) return "raw " + hex_bytes(dg, 48);
  std::string s = frame_name(dg[HDR_CLASS], dg[HDR_ID], dg[HDR_MARK1], dg[HDR_MARK2]);
  s += fmt(" class=0x%02x", dg[HDR_CLASS]) + " id=" + std::to_string(dg[HDR_ID]);
  if (dg.size() > HDR_LEN) s += " payload=" + hex_bytes(dg.subspan(HDR_LEN), 48);
  return s;
}

}  // namespace callserver
