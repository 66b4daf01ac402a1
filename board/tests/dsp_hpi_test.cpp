// The DSP host-port window and codec registers on the simulated chip: copies with the window's
// address rules, the reset pulse, the interface start and the codec registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dspBench.h"
#include "dsp_hpi.h"
#include "simKernel.h"
#include "socBus.h"
#include "socHpi.h"
#include "tnetv1050.h"
#include "tnetv1050_timer.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class DspWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok());
    std::vector<uint8_t> pattern(0x200);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i);
    sim::soc::dspWriteBytes(0x100, pattern.data(), pattern.size());
  }
  sim::dsp::DspBench bench_{false};
  static std::vector<uint8_t> dsp(uint32_t a, size_t n) {
    std::vector<uint8_t> b(n);
    sim::soc::dspReadBytes(a, b.data(), n);
    return b;
  }
};

TEST_F(DspWindow, CopiesOutOfTheDsp) {
  struct Case {
    const char* what;
    uint32_t address, length;
    int mode;
    size_t hostOffset;  // into an aligned buffer
    std::vector<uint8_t> want;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"3 bytes from 0x101 to an odd host address", 0x101, 3, DIMHW_BYTE_MODE, 1, {0x01, 0x02, 0x03}, ""},
      {"a word copy", 0x104, 6, DIMHW_WORD_MODE, 2, {4, 5, 6, 7, 8, 9}, ""},
      {"a word copy from an odd address", 0x101, 6, DIMHW_WORD_MODE, 0, {}, "DIMHW: copy D2M, ERROR: Misalignment in WORD_MODE!\n"},
      {"a word copy of odd length", 0x100, 3, DIMHW_WORD_MODE, 0, {}, "DIMHW: copy D2M, ERROR: Misalignment in WORD_MODE!\n"},
      {"a word copy to an odd host address", 0x100, 2, DIMHW_WORD_MODE, 1, {}, "DIMHW: copy D2M, ERROR: Misalignment in WORD_MODE!\n"},
      {"a bad mode", 0x100, 4, 2, 0, {}, "DIMHW: copy D2M, ERROR: Invalid mode!\n"},
      {"length 0 with a bad mode", 0x100, 0, 7, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(4) uint8_t host[16];
    memset(host, 0xEE, sizeof host);
    CaptureStdout();
    dimhw_copy_dsp2mic(host + c.hostOffset, c.address, c.length, c.mode);
    EXPECT_EQ(GetCapturedStdout(), c.message);
    std::vector<uint8_t> got(host + c.hostOffset, host + c.hostOffset + c.want.size());
    EXPECT_EQ(got, c.want);
    if (c.want.empty()) {
      EXPECT_EQ(host[c.hostOffset], 0xEE) << "nothing copied";
    }
  }
}

TEST_F(DspWindow, CopiesIntoTheDspTouchOnlyTheAddressedBytes) {
  const uint8_t one = 0xAB;
  dimhw_copy_mic2dsp(0x105, &one, 1, DIMHW_BYTE_MODE);
  EXPECT_EQ(dsp(0x104, 4), (std::vector<uint8_t>{0x04, 0xAB, 0x06, 0x07}));
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  dimhw_copy_mic2dsp(0x10B, five, 5, DIMHW_BYTE_MODE);
  EXPECT_EQ(dsp(0x10A, 7), (std::vector<uint8_t>{0x0A, 1, 2, 3, 4, 5, 0x10}));
  CaptureStdout();
  dimhw_copy_mic2dsp(0x101, five, 2, DIMHW_WORD_MODE);
  dimhw_copy_mic2dsp(0x100, five, 4, 3);
  EXPECT_EQ(GetCapturedStdout(),
            "DIMHW: copy M2D, ERROR: Misalignment in WORD_MODE!\nDIMHW: copy M2D, ERROR: Invalid mode!\n");
  EXPECT_EQ(dsp(0x100, 2), (std::vector<uint8_t>{0x00, 0x01}));
}

// Above 0x20000 the window reads and writes through different bases; a copy across the split
// uses both, and whole aligned words move in one access each.
TEST_F(DspWindow, UpperMemoryAndWholeWords) {
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  const uint32_t a = 0x20000 - 2048;
  sim::soc::hpiClearFaults();
  unsigned long before = sim::soc::hpiAccesses();
  dimhw_copy_mic2dsp(a, data.data(), static_cast<UINT32>(data.size()), DIMHW_WORD_MODE);
  EXPECT_EQ(sim::soc::hpiAccesses() - before, data.size() / 4);
  EXPECT_EQ(dsp(a, data.size()), data);
  std::vector<uint8_t> back(data.size());
  before = sim::soc::hpiAccesses();
  dimhw_copy_dsp2mic(back.data(), a, static_cast<UINT32>(back.size()), DIMHW_BYTE_MODE);
  EXPECT_EQ(sim::soc::hpiAccesses() - before, data.size() / 4);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(sim::soc::hpiFaults().empty()) << sim::soc::hpiFaults()[0];
  EXPECT_EQ(dsp_hpi_read_address(0x20000), 0xB3E20000u);
  EXPECT_EQ(dsp_hpi_write_address(0x20000), 0xB3C20000u);
}

// The DSP writes the other half of the window word between the host's read and its write-back:
// a sub-word write holds the port, so the DSP's half survives.
TEST_F(DspWindow, ASubWordWriteKeepsTheDspsHalf) {
  const uint32_t index = 0x8004;
  sim::soc::hpiRaceOnNextRead(index + 2, 0xBEEF);
  const uint8_t zero[2] = {0, 0};
  dimhw_copy_mic2dsp(index, zero, 2, DIMHW_WORD_MODE);
  EXPECT_EQ(sim::soc::dspRead16(index), 0);
  EXPECT_EQ(sim::soc::dspRead16(index + 2), 0xBEEF);
}

TEST_F(DspWindow, SixteenBitReadsAndTheMemoryPrint) {
  EXPECT_EQ(read_dsp_mem(0xA4000100), 0x0001);
  EXPECT_EQ(read_dsp_mem(0xA4000102), 0x0203);
  EXPECT_EQ(read_dsp_mem(0xA4000103), 0x0304) << "the low byte from the next word";
  CaptureStdout();
  readmem(0xA4000100);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out.rfind("\na4000100 = 0x0001 0x0203 0x0405 0x0607 0x0809 0x0a0b 0x0c0d 0x0e0f \na4000110 = ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(DspWindow, ResetPulseInterfaceStartAndParking) {
  sim::soc::socClearCalls();
  // The pulse waits a tick twice: the clock ticks while it runs.
  ASSERT_LE(sim::dsp::runWhileTicking([] { hwu_dsp_init(); }, 100), 100u);
  EXPECT_EQ(sim::soc::socCalls(), (std::vector<std::string>{"tnetv1050_reset_ctrl(20,0)", "tnetv1050_reset_ctrl(20,1)"}));
  EXPECT_EQ(dsp_type, 15u);
  EXPECT_EQ(num_int_dsp_cores, 1);
  sim::soc::dspClearRegWrites();
  dimhw_RUN_DSP();
  dimhw_init_dsp();
  EXPECT_EQ(sim::soc::dspRegister(DSP_CTRL_REG), 0x367u) << "held: run bit clear";
  EXPECT_EQ(sim::soc::dspRegister(DSP_IF_REG), 0x50u);
  EXPECT_EQ(sim::soc::dspRead32(0x100), 0x20202020u);
  EXPECT_EQ(sim::soc::dspRead32(0x104), 0x6A000100u);
  EXPECT_EQ(sim::soc::dspRead32(0x108), 0x20202020u);
  hwu_dsp_loop(0);
  EXPECT_EQ(sim::soc::dspRead32(0x100), 0x6A001400u);
  dimhw_RUN_DSP();
  EXPECT_EQ(sim::soc::dspRegister(DSP_CTRL_REG), 0x3E7u);
  dimhw_HALT_DSP();
  EXPECT_EQ(sim::soc::dspRegister(DSP_CTRL_REG), 0x367u);
}

TEST_F(DspWindow, CodecRegistersInBothBanks) {
  struct Case {
    const char* what;
    void (*apply)();
    const UINT32* regs;
    uint32_t want;  // 0xFFFFFFFF: unchanged from the value before
  };
  const Case cases[] = {
      {"sidetone level 0", [] { sidetone_enable(0, 0); }, CODEC_SIDETONE_REG, 0xBF},
      {"sidetone level 7", [] { sidetone_enable(7, 0); }, CODEC_SIDETONE_REG, 0x87},
      {"sidetone level 8", [] { sidetone_enable(8, 0); }, CODEC_SIDETONE_REG, 0xFFFFFFFF},
      {"sidetone level -1", [] { sidetone_enable(-1, 0); }, CODEC_SIDETONE_REG, 0xFFFFFFFF},
      {"sidetone second level 8", [] { sidetone_enable(1, 8); }, CODEC_SIDETONE_REG, 0xFFFFFFFF},
      {"speaker gain 2", [] { speaker_gain_ctrl(2); }, CODEC_SPEAKER_REG, 0xE0},
      {"speaker gain 4", [] { speaker_gain_ctrl(4); }, CODEC_SPEAKER_REG, 0xFFFFFFFF},
      {"mic bias on", [] { mic_bias_ctrl(1); }, CODEC_MIC_BIAS_REG, 0x00120008},
      {"mic bias off", [] { mic_bias_ctrl(0); }, CODEC_MIC_BIAS_REG, 0x0000},
  };
  for (UINT32 reg : CODEC_MIC_BIAS_REG) busWrite32(reg, 0x00120000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t before[2] = {sim::soc::dspRegister(c.regs[0]), sim::soc::dspRegister(c.regs[1])};
    c.apply();
    for (int bank = 0; bank < 2; ++bank)
      EXPECT_EQ(sim::soc::dspRegister(c.regs[bank]), c.want == 0xFFFFFFFF ? before[bank] : c.want) << "bank " << bank + 1;
  }
}

}  // namespace
