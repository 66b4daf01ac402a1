// The boot loader's own environment write, for the factory programming tool only: it stores
// read-only keys such as "CPUFREQ" and "SYSFREQ", which the system itself never writes.
#pragma once

int env_factory_setenv(const char* key, const char* value);  // as sys_setenv, read-only keys allowed
