// Stand-ins for the voice engine while it is not built: one section per module, each deleted when
// its module is built. Every stub says once that it is not built and never fakes success.
#include "dsp_restart.h"
#include "not_built.h"
#include "qos_api.h"

// ---- DSP restart ------------------------------------------------------------------------------
void dsp_restart(int) { not_built("dsp_restart"); }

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

