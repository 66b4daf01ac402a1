#pragma once
#include <utility>
#include <vector>

namespace fake {
extern std::vector<unsigned char> retrieved;  // what the flash retrieval yields
extern bool retrievalFails;
extern int retrievalMethod;
extern std::vector<std::pair<int, int>> channelStates;  // app_set_dsp_status calls
}  // namespace fake
