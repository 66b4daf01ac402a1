// The PPP link's IP traffic on the host: a TUN device "ppp0" in the phone's network namespace,
// with the negotiated local address and the peer at the far end. Only the `tap` network back end
// has one; on `loop` the link's IP packets are counted and dropped.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim::windnet {

constexpr const char* kPppIfName = "ppp0";

struct Tun {
  int fd = -1;
  int readerTid = 0;
  bool up = false;
  unsigned long dropped = 0;  // packets with nowhere to go
  void (*onPacket)(const uint8_t* packet, size_t length) = nullptr;  // what the host sends to the peer
};

// Brings the device up with the addresses (host order) and the MTU; opens it the first time.
// Without the tap back end it does nothing.
void tunUp(Tun& t, uint32_t local, uint32_t peer, int mtu);
// Takes the device down (its routes go with it); it stays open for the next connection.
void tunDown(Tun& t);
// A packet from the peer to the host.
void tunWrite(Tun& t, const uint8_t* packet, size_t length);
// Closes the device (tests).
void tunClose(Tun& t);

}  // namespace sim::windnet
