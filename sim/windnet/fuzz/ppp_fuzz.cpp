// Fuzz target for the PPP frame parsers and the link that acts on what they find: the input is a
// run of frames, each a 2-byte big-endian length and the frame, handed to a link that has started
// discovery, with the clock moving on between frames; the parsers also see each frame alone.
// Build and run: scripts/fuzz ppp [seconds].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ppp_link.h"
#include "ppp_wire.h"

using namespace sim::windnet;

namespace {

void parseAlone(const uint8_t* f, size_t n) {
  PppoeFrame p;
  if (parsePppoe(f, n, &p)) {
    PppoeTags t;
    parseTags(p.payload, p.payloadLength, &t);
    if (p.payloadLength >= 2) {
      CpPacket cp;
      if (parseCp(p.payload + 2, p.payloadLength - 2, &cp)) {
        std::vector<CpOption> o;
        parseOptions(cp.data, cp.length, &o);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LinkConfig cfg;
  const uint8_t mac[6] = {0x00, 0xE0, 0xA6, 0x70, 0x75, 0x74};
  for (int i = 0; i < 6; i++) cfg.ownMac[i] = mac[i];
  cfg.user = "user";
  cfg.chapSecret = cfg.papSecret = "secret";
  cfg.seed = 77;  // the corpus was recorded with this seed's host-unique tag
  LinkCallbacks cb;
  cb.send = [](void*, const uint8_t* f, size_t n) {
    // Every frame the link builds must parse back.
    PppoeFrame p;
    if (!parsePppoe(f, n, &p) || n > kFrameMax) __builtin_trap();
  };
  PppLink link(cfg, cb);
  int64_t now = 0;
  link.start(now);
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> frame(data + at, data + at + n);  // exactly n bytes: overreads are caught
    at += n;
    parseAlone(frame.data(), frame.size());
    link.input(frame.data(), frame.size(), now);
    now += 700;
    link.tick(now);
    uint8_t ip[40] = {0x45};
    link.sendIp(ip, sizeof ip);
  }
  link.close(now);
  return 0;
}
