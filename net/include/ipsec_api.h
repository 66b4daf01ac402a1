// Per-call IPsec set-up.
#pragma once

// Opens the IKE tunnel to the call's peer (dotted text); 1 when opened, else 0.
int ipsec_open(const char* peer);
// Closes it; 1 when closed, else 0.
int ipsec_close(const char* peer);
