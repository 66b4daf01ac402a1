// Stand-ins for the voice engine while it is not built: one section per module, each deleted when
// its module is built. Every stub says once that it is not built and never fakes success.
#include "dsp_restart.h"
#include "not_built.h"

// ---- DSP restart ------------------------------------------------------------------------------
void dsp_restart(int) { not_built("dsp_restart"); }

