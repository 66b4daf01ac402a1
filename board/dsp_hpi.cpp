// The DSP host-port window and the codec registers.
#include <cstdint>
#include <cstdio>

#include "byte_order.h"
#include "dsp_hpi.h"
#include "shellFunc.h"
#include "tnetv1050_bus.h"
#include "taskLib.h"
#include "tnetv1050.h"
#include "tnetv1050_hpi.h"

UINT32 dsp_type = 15;
UINT8 num_int_dsp_cores = 0;
UINT32 dsp_prob1 = 0;

namespace {

constexpr UINT32 kParkAddress = 0x100;
constexpr UINT32 kParkLoop[3] = {0x20202020, 0x6A000100, 0x20202020};
constexpr UINT32 kEntryBranch = 0x6A001400;
constexpr UINT32 kDspControlStart = 0x367;
constexpr UINT32 kDspInterfaceStart = 0x50;

// Each window word of the range [a, a + length) in turn: its DSP address, where in it the range
// starts and how many of its bytes the range covers.
template <typename Fn>
void eachWindowWord(UINT32 a, UINT32 length, Fn fn) {
  while (length > 0) {
    UINT32 word = a & ~3u, skip = a - word;
    UINT32 n = 4 - skip < length ? 4 - skip : length;
    fn(word, skip, n);
    a += n;
    length -= n;
  }
}

bool checked(const char* dir, const void* host, UINT32 dsp, UINT32 length, int mode) {
  if (length == 0) return false;
  if (mode != DIMHW_BYTE_MODE && mode != DIMHW_WORD_MODE) {
    printf("DIMHW: copy %s, ERROR: Invalid mode!\n", dir);
    return false;
  }
  if (mode == DIMHW_WORD_MODE && ((reinterpret_cast<uintptr_t>(host) | dsp | length) & 1)) {
    printf("DIMHW: copy %s, ERROR: Misalignment in WORD_MODE!\n", dir);
    return false;
  }
  return true;
}

UINT32 windowRead(UINT32 word) { return busRead32(dsp_hpi_read_address(word)); }
void windowWrite(UINT32 word, UINT32 value) { busWrite32(dsp_hpi_write_address(word), value); }

void setRegisterBits(UINT32 reg, UINT32 bits, bool on) {
  UINT32 v = busRead32(reg);
  busWrite32(reg, on ? v | bits : v & ~bits);
}

}  // namespace

void dimhw_copy_dsp2mic(void* host_buffer, UINT32 dsp_address, UINT32 length, int mode) {
  if (!checked("D2M", host_buffer, dsp_address, length, mode)) return;
  auto* out = static_cast<UINT8*>(host_buffer);
  eachWindowWord(dsp_address, length, [&](UINT32 word, UINT32 skip, UINT32 n) {
    UINT8 bytes[4];
    put_be32(bytes, windowRead(word));
    for (UINT32 i = 0; i < n; ++i) *out++ = bytes[skip + i];
  });
}

void dimhw_copy_mic2dsp(UINT32 dsp_address, const void* host_buffer, UINT32 length, int mode) {
  if (!checked("M2D", host_buffer, dsp_address, length, mode)) return;
  const auto* in = static_cast<const UINT8*>(host_buffer);
  eachWindowWord(dsp_address, length, [&](UINT32 word, UINT32 skip, UINT32 n) {
    if (n == 4) {
      windowWrite(word, be32(in));
    } else {
      // Part of a word: the DSP may write the rest of it meanwhile, so the port stays held.
      tnetv1050_hpi_hold();
      UINT8 bytes[4];
      put_be32(bytes, windowRead(word));
      for (UINT32 i = 0; i < n; ++i) bytes[skip + i] = in[i];
      windowWrite(word, be32(bytes));
      tnetv1050_hpi_release();
    }
    in += n;
  });
}

UINT16 read_dsp_mem(UINT32 host_address) {
  UINT32 word = host_address & ~3u, at = host_address & 3;
  UINT32 v = busRead32(word);
  if (at < 3) return static_cast<UINT16>(v >> (16 - 8 * at));
  return static_cast<UINT16>((v & 0xFF) << 8 | busRead32(word + 4) >> 24);
}

void dimhw_HALT_DSP() { setRegisterBits(DSP_CTRL_REG, DSP_CTRL_RUN, false); }
void dimhw_RUN_DSP() { setRegisterBits(DSP_CTRL_REG, DSP_CTRL_RUN, true); }

void dimhw_init_dsp() {
  tnetv1050_reset_ctrl(DSP_RESET_LINE, 1);
  busWrite32(DSP_IF_REG, kDspInterfaceStart);
  busWrite32(DSP_CTRL_REG, kDspControlStart);
  // The two short settling delays of the target are not needed: a register write on the bus
  // has taken effect when it returns.
  dimhw_HALT_DSP();
  hwu_dsp_loop(1);
}

void hwu_dsp_loop(int park) {
  if (park) {
    for (UINT32 i = 0; i < 3; ++i) windowWrite(kParkAddress + 4 * i, kParkLoop[i]);
  } else {
    windowWrite(kParkAddress, kEntryBranch);
  }
}

void hwu_dsp_init() {
  num_int_dsp_cores = 1;
  dsp_type = 15;
  // The reset is held for a tick and given a tick to settle (the target's 40 short spins each).
  tnetv1050_reset_ctrl(DSP_RESET_LINE, 0);
  taskDelay(1);
  tnetv1050_reset_ctrl(DSP_RESET_LINE, 1);
  taskDelay(1);
}

void sidetone_enable(int level, int level2) {
  if (static_cast<unsigned>(level) >= 8 || static_cast<unsigned>(level2) >= 8) return;
  UINT32 v = 0x80 | UINT32(7 - level) << 3 | UINT32(7 - level2);
  for (UINT32 reg : CODEC_SIDETONE_REG) busWrite32(reg, v);
}

void speaker_gain_ctrl(int gain) {
  if (static_cast<unsigned>(gain) >= 4) return;
  for (UINT32 reg : CODEC_SPEAKER_REG) busWrite32(reg, UINT32(gain) << 4 | 0xC0);
}

void mic_bias_ctrl(int on) {
  for (UINT32 reg : CODEC_MIC_BIAS_REG) {
    UINT32 v = busRead32(reg);
    busWrite32(reg, on ? v | 0x08 : v & 0xFFF7);
  }
}

int hwu_query_dsp_type() { return static_cast<int>(dsp_type); }
void dimhw_ACK_DSP_INT() { dsp_prob1++; }
void dimhw_INT_DSP() {}

void readmem(UINT32 host_address) {
  for (int i = 0; i < 128; ++i) {
    UINT32 a = host_address + 2 * static_cast<UINT32>(i);
    if (i % 8 == 0) printf("\n%x = ", a);
    printf("0x%04x ", read_dsp_mem(a));
  }
  printf("\n");
}

SHELL_FUNC(dimhw_HALT_DSP);
SHELL_FUNC(dimhw_RUN_DSP);
SHELL_FUNC(hwu_dsp_init);
SHELL_FUNC(sidetone_enable);
SHELL_FUNC(speaker_gain_ctrl);
SHELL_FUNC(mic_bias_ctrl);
SHELL_FUNC(hwu_query_dsp_type);
SHELL_FUNC(dimhw_ACK_DSP_INT);
SHELL_FUNC(dimhw_INT_DSP);
SHELL_FUNC(readmem);
SHELL_FUNC(read_dsp_mem);
