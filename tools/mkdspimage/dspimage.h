// The DSP image builder: the stand-in firmware as it must stand in DSP memory, and the image
// container the phone's loader reads from the flash section "DSP":
//
//   36-byte image header of the flash section (the loader skips it)
//   container: optional 36-byte flash header (magic 0xFF575A4F, word 2 the offset of the first
//   image header, word 8 the options), then a chain of 32-byte image headers, each followed by
//   its section table, capability header, micro capability header, name text and section data.
//
// Numbers are big-endian; in a section's data a 32-bit number is its two 16-bit halves, the less
// significant first, and a section flagged little-endian (0x8) has every number little-endian.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dspimage {

// A run of bytes as it must stand in DSP memory.
struct MemBlock {
  uint32_t address;  // DSP byte address, even
  std::vector<uint8_t> bytes;
};

struct FifoSpec {
  bool toHost;
  uint16_t type, cls, size, options;
};

struct FirmwarePlan {
  std::vector<FifoSpec> fifos;         // empty: normal and voice FIFOs in both directions
  uint16_t variant = 0;                // sim::dsp::FwDescriptorVariant
  uint16_t descVersion = 0x0100, descKind = 0x0102;
  uint16_t flags = 0;                  // sim::dsp::kFwFlag*
  std::vector<uint16_t> restartCaps;   // empty: from the capability header below
  uint32_t workStart = 0x8000, workEnd = 0x10000;
  uint32_t seed = 1;                   // the filler of the code blocks
};

// The capability header's 32 words (byte offset / 2) of the stand-in.
std::vector<uint16_t> defaultCapabilities();
// The restart indication's 26 words derived from a capability header.
std::vector<uint16_t> restartCapabilities(const std::vector<uint16_t>& caps);

// The firmware: its header at the entry (0x1400) and three code blocks, one below 0x4000, one at
// 0x4000 and one above 0x20000. `corrupt` flips one code byte after the header's checksums are
// taken (an image the firmware must refuse).
std::vector<MemBlock> buildFirmware(const FirmwarePlan& plan, const std::vector<uint16_t>& caps, bool corrupt = false);

enum : uint32_t { kSecNotLoaded = 0x1, kSecWidth1 = 0x2, kSecWidth4 = 0x4, kSecLittleEndian = 0x8 };

struct SectionSpec {
  uint32_t id = 0;      // 0 the core
  uint32_t flags = 0;
  std::vector<MemBlock> blocks;
  bool badChecksum = false;
  bool noEnd = false;         // no ending record and no checksum
  uint32_t extraBytes = 0;    // bytes after the checksum
  uint32_t overrunWords = 0;  // the last block claims this many words more than it holds
};

struct ImageSpec {
  uint32_t id = 0x00000001;
  std::vector<SectionSpec> sections;
  std::vector<uint16_t> caps;  // empty: no capability header
  std::string name;            // empty: no name text
  uint16_t magic = 0x0430;
};

struct ContainerSpec {
  bool flashHeader = true;
  uint32_t options = 4;
  std::vector<ImageSpec> images;
};

// The container alone, and the section contents (the 36-byte image header, then the container).
std::vector<uint8_t> buildContainer(const ContainerSpec& plan);
std::vector<uint8_t> buildSectionImage(const std::vector<uint8_t>& container);

// The named images: "standin" (the working image) and the broken ones. Each row names what a
// loader must do with it.
struct Variant {
  const char* name;
  const char* what;
};
const std::vector<Variant>& variants();
// Builds a named variant's section contents; false for an unknown name.
bool buildVariant(const std::string& name, const FirmwarePlan& firmware, std::vector<uint8_t>* out);

}  // namespace dspimage
