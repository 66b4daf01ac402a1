// The DSP read task "DSPR": every 10 ms it takes what the DSP wrote into its signalling ring and
// hands it to the message walk.
#include "app_mcb.h"
#include "dsp_msg.h"
#include "dsp_loader.h"
#include "kqs.h"
#include "sysLib.h"

XTID dsp_ctrlmsg_read_tid = 0;

namespace {
constexpr UINT8 kReaderPriority = 10;
constexpr UINT32 kReaderStack = 8192;
}  // namespace

void dsp_ctrlmsg_read_task(void*) {
  static UINT8 buffer[DSP_MSG_BUFFER_LEN];
  for (;;) {
    int n = dsp_read_sig_from_fifo(buffer);
    if (n > 0) dsp_recv_msg(buffer, n);
    XtSleep(nullptr, sysClkRateGet() / 100);
  }
}

int dspMessageTaskCreate() {
  main_mcb.dspapi_spy_key = jz_spy_table_add_entry("DSPAPI", main_mcb.spy_level, 0);
  dsp_send_lock_init();
  XtCreateParams p{};
  kq_mcpy(p.name, "DSPR");
  p.priority = kReaderPriority;
  p.stackSize = kReaderStack;
  XStatus rc = XtCreate(&p, dsp_ctrlmsg_read_task, nullptr, &dsp_ctrlmsg_read_tid);
  if (rc != 0) {
    Xspy(main_mcb.dspapi_spy_key, 3, "DSPAPI:DSP control message read task: Failed. rc = %d", rc);
    return 0;
  }
  return 1;
}
