// DSP image loader and boot: fetches the image from the flash section "DSP", parses its
// container and boots the DSP over the host port.
#pragma once

// Registers the loader's trace key, marks both DSP channels closed, fetches and parses the image.
// 1 when both succeed, else 0.
int dsp_init(int trace_level);
// Loads and boots the DSP; a non-zero start_reader also creates the DSP read task after a
// successful boot. 1 on success, 0 on failure; the first argument has no effect.
int dsp_download(int level, int start_reader);
