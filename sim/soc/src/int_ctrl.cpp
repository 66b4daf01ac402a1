// The interrupt vector table and the controller's enable bits. Changes and deliveries take the
// interrupt lock, so a routine is never torn down while it runs.
#include "intLib.h"
#include "tnetv1050_intc.h"

namespace sim::soc {
namespace {

struct Vector {
  VOIDFUNCPTR routine = nullptr;
  long parameter = 0;
};

struct Intc {
  Vector vectors[kIntVectors];
  bool enabled[kIntLines] = {};
  unsigned long delivered[kIntLines] = {};
  unsigned long dropped[kIntLines] = {};
};

// Built on the first call, so code that runs during static start-up still finds a constructed
// table.
Intc& intc() {
  static Intc c;
  return c;
}

struct IntLockScope {
  int key = intLock();
  ~IntLockScope() { intUnlock(key); }
};

}  // namespace

// Returns true only if a routine ran. A disabled or unconnected line adds one to its dropped
// count, and the event is not kept for a later intEnable.
bool intRaise(int line) {
  if (line < 0 || line >= kIntLines) return false;
  IntLockScope lock;
  Intc& c = intc();
  const Vector& v = c.vectors[line];
  if (!c.enabled[line] || !v.routine) {
    c.dropped[line]++;
    return false;
  }
  c.delivered[line]++;
  using Routine1 = void (*)(long);
  reinterpret_cast<Routine1>(v.routine)(v.parameter);
  return true;
}

bool intLineEnabled(int line) {
  IntLockScope lock;
  return line >= 0 && line < kIntLines && intc().enabled[line];
}

unsigned long intDelivered(int line) {
  IntLockScope lock;
  return line >= 0 && line < kIntLines ? intc().delivered[line] : 0;
}

unsigned long intDropped(int line) {
  IntLockScope lock;
  return line >= 0 && line < kIntLines ? intc().dropped[line] : 0;
}

void intcReset() {
  IntLockScope lock;
  // Connections, enable bits and both counters go together, so a line must be connected and
  // enabled again before it delivers.
  intc() = Intc{};
}

}  // namespace sim::soc

using sim::soc::intc;
using sim::soc::IntLockScope;

STATUS intConnect(VOIDFUNCPTR* vector, VOIDFUNCPTR routine, long parameter) {
  int n = IVEC_TO_INUM(vector);
  if (n < 0 || n >= sim::soc::kIntVectors) return ERROR;
  IntLockScope lock;
  // Replaces any earlier routine. A null routine is accepted and disconnects the vector, after
  // which intRaise counts drops.
  intc().vectors[n] = {routine, parameter};
  return OK;
}

STATUS intEnable(int line) {
  if (line < 0 || line >= sim::soc::kIntLines) return ERROR;
  IntLockScope lock;
  intc().enabled[line] = true;
  return OK;
}

STATUS intDisable(int line) {
  if (line < 0 || line >= sim::soc::kIntLines) return ERROR;
  IntLockScope lock;
  intc().enabled[line] = false;
  return OK;
}
