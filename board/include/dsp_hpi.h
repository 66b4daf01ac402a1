// The voice DSP's host-port window and controls: copies between host memory and DSP memory in
// both directions, 16-bit reads, the DSP's reset pulse, halt and run, the parking loop written
// before a download, and the three codec registers the host sets itself.
//
// DSP memory is addressed in bytes; a 16-bit DSP word holds the byte at its even address in its
// high half. The window is reached only with aligned 32-bit accesses; a copy moves four bytes per
// access where it can, and a write of part of a window word reads, merges and writes it back with
// the port held, so the DSP's update of the rest of the word is never lost.
#pragma once
#include "vxWorks.h"

enum : int { DIMHW_BYTE_MODE = 0, DIMHW_WORD_MODE = 1 };

// Host window addresses of a DSP byte address: the same base both ways below 0x20000, a read
// base and a write base above.
constexpr UINT32 DSP_HPI_SPLIT = 0x20000;
constexpr UINT32 DSP_HPI_LOW_BASE = 0xA4000000;
constexpr UINT32 DSP_HPI_READ_BASE = 0xB3E00000;
constexpr UINT32 DSP_HPI_WRITE_BASE = 0xB3C00000;
constexpr UINT32 dsp_hpi_read_address(UINT32 a) { return (a < DSP_HPI_SPLIT ? DSP_HPI_LOW_BASE : DSP_HPI_READ_BASE) + a; }
constexpr UINT32 dsp_hpi_write_address(UINT32 a) { return (a < DSP_HPI_SPLIT ? DSP_HPI_LOW_BASE : DSP_HPI_WRITE_BASE) + a; }

// Registers.
constexpr UINT32 DSP_CTRL_REG = 0xA5080000;     // bit 7: the DSP runs
constexpr UINT32 DSP_IF_REG = 0xA5080014;
constexpr UINT32 DSP_CTRL_RUN = 0x80;
constexpr UINT32 CODEC_MIC_BIAS_REG[2] = {0xA5080304, 0xA5080384};
constexpr UINT32 CODEC_SIDETONE_REG[2] = {0xA5080344, 0xA50803C4};
constexpr UINT32 CODEC_SPEAKER_REG[2] = {0xA5080354, 0xA50803D4};
constexpr int DSP_RESET_LINE = 20;

extern UINT32 dsp_type;           // 15
extern UINT8 num_int_dsp_cores;   // 1 after the reset pulse
extern UINT32 dsp_prob1;          // calls of dimhw_ACK_DSP_INT

// Copies `length` bytes; mode 0 bytes at any alignment, 1 words (host buffer, DSP address and
// length even). Length 0 does nothing; a bad mode or a misaligned word copy prints its error and
// copies nothing.
void dimhw_copy_dsp2mic(void* host_buffer, UINT32 dsp_address, UINT32 length, int mode);
void dimhw_copy_mic2dsp(UINT32 dsp_address, const void* host_buffer, UINT32 length, int mode);
// The 16-bit value at a host window address.
UINT16 read_dsp_mem(UINT32 host_address);

void dimhw_HALT_DSP();
void dimhw_RUN_DSP();
// Interface start before a download: reset released, interface and control set, the DSP held,
// the parking loop in place.
void dimhw_init_dsp();
// Non-zero: the parking loop at DSP byte 0x100; 0: the branch to the entry at 0x1400.
void hwu_dsp_loop(int park);
// The DSP's reset pulse.
void hwu_dsp_init();

// Codec registers, written the same into both banks. Out-of-range arguments change nothing.
void sidetone_enable(int level, int level2);  // levels 0-7
void speaker_gain_ctrl(int gain);             // 0-3
void mic_bias_ctrl(int on);

// Console only.
int hwu_query_dsp_type();
void dimhw_ACK_DSP_INT();
void dimhw_INT_DSP();
void readmem(UINT32 host_address);  // 128 16-bit values
