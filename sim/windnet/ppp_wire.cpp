#include "ppp_wire.h"

#include <cstring>

#include "byte_order.h"

namespace sim::windnet {

bool parsePppoe(const uint8_t* frame, size_t length, PppoeFrame* out) {
  if (!frame || length < kEthHeader + kPppoeHeader) return false;
  uint16_t type = be16(frame + 12);
  if (type != kEthPppoeDiscovery && type != kEthPppoeSession) return false;
  const uint8_t* h = frame + kEthHeader;
  if (h[0] != 0x11) return false;
  size_t payload = be16(h + 4);
  if (payload > length - kEthHeader - kPppoeHeader) return false;
  *out = {frame, frame + 6, type, h[1], be16(h + 2), h + kPppoeHeader, payload};
  return true;
}

bool parseTags(const uint8_t* payload, size_t length, PppoeTags* out) {
  *out = PppoeTags{};
  size_t at = 0;
  while (at + 4 <= length) {
    uint16_t type = be16(payload + at);
    size_t n = be16(payload + at + 2);
    if (n > length - at - 4) return false;
    const uint8_t* v = payload + at + 4;
    TagValue* slot = nullptr;
    switch (type) {
      case kTagEnd:
        return true;
      case kTagServiceName: slot = &out->serviceName; break;
      case kTagAcName: slot = &out->acName; break;
      case kTagHostUniq: slot = &out->hostUniq; break;
      case kTagAcCookie: slot = &out->acCookie; break;
      case kTagRelaySessionId: slot = &out->relaySessionId; break;
      case kTagServiceNameError:
      case kTagAcSystemError:
      case kTagGenericError: out->error = true; break;
      default: break;  // unknown tags are skipped
    }
    if (slot && !slot->present) *slot = {true, v, n};
    at += 4 + n;
  }
  return at == length;
}

bool parseCp(const uint8_t* packet, size_t length, CpPacket* out) {
  if (!packet || length < 4) return false;
  size_t n = be16(packet + 2);
  if (n < 4 || n > length) return false;
  *out = {packet[0], packet[1], packet + 4, n - 4};
  return true;
}

bool parseOptions(const uint8_t* data, size_t length, std::vector<CpOption>* out) {
  out->clear();
  size_t at = 0;
  while (at < length) {
    if (length - at < 2) return false;
    size_t n = data[at + 1];
    if (n < 2 || n > length - at) return false;
    out->push_back({data[at], std::vector<uint8_t>(data + at + 2, data + at + n)});
    at += n;
  }
  return true;
}

uint8_t* FrameWriter::room(size_t n) {
  if (!ok || n > sizeof bytes - length) {
    ok = false;
    return nullptr;
  }
  uint8_t* p = bytes + length;
  length += n;
  return p;
}
void FrameWriter::u8(uint8_t v) {
  if (uint8_t* p = room(1)) *p = v;
}
void FrameWriter::u16(uint16_t v) {
  if (uint8_t* p = room(2)) put_be16(p, v);
}
void FrameWriter::u32(uint32_t v) {
  if (uint8_t* p = room(4)) put_be32(p, v);
}
void FrameWriter::put(const void* data, size_t n) {
  if (n == 0) return;
  if (uint8_t* p = room(n)) memcpy(p, data, n);
}
size_t FrameWriter::mark16() {
  size_t at = length;
  u16(0);
  return at;
}
void FrameWriter::patch16(size_t at, uint16_t v) {
  if (ok && at + 2 <= length) put_be16(bytes + at, v);
}

void writeEthernet(FrameWriter& w, const uint8_t* dst, const uint8_t* src, uint16_t etherType) {
  w.put(dst, 6);
  w.put(src, 6);
  w.u16(etherType);
}

void writeTag(FrameWriter& w, uint16_t type, const void* data, size_t n) {
  if (n > 0xFFFF) {
    w.ok = false;
    return;
  }
  w.u16(type);
  w.u16(static_cast<uint16_t>(n));
  w.put(data, n);
}

void writeOption(FrameWriter& w, uint8_t type, const std::vector<uint8_t>& value) {
  if (value.size() > 253) {
    w.ok = false;
    return;
  }
  w.u8(type);
  w.u8(static_cast<uint8_t>(value.size() + 2));
  w.put(value.data(), value.size());
}

}  // namespace sim::windnet
