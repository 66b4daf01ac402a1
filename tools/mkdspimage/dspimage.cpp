// Builds the stand-in firmware and image containers, written from the container's format alone.
#include "dspimage.h"

#include <functional>

#include "byte_order.h"
#include "dspFirmware.h"

namespace dspimage {
namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian numbers appended to, or set in, a byte array.
void put16(Bytes& b, uint16_t v) {
  b.resize(b.size() + 2);
  put_be16(&b[b.size() - 2], v);
}
void put32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  put_be32(&b[b.size() - 4], v);
}
void set32(Bytes& b, size_t at, uint32_t v) { put_be32(&b[at], v); }

// Section numbers: little-endian, or big-endian halves with the less significant half first.
struct SectionWriter {
  bool little;
  Bytes& out;
  void n16(uint16_t v) {
    out.resize(out.size() + 2);
    little ? put_le16(&out[out.size() - 2], v) : put_be16(&out[out.size() - 2], v);
  }
  void n32(uint32_t v) {
    if (little) {
      out.resize(out.size() + 4);
      put_le32(&out[out.size() - 4], v);
    } else {
      n16(static_cast<uint16_t>(v));
      n16(static_cast<uint16_t>(v >> 16));
    }
  }
};

int widthOf(uint32_t flags) { return (flags & kSecWidth1) ? 1 : (flags & kSecWidth4) ? 4 : 2; }

// Block records, the ending record and the checksum: the XOR of the data units as read in the
// section's byte order.
Bytes sectionData(const SectionSpec& s) {
  Bytes out;
  SectionWriter w{(s.flags & kSecLittleEndian) != 0, out};
  const int width = widthOf(s.flags);
  uint16_t sum = 0;
  for (size_t i = 0; i < s.blocks.size(); ++i) {
    const MemBlock& blk = s.blocks[i];
    // The DSP words of the block: bytes / 2 for 2- and 4-byte words, one a byte for 1-byte words.
    uint32_t n = width == 1 ? static_cast<uint32_t>(blk.bytes.size()) : static_cast<uint32_t>(blk.bytes.size() / 2);
    Bytes data((width * n + 1) / 2 * 2, 0);
    std::copy(blk.bytes.begin(), blk.bytes.end(), data.begin());
    if (i + 1 == s.blocks.size()) n += s.overrunWords;
    w.n32(n);
    w.n32(blk.address / 2);
    w.n16(blk.address < 0x8000 ? 0 : 1);
    for (size_t u = 0; u < data.size(); u += 2)
      sum ^= w.little ? le16(&data[u]) : be16(&data[u]);
    out.insert(out.end(), data.begin(), data.end());
  }
  if (s.noEnd) return out;
  w.n32(0);
  w.n16(s.badChecksum ? static_cast<uint16_t>(sum ^ 0x5A5A) : sum);
  out.insert(out.end(), s.extraBytes, 0xEE);
  return out;
}

// One image: header, section table, capability header, micro capability header, name, data.
Bytes imageBytes(const ImageSpec& img, uint32_t nextOffset) {
  const uint32_t table = 32;
  const uint32_t caps = table + 16 * static_cast<uint32_t>(img.sections.size());
  const uint32_t micro = caps + (img.caps.empty() ? 0 : 64);
  const uint32_t name = micro + 128;
  uint32_t data = name + (img.name.empty() ? 0 : static_cast<uint32_t>(img.name.size()) + 1);
  data = (data + 3) & ~3u;
  Bytes out;
  put16(out, img.magic);
  put16(out, 0);
  put32(out, img.id);
  put32(out, static_cast<uint32_t>(img.sections.size()));
  put32(out, table);
  put32(out, img.caps.empty() ? 0 : caps);
  put32(out, micro);
  put32(out, img.name.empty() ? 0 : name);
  put32(out, nextOffset);
  std::vector<Bytes> datas;
  uint32_t at = data;
  for (const SectionSpec& s : img.sections) {
    datas.push_back(sectionData(s));
    put32(out, s.id);
    put32(out, s.flags);
    put32(out, at);
    put32(out, static_cast<uint32_t>(datas.back().size()));
    at += static_cast<uint32_t>((datas.back().size() + 3) & ~size_t(3));
  }
  if (!img.caps.empty())
    for (int i = 0; i < 32; ++i) put16(out, i < static_cast<int>(img.caps.size()) ? img.caps[i] : 0);
  out.resize(name, 0);  // the micro capability header: zeros
  out.insert(out.end(), img.name.begin(), img.name.end());
  if (!img.name.empty()) out.push_back(0);
  out.resize(data, 0);
  for (const Bytes& d : datas) {
    out.insert(out.end(), d.begin(), d.end());
    out.resize((out.size() + 3) & ~size_t(3), 0);
  }
  return out;
}

uint32_t lcg(uint32_t& s) { return s = s * 1103515245u + 12345u; }

}  // namespace

std::vector<uint16_t> defaultCapabilities() {
  std::vector<uint16_t> c(32, 0);
  c[0x00 / 2] = 0xC014;  // G.711 mu-law and A-law, G.729A, G.723.1 6.3k
  c[0x02 / 2] = 64;      // AER tail
  c[0x04 / 2] = 1;       // release 1.0.0.1
  c[0x0A / 2] = 1;
  c[0x0C / 2] = 'S' << 8 | 'I';
  c[0x0E / 2] = 'M' << 8 | '1';
  c[0x10 / 2] = 15;      // processor: the chip's own DSP core
  c[0x12 / 2] = 3;       // platform
  c[0x14 / 2] = 0x660A;  // RTP, VQMON, tone detection, digit relay, ECU, AER
  c[0x16 / 2] = 0x0006;  // 8 and 16 kHz sampling
  c[0x18 / 2] = 2;       // channels
  c[0x1A / 2] = 32;      // echo-canceller tail
  c[0x1E / 2] = 0x0001;  // G.722 64k
  c[0x22 / 2] = 0x0001;  // caller id: US generation
  c[0x26 / 2] = 0x0040;  // PLC
  c[0x28 / 2] = 0x2008;  // 10 ms frames, 8 playout segments
  c[0x2A / 2] = 0x8040;  // AER instance 0: handset, 64 ms
  return c;
}

std::vector<uint16_t> restartCapabilities(const std::vector<uint16_t>& caps) {
  std::vector<uint16_t> r(caps.begin(), caps.begin() + 26);
  r[0x10 / 2] = 0x0800;  // processor types supported
  r[0x12 / 2] = 0;       // two channels per 16-bit timeslot
  r[0x32 / 2] = 32;      // caller-id fragment length
  return r;
}

std::vector<MemBlock> buildFirmware(const FirmwarePlan& plan, const std::vector<uint16_t>& caps, bool corrupt) {
  using namespace sim::dsp;
  std::vector<FifoSpec> fifos = plan.fifos;
  if (fifos.empty())
    fifos = {{true, 0, kFifoClassNormal & 0x0002, 256, 0},
             {true, 1, kFifoClassVoice, 1024, 0},
             {false, 2, kFifoClassNormal & 0x0002, 256, 0},
             {false, 3, kFifoClassVoice, 1024, 0}};
  std::vector<uint16_t> restart = plan.restartCaps.empty() ? restartCapabilities(caps) : plan.restartCaps;
  std::vector<MemBlock> code = {{0x1800, {}}, {0x4000, {}}, {0x21000, {}}};
  uint32_t seed = plan.seed;
  for (MemBlock& b : code) {
    b.bytes.resize(0x400);
    for (uint8_t& v : b.bytes) v = static_cast<uint8_t>(lcg(seed) >> 16);
  }
  Bytes h;
  put32(h, kFwSignature);
  put16(h, kFwVersion);
  const uint32_t length = kFwFixedBytes + 2 * static_cast<uint32_t>(restart.size()) +
                          kFwBlockBytes * static_cast<uint32_t>(code.size()) +
                          kFwFifoBytes * static_cast<uint32_t>(fifos.size()) + 4;
  put16(h, static_cast<uint16_t>(length));
  put16(h, static_cast<uint16_t>(code.size()));
  put16(h, static_cast<uint16_t>(fifos.size()));
  put32(h, plan.workStart);
  put32(h, plan.workEnd);
  put16(h, plan.variant);
  put16(h, plan.descVersion);
  put16(h, plan.descKind);
  put16(h, plan.flags);
  put16(h, static_cast<uint16_t>(restart.size()));
  put16(h, 0);
  for (uint16_t w : restart) put16(h, w);
  for (const MemBlock& b : code) {
    put32(h, b.address);
    put32(h, static_cast<uint32_t>(b.bytes.size()));
    put32(h, fwCrc32(b.bytes.data(), b.bytes.size()));
  }
  for (const FifoSpec& q : fifos) {
    put16(h, q.toHost ? kFwToHost : kFwToDsp);
    put16(h, q.type);
    put16(h, q.cls);
    put16(h, q.size);
    put16(h, q.options);
    put16(h, 0);
  }
  put32(h, fwCrc32(h.data(), h.size()));
  if (corrupt) code[1].bytes[0x123] ^= 0x40;
  std::vector<MemBlock> out = {{kFwEntry, h}};
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

std::vector<uint8_t> buildContainer(const ContainerSpec& plan) {
  std::vector<Bytes> images;
  for (size_t i = 0; i < plan.images.size(); ++i) images.push_back(imageBytes(plan.images[i], 0));
  Bytes out;
  if (plan.flashHeader) {
    put32(out, 0xFF575A4F);
    for (int w = 1; w < 9; ++w) put32(out, 0);
    set32(out, 8, 36);
    set32(out, 32, plan.options);
  }
  for (size_t i = 0; i < images.size(); ++i) {
    // The next header follows this image: its offset is this image's length.
    Bytes img = imageBytes(plan.images[i], i + 1 < images.size() ? static_cast<uint32_t>(images[i].size()) : 0);
    out.insert(out.end(), img.begin(), img.end());
  }
  if (plan.flashHeader) set32(out, 4, static_cast<uint32_t>(out.size() - 36));
  return out;
}

std::vector<uint8_t> buildSectionImage(const std::vector<uint8_t>& container) {
  Bytes out;
  uint32_t sum = 0;
  for (uint8_t b : container) sum += b;
  const uint32_t length = static_cast<uint32_t>(container.size()), offset = 36;
  put32(out, 0xFF575A4F);
  put32(out, length);
  put32(out, offset);
  put32(out, 0);
  put32(out, 0);
  put32(out, length + offset);  // header sum: length, offset and the two zero addresses
  put32(out, sum);
  put32(out, 0);
  put32(out, 0x4);  // a DSP image
  out.insert(out.end(), container.begin(), container.end());
  return out;
}

namespace {

const char* const kName = "stand-in voice DSP firmware\nsim/dsp\nmkdspimage standin";

ContainerSpec standinSpec(const FirmwarePlan& fw, bool corrupt = false) {
  ImageSpec img;
  img.id = 0x00010001;
  img.caps = defaultCapabilities();
  img.name = kName;
  SectionSpec core;
  core.blocks = buildFirmware(fw, img.caps, corrupt);
  SectionSpec overlay;
  overlay.id = 7;
  overlay.blocks = {{0x30000, Bytes(64, 0x11)}};
  img.sections = {core, overlay};
  ContainerSpec c;
  c.images = {img};
  return c;
}

// A named image: what it changes in the firmware, then in the container built from it (and how
// many bytes it cuts off the container's end).
struct VariantRow {
  Variant v;
  std::function<void(FirmwarePlan&)> firmware;
  std::function<void(ContainerSpec&, size_t&)> container;
};

// Offsets into a built container (flash header present).
constexpr size_t kFirstImage = 36;

SectionSpec& core(ContainerSpec& c) { return c.images[0].sections[0]; }

ImageSpec smallImage(uint32_t id) {
  ImageSpec img;
  img.id = id;
  SectionSpec s;
  s.blocks = {{0x32000 + 0x100 * (id & 0xF), Bytes(32, static_cast<uint8_t>(id))}};
  img.sections = {s};
  return img;
}

const std::vector<VariantRow>& rows() {
  using namespace sim::dsp;
  static const std::vector<VariantRow> table = {
      {{"standin", "the working image: boots and serves its rings"}, nullptr, nullptr},
      {{"no-flash-header", "container without the flash header: boots"},
       nullptr, [](ContainerSpec& c, size_t&) { c.flashHeader = false; }},
      {{"not-marked-dsp", "options 0x6: a warning, then boots"}, nullptr, [](ContainerSpec& c, size_t&) { c.options = 6; }},
      {{"compressed", "options 0x5: refused as compressed"}, nullptr, [](ContainerSpec& c, size_t&) { c.options = 5; }},
      {{"bad-magic", "first image header with a bad magic: refused"},
       nullptr, [](ContainerSpec& c, size_t&) { c.images[0].magic = 0x0431; }},
      {{"three-images", "a chain of three images: boots"},
       nullptr, [](ContainerSpec& c, size_t&) {
         c.images.push_back(smallImage(0x21));
         c.images.push_back(smallImage(0x22));
       }},
      {{"bad-third-magic", "the third of three image headers has a bad magic: refused"},
       nullptr, [](ContainerSpec& c, size_t&) {
         c.images.push_back(smallImage(0x21));
         c.images.push_back(smallImage(0x22));
         c.images[2].magic = 0x1234;
       }},
      {{"truncated", "cut inside the core section: refused, the section lies outside the image"},
       nullptr, [](ContainerSpec&, size_t& cut) { cut = 0x300; }},
      {{"core-checksum", "core section checksum wrong: the download is refused"},
       nullptr, [](ContainerSpec& c, size_t&) { core(c).badChecksum = true; }},
      {{"core-no-end", "core section without its ending record: the download is refused"},
       nullptr, [](ContainerSpec& c, size_t&) { core(c).noEnd = true; }},
      {{"core-overrun", "the last core block claims more words than the section holds: the download is refused"},
       nullptr, [](ContainerSpec& c, size_t&) { core(c).overrunWords = 0x4000; }},
      {{"core-extra", "4 bytes after the core checksum: boots"},
       nullptr, [](ContainerSpec& c, size_t&) { core(c).extraBytes = 4; }},
      {{"core-not-loaded", "core section marked not loaded: nothing runs, the DSP never answers"},
       nullptr, [](ContainerSpec& c, size_t&) { core(c).flags |= kSecNotLoaded; }},
      {{"no-core", "image without a core section: nothing runs, the DSP never answers"},
       nullptr, [](ContainerSpec& c, size_t&) { core(c).id = 9; }},
      {{"two-cores", "two core sections: the later one is downloaded and boots"},
       nullptr, [](ContainerSpec& c, size_t&) {
         SectionSpec early;
         early.blocks = {{kFwEntry, Bytes(64, 0)}};
         c.images[0].sections.insert(c.images[0].sections.begin(), early);
       }},
      {{"width1", "core section of 1-byte DSP words: boots"}, nullptr, [](ContainerSpec& c, size_t&) { core(c).flags |= kSecWidth1; }},
      {{"width4", "core section of 4-byte DSP words: boots"}, nullptr, [](ContainerSpec& c, size_t&) { core(c).flags |= kSecWidth4; }},
      {{"little-endian", "little-endian core section: boots"},
       nullptr, [](ContainerSpec& c, size_t&) { core(c).flags |= kSecLittleEndian; }},
      {{"corrupt-core", "a code byte changed after the firmware's checksums: the DSP refuses it and never answers"},
       nullptr, nullptr},
      {{"silent", "a firmware that never answers: the download fails"},
       [](FirmwarePlan& f) { f.flags |= kFwFlagSilent; }, nullptr},
      {{"desc-first-word", "descriptor first word 65: refused"},
       [](FirmwarePlan& f) { f.variant = kDescFirstWord; }, nullptr},
      {{"desc-version", "descriptor version 2: refused"}, [](FirmwarePlan& f) { f.descVersion = 2; }, nullptr},
      {{"desc-kind", "descriptor kind 0x0202: refused"}, [](FirmwarePlan& f) { f.descKind = 0x0202; }, nullptr},
      {{"desc-v1-kind4", "descriptor version 1 with kind 0x0004: refused"},
       [](FirmwarePlan& f) { f.descVersion = 1, f.descKind = 0x0004; }, nullptr},
      {{"desc-v0", "descriptor version 0 with kind 0x0002: boots"},
       [](FirmwarePlan& f) { f.descVersion = 0, f.descKind = 0x0002; }, nullptr},
      {{"desc-too-many-fifos", "17 FIFOs, more than the host's table: refused"},
       [](FirmwarePlan& f) { f.variant = kDescTooManyFifos; }, nullptr},
      {{"desc-seven-to-host", "7 DSP-to-host FIFOs: refused"},
       [](FirmwarePlan& f) { f.variant = kDescSevenToHost; }, nullptr},
      {{"desc-misaligned-index", "index area off a 32-bit boundary: refused"},
       [](FirmwarePlan& f) { f.variant = kDescMisalignedIndex; }, nullptr},
      {{"handshake-third", "third handshake word 1: the download fails at once"},
       [](FirmwarePlan& f) { f.variant = kDescHandshake3; }, nullptr},
      {{"handshake-fourth", "fourth handshake word 0x0101: the download fails at once"},
       [](FirmwarePlan& f) { f.variant = kDescHandshake4; }, nullptr},
  };
  return table;
}

// Patches on the built container for the offsets that the plan cannot express.
struct OffsetPatch {
  const char* name;
  size_t at;  // from the first image header
  uint32_t value;
};
constexpr OffsetPatch kPatches[] = {
    {"first-header-outside", 0, 0},     // flash header word 2: patched below
    {"next-outside", 28, 0x00F00000},   // next image header far past the end
    {"section-table-outside", 8, 0x00100000},  // a million section-table entries
    {"section-outside", 32 + 12, 0x00F00000},  // the core section's size
    {"caps-outside", 16, 0x00F00000},   // capability header past the end
    {"name-outside", 24, 0x00F00000},   // name text past the end
};

}  // namespace

const std::vector<Variant>& variants() {
  static const std::vector<Variant> list = [] {
    std::vector<Variant> v;
    for (const VariantRow& r : rows()) v.push_back(r.v);
    v.push_back({"first-header-outside", "flash header names a first image header past the end: refused"});
    v.push_back({"next-outside", "an image header's next offset points past the end: refused"});
    v.push_back({"section-table-outside", "a section table of a million entries: refused"});
    v.push_back({"section-outside", "the core section's size reaches past the end: refused"});
    v.push_back({"caps-outside", "the capability header lies past the end: refused"});
    v.push_back({"name-outside", "the name text lies past the end: refused"});
    v.push_back({"name-unterminated", "the name text runs to the end without its NUL: refused"});
    return v;
  }();
  return list;
}

bool buildVariant(const std::string& name, const FirmwarePlan& firmware, std::vector<uint8_t>* out) {
  FirmwarePlan fw = firmware;
  for (const VariantRow& r : rows()) {
    if (name != r.v.name) continue;
    size_t cut = 0;
    if (r.firmware) r.firmware(fw);
    ContainerSpec c = standinSpec(fw, name == "corrupt-core");
    if (r.container) r.container(c, cut);
    Bytes container = buildContainer(c);
    if (cut) container.resize(container.size() - std::min(cut, container.size()));
    *out = buildSectionImage(container);
    return true;
  }
  for (const OffsetPatch& p : kPatches) {
    if (name != p.name) continue;
    Bytes container = buildContainer(standinSpec(fw));
    if (p.at == 0 && std::string(p.name) == "first-header-outside")
      set32(container, 8, 0x00F00000);
    else
      set32(container, kFirstImage + p.at, p.value);
    *out = buildSectionImage(container);
    return true;
  }
  if (name == "name-unterminated") {
    // The name is the container's last bytes, without its NUL.
    ContainerSpec c = standinSpec(fw);
    Bytes container = buildContainer(c);
    const char tail[] = "unterminated name";
    const size_t nameAt = container.size() - kFirstImage;
    container.insert(container.end(), tail, tail + sizeof tail - 1);
    set32(container, kFirstImage + 24, static_cast<uint32_t>(nameAt));
    set32(container, 4, static_cast<uint32_t>(container.size() - 36));
    *out = buildSectionImage(container);
    return true;
  }
  return false;
}

}  // namespace dspimage
