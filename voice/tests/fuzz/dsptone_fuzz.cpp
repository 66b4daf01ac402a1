// Fuzz target of the server's tone rows and the programs made of them: the first 160 bytes are the
// server's tone table, the next ones the rows, volumes and level bytes the server may set; every
// program built from them is played by the stand-in DSP's tone generator, which must take it
// within its 25 words and render it without fault.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app_mcb.h"
#include "dspTone.h"
#include "dsp_api.h"
#include "dsp_msg.h"
#include "dsptone_api.h"
#include "kp_api.h"
#include "kqs.h"
#include "socHpi.h"
#include "sysLib.h"
#include "taskLib.h"
#include "tnetv1050_timer.h"

AppMainMcb main_mcb;
UINT32 useSpeaker = 1;

namespace {

sim::dsp::TonePlayer player;
int programs = 0;

}  // namespace

void dsp_tone_on2(int channel, const UINT16* program, int n) {
  if (channel < 0 || channel > 1 || n < 0 || 9 + n > 25) __builtin_trap();
  player.program(std::vector<uint16_t>(program, program + 9 + n));
  for (int i = 0; i < 800; i++) player.next();
  programs++;
}
void dsp_tone_off(int) { player.stop(); }
void dsp_volume_control(int, int, int level) { main_mcb.dsp_channel[0].spk_rx_vol = static_cast<UINT16>(level); }
void dsp_volume_headset_ring_control(int, int, int) {}
int kp_get_current_protocol() { return 0; }

XStatus Xspy(UINT32, UINT32, const char*, ...) { return 0; }
XStatus XtCreate(const XtCreateParams*, XtEntry, void*, XTID*) { return XS_NO_TCB; }
XStatus XqCreate(const XqCreateParams*, XQID*) { return XS_NO_QCB; }
XStatus XqPost(XQID, void*) { return XS_Q_FULL; }
XStatus XqWait(XQID, int, void**) { return XS_Q_EMPTY; }
XStatus XqInquiry(XQID, UINT32* count) {
  *count = 0;
  return XS_OK;
}
XStatus XevWait(UINT32, UINT32, int, UINT32*) { return XS_EV_NOT_PRESENT; }
XStatus XtmrCreate(UINT32, XQID, void*, XTMRID*) { return XS_NO_TMR; }
XStatus XtmrStart(XTMRID, UINT32, UINT32) { return XS_OK; }
XStatus XtmrAbort(XTMRID) { return XS_OK; }
XStatus XtmrInquiry(XTMRID, UINT32*) { return XS_OK; }
void X_beginCriticalSection(int*) {}
void X_endCriticalSection(int) {}
void kq_mcpy(char*, const char*) {}
STATUS taskLock() { return 0; }
STATUS taskUnlock() { return 0; }
int sysClkRateGet() { return 500; }
void sim::soc::dspLock() {}
void sim::soc::dspUnlock() {}
int64_t sim::soc::hwNowNs() { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kTable = 160, kRest = 24;
  uint8_t in[kTable + kRest] = {};
  std::memcpy(in, data, size < sizeof in ? size : sizeof in);
  UINT16 tones[TONE_ROWS][8];
  std::memcpy(tones, def_tone_table, sizeof tones);
  const uint8_t* r = in + kTable;
  set_tonetable(in);
  DspChannelRecord& v = main_mcb.dsp_channel[0];
  v.ring_vol = r[0];
  v.off_ring_vol = r[1];
  v.spk_rx_vol = r[2];
  v.hs_rx_vol = r[3];
  v.ring_freq = r[4];
  v.key_vol = r[5];
  std::memcpy(actual_ring_vol, r + 8, sizeof actual_ring_vol);
  useSpeaker = r[6] & 1;
  set_keytone_onoff(r[7] & 1);
  for (int row = 0; row < TONE_ROWS; row++) kp_gen_tone_on(0, row, r[16], 0);
  kp_gen_ring_on(0, r[4], r[17], r[18] & 1 ? 0 : r[18], r[19] & 1);
  kp_gen_beep_on(1, r[20]);
  kp_gen_keytone_on(1, r[5]);
  std::memcpy(def_tone_table, tones, sizeof tones);
  player.stop();
  return 0;
}
