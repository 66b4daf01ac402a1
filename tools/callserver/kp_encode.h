// Builders of the server's datagrams: registration and link-test replies, and every command the
// simulator can send. Each builder gives a Frame (header fields and payload); frame_bytes puts
// the 12-byte header in front.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kp_wire.h"

namespace callserver {

struct Frame {
  uint8_t cls = CLASS_NONE;
  uint8_t id = 0;
  uint8_t mark1 = MARK1_PLAIN;
  uint8_t mark2 = MARK2_PLAIN;
  std::vector<uint8_t> payload;
};

// Header: 7E 80, the phone's lpm_port (not examined by the phone, echoed for the reader of a
// capture), total length, two zero bytes, markers, class, id.
std::vector<uint8_t> frame_bytes(const Frame& f, uint16_t lpm = LPM_UNASSIGNED);

// ---- registration and keepalive ----

struct RegReply {
  uint8_t result = 0;           // 0 accepted; KP 1 upgrade first, 2-11 refused; HBS 1-6 refused
  bool upgrade = false;         // HBS: byte 0 non-zero
  uint32_t upgrade_server = 0;  // host order
  uint16_t lpm = 0;
  // HBS only
  bool srtp = false;
  uint16_t keepalive = 5;  // 0xFFFF is the duplicate mark
  uint8_t link_echo = 0;
  uint8_t place_mode = 0;
  std::string alt_server;  // dotted text, empty for none
};
constexpr size_t KP_REG_REPLY_LEN = 24;
constexpr size_t HBS_REG_REPLY_LEN = 68;
Frame reg_reply_kp(const RegReply& r);
Frame reg_reply_hbs(const RegReply& r);

Frame link_test_reply(uint8_t status, uint16_t period, uint8_t fail_limit);
Frame initial_ind();

// ---- display (NORMAL_DGP_LCD) ----

// Display sub-command stream; the builders append one sub-command each. finish() adds the end
// code 0 and gives the frame.
class LcdStream {
 public:
  // Longest text the phone shows from one sub-command (it keeps 39 bytes and a zero).
  static constexpr size_t TEXT_MAX = 39;
  // The phone stops reading the stream at position 80: sub-commands must begin below it.
  static constexpr size_t STREAM_MAX = 79;
  void code(uint8_t c) { s_.push_back(c); }
  void code_value(uint8_t c, uint8_t v) {
    s_.push_back(c);
    s_.push_back(v);
  }
  void clear_all() { code(1); }
  void clear_line(int row) { code(row == 0 ? 2 : 3); }
  void cursor_on() { code(4); }
  void cursor_off() { code(5); }
  void del(uint8_t v) { code_value(6, v); }
  void ins(uint8_t v) { code_value(7, v); }
  void at(uint8_t cursor_code) { code_value(29, cursor_code); }
  void text(std::string_view t) { text_kind(8, t); }       // single-byte text
  void wide_text(std::string_view t) { text_kind(30, t); }  // two-byte text
  void date_text(std::string_view t) { text_kind(31, t); }
  const std::vector<uint8_t>& stream() const { return s_; }
  Frame finish(bool end = true) const;

 private:
  void text_kind(uint8_t code, std::string_view t);
  std::vector<uint8_t> s_;
};

// Cursor code for row 0-1 and column 0-31: the single-byte display takes columns 16-31 as
// 0x40/0x50 codes, the two-byte display counts columns in pairs (even columns only).
std::optional<uint8_t> cursor_code(bool two_byte_display, int row, int col);

// ---- clock, tones, volume and other NORMAL commands ----

struct DateTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
Frame dgp_date(const DateTime& t);
Frame duration(uint8_t mode, uint8_t position = 0);  // mode 0/1 start, 2 stop, 3 position
Frame dgp_msg(const std::vector<uint8_t>& codes);    // 1-7 sub-codes
Frame dgp_tone(uint8_t code, uint8_t count);
Frame dgp_vol(uint8_t kind, uint8_t level);
Frame dgp_brng(uint8_t kind);
Frame dgp_bton(uint8_t kind);
Frame dgp_ring(uint8_t pattern);
Frame dgp_ringled(bool on, uint8_t colour);  // colour 0-3
Frame disp_info(uint8_t sub_id, uint8_t serv_type, uint8_t command, uint8_t position);

// ---- lamps (LARGE_LED_DATA) ----

constexpr size_t KP_LAMPS = 128;
constexpr uint8_t LAMP_KEEP = 0x08;  // bit 3: leave the lamp as it is
// Lamp byte: colour 0-3 in bits 7-6 (1 = 00, 2 = 10, 3 = 01, 0 = 11), status 0-7 in bits 2-0.
uint8_t lamp_byte(uint8_t colour, uint8_t status);
Frame led_hbs(uint8_t lamp, uint8_t lamp_byte);
Frame led_kp(const std::array<uint8_t, KP_LAMPS>& lamp_bytes);

// ---- audio ----

struct AudioCtrl {
  uint8_t command = 0;  // 0 or 1 start, 2 or 3 stop
  uint8_t codec = 1;    // 0 A-law, 2 G.729, others mu-law
  uint32_t far_addr = 0;
  uint16_t far_port = 0;
  uint32_t qos_addr = 0;
  uint16_t qos_port = 0;
  uint16_t rtcp_count = 0xFFFF;  // with qos_addr 0 the phone opens no quality monitor
  uint8_t node = 0;
  uint8_t far_kind = 1;  // 1 IP phone, else PSTN
  uint8_t srtp_key = 0;
  uint8_t call_type = 0;
};
constexpr size_t AUDIO_CTRL_LEN = 33;
Frame audio_ctrl(const AudioCtrl& a);

// ---- resets, texts, HBS orders ----

Frame sys_reset(uint8_t type);
Frame phone_reset();                   // LARGE 160 with the 0x0B 0xA0 markers
Frame svr_reconnect(std::optional<uint32_t> new_server);
Frame rr_request();
Frame gk_change(std::string_view dotted);
constexpr size_t SPOT_NEWS_MAX = 298;
Frame spot_news_kp(std::string_view text);
Frame emergency_text(uint8_t command, std::string_view text);
Frame spot_text(uint8_t command, std::string_view text);
Frame hbs_restart();
Frame hbs_download(std::string_view dotted);
Frame hbs_load_balance();
Frame hbs_srtp(bool on);

}  // namespace callserver
