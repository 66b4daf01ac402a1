/*
 * Checks an RTP packet step by step and fills the view only when every check has passed, so a
 * refused packet leaves it untouched.
 */
#include "rtp_view.h"

#include "byte_order.h"

namespace sim::dsp {

bool rtpView(const uint8_t* p, size_t length, RtpView* v) {
  constexpr size_t kFixed = 12;
  if (length < kFixed || (p[0] & 0xC0) != 0x80) return false;
  size_t header = kFixed + 4u * (p[0] & 0x0F);
  if (header > length) return false;
  if (p[0] & 0x10) {
    if (length - header < 4) return false;
    const size_t ext = 4 + 4u * be16(p + header + 2);
    if (ext > length - header) return false;
    header += ext;
  }
  size_t end = length;
  if (p[0] & 0x20) {
    // The last byte counts the padding, itself included, so 0 cannot be valid.
    const size_t pad = p[length - 1];
    if (pad == 0 || pad > length - header) return false;
    end = length - pad;
  }
  if (end <= header) return false;
  v->payloadType = p[1] & 0x7F;
  v->seq = be16(p + 2);
  v->ssrc = be32(p + 8);
  v->payload = header;
  v->end = end;
  return true;
}

}  // namespace sim::dsp
