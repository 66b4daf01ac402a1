// PPPoE client set-up on the platform's PPP framework.
#include <cstdio>
#include <cstring>

#include "app.h"
#include "appmain.h"
#include "board.h"
#include "bootEnv.h"
#include "byte_order.h"
#include "hwu_api.h"
#include "ifLib.h"
#include "lcd_drv.h"
#include "m2pppLib.h"
#include "netutil.h"
#include "pppoe_api.h"
#include "routeLib.h"
#include "shellFunc.h"
#include "sysLib.h"
#include "taskLib.h"

PFW_OBJ* pppSysFramework = nullptr;
PFW_CONF_PARAMETERS pfwConfParameters;
PFW_PROFILE_OBJ* pppBasicLinkProfile = nullptr;
PFW_PROFILE_OBJ* pppOe1SysProfile = nullptr;
PFW_STACK_OBJ* pppOe1Stack = nullptr;
int pppoe_auth_fail = 0;

const PFW_STACK_STATUS_CALLBACKS pppOe1Callbacks = {pppOe1StackAddCompleteCallback, pppOe1StackDelCompleteCallback,
                                                    pppOe1StackAddErrorCallback, pppOe1StackDelErrorCallback};
const PPP_CONNECTION_UPCALLS pppOe1Upcalls = {pppOe1PPPOpened, pppOe1PPPClosed};

UINT8 DESTINATION_MAC[6] = {};
UINT16 PPPoE_Session = 0;
UINT8 gDESTINATION_MAC[6] = {};
UINT16 gPPPoE_Session = 0;
UINT8 LCPT_DATA[LCPT_DATA_LEN] = {};
UINT8 PADT_DATA[PADT_DATA_LEN] = {};

namespace {

constexpr int kRouteTaskPriority = 50;
constexpr int kRouteTaskStack = 4096;
constexpr int kRetryDelayMax = 64;
constexpr UINT8 kIpcpAddress = 3, kIpcpDns1 = 129, kIpcpDns2 = 131;
constexpr const char* kReAddFailed = "pppOe1StackDelCompleteCallback: failed to add the stack \n";

// Connection attempts in a row that did not open; the re-add waits on them.
int failuresInARow = 0;
bool openedSinceAdd = false;
int retryTid = 0;
// The default route this client added last, so that the next opening replaces it.
char routedPeer[NWX_DOTTED_LEN] = {};

void banner(const char* line) {
  printf("#############################################\n");
  printf("%s", line);
  printf("#############################################\n");
}

bool natMode() { return ZVH86XX_get_network_type() == ZVH_NETWORK_NAT; }
const char* lanDevice() { return natMode() ? "cpmac" : "esw"; }
int lanUnit() { return natMode() ? 0 : 3; }

// One value of a parameter; a refused value is said on the console (the values are the system's
// own, so a refusal is a fault of the build, not of the user).
void set(PFW_PROFILE_OBJ* profile, const char* name, const char* value) {
  int id = pfwParameterIdGet(pppSysFramework, name);
  if (id <= 0 || pfwProfileSet(profile, id, value) != OK) printf("pfwProfileSet: %s refused\n", name);
}

void setEach(PFW_PROFILE_OBJ* profile, const char* name, std::initializer_list<const char*> values) {
  for (const char* v : values) set(profile, name, v);
}

// The dotted text of an IPv4 option's address, or "0.0.0.0" when the list lacks it.
bool optionAddress(const PPP_OPTION_LIST* list, UINT8 type, char* text) {
  UINT32 a = 0;
  bool found = false;
  for (int i = 0; list && i < list->count && i < PPP_OPTION_LIST_MAX; i++) {
    const PPP_OPTION& o = list->option[i];
    if (o.type == type && o.length == 4) {
      memcpy(&a, o.data, 4);  // wire order is network order
      found = true;
      break;
    }
  }
  nwx_inet_ntoa_b(a, text);
  return found;
}

// A new stack for a new connection attempt; 0, or -1 with the caller's line on the console.
int addStackOrSay(const char* failure) {
  openedSinceAdd = false;
  pppOe1Stack = pfwStackAdd(pppOe1SysProfile, &pppOe1Callbacks, nullptr, nullptr);
  if (pppOe1Stack) return 0;
  printf("%s", failure);
  return -1;
}

// Waits out the back-off, then adds the stack again.
long retryTask(long seconds) {
  taskDelay(static_cast<int>(seconds) * sysClkRateGet());
  retryTid = 0;
  if (!ppp_get_reboot_flag()) addStackOrSay(kReAddFailed);
  return 0;
}

void fillFrame(UINT8* f, UINT16 etherType) {
  memcpy(f, gDESTINATION_MAC, 6);
  hwu_get_mac_address(f + 6);
  put_be16(f + 12, etherType);
  f[14] = 0x11;
  put_be16(f + 16, gPPPoE_Session);
}

}  // namespace

// ---- Start ---------------------------------------------------------------------------------------

int close_old_pppoe_connection() {
  send_lcpt();
  send_padt();
  return 0;
}

void send_lcpt() {
  fillFrame(LCPT_DATA, 0x8864);
  LCPT_DATA[15] = 0x00;
  put_be16(LCPT_DATA + 18, 0x0006);
  put_be16(LCPT_DATA + 20, 0xC021);
  LCPT_DATA[22] = 5;  // Terminate-Request
  LCPT_DATA[23] = 2;
  put_be16(LCPT_DATA + 24, 0x0004);
  send_data(LCPT_DATA, LCPT_DATA_LEN);
}

void send_padt() {
  fillFrame(PADT_DATA, 0x8863);
  PADT_DATA[15] = 0xA7;
  put_be16(PADT_DATA + 18, 0x0000);
  send_data(PADT_DATA, PADT_DATA_LEN);
}

int windnetPPPDemoStartup() {
  pfwInit();
  printf("usrBasicPPPFrameworkInit () \n");
  if (usrBasicPPPFrameworkInit() != 0) return -1;
  printf("usrBasicPPPProfileInit () \n");
  if (usrBasicPPPProfileInit() != 0) return -1;
  printf("usrBasicPPPClientConfig () \n");
  if (usrBasicPPPClientConfig() != 0) return -1;
  printf("usrBasicPPPoE1Init () \n");
  return usrBasicPPPoE1Init();
}

int pppStringParameterCopy(PFW_CONF_PARAMETERS* params, const char* name) {
  if (!params || !name) {
    printf("pppStringParameterCopy: NULL field\n");
    return -1;
  }
  snprintf(params->name, sizeof params->name, "%s", name);
  return 0;
}

int pppFrameworkParametersValidate(PFW_CONF_PARAMETERS* params) {
  if (pppStringParameterCopy(params, "ZVH") != 0) return -1;
  params->controlLayerCount = 1;
  params->dataLayerCount = 1;
  params->controlMsgSize = 2048;
  params->dataMsgSize = 2048;
  params->memPartId = nullptr;  // the system partition and the stack's data pool: this platform keeps neither
  params->netPoolId = nullptr;
  params->serialAdapterParam = 1;
  return 0;
}

PFW_OBJ* pppBasicFrameworkCreate(const PFW_CONF_PARAMETERS* p) {
  PFW_OBJ* fw = pfwCreate(p->name, p->controlMsgSize, p->dataMsgSize, p->controlLayerCount, p->dataLayerCount,
                          p->netPoolId, p->memPartId);
  if (!fw) {
    printf("pppBasicFrameworkCreate: Could not create framework\n");
    return nullptr;
  }
  pppFramingLayerCreate(fw);
  pppAdapterLayerCreate(fw);
  pppAsyncFramingCreate(fw);
  pppSioAdapterCreate(fw, p->serialAdapterParam);
  pppMuxAdapterCreate(fw);
  pppControlLayerCreate(fw);
  pppLcpCreate(fw);
  pppIpcpCreate(fw);
  pppChapCreate(fw);
  pppPapCreate(fw);
  pppNetworkLayerCreate(fw);
  pppVjcCreate(fw);
  pppInterfaceLayerCreate(fw);
  pppVsEndCreate(fw);
  return fw;
}

int usrBasicPPPFrameworkInit() {
  if (pppSysFramework) return 0;  // made once
  memset(&pfwConfParameters, 0, sizeof pfwConfParameters);
  if (pppFrameworkParametersValidate(&pfwConfParameters) == 0)
    pppSysFramework = pppBasicFrameworkCreate(&pfwConfParameters);
  if (!pppSysFramework) {
    printf("usrBasicPPPFrameworkInit: Could not create PPP framework\n");
    return -1;
  }
  return 0;
}

int usrBasicPPPProfileInit() {
  if (pppBasicLinkProfile) return 0;
  pppBasicLinkProfile = pfwBaseProfileCreate(pppSysFramework, "pppBasicLinkProfile");
  if (!pppBasicLinkProfile) {
    printf("usrBasicPPPProfileInit:Could not create base profile\n");
    return -1;
  }
  PFW_PROFILE_OBJ* p = pppBasicLinkProfile;
  set(p, "_add_static_PPP_LCP", "");
  set(p, "lcp_echoRequestSendInterval", "180");
  set(p, "lcp_maxUnAckedEchoRequests", "3");
  set(p, "lcp_magicNumber", "Remote:Negotiation Not Required,Not Negotiable:1");
  char range[64];
  snprintf(range, sizeof range, "Remote:Range:%s", "1,2147483647,0");
  set(p, "lcp_magicNumber", range);
  setEach(p, "lcp_fcsAlternatives", {"Remote:Negotiation Not Required,Not Negotiable:1", "Remote:Alternate:2"});
  for (const char* c : {"_add_dynamic_PPP_CHAP", "_add_dynamic_PPP_PAP", "_add_dynamic_VJC", "_add_static_PPP_VS_END",
                        "_add_static_PPP_IPCP"})
    set(p, c, "");
  m2pppSecuritySecretsLibInit();
  m2pppLibInit();
  return 0;
}

int usrBasicPPPClientConfig() {
  if (!pppBasicLinkProfile) return -1;
  pppOEthernetCreate(pppSysFramework, 3, 2);
  PFW_PROFILE_OBJ* p = pppBasicLinkProfile;
  // CHAP first; PAP only as the alternate, which the framework takes only when the peer refuses CHAP.
  setEach(p, "lcp_authProtocol",
          {"Remote:", "Local", "Remote:Negotiation Not Required,Not Negotiable:c223",
           "Remote:Negotiation Not Required,Not Negotiable:c023", "Remote:Negotiation Not Required,Not Negotiable:c223",
           "Remote:Alternate:c023"});
  for (const char* name : {"lcp_PFCompression", "lcp_ACFCompression"})
    setEach(p, name, {"Remote:Negotiation Not Required,Not Negotiable", "Local:Negotiation Not Required,Not Negotiable"});
  setEach(p, "ipcp_vjcParams",
          {"Local:Negotiation Not Required,Not Negotiable:002d0f01", "Remote:Negotiation Not Required,Not Negotiable:002d0f01"});
  set(p, "end_setDefaultRoute", "FALSE");
  return 0;
}

int pppAddressSet(PFW_PROFILE_OBJ* profile, const char* local, const char* remote, int required) {
  const char* how = required == 1 ? "Negotiation Required," : "Negotiation Not Required,";
  char text[96];
  if (local) snprintf(text, sizeof text, "Local:%sNot Negotiable:%s", how, local);
  else snprintf(text, sizeof text, "Local:%sNegotiable:", how);
  set(profile, "ipcp_ipAddr", text);
  if (remote) snprintf(text, sizeof text, "Remote:%sNot Negotiable:%s", how, remote);
  else snprintf(text, sizeof text, "Remote:%sNegotiable:", how);
  set(profile, "ipcp_ipAddr", text);
  return 0;
}

int usrBasicPPPoE1Init() {
  banner("# usrBasicPPPoE1Init()\t\t\t\t\t\t \n");
  if (!pppOe1SysProfile) {
    pppOe1SysProfile = pfwProfileCreate(pppBasicLinkProfile, "pppOe1SysProfile");
    if (!pppOe1SysProfile) return -1;
    PFW_PROFILE_OBJ* p = pppOe1SysProfile;
    set(p, "_remove_SIO_ADAPTER", "");
    set(p, "_remove_ASYNC_FRAMING", "");
    for (const char* name : {"lcp_ACCM", "lcp_ACFCompression", "lcp_fcsAlternatives", "lcp_PFCompression", "ipcp_vjcParams"})
      setEach(p, name, {"Local:", "Remote:"});
    set(p, "muxDevName", lanDevice());
    set(p, "muxDevUnit", natMode() ? "0" : "3");
    set(p, "muxSvcType", "0x8864:0x8863");
    setEach(p, "lcp_MRU", {"Local:Negotiation Not Required,Negotiable:1492",
                           "Remote:Negotiation Not Required,Not Negotiable:1492", "Local:Range:576,1492,0",
                           "Remote:Range:576,1492,0"});
    set(p, "pppOE_connectionMode", "0x2");
    set(p, "pppOE_svcName", "");
    EnvValue user = sys_getenv("ADSL_ID");
    set(p, "chap_localUserName", user ? user.c_str() : "");
    set(p, "pap_localUserName", user ? user.c_str() : "");
    pppAddressSet(p, nullptr, nullptr, 1);
  }
  return pppOe1ClientConfig();
}

int pppOe1ClientConfig() {
  banner("# pppOe1ClientConfig()\t\t\t\t\t\t \n");
  return addStackOrSay("pppOe1ClientConfig: failed to add the stack \n");
}

// ---- Stack and connection life -------------------------------------------------------------------

void pppOe1StackAddCompleteCallback(PFW_STACK_OBJ* stack) {
  EnvValue id = sys_getenv("ADSL_ID");
  EnvValue secret = sys_getenv("ADSL_PASS");
  const char* identity = id ? id.c_str() : "";
  const char* pass = secret ? secret.c_str() : "";
  m2pppSecretsEntrySet(0, 1, M2_PPP_SECRET_CHAP, identity, pass, M2_PPP_SECRET_VALID);
  m2pppSecretsEntrySet(0, 1, M2_PPP_SECRET_PAP, identity, pass, M2_PPP_SECRET_VALID);
  openedSinceAdd = false;
  pppConnectionOpen(stack, &pppOe1Upcalls, nullptr);
}

void pppOe1StackAddErrorCallback(PFW_STACK_OBJ* stack) {
  printf("pppOe1StackAddErrorCallback :Error adding Stack 0x%x\n", static_cast<unsigned>(pfwStackIdGet(stack)));
  failuresInARow++;
  pfwStackDelete(stack);
}

void pppOe1PPPOpened(PFW_STACK_OBJ* stack) {
  printf("Opened PPP connection on stack ID %d\n", pfwStackIdGet(stack));
  openedSinceAdd = true;
  failuresInARow = 0;
  KPLCD_Clear(0);
  KPLCD_XY_Set(0, 0);
  KPLCD_Display("IP ESTABLISHED");
  KPLCD_XY_Set(0, 1);
  KPLCD_Display(ppp_get_localAddr());
  // One route task at a time: one still waiting takes the addresses of this opening.
  if (taskNameToId("AddRoute") != ERROR) return;
  if (taskSpawn("AddRoute", kRouteTaskPriority, 0, kRouteTaskStack, reinterpret_cast<FUNCPTR>(AddRoute_App)) == ERROR)
    printf("[BOOTMSG]PPPoE: Can not create AddRoute task.\n");
}

void pppOe1PPPClosed(PFW_STACK_OBJ* stack, PPP_CLOSE_REASON reason) {
  int id = pfwStackIdGet(stack);
  if (!openedSinceAdd) failuresInARow++;
  if (reason == PPP_CLOSED_AUTH_FAILED) {
    // The bring-up's wait ends on this flag even when the main queue cannot take the report.
    pppoe_auth_fail = 1;
    cm_send_to_network_message(NETWORK_EVENT_PPPOE, NETWORK_PPPOE_AUTH_FAIL, 0, nullptr);
  }
  pfwStackDelete(stack);
  printf("Closed PPP connection on stack ID %d\n", id);
}

void pppOe1StackDelCompleteCallback(PFW_STACK_OBJ* stack) {
  printf("Stack %d is Deleted.\n", pfwStackIdGet(stack));
  if (stack == pppOe1Stack) pppOe1Stack = nullptr;
  if (ppp_get_reboot_flag()) return;
  int delay = pppoe_retry_delay(failuresInARow);
  openedSinceAdd = false;
  if (delay == 0) {
    addStackOrSay(kReAddFailed);
    return;
  }
  if (retryTid > 0 && taskIdVerify(retryTid) == OK) return;
  retryTid = taskSpawn("tPppRetry", kRouteTaskPriority, 0, kRouteTaskStack, reinterpret_cast<FUNCPTR>(retryTask), delay);
  if (retryTid == ERROR) {
    retryTid = 0;
    printf("%s", kReAddFailed);
  }
}

void pppOe1StackDelErrorCallback(PFW_STACK_OBJ* stack) { pfwStackDestroy(stack); }

int pppoe_retry_delay(int failures) {
  if (failures <= 0) return 0;
  return failures >= 6 ? kRetryDelayMax : 1 << failures;
}

void AddRoute_App() {
  taskDelay(2 * sysClkRateGet());
  const char* peer = ppp_get_remoteAddr();
  // Every default route goes first: the boot line's through the LAN, and the last connection's.
  mRouteDelete("0.0.0.0", 0, 0, 0);
  routeAdd("0.0.0.0", peer);
  snprintf(routedPeer, sizeof routedPeer, "%s", peer);
  printf("[BOOTMSG] PPPoE environment is created.\n");
  pppoe_success = 1;
  app_completed_network_config();
  AddRoute_App_Delete();
}

void AddRoute_App_Delete() {
  int tid = taskNameToId("AddRoute");
  if (tid != ERROR) taskDelete(tid);
}

// ---- Hooks in the framework ----------------------------------------------------------------------

void build_ip_ppp_accepted_parameters(PFW_STACK_OBJ*, const PPP_OPTION_LIST* local, const PPP_OPTION_LIST* remote) {
  char localText[NWX_DOTTED_LEN], remoteText[NWX_DOTTED_LEN];
  optionAddress(local, kIpcpAddress, localText);
  optionAddress(remote, kIpcpAddress, remoteText);
  ppp_set_remoteAddr(remoteText);
  ppp_set_localAddr(localText);
}

void build_dns_addr_accepted_parameters(PFW_STACK_OBJ*, const PPP_OPTION_LIST* local) {
  char dns1[NWX_DOTTED_LEN], dns2[NWX_DOTTED_LEN];
  bool has1 = optionAddress(local, kIpcpDns1, dns1);
  bool has2 = optionAddress(local, kIpcpDns2, dns2);
  if (!has1 && !has2) return;
  ppp_set_dns1(dns1);
  ppp_set_dns2(dns2);
}

void pppOEReceive(const UINT8* frame, int length) {
  if (!frame || length < 20) return;
  memcpy(DESTINATION_MAC, frame + 6, 6);
  PPPoE_Session = be16(frame + 16);
}

// ---- Console -------------------------------------------------------------------------------------

int pppOe1Connect() {
  banner("# pppOe1Connect()\t\t\t\t\t\t \n");
  return addStackOrSay("pppOe1Connect: failed to add the stack \n");
}
SHELL_FUNC(pppOe1Connect);

int pppOe1StackDelete() {
  banner("# pppOe1StackDelete()\t\t\t\t\t\t \n");
  return pppConnectionClose(pppOe1Stack) == OK ? 0 : -1;
}
SHELL_FUNC(pppOe1StackDelete);

int set_pppoe_info_for_fast_connection() {
  char session[8], mac[18];
  snprintf(session, sizeof session, "%x", PPPoE_Session);
  const UINT8* m = DESTINATION_MAC;
  snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  int a = sys_setenv("PPPOE_SESSION", session);
  int b = sys_setenv("PPPOE_DESTMAC", mac);
  return a == 0 && b == 0 ? 0 : -1;
}
SHELL_FUNC(set_pppoe_info_for_fast_connection);

int get_pppoe_info_for_fast_connection() {
  unsigned session = 0;
  EnvValue s = sys_getenv("PPPOE_SESSION");
  if (!s || sscanf(s.c_str(), "%x", &session) != 1) session = 0;
  gPPPoE_Session = static_cast<UINT16>(session);
  unsigned v[6] = {};
  EnvValue m = sys_getenv("PPPOE_DESTMAC");
  if (m) sscanf(m.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  for (int i = 0; i < 6; i++) gDESTINATION_MAC[i] = static_cast<UINT8>(v[i]);
  return 0;
}
SHELL_FUNC(get_pppoe_info_for_fast_connection);

int CleanOldNetwork() {
  UINT32 gateway = 0;
  hwu_get_gateway_ip_address(&gateway);
  char text[NWX_DOTTED_LEN];
  routeDelete("0.0.0.0", nwx_inet_ntoa_b(gateway, text));
  ifRouteDelete(lanDevice(), lanUnit());
  return 0;
}
SHELL_FUNC(CleanOldNetwork);

int pppSysProfileCreate() {
  printf("pppSysProfile is created with parameters configurable from\n");
  printf("component INCLUDE_VXWORKS_5_X_EQUIV_PPP.\n");
  printf("Please include this component\n");
  return 0;
}
SHELL_FUNC(pppSysProfileCreate);

int pppOeSysProfileCreate() {
  printf("pppOeSysProfile needs pppSysProfile which is configurable\n");
  printf("from component INCLUDE_VXWORKS_5_X_EQUIV_PPP.\n");
  printf("Please include this component.\n");
  return 0;
}
SHELL_FUNC(pppOeSysProfileCreate);

int pppAddComponent(const char* name) {
  if (!name) {
    printf("pppAddComponent: ERROR: NULL component name\n");
    return -1;
  }
  if (pfwComponentObjGetByName(pppSysFramework, name)) return 0;
  if (!strcmp(name, "PPP_O_ETHERNET")) return pppOEthernetCreate(pppSysFramework, 3, 2) == OK ? 0 : -1;
  if (!strcmp(name, "MUX_ADAPTER")) return pppMuxAdapterCreate(pppSysFramework) == OK ? 0 : -1;
  return -1;
}
SHELL_FUNC(pppAddComponent);

void pppoe_reset_ram() {
  pppSysFramework = nullptr;
  memset(&pfwConfParameters, 0, sizeof pfwConfParameters);
  pppBasicLinkProfile = pppOe1SysProfile = nullptr;
  pppOe1Stack = nullptr;
  pppoe_auth_fail = 0;
  memset(DESTINATION_MAC, 0, 6);
  PPPoE_Session = 0;
  memset(gDESTINATION_MAC, 0, 6);
  gPPPoE_Session = 0;
  failuresInARow = 0;
  openedSinceAdd = false;
  retryTid = 0;
  routedPeer[0] = '\0';
}
