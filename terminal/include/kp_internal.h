// Shared between the files of the keyphone protocol only.
#pragma once
#include <cstddef>

#include "kp_mcb.h"
#include "text_copy.h"
#include "vxWorks.h"

// Copies at most size - 1 characters and always ends the copy (absent text: empty).
// Zero-filled text field of exactly width bytes (a text of that width has no terminating zero).
void kp_put_text(UINT8* dst, size_t width, const char* src);

bool kp_upgrade_running();
// 1 when the display is the two-byte (Korean) one.
int kp_two_byte_display();

// Starts the upgrade that the server ordered and the restart after it (runs in the caller).
void kp_server_upgrade();

// RAM state of each file, back to power-on.
void kp_transport_reset_ram();
void kp_wide_reset_ram();
void kp_task_reset_ram();
