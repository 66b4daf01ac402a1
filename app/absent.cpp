// Stand-ins for the start-up folder's modules not built yet, deleted when each is built. Every
// stub says once that it is not built and never fakes success.
#include "lcs_api.h"
#include "not_built.h"
#include "tm_api.h"

// ---- Task monitor -----------------------------------------------------------------------------
int taskMonitor_init(int) { return not_built_step("Task monitor"); }

// ---- Factory tests ----------------------------------------------------------------------------
// The line test never started: nothing is refused.
int lcs_send_message(int) {
  not_built("lcs_send_message");
  return 1;
}
void increse_total_call() { not_built("increse_total_call"); }
