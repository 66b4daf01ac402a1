// The board's external watchdog: a supervisor chip beside the SoC that resets the board when its
// refresh line (GPIO 51) has not changed level for longer than its time-out. It watches the line
// the chip drives, sampled on the hardware clock, and orders the reset through the board's reset
// path (socReset.h: the process ends, or a test's reset handler is called).
#pragma once
#include <cstdint>

namespace sim::soc {

struct ExtWatchdogConfig {
  int gpio = 51;
  int timeoutMs = 1600;  // the supervisor's time-out
  int sampleMs = 10;     // how often the line is looked at; well below the 100 ms refresh
};

// Arms the watchdog: the time-out starts now (power-on). Needs the GPIO model (tnetv1050.h) and
// the hardware clock (tnetv1050_timer.h). Arming again restarts it with the new settings.
void extWatchdogStart(const ExtWatchdogConfig& config = {});
// Disarms it (power-off); it orders nothing more until started again.
void extWatchdogStop();
bool extWatchdogArmed();
// Level changes seen on the line, and resets ordered, since the last start.
unsigned long extWatchdogEdges();
unsigned long extWatchdogResets();

}  // namespace sim::soc
