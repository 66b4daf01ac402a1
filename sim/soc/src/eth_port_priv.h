// Between the Ethernet ports' model (eth_port.cpp) and its host adapter (eth_port_adapt.cpp):
// plain calls that answer a descriptor, a length, or -errno.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::soc::adapt {

// Checks that `ifName` is a veth end of this namespace and makes it a bare port: up, no ARP,
// no IPv6, a strict reverse-path filter (and none namespace-wide), so the namespace's own stack
// neither answers nor takes what crosses it. Answers its interface index or -errno, with *why.
int portPrepare(const std::string& ifName, std::string* why);
// A non-blocking AF_PACKET socket on the interface: every frame, in promiscuous mode, with the
// auxiliary data, without what this host sends itself.
int portOpen(int ifIndex);
// The next frame that arrived: its length, -EAGAIN when none waits. A checksum left to the
// receiver's offload is finished and an 802.1Q tag carried beside the frame is put back in.
int portReceive(int fd, uint8_t* buffer, size_t size);
int portSend(int fd, const uint8_t* frame, size_t length);
// A socket for asking interfaces of the namespace it was opened in.
int controlOpen();
// 1 while the interface has a carrier, 0 without, -errno.
int portCarrier(int controlFd, const std::string& ifName);
// A netlink socket that becomes readable on every link change in the namespace; portLinkDrain
// reads what is waiting.
int linkEventsOpen();
void linkEventsDrain(int fd);

// Finishes the TCP or UDP checksum of an IPv4 or IPv6 frame whose sender left it to offload
// (the field holds the pseudo-header sum). Answers whether the frame was one it could finish.
bool finishChecksum(uint8_t* frame, size_t length);
// Puts an 802.1Q tag into a frame after its source address; `length` grows by 4 within `size`.
bool insertVlanTag(uint8_t* frame, size_t* length, size_t size, uint16_t tpid, uint16_t tci);

}  // namespace sim::soc::adapt
