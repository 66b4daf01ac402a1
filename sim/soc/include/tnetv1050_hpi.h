// The host port (HPI) of the voice DSP as the system reaches it: the DSP's memory is a window on
// the register bus (see the board's DSP window driver for the addresses), and its controls are
// registers beside it. The DSP is another processor: every window access is one transaction of
// the port, and the DSP's own accesses to its memory wait while one is under way.
//
// A host that reads a window word, changes part of it and writes it back holds the port across
// the two accesses, so the DSP cannot change the rest of the word in between.
#pragma once

// Holds the port for the caller (nested holds count); the DSP's memory accesses wait until the
// last release. Hold it only for a few window accesses: nothing that blocks may run inside.
void tnetv1050_hpi_hold();
void tnetv1050_hpi_release();
