// PPPoE client set-up on the platform's PPP framework: the framework, the two profiles and the
// stack over the LAN-side Ethernet device, the account in the secrets table, what happens when the
// connection opens and closes, the system's additions in the framework's IPCP and PPPoE receive
// paths, and the frames that end a session left from before a restart.
#pragma once
#include "pfwLib.h"
#include "vxWorks.h"

// ---- Start-up (the network bring-up) ----
// Ends a PPPoE session left from before the restart (LCP terminate, then PADT); answers 0.
int close_old_pppoe_connection();
// Builds the PPP framework, its profiles and the PPPoE stack, and starts the connection; 0, or -1
// when a step failed (it has said why).
int windnetPPPDemoStartup();
// 1 once the PPPoE peer refused the account; ends the bring-up's wait early.
extern int pppoe_auth_fail;

// ---- The steps of the start ----
int usrBasicPPPFrameworkInit();
int pppFrameworkParametersValidate(PFW_CONF_PARAMETERS* params);
int pppStringParameterCopy(PFW_CONF_PARAMETERS* params, const char* name);
PFW_OBJ* pppBasicFrameworkCreate(const PFW_CONF_PARAMETERS* params);
int usrBasicPPPProfileInit();
int usrBasicPPPClientConfig();
int usrBasicPPPoE1Init();
int pppOe1ClientConfig();
// The IPCP address parameter: fixed addresses (text) or null to negotiate; `required` 1 makes the
// negotiation required.
int pppAddressSet(PFW_PROFILE_OBJ* profile, const char* local, const char* remote, int required);

// ---- Framework state ----
extern PFW_OBJ* pppSysFramework;
extern PFW_CONF_PARAMETERS pfwConfParameters;
extern PFW_PROFILE_OBJ* pppBasicLinkProfile;
extern PFW_PROFILE_OBJ* pppOe1SysProfile;
extern PFW_STACK_OBJ* pppOe1Stack;
extern const PFW_STACK_STATUS_CALLBACKS pppOe1Callbacks;
extern const PPP_CONNECTION_UPCALLS pppOe1Upcalls;

// ---- Callbacks and up-calls (called by the framework) ----
void pppOe1StackAddCompleteCallback(PFW_STACK_OBJ* stack);
void pppOe1StackDelCompleteCallback(PFW_STACK_OBJ* stack);
void pppOe1StackAddErrorCallback(PFW_STACK_OBJ* stack);
void pppOe1StackDelErrorCallback(PFW_STACK_OBJ* stack);
void pppOe1PPPOpened(PFW_STACK_OBJ* stack);
void pppOe1PPPClosed(PFW_STACK_OBJ* stack, PPP_CLOSE_REASON reason);
// The task "AddRoute": the default route through the peer, then the bring-up's completion.
void AddRoute_App();
void AddRoute_App_Delete();

// ---- The peer as the PPPoE receive path records it, and the values that end an old session ----
extern UINT8 DESTINATION_MAC[6];
extern UINT16 PPPoE_Session;
extern UINT8 gDESTINATION_MAC[6];
extern UINT16 gPPPoE_Session;
constexpr int LCPT_DATA_LEN = 26;
constexpr int PADT_DATA_LEN = 20;
extern UINT8 LCPT_DATA[LCPT_DATA_LEN];
extern UINT8 PADT_DATA[PADT_DATA_LEN];
void send_lcpt();
void send_padt();

// ---- Console only ----
int pppOe1Connect();
int pppOe1StackDelete();
int set_pppoe_info_for_fast_connection();
int get_pppoe_info_for_fast_connection();
int CleanOldNetwork();
int pppSysProfileCreate();
int pppOeSysProfileCreate();
int pppAddComponent(const char* name);

// Re-adds after connections that did not open wait this long (seconds) before the next attempt:
// 2, 4, 8 ... up to 64 after that many failures in a row; 0 after one that opened.
int pppoe_retry_delay(int failures);
// Back to the start-up state (tests).
void pppoe_reset_ram();
