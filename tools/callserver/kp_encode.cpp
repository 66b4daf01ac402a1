/*
 * Builds the datagrams the server sends, in two stages. Each builder writes its fields at fixed
 * payload offsets and wraps them in a Frame with class and id; orders that are told apart by the
 * header markers set those on the Frame afterwards. frame_bytes then puts the header in front,
 * taking the phone's port only at that point, so a Frame itself is not tied to one phone.
 */
#include "kp_encode.h"

#include <algorithm>

namespace callserver {

namespace {

Frame make(uint8_t cls, uint8_t id, std::vector<uint8_t> payload) {
  // The markers keep their plain defaults here; builders of marker orders overwrite them on the
  // returned Frame.
  Frame f;
  f.cls = cls;
  f.id = id;
  f.payload = std::move(payload);
  return f;
}

// Takes the writer by reference and moves its buffer out, so the writer must not be used
// afterwards.
Frame normal(uint8_t id, ByteWriter& w) { return make(CLASS_NORMAL, id, std::move(w.buf())); }
Frame large(uint8_t id, ByteWriter& w) { return make(CLASS_LARGE, id, std::move(w.buf())); }

// Emergency and spot texts: [7] length, text from [8]; the length is one byte.
Frame hbs_text(uint8_t cls, uint8_t command, std::string_view text) {
  // Cutting the text first keeps the length byte and the payload size in step: "HELLO" gives 5 at
  // [7] and a 13-byte payload. The command travels in the second marker, not in the id, which
  // stays 0.
  size_t n = std::min<size_t>(text.size(), 255);
  ByteWriter w(8 + n);
  w.u8(7, static_cast<uint8_t>(n));
  w.text(8, n, text);
  Frame f = make(cls, 0, std::move(w.buf()));
  f.mark1 = MARK1_TEXT;
  f.mark2 = command;
  return f;
}

}  // namespace

std::vector<uint8_t> frame_bytes(const Frame& f, uint16_t lpm) {
  ByteWriter w(HDR_LEN + f.payload.size());
  w.u8(0, KP_SYNC0);
  w.u8(1, KP_SYNC1);
  w.u16(HDR_LPM, lpm);
  // The total counts the header too: the 9-byte date payload gives 21. The field has 16 bits, so a
  // payload must not exceed 65523 bytes.
  w.u16(HDR_TOTAL, static_cast<uint16_t>(HDR_LEN + f.payload.size()));
  w.u8(HDR_MARK1, f.mark1);
  w.u8(HDR_MARK2, f.mark2);
  w.u8(HDR_CLASS, f.cls);
  w.u8(HDR_ID, f.id);
  w.bytes(HDR_LEN, f.payload);
  return std::move(w.buf());
}

Frame reg_reply_kp(const RegReply& r) {
  ByteWriter w(KP_REG_REPLY_LEN);
  // The KP form has no separate upgrade flag, so r.upgrade and the HBS-only fields are not sent;
  // an upgrade is asked for through the result code.
  w.u8(0, r.result);
  w.u32(4, r.upgrade_server);
  w.u16(8, r.lpm);
  return large(LARGE_VERS_CHECK, w);
}

Frame reg_reply_hbs(const RegReply& r) {
  ByteWriter w(HBS_REG_REPLY_LEN);
  // Unlike the KP form, byte 0 is the upgrade flag here and the result sits at byte 30. Swapping
  // the two builders would make a phone read the wrong field as the result.
  w.u8(0, r.upgrade ? 1 : 0);
  w.u32(4, r.upgrade_server);
  w.u8(19, r.srtp ? 1 : 0);
  w.u16(24, r.keepalive);
  w.u8(26, r.link_echo);
  w.u8(30, r.result);
  w.u16(32, r.lpm);
  w.u8(35, r.place_mode);
  w.text(52, 16, r.alt_server);
  return large(LARGE_VERS_CHECK, w);
}

Frame link_test_reply(uint8_t status, uint16_t period, uint8_t fail_limit) {
  ByteWriter w(5);
  w.u8(1, status);
  w.u16(2, period);
  w.u8(4, fail_limit);
  return large(LARGE_LINK_TEST, w);
}

Frame initial_ind() {
  ByteWriter w(1);
  return large(LARGE_INITIAL_IND, w);
}

// ---- display ----

void LcdStream::text_kind(uint8_t c, std::string_view t) {
  // Cuts only at what the one-byte length can hold. Keeping within TEXT_MAX and STREAM_MAX is up
  // to the caller.
  size_t n = std::min<size_t>(t.size(), 255);
  s_.push_back(c);
  s_.push_back(static_cast<uint8_t>(n));
  s_.insert(s_.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
}

Frame LcdStream::finish(bool end) const {
  // [0] is not read: the stream starts at [1].
  std::vector<uint8_t> p(1, 0);
  // The stream is copied, so the builder can be extended and finished again. clear_all() followed
  // by text("Hi") gives 00 01 08 02 48 69 00.
  p.insert(p.end(), s_.begin(), s_.end());
  if (end) p.push_back(0);
  return make(CLASS_NORMAL, NORMAL_DGP_LCD, std::move(p));
}

std::optional<uint8_t> cursor_code(bool two_byte_display, int row, int col) {
  if (row < 0 || row > 1 || col < 0 || col > 31) return std::nullopt;
  if (two_byte_display) {
    // One code covers two columns, so an odd column has no code. Row 1, column 6 gives 16 + 3 =
    // 19.
    if (col % 2) return std::nullopt;
    return static_cast<uint8_t>(row * 16 + col / 2);
  }
  if (col < 16) return static_cast<uint8_t>(row * 16 + col);
  // Columns 16-31 continue in a separate code range: row 1, column 20 gives 0x50 + 4 = 0x54.
  return static_cast<uint8_t>((row == 0 ? 0x40 : 0x50) + (col - 16));
}

// ---- NORMAL commands ----

Frame dgp_date(const DateTime& t) {
  ByteWriter w(9);
  w.u8(3, static_cast<uint8_t>(t.day));
  w.u8(4, static_cast<uint8_t>(t.month));
  w.u8(5, static_cast<uint8_t>(t.hour));
  w.u8(6, static_cast<uint8_t>(t.minute));
  w.u8(7, static_cast<uint8_t>(t.second));
  // The year is sent as an offset in one byte, 2025 as 25, so only 2000-2255 can be expressed.
  w.u8(8, static_cast<uint8_t>(t.year - 2000));
  return normal(NORMAL_DGP_DATE, w);
}

Frame duration(uint8_t mode, uint8_t position) {
  ByteWriter w(3);
  w.u8(1, mode);
  w.u8(2, position);
  return normal(NORMAL_DURATION, w);
}

Frame dgp_msg(const std::vector<uint8_t>& codes) {
  // The count goes at byte 1 and the codes follow from byte 2, so three codes make a 5-byte
  // payload.
  ByteWriter w(2 + codes.size());
  w.u8(1, static_cast<uint8_t>(codes.size()));
  w.bytes(2, codes);
  return normal(NORMAL_DGP_MSG, w);
}

Frame dgp_tone(uint8_t code, uint8_t count) {
  ByteWriter w(3);
  w.u8(1, code);
  w.u8(2, count);
  return normal(NORMAL_DGP_TONE, w);
}

Frame dgp_vol(uint8_t kind, uint8_t level) {
  ByteWriter w(3);
  w.u8(1, kind);
  w.u8(2, level);
  return normal(NORMAL_DGP_VOL, w);
}

Frame dgp_brng(uint8_t kind) {
  ByteWriter w(2);
  w.u8(1, kind);
  return normal(NORMAL_DGP_BRNG, w);
}

Frame dgp_bton(uint8_t kind) {
  ByteWriter w(2);
  w.u8(1, kind);
  return normal(NORMAL_DGP_BTON, w);
}

Frame dgp_ring(uint8_t pattern) {
  ByteWriter w(2);
  w.u8(1, pattern);
  return normal(NORMAL_DGP_RING, w);
}

Frame dgp_ringled(bool on, uint8_t colour) {
  static constexpr uint8_t COLOUR_CODE[4] = {0x00, 0x5E, 0x5F, 0x7F};
  ByteWriter w(3);
  w.u8(1, on ? 1 : 0);
  // The mask keeps the index inside the table: colour 5 selects entry 1. The colour code is sent
  // even when the lamp is switched off.
  w.u8(2, COLOUR_CODE[colour & 3]);
  return normal(NORMAL_DGP_RINGLED, w);
}

Frame disp_info(uint8_t sub_id, uint8_t serv_type, uint8_t command, uint8_t position) {
  ByteWriter w(5);
  w.u8(0, sub_id);
  w.u8(1, serv_type);
  w.u8(2, command);
  w.u8(4, position);
  return normal(NORMAL_DISP_INFO, w);
}

// ---- lamps ----

uint8_t lamp_byte(uint8_t colour, uint8_t status) {
  // Colour 2 with status 3 gives 0x80 | 3 = 0x83. The status mask drops bit 3, so LAMP_KEEP cannot
  // be made here and has to be put into the lamp byte separately.
  static constexpr uint8_t COLOUR_BITS[4] = {0xC0, 0x00, 0x80, 0x40};
  return static_cast<uint8_t>(COLOUR_BITS[colour & 3] | (status & 7));
}

Frame led_hbs(uint8_t lamp, uint8_t b) {
  ByteWriter w(2);
  w.u8(0, lamp);
  w.u8(1, b);
  return large(LARGE_LED_DATA, w);
}

Frame led_kp(const std::array<uint8_t, KP_LAMPS>& lamp_bytes) {
  // One datagram carries all 128 lamps, unlike led_hbs, which names a single lamp. Entries that
  // should not change must therefore hold LAMP_KEEP.
  ByteWriter w(KP_LAMPS);
  w.bytes(0, lamp_bytes);
  return large(LARGE_LED_DATA, w);
}

// ---- audio ----

Frame audio_ctrl(const AudioCtrl& a) {
  ByteWriter w(AUDIO_CTRL_LEN);
  w.u8(0, a.command);
  w.u8(1, a.codec);
  w.u32(2, a.far_addr);
  w.u16(6, a.far_port);
  w.u32(16, a.qos_addr);
  w.u16(20, a.qos_port);
  w.u16(22, a.rtcp_count);
  w.u8(24, a.node);
  w.u8(27, a.far_kind);
  w.u8(28, a.srtp_key);
  // The last field, at byte 32, is what sets AUDIO_CTRL_LEN to 33; a field added beyond it needs a
  // larger length.
  w.u8(32, a.call_type);
  return large(LARGE_AUDIO_CTRL, w);
}

// ---- resets, texts, HBS orders ----

Frame sys_reset(uint8_t type) {
  ByteWriter w(1);
  w.u8(0, type);
  return large(LARGE_SYS_RESET, w);
}

Frame phone_reset() {
  // Carries both a LARGE id and the restart markers, while hbs_restart sends the same markers with
  // CLASS_NONE and no id.
  Frame f = make(CLASS_LARGE, LARGE_PHONE_RESET, {});
  f.mark1 = MARK1_HBS_ORDER;
  f.mark2 = MARK2_RESTART;
  return f;
}

Frame svr_reconnect(std::optional<uint32_t> new_server) {
  ByteWriter w(6);
  // Byte 0 and the address are written only together. The payload is six bytes long in either
  // case.
  if (new_server) {
    w.u8(0, 0x34);
    w.u32(2, *new_server);
  }
  return large(LARGE_SVR_RECONN, w);
}

Frame rr_request() { return make(CLASS_LARGE, LARGE_RR_REQ, {}); }

Frame gk_change(std::string_view dotted) {
  ByteWriter w(16);
  // The longest dotted IPv4 address has 15 characters, so it fits the 16-byte field.
  w.text(0, 16, dotted);
  return large(LARGE_GKIP_CHANGE, w);
}

Frame spot_news_kp(std::string_view text) {
  // The limit applies before the count is written, so both agree: a 400-byte text is sent as its
  // first 298 bytes with a count of 298. The count takes two bytes because it can exceed 255.
  size_t n = std::min(text.size(), SPOT_NEWS_MAX);
  ByteWriter w(2 + n);
  w.u16(0, static_cast<uint16_t>(n));
  w.text(2, n, text);
  return large(LARGE_SPOT_NEWS, w);
}

Frame emergency_text(uint8_t command, std::string_view text) { return hbs_text(CLASS_EMERGENCY, command, text); }
Frame spot_text(uint8_t command, std::string_view text) { return hbs_text(CLASS_SPOT, command, text); }

Frame hbs_restart() {
  Frame f = make(CLASS_NONE, 0, {});
  f.mark1 = MARK1_HBS_ORDER;
  f.mark2 = MARK2_RESTART;
  return f;
}

Frame hbs_download(std::string_view dotted) {
  ByteWriter w(16);
  w.text(0, 16, dotted);
  Frame f = make(CLASS_NONE, 0, std::move(w.buf()));
  f.mark1 = MARK1_HBS_ORDER;
  f.mark2 = MARK2_DOWNLOAD;
  return f;
}

Frame hbs_load_balance() {
  Frame f = make(CLASS_NONE, 0, {});
  f.mark1 = MARK1_LOAD_BALANCE;
  // Set explicitly because a Frame otherwise starts with MARK2_PLAIN.
  f.mark2 = 0;
  return f;
}

Frame hbs_srtp(bool on) {
  Frame f = make(CLASS_NONE, 0, {});
  f.mark1 = MARK1_SRTP;
  // The switch is carried by the second marker alone, with no payload; frame_name reads 1 back as
  // on.
  f.mark2 = on ? 1 : 0;
  return f;
}

}  // namespace callserver
