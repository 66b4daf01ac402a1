// Task monitor "TM" and the factory test helpers.
#pragma once

// Registers the trace key "TM" and creates "TM", "TMQ" and its timer (first network completion,
// outside the boot menus); 1, or 0 on a failed creation.
int taskMonitor_init(int trace_level);
