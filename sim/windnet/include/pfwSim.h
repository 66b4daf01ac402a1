// Host-side control of the PPP framework stand-in: where its PPPoE frames go and come from, and
// its state for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::windnet {

// Where a stack's Ethernet frames leave. The default sends through the named END device
// (endFrameSend), so the driver's send path carries them; a test puts an in-memory link here.
struct Transport {
  void* context = nullptr;
  // 0, or -errno when the device cannot take the frame.
  int (*send)(void* context, const char* device, int unit, const uint8_t* frame, size_t length) = nullptr;
};
void setTransport(const Transport* transport);  // null: the END devices again

// A frame that arrived on a stack's device (any ether type; the framework takes PPPoE only).
// Callable from any task or from interrupt level: it is queued for the framework's task.
void deliverFrame(const char* device, int unit, const uint8_t* frame, size_t length);

// What a stack is doing, for tests and the console.
struct StackInfo {
  int id = 0;
  std::string phase;  // "dead", "discovery", "establish", "authenticate", "network", "open", "terminate"
  uint16_t session = 0;
  uint16_t authProtocol = 0;  // what the peer asked for: 0xC223, 0xC023, 0 none
  uint32_t localAddress = 0;
  uint32_t remoteAddress = 0;
  std::string device;
  int unit = -1;
};
std::vector<StackInfo> stacks();

// The parameters a profile holds, as text lines "name=value", for tests.
std::vector<std::string> profileDump(const void* profile);

// Back to power-on: no framework, no stacks, no secrets, the END devices as transport. The
// framework's task must be gone (the kernel stopped) or idle.
void frameworkReset();

}  // namespace sim::windnet
