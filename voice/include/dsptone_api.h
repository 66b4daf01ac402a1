// Requests of the tone task (queued to "TONEQ").
#pragma once

// Key click: down 1 on a key press, 0 on its release.
void kp_tone_dtmf(int channel, int down);
