// Restart of the phone through the board's reset.
#pragma once

// Locks interrupts, drives GPIO 51 high and resets the whole chip; does not return. The reason
// text is not kept.
void reset_reason(const char* reason);
