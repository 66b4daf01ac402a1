// Web configuration server on TCP port 8080: the task "GW_HTTPD".
#pragma once

// Spawns "GW_HTTPD"; 0, or -1 when it cannot be created or already runs.
int vxhttp();
