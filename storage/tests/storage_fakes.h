// The upgrade's progress display in storage_tests: every report is kept.
#pragma once
#include <utility>
#include <vector>

namespace storagefake {
extern std::vector<std::pair<int, int>> progress;  // (stage, percent) of each KPLCD_Upgrade
}  // namespace storagefake
