// Fuzz target for the switch's frame path: frames from a cable or the processor through a
// configuration the input chooses, each copy made for its port into room of its exact size. The
// first byte picks the port the frame enters at and which sets of the configuration follow; the
// next 12 bytes fill them (PVIDs, a VLAN's members and untagged ports, a priority map, the
// untagged drop and the ingress check); the rest is the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "socEth.h"

using namespace sim::soc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  int ingress = data[0] % kSwitchPorts;
  SwitchConfig c;
  c.vlan[0] = {1, kSwitchAllPorts, kSwitchAllPorts};
  for (int p = 0; p < kSwitchPorts; p++) {
    c.port[p].pvid = static_cast<uint16_t>(((data[1 + 2 * p] << 8) | data[2 + 2 * p]) & 0x0FFF);
    c.port[p].dropUntagged = (data[0] >> (2 + p)) & 1;
    c.port[p].ingressCheck = (data[0] >> (5 + p)) & 1;
    c.port[p].priority[data[7] & 7] = data[8] & 7;
  }
  c.vlan[1] = {static_cast<uint16_t>(((data[9] << 8) | data[10]) & 0x0FFF), static_cast<uint8_t>(data[11] & 7),
               static_cast<uint8_t>(data[11] & data[12] & 7)};
  c.mcast[0] = {{1, 0, 0x5e, 0, 0, data[12]}, c.vlan[1].vid, static_cast<uint8_t>(data[12] >> 5)};
  ethSwitchSetConfig(c);
  const uint8_t* frame = data + 13;
  size_t length = size - 13;
  SwitchOut out = ethSwitchForward(ingress, frame, length);
  if (out.ports & (1u << ingress)) abort();  // never back where it came from
  for (int port = 0; port < kSwitchPorts; port++) {
    std::vector<uint8_t> room(length + 4 + 60);
    size_t n = ethSwitchEgress(out, port, frame, length, room.data(), room.size());
    if (!(out.ports & (1u << port))) {
      if (n != 0) abort();
      continue;
    }
    // The same again into room of exactly that size must fit, one byte less must not.
    std::vector<uint8_t> exact(n);
    if (n == 0 || ethSwitchEgress(out, port, frame, length, exact.data(), exact.size()) != n) abort();
    std::vector<uint8_t> shorter(n - 1);
    if (ethSwitchEgress(out, port, frame, length, shorter.data(), shorter.size()) != 0) abort();
  }
  return 0;
}

#ifndef SWITCH_FUZZ_LIBFUZZER
// Without libFuzzer: runs each file given once.
#include <fstream>
#include <iterator>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return 0;
}
#endif
