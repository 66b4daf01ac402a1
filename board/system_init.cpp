// The last hook of the platform's root task: the tick, the network settings, the configuration
// record and the Ethernet interfaces, then the application.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "appConfig.h"
#include "board.h"
#include "lcd_drv.h"
#include "bootEnv.h"
#include "sysLib.h"
#include "tnetv1050.h"

namespace {

// Takes the board from the tick rate to the running application. The two checks write a valid
// default back over a missing or unknown setting, so sysNetInit later reads one of these four
// modes. The NAT or switch choice is stored before the Ethernet setup because it decides both the
// CPMAC switch-over and the device table.
const char* const kNetworkModes[] = {"STATIC", "DHCP", "PPPD", "PPPS"};

void checkNetworkMode() {
  EnvValue v = sys_getenv("NETWORK_MODE");
  if (!v) {
    std::printf("[BOOTMSG] Parameter empty : %s\n", "NETWORK_MODE");
    sys_setenv("NETWORK_MODE", "STATIC");
    return;
  }
  for (const char* m : kNetworkModes)
    if (v.equals(m)) return;
  std::printf("[BOOTMSG] Invalid Parameter : %s\n", "NETWORK_MODE");
  sys_setenv("NETWORK_MODE", "STATIC");
}

int checkNatMode() {
  EnvValue v = sys_getenv("NET_NAT_MODE");
  if (v.equals("TRUE")) return ZVH_NETWORK_NAT;
  if (v.equals("FALSE")) return ZVH_NETWORK_SWITCH;
  // An empty value and an unknown one differ only in the message; both end as FALSE, the switch
  // layout.
  std::printf(v ? "[BOOTMSG] Invalid Parameter : %s\n" : "[BOOTMSG] Parameter empty : %s\n", "NET_NAT_MODE");
  sys_setenv("NET_NAT_MODE", "FALSE");
  return ZVH_NETWORK_SWITCH;
}

}  // namespace

void usrSystemInit() {
  sysClkRateSet(500);
  checkNetworkMode();
  ZVH86XX_set_network_type(checkNatMode());
  if (ZVH86XX_get_network_type() == ZVH_NETWORK_NAT) sysDisableESwitchEnableCPMAC();
  if (BOOT_KEY == BOOT_KEY_NONE) {
    KPLCD_Clear(0);
    KPLCD_XY_Set(0, 0);
    KPLCD_Display("ZVH8630B");
    KPLCD_XY_Set(0, 1);
    KPLCD_Display("VANTORELLE");
  }
  if (appConfigRestore() == 0) {
    std::printf("[BOOTMSG] Configuration Record not good\n");
    appConfig_FactorySet();
    appConfigRestore();
  }
  usrNetInit2(ZVH86XX_get_network_type() == ZVH_NETWORK_NAT ? usrNatEndDevTbl : usrSwitchEndDevTbl);
  std::printf("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n");
  std::printf(" \t\t\tUSER_APPLICATION... run \n");
  std::printf("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n");
  appCreate();
}
