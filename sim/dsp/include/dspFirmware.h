// The stand-in DSP firmware's own header: what the image builder (tools/mkdspimage) writes into
// the core section and what the stand-in checks once the host has branched it to its entry.
//
// The header sits at the entry, DSP byte kFwEntry, in DSP memory order (16-bit words, high byte
// first; a 32-bit field is two words, the high one first):
//
//   +0x00 u32 signature kFwSignature        +0x04 u16 format version kFwVersion
//   +0x06 u16 header length in bytes         +0x08 u16 block count B (kFwMaxBlocks at most)
//   +0x0A u16 FIFO count F (1..kFwMaxFifos)  +0x0C u32 working area start (4-aligned)
//   +0x10 u32 working area end               +0x14 u16 descriptor variant (FwDescriptorVariant)
//   +0x16 u16 descriptor version             +0x18 u16 descriptor kind
//   +0x1A u16 flags (kFwFlag*)               +0x1C u16 capability word count C (kFwMaxCapWords)
//   +0x1E u16 0
//   +0x20 C x u16: the capability words of the restart indication
//   then B block records {u32 DSP byte address, u32 length in bytes, u32 CRC-32 of the bytes}:
//        the rest of the core as it must stand in DSP memory
//   then F FIFO records {u16 direction (0 DSP to host, 1 host to DSP), u16 type, u16 class,
//        u16 ring size in 16-bit words, u16 options, u16 0}
//   then u32 CRC-32 of every header byte before it.
//
// The firmware lays out its HPI descriptor at the start of its working area, the index area after
// it and the rings after that; the working area must hold them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim::dsp {

constexpr uint32_t kFwEntry = 0x1400;
constexpr uint32_t kFwSignature = 0x53444657;  // "SDFW"
constexpr uint16_t kFwVersion = 1;
constexpr uint32_t kFwFixedBytes = 0x20;
constexpr uint32_t kFwBlockBytes = 12;
constexpr uint32_t kFwFifoBytes = 12;
constexpr int kFwMaxBlocks = 64;
constexpr int kFwMaxFifos = 16;
constexpr int kFwMaxCapWords = 32;

enum : uint16_t {
  kFwFlagStalled = 0x0001,  // starts with its stall switch on
  kFwFlagSilent = 0x0002,   // checks its image, then never answers (a dead DSP)
};

enum : uint16_t { kFwToHost = 0, kFwToDsp = 1 };
enum : uint16_t { kFifoClassHigh = 0x0001, kFifoClassNormal = 0x0006, kFifoClassVoice = 0x8000 };

// Descriptors that a host must refuse, and handshake words it must refuse.
enum FwDescriptorVariant : uint16_t {
  kDescNormal = 0,
  kDescFirstWord = 1,        // first word 65
  kDescTooManyFifos = 2,     // padded with empty host-to-DSP FIFOs to 17 in all
  kDescMisalignedIndex = 3,  // index area off a 32-bit boundary
  kDescHandshake3 = 4,       // third handshake word 1
  kDescHandshake4 = 5,       // fourth handshake word 0x0101
  kDescSevenToHost = 6,      // padded with empty DSP-to-host FIFOs to 7 of them
  kDescVariants = 7,
};

// Boot handshake words (DSP byte addresses).
constexpr uint32_t kBootWords = 0x0100;
constexpr uint32_t kHsDescHigh = 0x10FF2, kHsDescLow = 0x10FF4, kHsThird = 0x10FF6, kHsFourth = 0x10FF8;
constexpr uint32_t kHsConfig = 0x10FFC, kHsReady = 0x10FFE;
constexpr uint16_t kReadyValue = 5;

// CRC-32 (the reflected 0xEDB88320 polynomial), continued from `crc` (0 to start).
inline uint32_t fwCrc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace sim::dsp
