// The console's display of the DSP image list: ids, names and build descriptions, capability
// values, codec lists, core and overlays, down to a hex dump of their blocks with the check of
// each section's checksum. Every read of section data stays inside the section.
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "dsp_loader.h"
#include "kqs.h"
#include "shellFunc.h"

namespace {

const char* const dsp_platform[] = {"JZ2E", "VPBX", "TNET501", "TNET1050"};
const char* const dsp_processor[] = {"C542",  "C548F/C549F", "C5420", "C5402", "C5410",     "HERC",
                                     "C5409", "C5421",       "C5472", "C549/5409", "C5441", "C5510",
                                     "C5560", "VDSP",        "C5440", "C55x",  "C6416"};

constexpr size_t kLineMax = 512;
constexpr int kPrintPiece = 256;
const char kPad[] = "                    ";  // 20 blanks

UINT16 capWord(const UINT8* caps, int offset) { return be16(caps + offset); }

const char* supported(UINT16 flag) { return flag ? "Supported" : "Not Supported"; }

}  // namespace

const char* dspld_codec_type_to_string(UINT16 type) {
  for (const DspCodecMapRow& r : dspCodecsMap)
    if (r.codec_type == type) return r.name;
  return "(unknown codec type)";
}

const char* dspld_encap_to_string(UINT16 code) {
  for (const DspEncapMapRow& r : dspEncapMap)
    if (r.code == code) return r.name;
  return "(unknown encap)";
}

void dspi_print_multi_line_string(const char* text, int width, int column, int indent) {
  int room = width - column;
  size_t left = strlen(text);
  do {
    int piece = room < kPrintPiece ? room : kPrintPiece;
    if (piece < 1) piece = 1;
    size_t n = left < static_cast<size_t>(piece) ? left : static_cast<size_t>(piece);
    XdbgPrintf("%.*s\n", static_cast<int>(n), text);
    text += n;
    left -= n;
    if (left) XdbgPrintf("%*s", indent, "");
    room = width - indent;
  } while (left);
}

void dspi_gen_desc(char* text, size_t size, const UINT8* caps, int level) {
  char build[5] = "?";
  if (caps[0x0C] != 0) {
    build[0] = static_cast<char>(caps[0x0C]);
    build[1] = static_cast<char>(caps[0x0D]);
    build[2] = static_cast<char>(caps[0x0E]);
    build[3] = static_cast<char>(caps[0x0F]);
    build[4] = 0;
  }
  const UINT16 platform = capWord(caps, 0x12), processor = capWord(caps, 0x10);
  int n = snprintf(text, size, "Build:%s Rel:%d.%d.%d.%d, %s, %s", build, capWord(caps, 0x04), capWord(caps, 0x06),
                   capWord(caps, 0x08), capWord(caps, 0x0A), platform < 4 ? dsp_platform[platform] : "Unknown Platform!",
                   processor < 17 ? dsp_processor[processor] : "Unknown Processor!");
  if (level >= 2 && n > 0 && static_cast<size_t>(n) < size)
    snprintf(text + n, size - n,
             ", Codecs 0x%4.4X, Codecs2 0x%4.4X, Features 0x%4.4X, Cap4 0x%4.4X, Cap5 0x%4.4X, Cap6 0x%4.4X, Cap7 0x%4.4X",
             capWord(caps, 0x00), capWord(caps, 0x16), capWord(caps, 0x14), capWord(caps, 0x1E), capWord(caps, 0x20),
             capWord(caps, 0x22), capWord(caps, 0x26));
}

void dspi_display_dsp_data(const UINT8* data, UINT32 size, int level, UINT32 flags) {
  if (level < 3 || data == nullptr) return;
  const UINT8* p = data;
  const UINT8* end = data + size;
  const int width = dspld_word_width(flags);
  UINT16 sum = 0;
  auto dumpUnits = [&](UINT32 address, uint64_t units) -> bool {
    for (uint64_t i = 0; i < units; ++i) {
      UINT16 v = 0;
      if (!dspi_read_dsp16(&p, end, &v, flags)) {
        XdbgPrintf("\n*********************** Data ends before section\n");
        return false;
      }
      sum ^= v;
      if (level >= 4) {
        if (i % 8 == 0) XdbgPrintf("%s%8.8X: ", i ? "\n" : "", static_cast<UINT32>(address + 2 * i / width));
        XdbgPrintf("%4.4X ", v);
      }
    }
    if (level >= 4) XdbgPrintf("\n");
    return true;
  };
  if (flags & DSPLD_SEC_NOT_LOADED) {
    dumpUnits(0, size / 2);
    return;
  }
  for (;;) {
    DspBlock b;
    const int kind = dspld_read_block(&p, end, flags, &b);
    UINT16 stored = 0;
    if (kind == DSPLD_BLOCK_SHORT || (kind == DSPLD_BLOCK_END && !dspi_read_dsp16(&p, end, &stored, flags))) {
      XdbgPrintf("\n*********************** Data ends before section\n");
      return;
    }
    if (kind == DSPLD_BLOCK_END) {
      XdbgPrintf("%sCalc Chksum=%4.4X  Read ChkSum=%4.4X\n", stored != sum ? "*********************** " : "                        ",
                 sum, stored);
      break;
    }
    XdbgPrintf("                        Section addr=%8.8X size=%8.8X code/data=%d\n", 2 * b.address, 2 * b.words, b.kind);
    if (!dumpUnits(b.address, dspld_block_units(b.words, width))) return;
  }
  if (p != end)
    XdbgPrintf("*********************** Extra data in overlay at %8.8X to %8.8X\n",
               static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)), static_cast<UINT32>(reinterpret_cast<uintptr_t>(end)));
}

void dspi_display_image(const DspImageRecord* r, int level) {
  if (level <= 0 || r == nullptr) return;
  // The name text's first three lines: the image name (with the build description), its input
  // file and its command line.
  char lines[4][kLineMax + 1] = {};
  const char* t = r->name;
  for (int i = 0; i < 4 && t; ++i) {
    const char* nl = strchr(t, '\n');
    size_t n = nl ? static_cast<size_t>(nl - t) : strlen(t);
    memcpy(lines[i], t, n < kLineMax ? n : kLineMax);
    t = nl ? nl + 1 : nullptr;
  }
  char desc[kLineMax];
  dspi_gen_desc(desc, sizeof desc, r->cap_header, level);
  char line0[2 * kLineMax + 2];
  snprintf(line0, sizeof line0, "%s%s%s", lines[0], lines[0][0] ? " " : "", desc);
  XdbgPrintf("Image ID=0x%8.8X ", r->image_id);
  dspi_print_multi_line_string(line0, 78, 20, 20);
  if (level == 1) return;
  XdbgPrintf("  Input File:       ");
  dspi_print_multi_line_string(lines[1], 78, 20, 20);
  XdbgPrintf("  Command Line:     ");
  dspi_print_multi_line_string(lines[2], 78, 20, 20);
  XdbgPrintf("  \n");

  XdbgPrintf("  num_channels:          %d\n", r->num_channels);
  XdbgPrintf("  num_pcm_only_channels: %d\n", r->num_pcm_only_channels);
  XdbgPrintf("  ec_tail:               %d\n", r->ec_tail);
  XdbgPrintf("  tone_detect:           %s\n", supported(r->tone_detect));
  XdbgPrintf("  digit_relay:           %s\n", supported(r->digit_relay));
  XdbgPrintf("  ecu:                   %s\n", supported(r->ecu));
  XdbgPrintf("  aer:                   %s\n", supported(r->aer));
  XdbgPrintf("  conf:                  %s\n", supported(r->conference));
  XdbgPrintf("  aer_tail:              %d\n", r->aer_tail);
  XdbgPrintf("  ADPCM:                 %s\n", supported(r->adpcm));
  XdbgPrintf("  Long Tail EC:          %s\n", supported(r->long_tail_ec));
  XdbgPrintf("  AAL2:                  %s\n", supported(r->aal2));
  XdbgPrintf("  HDLC mode:             %s\n", supported(r->hdlc_mode));
  XdbgPrintf("  PCM/LBRC config:       %s\n", r->pcm_lbrc_overlay ? "OVERLAY" : "standard");
  XdbgPrintf("  Proprietary fax relay: %s\n", supported(r->fax_proprietary));
  XdbgPrintf("  FRF11 fax relay:       %s\n", supported(r->fax_frf11));
  XdbgPrintf("  AAL2 fax relay:        %s\n", supported(r->fax_aal2));
  XdbgPrintf("  T.38 fax relay:        %s\n", supported(r->fax_t38));
  XdbgPrintf("  VQMON stat:            %s\n", supported(r->vqmon));
  XdbgPrintf("  PLC(G711 Appendix I):  %s\n", supported(r->plc));
  XdbgPrintf("  NMU(G711 Appendix II): %s\n", supported(r->nmu));
  XdbgPrintf("  Mips Agent:            %s\n", supported(r->mips_agent));
  const UINT16 fs = r->frame_size;
  XdbgPrintf("  frame size:            %s\n",
             (fs & 0x8000) ? "5 ms" : (fs & 0x4000) ? "5.5 ms" : (fs & 0x2000) ? "10 ms" : "unknown");
  XdbgPrintf("  Max playout segments:  %d\n", fs & 0xFF);

  if (r->caller_id == 0) {
    XdbgPrintf("  cid:                   %s\n", "Not Supported");
  } else {
    static const char* const cid[] = {"US Gen;", "US Det;", "NTT Gen;", "NTT Det;", "ETSI Gen;", "ETSI Det;"};
    XdbgPrintf("  cid:                   %s", "Supported: ");
    for (int b = 0; b < 6; ++b)
      if (r->caller_id & (1 << b)) XdbgPrintf("%s", cid[b]);
    XdbgPrintf("\n");
  }
  for (int i = 0; i < 4; ++i) {
    const UINT16 w = r->aer_instance[i];
    if (w == 0) continue;
    static const char* const usage[] = {" hs", " hes", " hf", " gl_hs", " gl_hes"};
    char text[64] = "[";
    for (int b = 0; b < 5; ++b)
      if (w & (0x8000 >> b)) strncat(text, usage[b], sizeof text - strlen(text) - 1);
    strncat(text, " ]", sizeof text - strlen(text) - 1);
    XdbgPrintf("  AER inst %d:            tail=%d ms,usage=%s\n", i, w & 0xFF, text);
  }
  const DspCodecList* codecs = r->codec_list;
  for (UINT16 i = 0; codecs && i < codecs->count; ++i) {
    const DspCodecEntry& e = codecs->entries[i];
    XdbgPrintf("%s%s %s vif=%d\n", i == 0 ? "  Codecs:           " : kPad, dspld_codec_type_to_string(e.codec_type),
               dspld_encap_to_string(e.encap), e.zero);
  }
  XdbgPrintf("  Core code:        p_data=0x%8.8X  size=0x%8.8X\n",
             static_cast<UINT32>(reinterpret_cast<uintptr_t>(r->core_data)), r->core_size);
  XdbgPrintf("================= dspi_display_dsp_data(), 1 ======================\n");
  dspi_display_dsp_data(r->core_data, r->core_size, level, r->core_flags);
  const DspOverlayList* ov = r->overlay_list;
  for (UINT16 i = 0; ov && i < ov->count; ++i) {
    const DspOverlayEntry& o = ov->entries[i];
    XdbgPrintf("%sID=0x%8.8X p_data=0x%8.8X  size=0x%8.8X\n", i == 0 ? "  Overlays:         " : kPad, o.id,
               static_cast<UINT32>(reinterpret_cast<uintptr_t>(o.data)), o.size);
    XdbgPrintf("================= dspi_display_dsp_data(), 2 ======================\n");
    dspi_display_dsp_data(o.data, o.size, level, o.flags);
  }
  XdbgPrintf("\n");
}

void dspi_display_images(const DspImageList* list, int level) {
  if (list == nullptr) list = dsp_image_list_ptr;
  for (UINT16 i = 0; list && i < list->count; ++i) dspi_display_image(&list->images[i], level);
}

SHELL_FUNC(dspi_display_images);
