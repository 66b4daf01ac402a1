// Decoder of received keyphone datagrams: one log line per datagram (names from the tables,
// payload fields) and the fields the server acts on. Never reads outside the datagram; a
// datagram that cannot be decoded is reported as malformed with the reason.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kp_wire.h"

namespace callserver {

struct PhoneStart {
  Variant form = Variant::KP;  // by payload layout: 60 bytes KP, 80 bytes HBS
  std::string version;
  uint32_t server = 0;
  uint32_t phone = 0;
  std::array<uint8_t, 6> mac{};
  std::string phone_id;
  bool has_password = false;  // never shown
  char display = 0;
  uint8_t codec = 0;
  bool two_byte_display() const { return display == 'D' || display == 'M'; }
};

struct LinkTest {
  Variant form = Variant::KP;  // 8 bytes KP, 14 bytes HBS
  std::array<uint8_t, 6> mac{};  // KP
  uint8_t link_echo = 0;        // HBS
  uint16_t lpm = 0;             // HBS
  uint32_t phone = 0;           // HBS
  uint8_t place_mode = 0;       // HBS
  bool from_media = false;      // HBS
};

struct Decoded {
  bool malformed = false;
  std::string line;  // decoded text, without addresses
  // Header, valid unless malformed.
  std::optional<Variant> variant;  // from header byte 7 (phone's tag)
  uint16_t lpm = LPM_UNASSIGNED;
  uint8_t cls = 0;
  uint8_t id = 0;
  bool wide = false;
  std::optional<PhoneStart> phone_start;
  std::optional<LinkTest> link_test;
};

Decoded decode_datagram(std::span<const uint8_t> d);

// Short form of a server datagram for the transmit log: names and payload bytes.
std::string describe_server_datagram(std::span<const uint8_t> d);

std::string mac_text(const std::array<uint8_t, 6>& mac);

}  // namespace callserver
