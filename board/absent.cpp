// Stand-ins for the board's drivers not built yet, deleted when each is built. Every stub says
// once that it is not built and never fakes success.
#include "dsp_hpi.h"
#include "not_built.h"

// ---- DSP host-port window and codec registers -------------------------------------------------
void hwu_dsp_init() { not_built_step("DSP host-port window"); }
