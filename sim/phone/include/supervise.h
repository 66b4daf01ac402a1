// The launcher of the simulated phone: `phone --supervise` runs the phone as a child and starts
// it again, on the same arguments and flash, whenever it ends with the board-reset code.
#pragma once

namespace sim {

// Runs children until one ends otherwise than with the board-reset code, and answers that
// child's exit code (128 + the signal for a child killed by a signal). "--supervise" is dropped
// from the children's arguments. Each child is `phoneMain` in a forked copy of this process, or,
// with a null `phoneMain`, this program executed afresh. Children see their boot number
// (1, 2, ...) in the environment variable SIM_BOOT_COUNT. SIGINT, SIGTERM and SIGHUP are passed
// on to the running child. `maxBoots` > 0 bounds the number of children (tests).
int superviseMain(int argc, char** argv, int (*phoneMain)(int, char**), int maxBoots = 0);

}  // namespace sim
