#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace fake {
extern std::vector<unsigned char> retrieved;  // what the flash retrieval yields
extern bool retrievalFails;
extern int retrievalMethod;
extern std::function<void(int)> onRestart;  // what the DSP restart does; counted in restarts
extern int restarts;
// The SRTP key file of the flash file system: empty, none.
extern std::vector<unsigned char> srtpKeys;
extern int boardResets;  // calls of the board reset, which returns here
}  // namespace fake
