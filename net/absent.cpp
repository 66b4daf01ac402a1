// Stand-ins for the network services while they are not built: one section per module, each
// deleted when its module is built. Every stub says once that it is not built and never fakes
// success.
#include "ipsec_api.h"
#include "nat_api.h"
#include "not_built.h"
#include "vxWorks.h"

// ---- Per-call IPsec ---------------------------------------------------------------------------
int ipsec_open(const char*) {
  not_built("ipsec_open");
  return 0;
}
int ipsec_close(const char*) {
  not_built("ipsec_close");
  return 0;
}

// ---- PC-port address translation --------------------------------------------------------------
int addifInit(const char*, const char*, const char*) {
  not_built("addifInit");
  return ERROR;
}
