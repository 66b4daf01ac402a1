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
// decides), nothing queued, no frames kept, the switch's address table empty. The transport
// stays as opened.
void ethPortsReset();

// ---- PHY ----
// Sets a port's link (loop transport and tests); with tap the carrier does this. A change raises
// the ports' status interrupt.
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

// The switch between the ports and the processor: learns source addresses per port and answers
// the ports (bits 1 << port, kHostPort included) a frame entering at `ingress` leaves by; the
// processor's own address (set by the switch driver) goes to the host port only. This is where
// the port and VLAN rules of the switch configuration are to act.
unsigned ethSwitchForward(int ingress, const uint8_t* frame, size_t length);
void ethSwitchSetHostAddress(const uint8_t* mac);

}  // namespace sim::soc
