// The SoC's register bus. Every fixed board address that the system reads or writes (flash, SoC
// registers, later GPIO, timers, keypad, LCD, HPI) goes through it; device models claim windows.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tnetv1050_bus.h"


namespace sim::soc {

// One window of a device model on the bus. Offsets are from `base`; `width` is 1, 2 or 4 bytes and
// values are given as the bus carries them (big-endian lanes already combined).
struct BusDevice {
  const char* name;
  uint32_t base;
  uint32_t size;
  void* model;
  uint32_t (*read)(void* model, uint32_t offset, int width);
  void (*write)(void* model, uint32_t offset, uint32_t value, int width);
  // Optional fast path for busReadBlock; without it the bus reads byte by byte.
  void (*readBlock)(void* model, uint32_t offset, void* buffer, size_t length);
};

constexpr int kBusMaxDevices = 64;

// Adds a window; false when it overlaps a mapped one or the table is full.
bool busMap(const BusDevice& device);
// Removes every window of a model.
void busUnmap(const void* model);
// Accesses that hit no window: they read as all ones and are counted (a firmware bug).
unsigned long busErrorCount();

// A window of plain memory (the board's RAM words that the boot loader leaves behind).
struct BusRam {
  uint32_t base;
  uint32_t size;
  uint8_t* bytes;
};
bool busMapRam(const char* name, BusRam* ram);

}  // namespace sim::soc
