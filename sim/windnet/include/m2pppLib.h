// The PPP framework's secrets table and PPP MIB.
#pragma once
#include "vxWorks.h"

STATUS m2pppSecuritySecretsLibInit();
STATUS m2pppLibInit();

// Secret protocols and entry states of the secrets table.
#define M2_PPP_SECRET_PAP 1
#define M2_PPP_SECRET_CHAP 2
#define M2_PPP_SECRET_INVALID 1
#define M2_PPP_SECRET_VALID 2

#define M2_PPP_SECRET_MAX 64
// Sets the entry (link, index, protocol): an identity and a secret of at most M2_PPP_SECRET_MAX - 1
// characters each; status M2_PPP_SECRET_INVALID removes it. ERROR for longer texts, an unknown
// protocol or a table that was not initialised.
STATUS m2pppSecretsEntrySet(int link, int index, int protocol, const char* identity, const char* secret, int status);
