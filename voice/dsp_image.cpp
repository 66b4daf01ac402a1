// The DSP image container parsed into the image list. Every read is checked against the bytes of
// the container: an offset, count or length that points outside them refuses the container.
#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "dsp_loader.h"
#include "kqs.h"

DspImageList dspld_image_list = {0, nullptr};
DspImageList* dsp_image_list_ptr = &dspld_image_list;
const UINT8 dspld_null_ipage[DSPLD_CAP_HEADER_LEN] = {};
const UINT8 dspld_micro_null_ipage[DSPLD_MICRO_HEADER_LEN] = {};

const DspCodecMapRow dspCodecsMap[DSP_CODECS_MAP_ROWS] = {
    {0x00, 0x0004, 0, 0, 0x1803, 0x51, "G723 6.3K        "},     {0x00, 0x0008, 0, 0, 0x1803, 0x50, "G723 5.3K        "},
    {0x00, 0x0010, 0, 0, 0x1803, 0x44, "G729A            "},     {0x00, 0x0020, 0, 0, 0x1803, 0x43, "G729             "},
    {0x00, 0x0040, 0, 0x0010, 0x1803, 0x15, "G727 40K         "}, {0x00, 0x0080, 0, 0x0010, 0x1803, 0x14, "G727 32K         "},
    {0x00, 0x0100, 0, 0x0010, 0x1803, 0x49, "G727 24K         "}, {0x00, 0x0200, 0, 0x0010, 0x1803, 0x48, "G727 16K         "},
    {0x00, 0x0400, 0, 0x0010, 0x1803, 0x0D, "G726 40K         "}, {0x00, 0x0800, 0, 0x0010, 0x1803, 0x0C, "G726 32K         "},
    {0x00, 0x1000, 0, 0x0010, 0x1803, 0x0B, "G726 24K         "}, {0x00, 0x2000, 0, 0x0010, 0x1803, 0x0A, "G726 16K         "},
    {0x00, 0x0400, 0, 0x0010, 0x0002, 0x11, "G726 40K MSBF    "}, {0x00, 0x0800, 0, 0x0010, 0x0002, 0x10, "G726 32K MSBF    "},
    {0x00, 0x1000, 0, 0x0010, 0x0002, 0x0F, "G726 24K MSBF    "}, {0x00, 0x2000, 0, 0x0010, 0x0002, 0x0E, "G726 16K MSBF    "},
    {0x00, 0x4000, 0, 0, 0x1803, 0x08, "G711 A-law       "},     {0x00, 0x4000, 0, 0x0004, 0x0004, 0x08, "G711 A-law       "},
    {0x00, 0x8000, 0, 0, 0x1803, 0x09, "G711 mu-law      "},     {0x00, 0x8000, 0, 0x0004, 0x0004, 0x09, "G711 mu-law      "},
    {0x00, 0x8000, 0, 0, 0x1803, 0x90, "Clear Channel    "},     {0x16, 0x0001, 0, 0, 0x1803, 0x42, "G728 16K         "},
    {0x16, 0x0008, 0, 0, 0x1803, 0x45, "G729E            "},     {0x16, 0x0010, 0, 0, 0x0008, 0xB0, "V.90 & V.34      "},
    {0x16, 0x0020, 0, 0, 0x0008, 0xB1, "<=V.32           "},     {0x16, 0x0040, 0, 0, 0x1803, 0x4A, "GSM EFR          "},
    {0x16, 0x0080, 0, 0, 0x1803, 0x4B, "GSM FR           "},     {0x16, 0x0200, 0, 0, 0x0008, 0xB4, "Fax Temination   "},
    {0x16, 0x0400, 0, 0, 0x0008, 0xB5, "Clear Data       "},     {0x16, 0x1000, 0, 0, 0x1803, 0xB2, "V.22 Modem Relay "},
    {0x1E, 0x0001, 0, 0, 0x1803, 0x60, "G722 64K         "},     {0x1E, 0x0002, 0, 0, 0x1803, 0x61, "G722 56K         "},
    {0x1E, 0x0004, 0, 0, 0x1803, 0x62, "G722 48K         "},     {0x1E, 0x2000, 0, 0, 0x0008, 0xB3, "K56Flex          "},
    {0x1E, 0x8000, 0, 0, 0x0008, 0xB7, "V.92             "},     {0x14, 0x0200, 0, 0, 0x0008, 0xB6, "Signaling Only   "},
    {0x26, 0x0001, 0, 0, 0x0002, 0x80, "Fax Relay        "},     {0x26, 0x0002, 0, 0, 0x0001, 0x80, "Fax Relay        "},
    {0x26, 0x0004, 0, 0, 0x0800, 0x80, "Fax Relay        "},     {0x26, 0x0008, 0, 0, 0x0002, 0x81, "T.38 Fax Relay   "},
};

const DspEncapMapRow dspEncapMap[DSP_ENCAP_MAP_ROWS] = {
    {0x0001, 0, 2, "FRF 11     "}, {0x0002, 0, 3, "RTP        "}, {0x1000, 0, 1, "VARNEK-3   "},
    {0x8000, 0, 4, "UDP        "}, {0x0800, 0, 5, "AAL2       "}, {0x0004, 0, 7, "AAL1       "},
};

int dspld_word_width(UINT32 flags) { return (flags & DSPLD_SEC_WIDTH1) ? 1 : (flags & DSPLD_SEC_WIDTH4) ? 4 : 2; }

uint64_t dspld_block_units(UINT32 words, int width) { return (uint64_t(width) * words + 1) / 2; }

namespace {

// The container: every read goes through here and is checked against its length.
struct Container {
  const UINT8* base;
  UINT32 length;
  bool holds(uint64_t offset, uint64_t bytes) const { return offset <= length && bytes <= length - offset; }
  UINT16 be16(UINT32 at) const { return ::be16(base + at); }
  UINT32 be32(UINT32 at) const { return ::be32(base + at); }
  UINT32 addr(UINT32 at) const { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(base + at)); }
};

struct ImageHeader {
  UINT16 magic;
  UINT32 id, sections, table, caps, micro, name, next;
};

ImageHeader dspld_read_header(const Container& c, UINT32 at) {
  return {c.be16(at), c.be32(at + 4), c.be32(at + 8), c.be32(at + 12), c.be32(at + 16), c.be32(at + 20),
          c.be32(at + 24), c.be32(at + 28)};
}

UINT16 capWord(const UINT8* caps, int offset) { return be16(caps + offset); }

UINT32 capabilityMask(const UINT8* caps) {
  return ((UINT32(capWord(caps, 0x16)) << 16) | capWord(caps, 0x14)) & 0x9FF9FFFF;
}

// Where an image's parts lie; false (with a message) when one lies outside the container.
bool dspld_check_image(const Container& c, UINT32 at, const ImageHeader& h) {
  auto outside = [&](const char* what) {
    XdbgPrintf("Error: DSP Image 0x%8.8X: %s outside the image addr=%8.8lX\n", h.id, what,
               static_cast<unsigned long>(c.addr(at)));
    return false;
  };
  if (h.sections > 0xFFFF || !c.holds(uint64_t(at) + h.table, uint64_t(h.sections) * DSPLD_SECTION_ENTRY_LEN))
    return outside("section table");
  for (UINT32 s = 0; s < h.sections; ++s) {
    UINT32 e = at + h.table + s * DSPLD_SECTION_ENTRY_LEN;
    if (!c.holds(uint64_t(at) + c.be32(e + 8), c.be32(e + 12))) return outside("section data");
  }
  if (h.caps && !c.holds(uint64_t(at) + h.caps, DSPLD_CAP_HEADER_LEN)) return outside("capability header");
  if (h.micro && !c.holds(uint64_t(at) + h.micro, DSPLD_MICRO_HEADER_LEN)) return outside("micro capability header");
  if (h.name) {
    uint64_t n = uint64_t(at) + h.name;
    if (n >= c.length || !memchr(c.base + n, 0, c.length - n)) return outside("name text");
  }
  return true;
}

void dspld_fillout_micro_header(DspImageRecord* r, const UINT8* caps) {
  const UINT16 features = capWord(caps, 0x14), codecs2 = capWord(caps, 0x16), cap7 = capWord(caps, 0x26);
  auto bit = [](UINT16 word, UINT16 b) -> UINT16 { return (word & b) ? 1 : 0; };
  r->num_channels = capWord(caps, 0x18);
  r->num_pcm_only_channels = capWord(caps, 0x1C);
  r->ec_tail = capWord(caps, 0x1A);
  r->tone_detect = bit(features, 0x0200);
  r->digit_relay = bit(features, 0x0400);
  r->caller_id = capWord(caps, 0x22) & 0x3F;
  r->ecu = bit(features, 0x2000);
  r->aer = bit(features, 0x4000);
  r->conference = bit(features, 0x0080);
  r->aer_tail = capWord(caps, 0x02);
  r->adpcm = bit(features, 0x0010);
  r->long_tail_ec = bit(features, 0x0100);
  r->aal2 = bit(features, 0x0800);
  r->feature_bit12 = bit(features, 0x1000);
  r->hdlc_mode = bit(codecs2, 0x0800);
  r->fax_proprietary = bit(cap7, 0x0001);
  r->fax_frf11 = bit(cap7, 0x0002);
  r->fax_aal2 = bit(cap7, 0x0004);
  r->fax_t38 = bit(cap7, 0x0008);
  r->vqmon = bit(features, 0x0008);
  r->plc = bit(cap7, 0x0040);
  r->nmu = bit(cap7, 0x0080);
  r->mips_agent = bit(cap7, 0x0100);
  r->frame_size = capWord(caps, 0x28);
  r->codecs2_bit1 = bit(codecs2, 0x0002);
  r->codecs2_bit2 = bit(codecs2, 0x0004);
  r->pcm_lbrc_overlay = capWord(caps, 0x1E) & 0x0008;
  r->processor = capWord(caps, 0x10);
  for (int i = 0; i < 4; ++i) r->aer_instance[i] = capWord(caps, 0x2A + 2 * i);
}

// The codec list: each codec row the capability words carry, paired with each encapsulation it
// allows. Counts only while the list has no array.
void dspld_process_codecs(DspCodecList* list, const UINT8* caps) {
  const UINT32 mask = capabilityMask(caps);
  UINT16 count = 0;
  for (const DspCodecMapRow& row : dspCodecsMap) {
    if ((capWord(caps, row.cap_offset) & row.codec_bits) != row.codec_bits) continue;
    if ((mask & row.feature_bits) != row.feature_bits) continue;
    for (const DspEncapMapRow& e : dspEncapMap) {
      const bool pair = (row.encap_bits & 0x0008) || ((e.cap_bit & 0xFFFF) & mask & row.encap_bits) ||
                        (e.code == 4 && row.codec_type == 0x81);
      if (!pair) continue;
      if (list->entries) list->entries[count] = {row.codec_type, 0, e.code, {}};
      count++;
    }
  }
  list->count = count;
}

void dspld_convert_image_headers(DspImageRecord* r, const Container& c, UINT32 at, const ImageHeader& h) {
  r->image_id = h.id;
  r->core_size = 0;
  r->core_data = nullptr;
  r->cap_header = h.caps ? c.base + at + h.caps : dspld_null_ipage;
  r->micro_header = h.micro ? c.base + at + h.micro : dspld_micro_null_ipage;
  r->name = h.name ? reinterpret_cast<const char*>(c.base + at + h.name) : "(none)";
  dspld_fillout_micro_header(r, r->cap_header);
  dspld_process_codecs(r->codec_list, r->cap_header);
  DspOverlayList* ov = r->overlay_list;
  UINT16 overlays = 0;
  const UINT16 room = ov->count;
  for (UINT32 s = 0; s < h.sections; ++s) {
    UINT32 e = at + h.table + s * DSPLD_SECTION_ENTRY_LEN;
    UINT32 id = c.be32(e), flags = c.be32(e + 4), size = c.be32(e + 12);
    const UINT8* data = c.base + at + c.be32(e + 8);
    if (id == 0) {
      r->core_size = size;
      r->core_data = data;
      r->core_flags = flags;
      continue;
    }
    if (ov->entries && overlays < room) ov->entries[overlays] = {id, flags, size, data};
    overlays++;
  }
  ov->count = overlays;
}

// Frees what a list holds: its records and the codec and overlay arrays they point to (one array
// of lists for all images, so the first record points at each).
void clearList(DspImageList* list) {
  DspImageRecord* r = list->images;
  for (UINT16 n = 0; r && n < list->count; ++n) {
    if (r[n].codec_list) free(r[n].codec_list->entries);
    if (r[n].overlay_list) free(r[n].overlay_list->entries);
  }
  if (r) {
    free(r[0].codec_list);
    free(r[0].overlay_list);
  }
  free(r);
  list->count = 0;
  list->images = nullptr;
}

}  // namespace

int dspi_read_dsp16(const UINT8** position, const UINT8* end, UINT16* out, UINT32 flags) {
  const UINT8* p = *position;
  if (end - p < 2) return 0;
  *out = (flags & DSPLD_SEC_LITTLE) ? le16(p) : be16(p);
  *position = p + 2;
  return 1;
}

int dspi_read_dsp32(const UINT8** position, const UINT8* end, UINT32* out, UINT32 flags) {
  const UINT8* p = *position;
  if (end - p < 4) return 0;
  // Little-endian, or two big-endian halves with the less significant first.
  *out = (flags & DSPLD_SEC_LITTLE) ? le32(p) : UINT32(be16(p)) | UINT32(be16(p + 2)) << 16;
  *position = p + 4;
  return 1;
}

int dspld_convert_images(DspImageList* list, const UINT8* container, UINT32 length) {
  clearList(list);  // a reload replaces the list: its records point into the block it replaces
  if (container == nullptr) {
    XdbgPrintf("Error: no DSP Image present\n");
    return 0;
  }
  const Container c{container, length};
  UINT32 first = 0;
  if (c.holds(0, 4) && c.be32(0) == DSPLD_FLASH_MAGIC) {
    if (!c.holds(0, 36)) {
      XdbgPrintf("Error: DSP Image flash header does not fit in the image\n");
      return 0;
    }
    const UINT32 options = c.be32(32);
    if (options & 1) {
      XdbgPrintf("Error: DSP Image is compressed\n");
      return 0;
    }
    if ((options & 0xFE) != 4) XdbgPrintf("Warning: DSP Image is not marked as a DSP image\n");
    first = c.be32(8);
  }
  auto headerAt = [&](uint64_t at, int number) -> bool {
    if (c.holds(at, DSPLD_IMAGE_HEADER_LEN)) return true;
    XdbgPrintf("Error: DSP Image header #%d outside the image offset=%8.8lX\n", number, static_cast<unsigned long>(at));
    return false;
  };
  if (!headerAt(first, 1)) return 0;
  ImageHeader h = dspld_read_header(c, first);
  if (h.magic != DSPLD_IMAGE_MAGIC) {
    XdbgPrintf("Error: DSP Image header does not appear correct addr=%8.8lX\n", static_cast<unsigned long>(c.addr(first)));
    return 0;
  }
  if (!dspld_check_image(c, first, h)) return 0;
  int count = 1;
  for (UINT32 at = first; h.next != 0;) {
    uint64_t next = uint64_t(at) + h.next;
    if (!headerAt(next, count + 1)) return 0;
    at = static_cast<UINT32>(next);
    h = dspld_read_header(c, at);
    if (++count > 0xFFFF) {
      XdbgPrintf("Error: DSP Image has more than %d image headers\n", 0xFFFF);
      return 0;
    }
    if (h.magic != DSPLD_IMAGE_MAGIC) {
      XdbgPrintf("Error: DSP Image header #%d does not appear correct addr=%8.8lX\n", count,
                 static_cast<unsigned long>(c.addr(at)));
      return 0;
    }
    if (!dspld_check_image(c, at, h)) return 0;
  }

  // Built in `built` and handed to the list only when whole; a failure frees what was made.
  DspImageList built = {static_cast<UINT16>(count), nullptr};
  auto fail = [&]() {
    clearList(&built);
    return 0;
  };
  auto* records = static_cast<DspImageRecord*>(calloc(count, sizeof(DspImageRecord)));
  if (!records) {
    XdbgPrintf("Error: Can't allocate space for %d DSP images\n", count);
    return 0;
  }
  built.images = records;
  auto* codecs = static_cast<DspCodecList*>(calloc(count, sizeof(DspCodecList)));
  records[0].codec_list = codecs;
  if (!codecs) {
    XdbgPrintf("Error: Can't allocate space for %d codec lists\n", count);
    return fail();
  }
  auto* overlays = static_cast<DspOverlayList*>(calloc(count, sizeof(DspOverlayList)));
  records[0].overlay_list = overlays;
  if (!overlays) {
    XdbgPrintf("Error: Can't allocate space for %d overlay lists\n", count);
    return fail();
  }
  UINT32 at = first;
  h = dspld_read_header(c, at);
  for (int n = 0; n < count; ++n) {
    DspImageRecord* r = &records[n];
    r->codec_list = &codecs[n];
    r->overlay_list = &overlays[n];
    *r->codec_list = {30000, nullptr};
    *r->overlay_list = {30000, nullptr};
    dspld_convert_image_headers(r, c, at, h);  // counting
    const UINT16 codecCount = r->codec_list->count, overlayCount = r->overlay_list->count;
    r->codec_list->entries = static_cast<DspCodecEntry*>(calloc(codecCount ? codecCount : 1, sizeof(DspCodecEntry)));
    if (!r->codec_list->entries) {
      XdbgPrintf("Error: Can't allocate space for %d codec descriptiors for image 0x%8.8X\n", codecCount, h.id);
      return fail();
    }
    if (overlayCount) {
      r->overlay_list->entries = static_cast<DspOverlayEntry*>(calloc(overlayCount, sizeof(DspOverlayEntry)));
      if (!r->overlay_list->entries) {
        XdbgPrintf("Error: Can't allocate space for %d overlay descriptiors for image 0x%8.8X\n", overlayCount, h.id);
        return fail();
      }
    }
    r->overlay_list->count = overlayCount;
    dspld_convert_image_headers(r, c, at, h);  // filling
    if (h.next != 0) at += h.next;
    h = dspld_read_header(c, at);
  }
  *list = built;
  return 1;
}

void dspld_free_list(DspImageList* list) { clearList(list); }

int dspld_read_block(const UINT8** position, const UINT8* end, UINT32 flags, DspBlock* block) {
  *block = {};
  if (!dspi_read_dsp32(position, end, &block->words, flags)) return DSPLD_BLOCK_SHORT;
  if (block->words == 0) return DSPLD_BLOCK_END;
  if (!dspi_read_dsp32(position, end, &block->address, flags) || !dspi_read_dsp16(position, end, &block->kind, flags))
    return DSPLD_BLOCK_SHORT;
  return DSPLD_BLOCK;
}

bool dspld_loaded_core(const DspImageRecord& r, const UINT8** begin, const UINT8** end) {
  if (!r.core_data || (r.core_flags & DSPLD_SEC_NOT_LOADED)) return false;
  *begin = r.core_data;
  *end = r.core_data + r.core_size;
  return true;
}

int dsp_check_cores(const DspImageList* list) {
  for (UINT16 i = 0; list && i < list->count; ++i) {
    const DspImageRecord& r = list->images[i];
    const UINT8 *p = nullptr, *end = nullptr;
    if (!dspld_loaded_core(r, &p, &end)) continue;
    const int width = dspld_word_width(r.core_flags);
    UINT16 sum = 0, stored = 0;
    DspBlock b;
    int kind;
    while ((kind = dspld_read_block(&p, end, r.core_flags, &b)) == DSPLD_BLOCK) {
      const uint64_t units = dspld_block_units(b.words, width);
      if (uint64_t(end - p) < 2 * units) {
        XdbgPrintf("Error: DSP image 0x%8.8X core block of %u words runs past its section\n", r.image_id, b.words);
        return 0;
      }
      for (uint64_t u = 0; u < units; ++u) {
        UINT16 v = 0;
        dspi_read_dsp16(&p, end, &v, r.core_flags);
        sum ^= v;
      }
    }
    if (kind == DSPLD_BLOCK_SHORT) {
      XdbgPrintf("Error: DSP image 0x%8.8X core section has no ending record\n", r.image_id);
      return 0;
    }
    if (!dspi_read_dsp16(&p, end, &stored, r.core_flags)) {
      XdbgPrintf("Error: DSP image 0x%8.8X core section has no checksum\n", r.image_id);
      return 0;
    }
    if (stored != sum) {
      XdbgPrintf("Error: DSP image 0x%8.8X core section checksum: Calc Chksum=%4.4X  Read ChkSum=%4.4X\n", r.image_id,
                 sum, stored);
      return 0;
    }
  }
  return 1;
}
