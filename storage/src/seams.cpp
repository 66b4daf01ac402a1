// Doors to subsystems that are not built yet.
#include "storageSeams.h"

void (*fwb_upgrade_progress_hook)(int stage, int percent);

void fwb_report_upgrade_progress(int stage, int percent) {
  if (fwb_upgrade_progress_hook) fwb_upgrade_progress_hook(stage, percent);
}
