// The DSP image loader, the boot against the stand-in DSP firmware, and the display tool. Images
// come from the image builder of tools/mkdspimage; the stand-in steps with the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app_mcb.h"
#include "byte_order.h"
#include "dspBench.h"
#include "dspimage.h"
#include "dsp_loader.h"
#include "kqs.h"
#include "netutil.h"
#include "simDsp.h"
#include "simKernel.h"
#include "socHpi.h"
#include "taskLib.h"
#include "tickLib.h"
#include "tnetv1050.h"
#include "tnetv1050_timer.h"
#include "voice_fakes.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

std::vector<uint8_t> variant(const std::string& name) {
  std::vector<uint8_t> image;
  EXPECT_TRUE(dspimage::buildVariant(name, {}, &image)) << name;
  return image;
}

// The image as the loader holds it: the retrieved block, the container 36 bytes in.
struct Loaded {
  std::vector<uint8_t> block;
  int result = 0;
  std::string console;
};

Loaded parse(const std::vector<uint8_t>& block) {
  Loaded l;
  l.block = block;
  CaptureStdout();
  l.result = dspld_convert_images(&dspld_image_list, l.block.data() + DSPLD_SKIPPED_HEADER,
                                  static_cast<UINT32>(l.block.size() - DSPLD_SKIPPED_HEADER));
  l.console = GetCapturedStdout();
  return l;
}

class Loader : public ::testing::Test {
 protected:
  void TearDown() override { dspld_free_list(&dspld_image_list); }
};

// What the parser does with each container; the texts are the console's.
TEST_F(Loader, ContainersAreParsedOrRefused) {
  struct Case {
    const char* variant;
    int result;
    int images;
    const char* text;  // a console text the parse must print (empty: it prints nothing)
  };
  const Case cases[] = {
      {"standin", 1, 1, ""},
      {"no-flash-header", 1, 1, ""},
      {"not-marked-dsp", 1, 1, "Warning: DSP Image is not marked as a DSP image\n"},
      {"three-images", 1, 3, ""},
      {"compressed", 0, 0, "Error: DSP Image is compressed\n"},
      {"bad-magic", 0, 0, "Error: DSP Image header does not appear correct addr="},
      {"bad-third-magic", 0, 0, "Error: DSP Image header #3 does not appear correct addr="},
      {"truncated", 0, 0, "section data outside the image"},
      {"first-header-outside", 0, 0, "Error: DSP Image header #1 outside the image offset=00F00000\n"},
      {"next-outside", 0, 0, "Error: DSP Image header #2 outside the image"},
      {"section-table-outside", 0, 0, "section table outside the image"},
      {"section-outside", 0, 0, "section data outside the image"},
      {"caps-outside", 0, 0, "capability header outside the image"},
      {"name-outside", 0, 0, "name text outside the image"},
      {"name-unterminated", 0, 0, "name text outside the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    Loaded l = parse(variant(c.variant));
    EXPECT_EQ(l.result, c.result);
    EXPECT_EQ(dspld_image_list.count, c.images);
    if (*c.text) {
      EXPECT_NE(l.console.find(c.text), std::string::npos) << l.console;
    } else {
      EXPECT_EQ(l.console, "");
    }
  }
}

TEST_F(Loader, TheThirdBadHeaderIsNamedWithItsAddress) {
  Loaded l = parse(variant("bad-third-magic"));
  // The third header's address: the first two images are known by their next offsets.
  const uint8_t* c = l.block.data() + DSPLD_SKIPPED_HEADER;
  const uint8_t* first = c + 36;
  const uint8_t* second = first + be32(first + 28);
  const uint8_t* third = second + be32(second + 28);
  char want[96];
  snprintf(want, sizeof want, "Error: DSP Image header #3 does not appear correct addr=%8.8lX\n",
           static_cast<unsigned long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(third))));
  EXPECT_EQ(l.console, want);
}

TEST_F(Loader, TheRecordCarriesTheCapabilitiesAndTheCodecList) {
  Loaded l = parse(variant("standin"));
  ASSERT_EQ(l.result, 1);
  const DspImageRecord& r = dspld_image_list.images[0];
  EXPECT_EQ(r.image_id, 0x00010001u);
  EXPECT_STREQ(r.name, "stand-in voice DSP firmware\nsim/dsp\nmkdspimage standin");
  EXPECT_EQ(r.num_channels, 2);
  EXPECT_EQ(r.ec_tail, 32);
  EXPECT_EQ(r.aer_tail, 64);
  EXPECT_EQ(r.tone_detect, 1);
  EXPECT_EQ(r.digit_relay, 1);
  EXPECT_EQ(r.conference, 0);
  EXPECT_EQ(r.caller_id, 1);
  EXPECT_EQ(r.vqmon, 1);
  EXPECT_EQ(r.plc, 1);
  EXPECT_EQ(r.codecs2_bit1, 1u);
  EXPECT_EQ(r.codecs2_bit2, 1u);
  EXPECT_EQ(r.processor, 15u);
  EXPECT_EQ(r.aer_instance[0], 0x8040);
  ASSERT_EQ(r.overlay_list->count, 1);
  EXPECT_EQ(r.overlay_list->entries[0].id, 7u);
  // Each codec row the words carry, with the encapsulations its bits allow: RTP for the voice
  // codecs, all six for the signalling-only row.
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < r.codec_list->count; ++i) got.push_back({r.codec_list->entries[i].codec_type, r.codec_list->entries[i].encap});
  const std::vector<std::pair<int, int>> want = {{0x51, 3}, {0x44, 3}, {0x08, 3}, {0x09, 3}, {0x90, 3}, {0x60, 3},
                                                 {0xB6, 2}, {0xB6, 3}, {0xB6, 1}, {0xB6, 4}, {0xB6, 5}, {0xB6, 7}};
  EXPECT_EQ(got, want);
}

// An image of one small core section, with no capability header and no name.
std::vector<uint8_t> bareImage() {
  dspimage::ImageSpec img;
  dspimage::SectionSpec s;
  s.blocks = {{0x3000, std::vector<uint8_t>(8, 1)}};
  img.sections = {s};
  dspimage::ContainerSpec plan;
  plan.images = {img};
  return dspimage::buildSectionImage(dspimage::buildContainer(plan));
}

TEST_F(Loader, AnImageWithoutCapabilityHeaderGetsTheNullPage) {
  Loaded l = parse(bareImage());
  ASSERT_EQ(l.result, 1);
  const DspImageRecord& r = dspld_image_list.images[0];
  EXPECT_EQ(r.cap_header, dspld_null_ipage);
  EXPECT_STREQ(r.name, "(none)");
  EXPECT_EQ(r.codec_list->count, 0);
  EXPECT_NE(r.codec_list->entries, nullptr) << "an empty codec list still has its array";
}

// ---- The display tool ----

std::string display(int level) {
  CaptureStdout();
  dspi_display_images(nullptr, level);
  return GetCapturedStdout();
}

TEST_F(Loader, TheDisplayPrintsEachLevel) {
  Loaded l = parse(variant("standin"));
  ASSERT_EQ(l.result, 1);
  // The name and the build description, wrapped at 78 columns from column 20.
  const std::string line0 =
      "Image ID=0x00010001 stand-in voice DSP firmware Build:SIM1 Rel:1.0.0.1, TNET10\n"
      "                    50, C55x\n";
  EXPECT_EQ(display(0), "");
  EXPECT_EQ(display(1), line0);

  const std::string two = display(2);
  for (const char* text : {
           "Image ID=0x00010001 stand-in voice DSP firmware Build:SIM1 Rel:1.0.0.1, TNET10\n"
           "                    50, C55x, Codecs 0xC014, Codecs2 0x0006, Features 0x660A, \n"
           "                    Cap4 0x0001, Cap5 0x0000, Cap6 0x0001, Cap7 0x0040\n",
           "  Input File:       sim/dsp\n  Command Line:     mkdspimage standin\n  \n",
           "  num_channels:          2\n  num_pcm_only_channels: 0\n  ec_tail:               32\n",
           "  tone_detect:           Supported\n", "  conf:                  Not Supported\n",
           "  PCM/LBRC config:       standard\n", "  PLC(G711 Appendix I):  Supported\n",
           "  frame size:            10 ms\n  Max playout segments:  8\n",
           "  cid:                   Supported: US Gen;\n",
           "  AER inst 0:            tail=64 ms,usage=[ hs ]\n",
           "  Codecs:           G723 6.3K         RTP         vif=0\n",
           "                    Signaling Only    AAL1        vif=0\n",
           "  Core code:        p_data=0x",
           "================= dspi_display_dsp_data(), 1 ======================\n",
           "  Overlays:         ID=0x00000007 p_data=0x",
           "================= dspi_display_dsp_data(), 2 ======================\n"}) {
    EXPECT_NE(two.find(text), std::string::npos) << text << "\n--- display ---\n" << two;
  }
  EXPECT_EQ(two.find("Section addr"), std::string::npos) << "no section contents below level 3";

  const std::string three = display(3);
  EXPECT_NE(three.find("                        Section addr=00001400 size="), std::string::npos) << three;
  EXPECT_NE(three.find("                        Section addr=00021000 size=00000400 code/data=1\n"), std::string::npos);
  EXPECT_NE(three.find("                        Calc Chksum="), std::string::npos);
  EXPECT_EQ(three.find("***"), std::string::npos) << three;
  EXPECT_EQ(three.find("00001400: "), std::string::npos) << "no dump below level 4";

  const std::string four = display(4);
  EXPECT_NE(four.find("00000A00: 5344 4657 0001 "), std::string::npos) << "the firmware header at word 0x0A00";
}

TEST_F(Loader, TheDisplayMarksBrokenSections) {
  struct Case {
    const char* variant;
    const char* text;
  };
  const Case cases[] = {
      {"core-checksum", "*********************** Calc Chksum="},
      {"core-extra", "*********************** Extra data in overlay at "},
      {"core-no-end", "\n*********************** Data ends before section\n"},
      {"core-overrun", "\n*********************** Data ends before section\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    Loaded l = parse(variant(c.variant));
    ASSERT_EQ(l.result, 1);
    std::string out = display(3);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

TEST_F(Loader, TheDisplayOfAnImageWithoutCapabilities) {
  Loaded l = parse(bareImage());
  ASSERT_EQ(l.result, 1);
  const std::string out = display(2);
  EXPECT_NE(out.find("Image ID=0x00000001 (none) Build:? Rel:0.0.0.0, JZ2E, C542, Codecs 0x0000"), std::string::npos) << out;
  EXPECT_NE(out.find("  ADPCM:                 Not Supported\n"), std::string::npos);
  EXPECT_NE(out.find("  frame size:            unknown\n"), std::string::npos);
  EXPECT_NE(out.find("  cid:                   Not Supported\n"), std::string::npos);
  EXPECT_EQ(out.find("Codecs:"), std::string::npos);
  EXPECT_EQ(out.find("AER inst"), std::string::npos);
}

TEST(DisplayText, WrapsAndNamesCodecs) {
  CaptureStdout();
  dspi_print_multi_line_string(std::string(100, 'x').c_str(), 78, 20, 20);
  EXPECT_EQ(GetCapturedStdout(), std::string(58, 'x') + "\n" + std::string(20, ' ') + std::string(42, 'x') + "\n");
  EXPECT_STREQ(dspld_codec_type_to_string(0x09), "G711 mu-law      ");
  EXPECT_STREQ(dspld_codec_type_to_string(0x1234), "(unknown codec type)");
  EXPECT_STREQ(dspld_encap_to_string(4), "UDP        ");
  EXPECT_STREQ(dspld_encap_to_string(6), "(unknown encap)");
}

// ---- Download and boot against the stand-in ----

class Boot : public Loader {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok());
    sim::runInTask([] { kqvCreate(); });
  }
  // Runs fn as a task while the clock ticks, until it returns; answers the ticks it took.
  static unsigned whileTicking(const std::function<void()>& fn) {
    unsigned ticks = sim::dsp::runWhileTicking(fn);
    EXPECT_LE(ticks, 20000u) << "the host task did not end";
    return ticks;
  }
  sim::dsp::DspBench bench_{true};
  int download(const std::string& name, std::string* console = nullptr, unsigned* ticks = nullptr) {
    Loaded l = parse(variant(name));
    block_ = l.block;  // the list points into it
    int rc = -1;
    CaptureStdout();
    unsigned t = whileTicking([&] { rc = dsp_download(0, 0); });
    std::string out = GetCapturedStdout();
    if (console) *console = out;
    if (ticks) *ticks = t;
    return rc;
  }
  std::vector<uint8_t> block_;
};

TEST_F(Boot, TheStandinBootsAndTheFifoTableMatchesItsDescriptor) {
  ASSERT_EQ(download("standin"), 1);
  sim::dsp::DspReport r = sim::dsp::dspReport();
  EXPECT_EQ(r.state, sim::dsp::DspState::InService) << r.refusal;
  EXPECT_EQ(r.boots, 1u);
  EXPECT_EQ(r.blocksVerified, 3) << "every core block arrived byte for byte";
  EXPECT_TRUE(r.handshakeInOrder);
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(hpi_sa_byte, r.descriptorAddress);
  EXPECT_EQ(hpi_desc.index_area, r.indexArea);
  ASSERT_EQ(hpi_desc.num_dsp2host + hpi_desc.num_host2dsp, static_cast<int>(r.fifos.size()));
  for (size_t k = 0; k < r.fifos.size(); ++k) {
    SCOPED_TRACE(k);
    const HpiFifoRecord& h = hpi_desc.fifo[k];
    const sim::dsp::DspFifo& d = r.fifos[k];
    EXPECT_EQ(h.type, d.type);
    EXPECT_EQ(h.fifo_class, d.cls);
    EXPECT_EQ(h.start, d.start);
    EXPECT_EQ(h.size, d.size);
    EXPECT_EQ(h.base, d.base);
    EXPECT_EQ(h.in_address, d.inAddress);
    EXPECT_EQ(h.out_address, d.outAddress);
    EXPECT_EQ(h.in, 0);
    EXPECT_EQ(h.out, 0);
  }
  EXPECT_EQ(dsp2host_fifo_normal, 0);
  EXPECT_EQ(dsp2host_fifo_vfd, 1);
  EXPECT_EQ(host2dsp_fifo_normal, 2);
  EXPECT_EQ(host2dsp_fifo_vfd, 3);
  EXPECT_TRUE(sim::soc::hpiFaults().empty()) << sim::soc::hpiFaults()[0];
}

// What the download does with each image: boots, is refused before the DSP is touched, fails at
// once on what the booted DSP published, or finds no ready DSP in any attempt.
TEST_F(Boot, EachImageBootsOrFailsAsItMust) {
  enum Outcome { kBoots, kRefusedBeforeDsp, kFailsAtOnce, kNeverReady };
  struct Case {
    const char* variant;
    Outcome outcome;
    const char* text;
  };
  const Case cases[] = {
      {"width1", kBoots, ""},
      {"width4", kBoots, ""},
      {"little-endian", kBoots, ""},
      {"two-cores", kBoots, ""},
      {"three-images", kBoots, ""},
      {"core-extra", kBoots, ""},
      {"desc-v0", kBoots, ""},
      {"core-checksum", kRefusedBeforeDsp, "core section checksum: Calc Chksum="},
      {"core-no-end", kRefusedBeforeDsp, "core section has no ending record"},
      {"core-overrun", kRefusedBeforeDsp, "runs past its section"},
      {"desc-first-word", kFailsAtOnce, ""},
      {"desc-version", kFailsAtOnce, ""},
      {"desc-kind", kFailsAtOnce, ""},
      {"desc-v1-kind4", kFailsAtOnce, ""},
      {"desc-too-many-fifos", kFailsAtOnce, ""},
      {"desc-seven-to-host", kFailsAtOnce, ""},
      {"desc-misaligned-index", kFailsAtOnce, ""},
      {"handshake-third", kFailsAtOnce, ""},
      {"handshake-fourth", kFailsAtOnce, ""},
      {"silent", kNeverReady, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    tnetv1050_reset_ctrl(20, 0);  // each case starts from a DSP held in reset
    const unsigned long before = sim::soc::hpiAccesses();
    std::string console;
    int rc = download(c.variant, &console);
    sim::dsp::DspReport r = sim::dsp::dspReport();
    EXPECT_EQ(rc, c.outcome == kBoots ? 1 : 0);
    if (*c.text) {
      EXPECT_NE(console.find(c.text), std::string::npos) << console;
    }
    switch (c.outcome) {
      case kBoots:
        EXPECT_EQ(r.state, sim::dsp::DspState::InService) << r.refusal;
        EXPECT_TRUE(r.handshakeInOrder);
        EXPECT_EQ(r.blocksVerified, 3);
        break;
      case kRefusedBeforeDsp: EXPECT_EQ(sim::soc::hpiAccesses(), before); break;
      case kFailsAtOnce: EXPECT_EQ(r.state, sim::dsp::DspState::Ready) << "one attempt, the DSP left ready"; break;
      case kNeverReady: EXPECT_EQ(r.state, sim::dsp::DspState::Silent); break;
    }
  }
}

// A dead DSP costs every attempt its budget and no more; a healthy one answers in the first.
TEST_F(Boot, ADeadDspIsFoundWithinTheBudget) {
  unsigned ticks = 0;
  ASSERT_EQ(download("corrupt-core", nullptr, &ticks), 0);
  const unsigned budget = (DSP_READY_BUDGET_MS * 500 + 999) / 1000;
  EXPECT_EQ(sim::dsp::dspReport().boots, static_cast<unsigned>(DSP_BOOT_ATTEMPTS)) << "every attempt booted it anew";
  EXPECT_LE(ticks, DSP_BOOT_ATTEMPTS * (budget + 1) + 2);
  EXPECT_NE(sim::dsp::dspReport().refusal.find("core block 1"), std::string::npos);
  ASSERT_EQ(download("standin", nullptr, &ticks), 1);
  EXPECT_LE(ticks, 3u);
}

TEST_F(Boot, NothingLoadedMeansNoReadyDsp) {
  for (const char* v : {"core-not-loaded", "no-core"}) {
    SCOPED_TRACE(v);
    tnetv1050_reset_ctrl(20, 0);
    EXPECT_EQ(download(v), 0);
    EXPECT_EQ(sim::dsp::dspReport().state, sim::dsp::DspState::Silent);
    EXPECT_NE(sim::dsp::dspReport().refusal.find("no firmware signature"), std::string::npos);
  }
}

// dsp_init: the channels marked CLOSE, the section fetched, the container 36 bytes into it.
TEST_F(Boot, InitFetchesAndParsesTheImage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool fails;
    int method;
    int result;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"the stand-in", variant("standin"), false, HWU_RETRIEVE_FLASH, 1, ""},
      {"no image header room", std::vector<uint8_t>(36, 0), false, HWU_RETRIEVE_FLASH, 0, "Error: no DSP Image present\n"},
      {"a failed retrieval", variant("standin"), true, HWU_RETRIEVE_FLASH, 0, ""},
      {"retrieval method 3", variant("standin"), false, 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::retrieved = c.block;
    fake::retrievalFails = c.fails;
    fake::retrievalMethod = c.method;
    main_mcb.dsp_channel[0].state = DSP_STATE_VOICE;
    main_mcb.dsp_channel[1].state = DSP_STATE_IDLE;
    int rc = -1;
    CaptureStdout();
    sim::runInTask([&] { rc = dsp_init(6); });
    std::string out = GetCapturedStdout();
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(main_mcb.dsp_channel[0].state, DSP_STATE_CLOSE);
    EXPECT_EQ(main_mcb.dsp_channel[1].state, DSP_STATE_CLOSE);
    EXPECT_EQ(dspld_image_list.count, c.result ? 1 : 0) << "a failed fetch leaves no list pointing at the old block";
    if (c.result) {
      EXPECT_EQ(jz_dsp_code_len, c.block.size() - 36);
    }
  }
  fake::retrievalFails = false;
  fake::retrievalMethod = HWU_RETRIEVE_FLASH;
}

TEST_F(Boot, TheFifoTableIsPrinted) {
  ASSERT_EQ(download("standin"), 1);
  CaptureStdout();
  print_hpi_desc();
  std::string out = GetCapturedStdout();
  char want[200];
  const HpiFifoRecord& f = hpi_desc.fifo[2];
  snprintf(want, sizeof want, "DSP: HPI FIFO Info[2]: type=0x0002, class=0x0002, SA=0x%08x(0x%08x)\n", f.base, f.start);
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_NE(out.find("                 size=0x0100, options=0x0000, in=0x00000000, out=0x00000000, in_offset=0x"),
            std::string::npos);
}

}  // namespace
