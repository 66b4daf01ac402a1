#pragma once
#include <utility>
#include <vector>

namespace fake {
extern std::vector<unsigned char> retrieved;  // what the flash retrieval yields
extern bool retrievalFails;
extern int retrievalMethod;
}  // namespace fake
