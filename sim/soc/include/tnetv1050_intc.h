// The SoC's interrupt controller and the interrupt vector table.
//
// Controller line n raises vector n (INUM_TO_IVEC(n)); vectors above the controller's lines (the
// system clock's 280) can be connected but are raised by nothing here. A raised line whose vector
// is connected and whose line is enabled runs its routine at interrupt level: on the hardware
// clock's context, under intLock's lock. A line raised while disabled is dropped, not latched.
//
// Lines of the board's devices: timer 1 is line 5, timer 2 line 6.
#pragma once
#include <cstdint>

#include "vxWorks.h"

#define INUM_TO_IVEC(n) (reinterpret_cast<VOIDFUNCPTR*>(static_cast<uintptr_t>(n)))
#define IVEC_TO_INUM(v) (static_cast<int>(reinterpret_cast<uintptr_t>(v)))

// Vector numbers 0-511. OK, or ERROR for no such vector.
STATUS intConnect(VOIDFUNCPTR* vector, VOIDFUNCPTR routine, long parameter);
// Controller lines 0-63. OK, or ERROR for no such line.
STATUS intEnable(int line);
STATUS intDisable(int line);

#define TNETV1050_INT_TIMER1 5
#define TNETV1050_INT_TIMER2 6

namespace sim::soc {

constexpr int kIntVectors = 512;
constexpr int kIntLines = 64;

// Delivers one interrupt of a line. True when a routine ran, false when the line is disabled,
// unconnected or out of range (the interrupt is lost, as a dropped edge).
bool intRaise(int line);
bool intLineEnabled(int line);
// Interrupts delivered and dropped per line since the last intcReset.
unsigned long intDelivered(int line);
unsigned long intDropped(int line);
// Power-on: every vector unconnected, every line disabled, counters zero.
void intcReset();

}  // namespace sim::soc
