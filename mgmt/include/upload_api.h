// Remote upload service on TCP port 7400: the task "UPLT".
#pragma once

// Registers the trace key "UPLD" and creates "UPLT"; 1, or 0 when the task cannot be created.
int autoUpload_init(int trace_level);
// Writes "110 Progress: %d%%\n\r" to the client that started the download; called by the upgrade
// only when the service started it.
int UPLD_upgrading_status(int percent);
