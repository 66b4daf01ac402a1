// The register bus: a small table of windows, looked up on every access.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "socBus.h"

namespace sim::soc {
namespace {

// Routes each register access to the device whose window holds the address. An access copies the
// matching table entry under the lock, then calls the device's handler with an offset from the
// window's base after the lock is released, so a handler may use the bus itself. Windows never
// overlap, which busMap enforces, so at most one entry matches. Unmapped reads give all ones and
// unmapped writes are dropped.
struct BusTable {
  std::mutex mu;
  BusDevice devices[kBusMaxDevices];
  int count = 0;
  unsigned long errors = 0;
};

BusTable& table() {
  static BusTable t;
  return t;
}

// The window that holds all `width` bytes from `address`. An access that starts inside a window
// but runs past its end is a bus error like a miss: no model is asked for bytes it does not have.
bool lookup(uint32_t address, uint32_t width, BusDevice* out) {
  BusTable& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  for (int i = 0; i < t.count; ++i) {
    const BusDevice& d = t.devices[i];
    if (address >= d.base && address - d.base < d.size) {
      if (d.size - (address - d.base) < width) break;
      *out = d;
      return true;
    }
  }
  if (t.errors++ < 10) fprintf(stderr, "sim/soc: bus error at 0x%08x (%u bytes)\n", address, width);
  return false;
}

uint32_t readWidth(uint32_t address, int width) {
  BusDevice d;
  if (!lookup(address, static_cast<uint32_t>(width), &d)) return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
  return d.read(d.model, address - d.base, width);
}

void writeWidth(uint32_t address, uint32_t value, int width) {
  BusDevice d;
  if (lookup(address, static_cast<uint32_t>(width), &d)) d.write(d.model, address - d.base, value, width);
}

uint32_t ramRead(void* model, uint32_t offset, int width) {
  auto* ram = static_cast<BusRam*>(model);
  uint32_t v = 0;
  for (int i = 0; i < width && offset + i < ram->size; ++i) v = (v << 8) | ram->bytes[offset + i];
  return v;
}

// The low byte belongs at the highest offset: 0x1234 with width 2 puts 0x34 at offset + 1 and 0x12
// at offset. The value shifts even when a byte falls past the end and is dropped, so the others
// keep their places.
void ramWrite(void* model, uint32_t offset, uint32_t value, int width) {
  auto* ram = static_cast<BusRam*>(model);
  for (int i = width - 1; i >= 0; --i, value >>= 8)
    if (offset + i < ram->size) ram->bytes[offset + i] = static_cast<uint8_t>(value);
}

// Has no bounds check of its own: busReadBlock cuts the length to the window first.
void ramReadBlock(void* model, uint32_t offset, void* buffer, size_t length) {
  auto* ram = static_cast<BusRam*>(model);
  memcpy(buffer, ram->bytes + offset, length);
}

}  // namespace

bool busMap(const BusDevice& device) {
  BusTable& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  if (t.count == kBusMaxDevices || device.size == 0) return false;
  uint64_t end = uint64_t(device.base) + device.size;
  for (int i = 0; i < t.count; ++i) {
    const BusDevice& d = t.devices[i];
    // Half-open ranges, so windows may touch: base 0x1100 is accepted right after base 0x1000 with
    // size 0x100.
    if (device.base < uint64_t(d.base) + d.size && d.base < end) return false;
  }
  t.devices[t.count++] = device;
  return true;
}

// Removes each window of the model in one pass, closing the gaps in place; the flash relies on
// this for its two windows.
void busUnmap(const void* model) {
  BusTable& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  int kept = 0;
  for (int i = 0; i < t.count; ++i)
    if (t.devices[i].model != model) t.devices[kept++] = t.devices[i];
  t.count = kept;
}

unsigned long busErrorCount() {
  BusTable& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  return t.errors;
}

bool busMapRam(const char* name, BusRam* ram) {
  return busMap({name, ram->base, ram->size, ram, ramRead, ramWrite, ramReadBlock});
}

}  // namespace sim::soc

using sim::soc::BusDevice;

uint8_t busRead8(uint32_t address) { return static_cast<uint8_t>(sim::soc::readWidth(address, 1)); }
uint16_t busRead16(uint32_t address) { return static_cast<uint16_t>(sim::soc::readWidth(address, 2)); }
uint32_t busRead32(uint32_t address) { return sim::soc::readWidth(address, 4); }
void busWrite8(uint32_t address, uint8_t value) { sim::soc::writeWidth(address, value, 1); }
void busWrite16(uint32_t address, uint16_t value) { sim::soc::writeWidth(address, value, 2); }
void busWrite32(uint32_t address, uint32_t value) { sim::soc::writeWidth(address, value, 4); }

void busReadBlock(uint32_t address, void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    BusDevice d;
    if (!sim::soc::lookup(address, 1, &d)) {
      memset(out, 0xFF, length);
      return;
    }
    size_t room = d.size - (address - d.base);
    size_t n = length < room ? length : room;
    if (d.readBlock) {
      d.readBlock(d.model, address - d.base, out, n);
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(d.read(d.model, address - d.base + i, 1));
    }
    out += n;
    address += static_cast<uint32_t>(n);
    length -= n;
  }
}
