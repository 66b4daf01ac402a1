// A DHCP lease applied to the LAN-side interface, and taken off it again.
#include <cstdio>

#include "board.h"
#include "bootEnv.h"
#include "bootLib.h"
#include "ifLib.h"
#include "netutil.h"
#include "routeLib.h"

namespace {

constexpr char kDefaultRoute[] = "0.0.0.0";

// The interface's kept boot line; on a miss the record stays empty and only the console says so.
bool readKeptLine(const char* ifName, BOOT_PARAMS* params) {
  *params = BOOT_PARAMS{};
  if (WzobootStringToSturct(ifName, params)) return true;
  printf("WzoBootStringToStruct Error \n");
  *params = BOOT_PARAMS{};
  return false;
}

// Every route through the interface, then the default route through the kept line's gateway.
void dropRoutes(const char* ifName, const BOOT_PARAMS& params) {
  ifRouteDelete(ifName, 0);
  if (params.gad[0] != '\0') routeDelete(kDefaultRoute, params.gad);
}

}  // namespace

void change_current_ip() {
  const char* ifName = netutl_lan_ifname();
  const NetworkData& lease = *gw_network_data;
  char address[NWX_DOTTED_LEN], mask[NWX_DOTTED_LEN], router[NWX_DOTTED_LEN];
  nwx_inet_ntoa_b(lease.address, address);
  nwx_inet_ntoa_b(lease.subnet_mask, mask);
  nwx_inet_ntoa_b(lease.router, router);
  const UINT32 hostMask = nwx_ntohl(lease.subnet_mask);

  BOOT_PARAMS params;
  readKeptLine(ifName, &params);
  dropRoutes(ifName, params);

  // The mask first: an address set without one takes its class mask.
  ifMaskSet(ifName, static_cast<int>(hostMask));
  ifAddrSet(ifName, address);
  routeAdd(kDefaultRoute, router);

  snprintf(params.ead, sizeof params.ead, "%s:%08x", address, hostMask);
  snprintf(params.gad, sizeof params.gad, "%s", router);

  sys_setenv("IPA", address);
  sys_setenv("SUBNET_MASK", mask);
  sys_setenv("IPA_GATEWAY", router);

  if (!WzobootSturctToString(ifName, &params)) printf("WzoBootStringToStruct Error \n");
}

void reset_current_ip() {
  const char* ifName = netutl_lan_ifname();
  BOOT_PARAMS params;
  readKeptLine(ifName, &params);
  dropRoutes(ifName, params);

  ifAddrSet(ifName, "0.0.0.0");
  routeAdd(kDefaultRoute, "0.0.0.0");

  gw_network_data->address = 0;
  sys_setenv("IPA", "0.0.0.0");
  printf("DHCP: reset_current_ip...\n");
}
