// The host's side of the DSP link against the stand-in DSP firmware, for the voice engine's tests:
// a booted stand-in with the read task, and what it took from the host.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "appConfig.h"
#include "dspBench.h"
#include "dspFirmware.h"
#include "dsp_loader.h"
#include "dsp_msg.h"
#include "dspimage.h"
#include "kqs.h"
#include "simDsp.h"
#include "simKernel.h"
#include "taskLib.h"

using Msgs = std::vector<std::string>;
using Words = std::vector<uint16_t>;

// "channel:name" of each host message the stand-in took, and the first error it answered.
struct Taken {
  Msgs names;
  std::vector<sim::dsp::DspHostMessage> raw;
  std::string firstError;
};

// "channel:name word word ..." in hex, as the stand-in took it.
inline std::string show(int channel, const std::string& name, const Words& words) {
  std::string s = std::to_string(channel) + ":" + name;
  char b[8];
  for (uint16_t w : words) {
    std::snprintf(b, sizeof b, " %04x", w);
    s += b;
  }
  return s;
}
inline std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& l : v) s += l + "\n";
  return s;
}

inline Taken taken() {
  Taken t;
  for (const sim::dsp::DspHostMessage& m : sim::dsp::dspReport().messages) {
    t.names.push_back((m.channel == 255 ? std::string("*") : std::to_string(m.channel)) + ":" + m.name);
    t.raw.push_back(m);
    if (m.error && t.firstError.empty()) t.firstError = m.name + " error " + std::to_string(m.error);
  }
  return t;
}

inline const sim::dsp::DspHostMessage* last(const Taken& t, const std::string& name) {
  for (size_t i = t.raw.size(); i-- > 0;)
    if (t.raw[i].name == name) return &t.raw[i];
  return nullptr;
}

class DspLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok());
    config_ = appConfig_get_config_record();
    config_->spy_level = 0;
    config_->codec = 3;
    config_->ptime = 20;
    config_->vad = 1;
    config_->cng = 0;
    config_->agc = 1;
    main_mcb = AppMainMcb{};
    main_mcb.config_record = config_;
    G711Ulaw_v = G711Alaw_v = SID_p = 1;
    G723_1_v = G726_32K_v = G729AB_v = G728_v = G722_64_v = iLBC_v = 0;
    sim::runInTask([] {
      kqvCreate();
      main_mcb.sm_spy_key = jz_spy_table_add_entry("SM", 0, 0);
    });
  }
  void TearDown() override { dspld_free_list(&dspld_image_list); }

  // Loads the stand-in, boots it with the read task and lets the task take its first messages.
  void boot(const std::vector<uint16_t>& restartCaps = {}, std::string* console = nullptr, uint16_t toHostWords = 256) {
    dspimage::FirmwarePlan plan;
    plan.restartCaps = restartCaps;
    if (toHostWords != 256)
      plan.fifos = {{true, 0, sim::dsp::kFifoClassNormal & 0x0002, toHostWords, 0},
                    {true, 1, sim::dsp::kFifoClassVoice, 1024, 0},
                    {false, 2, sim::dsp::kFifoClassNormal & 0x0002, 256, 0},
                    {false, 3, sim::dsp::kFifoClassVoice, 1024, 0}};
    ASSERT_TRUE(dspimage::buildVariant("standin", plan, &block_));
    ASSERT_EQ(dspld_convert_images(&dspld_image_list, block_.data() + DSPLD_SKIPPED_HEADER,
                                   static_cast<UINT32>(block_.size() - DSPLD_SKIPPED_HEADER)),
              1);
    int rc = 0;
    testing::internal::CaptureStdout();
    sim::dsp::runWhileTicking([&] { rc = dsp_download(0, 1); });
    sim::tickAdvance(20);
    sim::runUntilIdle();
    std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    ASSERT_EQ(rc, 1);
  }
  // Runs fn as a task, lets the read task take the answers, and answers what was traced.
  static std::string run(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    sim::runInTask(fn);
    sim::tickAdvance(12);
    sim::runUntilIdle();
    return testing::internal::GetCapturedStdout();
  }
  // What the read task traces for messages the DSP sends.
  static std::string dspSays(const std::function<void()>& inject) {
    testing::internal::CaptureStdout();
    inject();
    sim::tickAdvance(12);
    sim::runUntilIdle();
    return testing::internal::GetCapturedStdout();
  }

  sim::dsp::DspBench bench_{true};
  gw_config_record* config_ = nullptr;
  std::vector<uint8_t> block_;
};

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
