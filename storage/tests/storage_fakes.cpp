/*
 * Keeps every upgrade progress report in one shared list for tests.
 */
#include "storage_fakes.h"

#include "upgrade_api.h"

namespace storagefake {
std::vector<std::pair<int, int>> progress;
}  // namespace storagefake

void KPLCD_Upgrade(int stage, int percent) { storagefake::progress.emplace_back(stage, percent); }
