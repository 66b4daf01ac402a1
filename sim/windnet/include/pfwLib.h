// The PPP framework: a framework object with its components, profiles whose parameters are texts,
// stacks built from a profile, connections opened on a stack, the secrets table, and the calls
// the framework makes back into the system (stack callbacks, connection up-calls, the hooks in its
// IPCP and PPPoE receive paths).
//
// Stacks are added, deleted and opened by the framework's own task "tPfwTask": each request answers
// at once and its callback or up-call follows from that task. One framework per system.
#pragma once
#include "vxWorks.h"

struct PFW_OBJ;
struct PFW_PROFILE_OBJ;
struct PFW_STACK_OBJ;
struct PFW_COMPONENT_OBJ;

// ---- The framework ----
#define PFW_NAME_MAX 32
struct PFW_CONF_PARAMETERS {
  char name[PFW_NAME_MAX];
  int controlLayerCount;  // both counts 1 here
  int dataLayerCount;
  int controlMsgSize;     // buffer sizes in bytes
  int dataMsgSize;
  void* memPartId;        // memory partition and network data pool: accepted, not used
  void* netPoolId;
  int serialAdapterParam;
};

STATUS pfwInit();
// A framework handle, null on failure (an empty name, or a second framework).
PFW_OBJ* pfwCreate(const char* name, int controlMsgSize, int dataMsgSize, int controlLayerCount, int dataLayerCount,
                   void* netPoolId, void* memPartId);
STATUS pfwDelete(PFW_OBJ* framework);

// ---- Components ----
// Each creator adds one component to the framework (OK, or ERROR when it is there already).
STATUS pppFramingLayerCreate(PFW_OBJ* framework);
STATUS pppAdapterLayerCreate(PFW_OBJ* framework);
STATUS pppAsyncFramingCreate(PFW_OBJ* framework);
STATUS pppSioAdapterCreate(PFW_OBJ* framework, int param);
STATUS pppMuxAdapterCreate(PFW_OBJ* framework);
STATUS pppControlLayerCreate(PFW_OBJ* framework);
STATUS pppLcpCreate(PFW_OBJ* framework);
STATUS pppIpcpCreate(PFW_OBJ* framework);
STATUS pppChapCreate(PFW_OBJ* framework);
STATUS pppPapCreate(PFW_OBJ* framework);
STATUS pppNetworkLayerCreate(PFW_OBJ* framework);
STATUS pppVjcCreate(PFW_OBJ* framework);
STATUS pppInterfaceLayerCreate(PFW_OBJ* framework);
STATUS pppVsEndCreate(PFW_OBJ* framework);
// The PPPoE component: discovery and session stage over an Ethernet device.
STATUS pppOEthernetCreate(PFW_OBJ* framework, int maxSessions, int maxServices);
// A component by its name ("PPP_LCP", "PPP_O_ETHERNET", "MUX_ADAPTER", ...), null when absent.
PFW_COMPONENT_OBJ* pfwComponentObjGetByName(PFW_OBJ* framework, const char* name);

// ---- Profiles and parameters ----
PFW_PROFILE_OBJ* pfwBaseProfileCreate(PFW_OBJ* framework, const char* name);
// A profile holding a copy of the base profile's components and parameters.
PFW_PROFILE_OBJ* pfwProfileCreate(PFW_PROFILE_OBJ* base, const char* name);
STATUS pfwProfileDelete(PFW_PROFILE_OBJ* profile);
// The id of a parameter name (> 0), or 0 for a name the framework does not know. The names
// "_add_static_<component>", "_add_dynamic_<component>" and "_remove_<component>" add and remove
// components of a profile.
int pfwParameterIdGet(PFW_OBJ* framework, const char* name);
// Applies one value text to a profile's parameter: OK, or ERROR for an unknown id or a text the
// parameter does not take (the profile is then unchanged).
STATUS pfwProfileSet(PFW_PROFILE_OBJ* profile, int parameterId, const char* value);
// The parameter's current text as the profile holds it ("Local:<value>;Remote:<value>" for the
// two-sided ones), into buffer. ERROR for an unknown id.
STATUS pfwProfileGet(PFW_PROFILE_OBJ* profile, int parameterId, char* buffer, int size);

// ---- Stacks and connections ----
struct PFW_STACK_STATUS_CALLBACKS {
  void (*stackAddComplete)(PFW_STACK_OBJ* stack);
  void (*stackDeleteComplete)(PFW_STACK_OBJ* stack);
  void (*stackAddError)(PFW_STACK_OBJ* stack);
  void (*stackDeleteError)(PFW_STACK_OBJ* stack);
};

// Why a connection closed, as the closed up-call reports it.
enum PPP_CLOSE_REASON {
  PPP_CLOSED_BY_REQUEST = 0,   // pppConnectionClose
  PPP_CLOSED_NO_PEER = 1,      // discovery found no access concentrator, or LCP got no answer
  PPP_CLOSED_AUTH_FAILED = 2,  // the peer refused the account, or no protocol both sides take
  PPP_CLOSED_PEER_ENDED = 3,   // the peer terminated LCP or the PPPoE session
  PPP_CLOSED_ECHO_LOST = 4,    // too many unanswered echo requests
  PPP_CLOSED_NEGOTIATION = 5,  // LCP or IPCP could not agree
  PPP_CLOSED_DEVICE = 6        // the Ethernet device is missing or refused a frame
};

struct PPP_CONNECTION_UPCALLS {
  void (*opened)(PFW_STACK_OBJ* stack);
  void (*closed)(PFW_STACK_OBJ* stack, PPP_CLOSE_REASON reason);
};

// A stack handle built from the profile as it is now (null when the profile cannot make a
// stack); the add callback follows.
PFW_STACK_OBJ* pfwStackAdd(PFW_PROFILE_OBJ* profile, const PFW_STACK_STATUS_CALLBACKS* callbacks, void* userHandle,
                           void* reserved);
STATUS pfwStackDelete(PFW_STACK_OBJ* stack);   // the delete callback follows
STATUS pfwStackDestroy(PFW_STACK_OBJ* stack);  // at once, no callback
int pfwStackIdGet(PFW_STACK_OBJ* stack);       // a number > 0 unique per stack, ERROR for none
STATUS pppConnectionOpen(PFW_STACK_OBJ* stack, const PPP_CONNECTION_UPCALLS* upcalls, void* userHandle);
STATUS pppConnectionClose(PFW_STACK_OBJ* stack);

// ---- What the framework calls in the system ----
// One negotiated IPCP option as the framework accepted it.
#define PPP_OPTION_MAX 16
struct PPP_OPTION {
  UINT8 type;
  UINT8 length;  // bytes of data
  UINT8 data[PPP_OPTION_MAX];
};
#define PPP_OPTION_LIST_MAX 8
struct PPP_OPTION_LIST {
  int count;
  PPP_OPTION option[PPP_OPTION_LIST_MAX];
};
// When IPCP opens: the options the peer acknowledged for this side (local) and the options this
// side acknowledged for the peer (remote).
void build_ip_ppp_accepted_parameters(PFW_STACK_OBJ* stack, const PPP_OPTION_LIST* local,
                                      const PPP_OPTION_LIST* remote);
// When IPCP opens, before the framework's own DNS step: the local options again, for the DNS ones.
void build_dns_addr_accepted_parameters(PFW_STACK_OBJ* stack, const PPP_OPTION_LIST* local);
// Every PPPoE frame (discovery or session) the PPPoE component receives, before it handles it.
void pppOEReceive(const UINT8* frame, int length);
