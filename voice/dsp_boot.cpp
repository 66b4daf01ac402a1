// The DSP download and boot: the image fetched from the flash, the core sections written through
// the host-port window, the boot handshake, the HPI descriptor read into the FIFO table.
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "dsp_api.h"
#include "dsp_hpi.h"
#include "dsp_loader.h"
#include "kqs.h"
#include "netutil.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tickLib.h"

UINT8* jz_dsp_code_ptr = nullptr;
UINT32 jz_dsp_code_len = 0;
UINT16 spy_dspld_key = 0;

HpiDesc hpi_desc;
UINT32 hpi_sa_word = 0;
UINT32 hpi_sa_byte = 0;
UINT16 dsp2host_fifo_high = 0, dsp2host_fifo_normal = 0, dsp2host_fifo_vfd = 0;
UINT16 host2dsp_fifo_high = 0, host2dsp_fifo_normal = 0, host2dsp_fifo_vfd = 0;

namespace {

constexpr UINT32 kBootWordsAddress = 0x0100;
constexpr UINT8 kBootWords[4] = {0x6A, 0x00, 0x14, 0x00};
constexpr UINT32 kHandshake = 0x10FF2;  // descriptor word address (2 words), 0, 0x0100
constexpr UINT32 kConfigWord = 0x10FFC;
constexpr UINT32 kReadyWord = 0x10FFE;
constexpr UINT16 kReady = 5;
constexpr UINT32 kHeldBelow = 0x4000;  // blocks below this byte are written with the DSP held

ImageRetrieval dspImage = {0, nullptr, 0, 1};
int in_service = 0;

void writeWord(UINT32 dsp, UINT16 value) {
  UINT8 b[2];
  put_be16(b, value);
  dimhw_copy_mic2dsp(dsp, b, 2, DIMHW_WORD_MODE);
}

UINT16 readWord(UINT32 dsp) {
  UINT8 b[2] = {};
  dimhw_copy_dsp2mic(b, dsp, 2, DIMHW_WORD_MODE);
  return be16(b);
}

// The bytes one block puts into DSP memory: 2 per DSP word, or 1 for a section of 1-byte words
// (never more than the block's data holds).
uint64_t blockBytes(UINT32 n, int width) { return uint64_t(n) * (width < 2 ? width : 2); }

// Polls the ready word every tick for the boot budget; true when the DSP set it.
bool awaitReady() {
  const int rate = sysClkRateGet();
  ULONG budget = static_cast<ULONG>((DSP_READY_BUDGET_MS * rate + 999) / 1000);
  if (budget < 2) budget = 2;
  const ULONG start = tickGet();
  for (;;) {
    if (readWord(kReadyWord) == kReady) return true;
    if (tickGet() - start >= budget) return false;
    taskDelay(1);
  }
}

}  // namespace

int hwu_get_dsp_image() {
  char name[HWU_RETRIEVAL_NAME_LEN] = {};
  int method = hwu_get_retrieval_method(1, name);
  jz_dsp_code_ptr = nullptr;
  jz_dsp_code_len = 0;
  if (method == 3) return 0;
  int ok = hwu_retrieve_image(static_cast<UINT32>(method), &dspImage, name);
  if (ok && dspImage.data && dspImage.size > DSPLD_SKIPPED_HEADER) {
    jz_dsp_code_ptr = dspImage.data + DSPLD_SKIPPED_HEADER;
    jz_dsp_code_len = dspImage.size - DSPLD_SKIPPED_HEADER;
  }
  return ok;
}

int dspld_init_images() { return dspld_convert_images(&dspld_image_list, jz_dsp_code_ptr, jz_dsp_code_len) == 1 ? 1 : 0; }

int dsp_init(int trace_level) {
  spy_dspld_key = jz_spy_table_add_entry("DSPLD", static_cast<UINT32>(trace_level), 0);
  app_set_dsp_status(0, 0);
  app_set_dsp_status(1, 0);
  // The list points into the block that a new retrieval replaces: it goes first.
  dspld_free_list(&dspld_image_list);
  if (hwu_get_dsp_image() != 1) return 0;
  return dspld_init_images();
}

void dsp_core_dl(const DspImageList* list) {
  for (UINT16 i = 0; list && i < list->count; ++i) {
    const DspImageRecord& r = list->images[i];
    const UINT8 *p = nullptr, *end = nullptr;
    if (!dspld_loaded_core(r, &p, &end)) continue;
    const int width = dspld_word_width(r.core_flags);
    DspBlock b;
    // dsp_check_cores has walked this section: every block lies inside it.
    while (dspld_read_block(&p, end, r.core_flags, &b) == DSPLD_BLOCK) {
      const UINT32 address = 2 * b.address;
      const bool held = address < kHeldBelow;
      if (held) dimhw_HALT_DSP();
      dimhw_copy_mic2dsp(address, p, static_cast<UINT32>(blockBytes(b.words, width)), DIMHW_BYTE_MODE);
      if (held) dimhw_RUN_DSP();
      p += 2 * dspld_block_units(b.words, width);
    }
  }
}

int dsp_hpi_mgr_init() {
  memset(&hpi_desc, 0, sizeof hpi_desc);
  UINT16 first = readWord(hpi_sa_byte);
  if (first >= 65) {
    Xspy(spy_dspld_key, 3, "DSPLD: HPI descriptor refused: first word %u", first);
    return 0;
  }
  UINT8 h[14] = {};
  dimhw_copy_dsp2mic(h, hpi_sa_byte, sizeof h, DIMHW_WORD_MODE);
  HpiDesc& d = hpi_desc;
  d.first_word = be16(h);
  d.version = be16(h + 2);
  d.num_dsp2host = be16(h + 4);
  d.num_host2dsp = be16(h + 6);
  d.index_offset = be32(h + 8);
  d.kind = be16(h + 12);
  const UINT8 low = d.kind & 0xFF;
  const bool kindOk = low == 2 || ((low == 1 || low == 4) && (d.version >> 8) != 0);
  const unsigned total = unsigned(d.num_dsp2host) + d.num_host2dsp;
  d.index_area = (hpi_sa_word + d.index_offset) * 2;
  const char* refusal = (d.version >= 2 && d.version != 0x0100) ? "version"
                        : d.num_dsp2host >= 7                   ? "DSP-to-host FIFO count"
                        : !kindOk || (d.kind & 0xFE00)          ? "kind"
                        : total > HPI_MAX_FIFOS                 ? "FIFO count beyond the host's table"
                        // Two index words must never share a window word: a sub-word write of one
                        // would rewrite the other.
                        : (d.index_area & 3) ? "index area off a 32-bit boundary" : nullptr;
  if (refusal) {
    Xspy(spy_dspld_key, 3, "DSPLD: HPI descriptor refused: %s (version 0x%04x, kind 0x%04x, %u+%u FIFOs)", refusal,
         d.version, d.kind, d.num_dsp2host, d.num_host2dsp);
    memset(&hpi_desc, 0, sizeof hpi_desc);
    return 0;
  }
  for (unsigned k = 0; k < total; ++k) {
    UINT8 e[12] = {};
    dimhw_copy_dsp2mic(e, hpi_sa_byte + 14 + 12 * k, sizeof e, DIMHW_WORD_MODE);
    HpiFifoRecord& f = d.fifo[k];
    f.type = be16(e);
    f.fifo_class = be16(e + 2);
    f.start = be32(e + 4);
    f.size = be16(e + 8);
    f.options = be16(e + 10);
    const bool toHost = k < d.num_dsp2host;
    UINT16* choice = nullptr;
    if (f.fifo_class & 0x0001)
      choice = toHost ? &dsp2host_fifo_high : &host2dsp_fifo_high;
    else if (f.fifo_class & 0x0006)
      choice = toHost ? &dsp2host_fifo_normal : &host2dsp_fifo_normal;
    else if (f.fifo_class & 0x8000)
      choice = toHost ? &dsp2host_fifo_vfd : &host2dsp_fifo_vfd;
    if (choice) *choice = static_cast<UINT16>(k);
    f.in_address = d.index_area + 8 * k + 4;
    f.out_address = d.index_area + 8 * k + 8;
    f.base = f.start * 2 + hpi_sa_byte;
  }
  return 1;
}

int dsp_is_in_service() { return in_service; }
void dsp_set_in_service(int value) { in_service = value; }

int dsp_download(int level, int start_reader) {
  (void)level;
  in_service = 0;
  // A core that does not check out is refused before the DSP is touched.
  if (!dsp_check_cores(dsp_image_list_ptr)) return 0;
  for (int attempt = 1; attempt <= DSP_BOOT_ATTEMPTS; ++attempt) {
    dimhw_init_dsp();
    dimhw_HALT_DSP();
    dsp_core_dl(dsp_image_list_ptr);
    writeWord(kConfigWord, 5);
    writeWord(kReadyWord, 0);
    dimhw_HALT_DSP();
    dimhw_copy_mic2dsp(kBootWordsAddress, kBootWords, sizeof kBootWords, DIMHW_BYTE_MODE);
    dimhw_RUN_DSP();
    if (!awaitReady()) {
      Xspy(spy_dspld_key, 2, "DSPLD: no ready word within %d ms (attempt %d)", DSP_READY_BUDGET_MS, attempt);
      continue;
    }
    UINT8 hs[8] = {};
    dimhw_copy_dsp2mic(hs, kHandshake, sizeof hs, DIMHW_WORD_MODE);
    hpi_sa_word = UINT32(be16(hs)) << 16 | be16(hs + 2);
    hpi_sa_byte = 2 * hpi_sa_word;
    if (be16(hs + 6) != 0x0100 || be16(hs + 4) != 0) {
      Xspy(spy_dspld_key, 3, "DSPLD: boot handshake words 0x%04x 0x%04x refused", be16(hs + 4), be16(hs + 6));
      return 0;
    }
    if (dsp_hpi_mgr_init() != 1) return 0;
    const unsigned total = unsigned(hpi_desc.num_dsp2host) + hpi_desc.num_host2dsp;
    for (unsigned k = 0; k < total; ++k) {
      HpiFifoRecord& f = hpi_desc.fifo[k];
      f.in = f.out = 0;
      writeWord(f.in_address, 0);
      writeWord(f.out_address, 0);
    }
    writeWord(kReadyWord, 0);
    in_service = 1;
    if (start_reader) dspMessageTaskCreate();
    return 1;
  }
  return 0;
}

int dsp_ready() {
  hwu_dsp_init();
  printf(dsp_init(3) == 1 ? "[BOOTMSG] DSP: Success to convert dsp Image.\n"
                          : "[BOOTMSG] DSP: Failed to convert dsp Image !!!\n");
  int ok = dsp_download(3, 1);
  printf(ok == 1 ? "[BOOTMSG] DSP: Success to download dsp Image.\n" : "[BOOTMSG] DSP: Fail to download dsp Image !!!\n");
  return ok;
}

void print_hpi_desc() {
  const unsigned total = unsigned(hpi_desc.num_dsp2host) + hpi_desc.num_host2dsp;
  for (unsigned k = 0; k < total && k < HPI_MAX_FIFOS; ++k) {
    const HpiFifoRecord& f = hpi_desc.fifo[k];
    XdbgPrintf(
        "DSP: HPI FIFO Info[%d]: type=0x%04x, class=0x%04x, SA=0x%08x(0x%08x)\n"
        "                 size=0x%04x, options=0x%04x, in=0x%08x, out=0x%08x, in_offset=0x%08x, out_offset=0x%08x\n",
        k, f.type, f.fifo_class, f.base, f.start, f.size, f.options, f.in, f.out, f.in_address, f.out_address);
  }
}

SHELL_FUNC(dsp_ready);
SHELL_FUNC(print_hpi_desc);
