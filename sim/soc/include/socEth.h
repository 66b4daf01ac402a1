// The SoC's Ethernet hardware as the host sees it: the two physical ports (LAN and PC) with their
// PHYs, the frames that leave them, and the three-port switch between them and the processor.
//
// Frame transports, chosen at start: `loop` (the default) carries nothing: frames that leave a
// port are counted, kept (the last 64) and dropped, and frames arrive only when a test injects
// them. `tap` puts each port on a veth end of the phone's network namespace: an AF_PACKET socket
// takes what arrives (checksums left to offload are finished, 802.1Q tags from the packet's
// auxiliary data put back into the frame) and sends what leaves; the PHY's link follows the
// veth carrier. The drivers ("esw", "cpmac") sit on top (tnetv1050_eth.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::soc {

constexpr int kLanPort = 0;
constexpr int kPcPort = 1;
constexpr int kHostPort = 2;  // the switch's port towards the processor
constexpr int kEthPorts = 2;  // physical ports

// Opens the `tap` transport on the veth ends `lanIf` and `pcIf` (pcIf may be empty: the PC port
// has no cable). Each must be a veth end of this namespace; the phone brings it up and keeps
// its stack off it (no ARP, no IPv6, a strict reverse-path filter), since it is a port, not an
// interface of the phone. False with *error otherwise.
bool ethTapOpen(const std::string& lanIf, const std::string& pcIf, std::string* error);
bool ethTapActive();
// Back to the loop transport (tests).
void ethTapClose();

// Power-on state of the ports: links up at 100 Mbit/s full duplex (loop; with tap the carrier
// decides), PHYs advertising every mode, nothing queued, no frames kept, the switch at its
// power-on configuration with an empty address table. The transport
// stays as opened.
void ethPortsReset();

// ---- PHY ----
// Sets a port's cable (loop transport and tests): whether the far end is there and the best mode
// it offers (it offers every mode below that too); with tap the carrier does this and the far
// end offers everything. A change of the link or its mode raises the ports' status interrupt.
void ethSetLink(int port, bool up, bool speed100 = true, bool fullDuplex = true);
bool ethLinkUp(int port);
// The switch's PHY status word: per port byte (LAN bits 0-7, PC bits 8-15) 0x80 link up,
// 0x40 100 Mbit/s, 0x20 full duplex.
uint32_t ethPhyStatusWord();

// ---- Frames ----
// What left the ports, oldest first (at most 64); loop drops them after keeping them.
struct PortFrame {
  int port;
  std::vector<uint8_t> bytes;
  int64_t atNs;  // sim::monotonicNs() at the send
};
std::vector<PortFrame> ethLastFrames();
void ethClearFrames();
unsigned long ethFramesOut(int port);
// A frame arriving on a port from its cable (loop transport; tests). False for no such port, a
// port without link, or a full queue.
bool ethInject(int port, const std::vector<uint8_t>& frame);

// ---- For the drivers ----
// The ports' receive and status interrupts: called as interrupt handlers (at interrupt level)
// when frames are waiting or a link changed.
using EthIsr = void (*)();
void ethSetIsrs(EthIsr receive, EthIsr status);
// The drivers have taken every frame that waited when the receive interrupt came.
void ethReceiveDone();
// The next frame that arrived on a port: its length, 0 when none waits, -1 for no such port.
int ethPortReceive(int port, uint8_t* buffer, size_t size);
// Puts a frame on a port's cable: 0, or -errno (a port without link drops it: -ENETDOWN).
int ethPortSend(int port, const uint8_t* frame, size_t length);

// ---- PHY registers ----
// Each PHY advertises the modes it may link at (auto-negotiation advertisement bits: 0x020
// 10 Mbit/s half, 0x040 10 full, 0x080 100 half, 0x100 100 full; 0x001 the selector). The link
// comes up at the best mode both it and the far end (as ethSetLink gave it) have; none in common
// keeps the link down. Power-on: 0x1E1, everything.
constexpr uint16_t kPhyAdvertiseAll = 0x1E1;
// Answers false for no such port or no mode advertised; a changed link raises the status
// interrupt.
bool ethPhySetAdvertise(int port, uint16_t modes);
uint16_t ethPhyAdvertise(int port);

// ---- The switch ----
// Between the ports and the processor (host port): an 802.1Q switch that learns source addresses.
// A frame entering a port is given its VLAN (its tag's id, or the port's PVID when untagged or
// priority-tagged) and priority (its tag's, else 0, through the port's priority map); it may leave
// by the VLAN's other members that are enabled and forwarding, tagged unless the port is in the
// VLAN's untagged set. The processor's own address goes to the host port only; multicast entries
// narrow where their address goes in their VLAN; other multicast, broadcast and unknown
// destinations go to every member. Port masks: bit 0 LAN, bit 1 PC, bit 2 host.
constexpr int kSwitchPorts = 3;
constexpr int kSwitchVlans = 32;  // entries of the VLAN table
constexpr int kSwitchMcasts = 16;
constexpr unsigned kSwitchAllPorts = 7;
// Spanning-tree states: blocking takes nothing in, learning learns but passes nothing.
constexpr uint8_t kStpBlocking = 1, kStpLearning = 2, kStpForwarding = 3;

struct SwitchPort {
  bool enabled = true;
  uint16_t pvid = 1;
  bool ingressCheck = false;  // drops frames of a VLAN the port is no member of
  bool dropUntagged = false;  // drops untagged and priority-tagged frames
  uint8_t stp = kStpForwarding;
  uint8_t priority[8] = {0, 1, 2, 3, 4, 5, 6, 7};  // incoming priority to outgoing
};
struct SwitchVlan {
  uint16_t vid = 0;  // 0: a free entry
  uint8_t members = 0;
  uint8_t untagged = 0;
};
struct SwitchMcast {
  uint8_t mac[6] = {};
  uint16_t vid = 0;  // 0: a free entry
  uint8_t ports = 0;
};
struct SwitchConfig {
  SwitchPort port[kSwitchPorts];
  SwitchVlan vlan[kSwitchVlans];  // power-on: VLAN 1, every port an untagged member
  SwitchMcast mcast[kSwitchMcasts];
  uint32_t modes = 0;  // switch-wide mode bits the driver sets (1 << mode)
};
// The configuration registers, read and written whole (the switch driver serialises them).
SwitchConfig ethSwitchConfig();
void ethSwitchSetConfig(const SwitchConfig& config);
// Power-on configuration and an empty address table.
void ethSwitchReset();

// What becomes of a frame that enters at `ingress`: the ports it leaves by and, for those in
// `tagged`, the tag it carries there.
struct SwitchOut {
  unsigned ports = 0;
  unsigned tagged = 0;
  uint16_t tci = 0;
  size_t bodyAt = 12;  // where the frame's type field is once its own tag is left out
};
SwitchOut ethSwitchForward(int ingress, const uint8_t* frame, size_t length);
// The frame as it leaves `port` (tag put in or taken out; a frame for a cable padded to 60
// bytes): its length, 0 when `room` is short.
size_t ethSwitchEgress(const SwitchOut& out, int port, const uint8_t* frame, size_t length, uint8_t* to, size_t room);
void ethSwitchSetHostAddress(const uint8_t* mac);

}  // namespace sim::soc
