// Stand-ins for the voice engine while it is not built: one section per module, each deleted when
// its module is built. Every stub says once that it is not built and never fakes success.
#include "dsp_cmd.h"
#include "dsp_restart.h"
#include "dsptone_api.h"
#include "not_built.h"
#include "qos_api.h"

// ---- DSP restart ------------------------------------------------------------------------------
void dsp_restart(int) { not_built("dsp_restart"); }

// ---- Tones, rings and beeps -------------------------------------------------------------------
int dsptone_task_create() { return not_built_step("Tone task"); }
void kp_tone_dtmf(int, int) { not_built("kp_tone_dtmf"); }
void kp_tone_off(int) { not_built("kp_tone_off"); }
void kp_tone_on(int, int, int) { not_built("kp_tone_on"); }
void kp_ring_on(int, int, int) { not_built("kp_ring_on"); }
void kp_ring_off(int) { not_built("kp_ring_off"); }
void kp_beep_on(int, int) { not_built("kp_beep_on"); }
void kp_offhook_ring_on(int, int, int) { not_built("kp_offhook_ring_on"); }
void set_keytone_onoff(int) { not_built("set_keytone_onoff"); }
void set_tonetable(const UINT8*) { not_built("set_tonetable"); }

// ---- RTCP and quality reports -----------------------------------------------------------------
int qos_monitor_open(UINT32, UINT16, UINT16, UINT32) {
  not_built("qos_monitor_open");
  return 0;
}
int qos_monitor_close() {
  not_built("qos_monitor_close");
  return 0;
}
void d2m_get_rxtx_stat(UINT16, const UINT16*) { not_built("d2m_get_rxtx_stat"); }
// A session runs without periodic reports and without its RTCP receive task, which ends at once.
long open_generateRTCPpacket_timer(int) {
  not_built("open_generateRTCPpacket_timer");
  return 0;
}
int close_generateRTCPpacket_timer(long) {
  not_built("close_generateRTCPpacket_timer");
  return 0;
}
void rtcp_rx_task(int) { not_built("rtcp_rx_task"); }

// ---- The "dsp" command ------------------------------------------------------------------------
int dsp_cmd_proc(int, char**) {
  not_built("dsp_cmd_proc");
  return 0;
}
