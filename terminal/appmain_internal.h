// Shared between the main task and its senders; not for other subsystems.
#pragma once
#include "appmain.h"
#include "kqs.h"

// The board's network type: 0 switch mode, 1 NAT mode. Declared by the board's start-up header,
// which this folder does not include (it pulls in the boot-line library).
int ZVH86XX_get_network_type();
enum : int { APPMAIN_NETWORK_SWITCH = 0, APPMAIN_NETWORK_NAT = 1 };

// "MAIQ", NULL while "MAIN" does not exist.
XQID appmain_queue();

// The key that the keypad last reported pressed and not yet released (UIU_NO_KEY for none).
// Written by the key sender (interrupt level), read by "MAIN" to drop key-timer expiries that
// were already queued when their key was let go.
UINT8 cm_uiu_held_key();

void cm_reset_ram();
void ip_conflict_reset_ram();
