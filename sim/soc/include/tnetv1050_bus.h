// The chip's loads and stores at a fixed board address (flash, SoC registers, GPIO, timers,
// keypad, LCD, HPI): what the system's drivers use to reach the hardware.
#pragma once
#include <cstddef>
#include <cstdint>

// The loads and stores the target makes at a board address. Multi-byte accesses use
// the target's big-endian byte lanes (the lower address is the more significant byte).
uint8_t busRead8(uint32_t address);
uint16_t busRead16(uint32_t address);
uint32_t busRead32(uint32_t address);
void busWrite8(uint32_t address, uint8_t value);
void busWrite16(uint32_t address, uint16_t value);
void busWrite32(uint32_t address, uint32_t value);
// A run of bytes, as a copy out of a memory-mapped window would read them.
void busReadBlock(uint32_t address, void* buffer, size_t length);
