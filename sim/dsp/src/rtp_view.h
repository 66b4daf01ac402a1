// The stand-in's reading of an RTP packet the host wrote for a channel: version 2, the fixed
// header, CSRCs, an extension and padding, each checked against the packet's length.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim::dsp {

struct RtpView {
  int payloadType = -1;
  uint16_t seq = 0;
  uint32_t ssrc = 0;
  size_t payload = 0;  // offset of the payload
  size_t end = 0;      // end of the payload (before padding)
};

// False when the bytes are no RTP packet with a payload.
bool rtpView(const uint8_t* p, size_t length, RtpView* v);

}  // namespace sim::dsp
