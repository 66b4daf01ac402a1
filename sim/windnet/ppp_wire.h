// Wire formats of PPPoE (discovery and session stage) and of the PPP control protocols: bounded
// parsers that never read past what they are given, and a bounded frame writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::windnet {

constexpr uint16_t kEthPppoeDiscovery = 0x8863;
constexpr uint16_t kEthPppoeSession = 0x8864;
constexpr size_t kEthHeader = 14;
constexpr size_t kPppoeHeader = 6;
constexpr size_t kFrameMax = 1518;

enum : uint8_t { kPadi = 0x09, kPado = 0x07, kPadr = 0x19, kPads = 0x65, kPadt = 0xA7, kSessionData = 0x00 };
enum : uint16_t {
  kTagEnd = 0x0000,
  kTagServiceName = 0x0101,
  kTagAcName = 0x0102,
  kTagHostUniq = 0x0103,
  kTagAcCookie = 0x0104,
  kTagRelaySessionId = 0x0110,
  kTagServiceNameError = 0x0201,
  kTagAcSystemError = 0x0202,
  kTagGenericError = 0x0203
};

enum : uint16_t { kProtoIp = 0x0021, kProtoIpcp = 0x8021, kProtoLcp = 0xC021, kProtoPap = 0xC023, kProtoChap = 0xC223 };

// A PPPoE frame, pointing into the caller's bytes.
struct PppoeFrame {
  const uint8_t* dst;
  const uint8_t* src;
  uint16_t etherType;
  uint8_t code;
  uint16_t session;
  const uint8_t* payload;
  size_t payloadLength;  // as the header gives it; bytes past it (Ethernet padding) are ignored
};
// False for a frame too short for its headers, another ether type, a version/type other than
// 1/1, or a payload length beyond the frame.
bool parsePppoe(const uint8_t* frame, size_t length, PppoeFrame* out);

struct TagValue {
  bool present = false;
  const uint8_t* data = nullptr;
  size_t length = 0;
};
struct PppoeTags {
  TagValue serviceName, acName, hostUniq, acCookie, relaySessionId;
  bool error = false;  // one of the three error tags
};
// Walks the tag list; the first of each kind counts. False for a tag running past the payload.
bool parseTags(const uint8_t* payload, size_t length, PppoeTags* out);

// A control packet (LCP, IPCP, PAP, CHAP): code, identifier, and the data after the 4-byte header.
struct CpPacket {
  uint8_t code;
  uint8_t id;
  const uint8_t* data;
  size_t length;
};
// False when the length field is below 4 or beyond the bytes given; bytes past it are padding.
bool parseCp(const uint8_t* packet, size_t length, CpPacket* out);

// One configuration option.
struct CpOption {
  uint8_t type;
  std::vector<uint8_t> value;
};
// Splits option data; false for an option shorter than 2 or running past the data.
bool parseOptions(const uint8_t* data, size_t length, std::vector<CpOption>* out);

// A frame built in a fixed buffer; a write that does not fit marks it failed and writes nothing.
struct FrameWriter {
  uint8_t bytes[kFrameMax];
  size_t length = 0;
  bool ok = true;

  uint8_t* room(size_t n);
  void u8(uint8_t v);
  void u16(uint16_t v);
  void u32(uint32_t v);
  void put(const void* data, size_t n);
  // Writes a 16-bit 0 and answers its offset, to be filled by patch16.
  size_t mark16();
  void patch16(size_t at, uint16_t v);
};

void writeEthernet(FrameWriter& w, const uint8_t* dst, const uint8_t* src, uint16_t etherType);
void writeTag(FrameWriter& w, uint16_t type, const void* data, size_t n);
void writeOption(FrameWriter& w, uint8_t type, const std::vector<uint8_t>& value);

}  // namespace sim::windnet
