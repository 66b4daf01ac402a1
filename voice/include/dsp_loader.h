// The voice DSP's image loader and boot: the image of the flash section "DSP", its container
// parsed into a list of images, the core download, the boot handshake, the HPI descriptor and the
// FIFO table the host-DSP rings use; and the console's display of the image list.
//
// Every offset, count and length of the container is checked against the bytes retrieved before
// it is used: a container that points outside them is refused with a message, and the records
// point only at bytes inside them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kqs.h"
#include "vxWorks.h"

// ---- Container tables ---------------------------------------------------------------------------

constexpr UINT32 DSPLD_FLASH_MAGIC = 0xFF575A4F;
constexpr UINT16 DSPLD_IMAGE_MAGIC = 0x0430;
constexpr UINT32 DSPLD_SKIPPED_HEADER = 36;  // the section's own image header before the container
constexpr UINT32 DSPLD_IMAGE_HEADER_LEN = 32;
constexpr UINT32 DSPLD_SECTION_ENTRY_LEN = 16;
constexpr UINT32 DSPLD_CAP_HEADER_LEN = 64;
constexpr UINT32 DSPLD_MICRO_HEADER_LEN = 128;

// Section flags.
enum : UINT32 { DSPLD_SEC_NOT_LOADED = 0x1, DSPLD_SEC_WIDTH1 = 0x2, DSPLD_SEC_WIDTH4 = 0x4, DSPLD_SEC_LITTLE = 0x8 };
// The width in bytes of one DSP word in a section's block data.
int dspld_word_width(UINT32 flags);
// The 16-bit units of data that a block of `words` DSP words holds.
uint64_t dspld_block_units(UINT32 words, int width);

struct DspCodecMapRow {
  UINT16 cap_offset;  // byte offset of the capability word
  UINT16 codec_bits;
  UINT16 zero;
  UINT32 feature_bits;
  UINT16 encap_bits;
  UINT16 codec_type;
  char name[18];      // padded with blanks to 17 characters
};
constexpr int DSP_CODECS_MAP_ROWS = 40;
extern const DspCodecMapRow dspCodecsMap[DSP_CODECS_MAP_ROWS];

struct DspEncapMapRow {
  UINT32 cap_bit;
  UINT32 zero;
  UINT16 code;
  char name[12];      // padded with blanks to 11 characters
};
constexpr int DSP_ENCAP_MAP_ROWS = 6;
extern const DspEncapMapRow dspEncapMap[DSP_ENCAP_MAP_ROWS];

// ---- The image list -------------------------------------------------------------------------------

struct DspCodecEntry {
  UINT16 codec_type;
  UINT16 zero;
  UINT16 encap;
  UINT8 unused[2];
};
static_assert(sizeof(DspCodecEntry) == 8);

struct DspCodecList {
  UINT16 count;
  DspCodecEntry* entries;
};

struct DspOverlayEntry {
  UINT32 id;
  UINT32 flags;
  UINT32 size;
  const UINT8* data;
};

struct DspOverlayList {
  UINT16 count;
  DspOverlayEntry* entries;
};

struct DspImageRecord {
  UINT32 image_id;
  UINT32 core_size;
  const UINT8* core_data;  // null: the image has no core section
  DspCodecList* codec_list;
  UINT16 num_channels, num_pcm_only_channels, ec_tail;
  UINT16 tone_detect, digit_relay;
  UINT16 caller_id;
  UINT16 ecu, aer, conference;
  UINT16 aer_tail;
  UINT16 adpcm, long_tail_ec, aal2, feature_bit12;
  UINT16 hdlc_mode;
  UINT16 fax_proprietary, fax_frf11, fax_aal2, fax_t38;
  UINT16 vqmon;
  UINT16 plc, nmu, mips_agent;
  UINT16 frame_size;
  UINT32 codecs2_bit1, codecs2_bit2;
  DspOverlayList* overlay_list;
  const UINT8* cap_header;    // 64 bytes, or dspld_null_ipage
  const UINT8* micro_header;  // 128 bytes, or dspld_micro_null_ipage
  const char* name;           // NUL-terminated inside the image, or "(none)"
  UINT32 core_flags;
  UINT32 pcm_lbrc_overlay;
  UINT32 processor;
  UINT16 aer_instance[4];
};

struct DspImageList {
  UINT16 count;
  DspImageRecord* images;
};

extern DspImageList dspld_image_list;
extern DspImageList* dsp_image_list_ptr;
extern const UINT8 dspld_null_ipage[DSPLD_CAP_HEADER_LEN];
extern const UINT8 dspld_micro_null_ipage[DSPLD_MICRO_HEADER_LEN];
// The container retrieved from the flash: 36 bytes into the retrieved block, and its length.
extern UINT8* jz_dsp_code_ptr;
extern UINT32 jz_dsp_code_len;
extern UINT16 spy_dspld_key;

// ---- Loader ---------------------------------------------------------------------------------------

// Trace key "DSPLD", channels 0 and 1 CLOSE, the image fetched and parsed. 1 when both succeed.
int dsp_init(int trace_level);
// Fetches the section "DSP" (through the image retrieval); 1 on success.
int hwu_get_dsp_image();
int dspld_init_images();
// Builds the image list from `length` bytes of container; 1, or 0 with a message.
// The list it held before is freed first.
int dspld_convert_images(DspImageList* list, const UINT8* container, UINT32 length);
void dspld_free_list(DspImageList* list);

// One block record's header of section data: its DSP word count (0: the ending record), its DSP
// word address and its code/data flag. DSPLD_BLOCK_SHORT when the header does not fit.
struct DspBlock {
  UINT32 words;
  UINT32 address;
  UINT16 kind;
};
enum : int { DSPLD_BLOCK_SHORT = -1, DSPLD_BLOCK_END = 0, DSPLD_BLOCK = 1 };
int dspld_read_block(const UINT8** position, const UINT8* end, UINT32 flags, DspBlock* block);
// The extent of an image's core section when it is loaded; false when it has none or is not loaded.
bool dspld_loaded_core(const DspImageRecord& record, const UINT8** begin, const UINT8** end);

// One 16- or 32-bit number of section data in the byte order of the section flags; 1 and the
// position advanced, or 0 when it does not fit before `end`.
int dspi_read_dsp16(const UINT8** position, const UINT8* end, UINT16* out, UINT32 flags);
int dspi_read_dsp32(const UINT8** position, const UINT8* end, UINT32* out, UINT32 flags);

// Loads and boots the DSP; 1 on success. A non-zero start_reader creates "DSPR" after the boot.
int dsp_download(int level, int start_reader);
// The DSP is in service, taking messages and voice, from a successful download until the next
// download or restart begins; every sender of messages or voice checks it.
int dsp_is_in_service();
void dsp_set_in_service(int in_service);
// Checks each image's loaded core section: its blocks inside the section, its ending record and
// its checksum. 1 when all are sound; 0 with a message.
int dsp_check_cores(const DspImageList* list);
void dsp_core_dl(const DspImageList* list);
int dsp_hpi_mgr_init();

// Boot handshake budget: the ready word is polled every tick for this long in each of the
// attempts.
constexpr int DSP_READY_BUDGET_MS = 50;
constexpr int DSP_BOOT_ATTEMPTS = 100;

// ---- HPI descriptor and FIFO table ----------------------------------------------------------------

constexpr int HPI_MAX_FIFOS = 16;

struct HpiFifoRecord {
  UINT16 type, fifo_class;
  UINT32 start;  // DSP words from the descriptor
  UINT16 size;   // 16-bit words
  UINT16 options;
  UINT32 base;   // DSP byte address of the ring
  UINT16 in, out;
  UINT32 in_address, out_address;
};

struct HpiDesc {
  UINT16 first_word;
  UINT16 version;
  UINT16 num_dsp2host;
  UINT16 num_host2dsp;
  UINT32 index_offset;  // DSP words from the descriptor
  UINT16 kind;
  UINT32 index_area;    // DSP byte address
  HpiFifoRecord fifo[HPI_MAX_FIFOS];
};

extern HpiDesc hpi_desc;
extern UINT32 hpi_sa_word;
extern UINT32 hpi_sa_byte;
extern UINT16 dsp2host_fifo_high, dsp2host_fifo_normal, dsp2host_fifo_vfd;
extern UINT16 host2dsp_fifo_high, host2dsp_fifo_normal, host2dsp_fifo_vfd;

// ---- Console --------------------------------------------------------------------------------------

int dsp_ready();
void print_hpi_desc();

// The display tool. A null list shows the loaded one.
void dspi_display_images(const DspImageList* list, int level);
void dspi_display_image(const DspImageRecord* record, int level);
void dspi_gen_desc(char* text, size_t size, const UINT8* cap_header, int level);
void dspi_display_dsp_data(const UINT8* data, UINT32 size, int level, UINT32 flags);
void dspi_print_multi_line_string(const char* text, int width, int column, int indent);
const char* dspld_codec_type_to_string(UINT16 type);
const char* dspld_encap_to_string(UINT16 code);

// ---- DSP read task ----------------------------------------------------------------------------------

// Trace key "DSPAPI" and the task "DSPR".
int dspMessageTaskCreate();
void dsp_ctrlmsg_read_task(void* argument);
extern XTID dsp_ctrlmsg_read_tid;
