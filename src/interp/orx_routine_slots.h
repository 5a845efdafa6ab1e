// orx_routine_slots.h - the interpreter's loaded-routine slots, as far as the
// rest of the library reads them: the name of the routine that runs now.
#pragma once

#include <cstdint>

namespace orx {

struct RoutineName {
  const char* bytes = nullptr;
  uint16_t length = 0;
};

// The routine of the current slot; empty when no routine runs (direct mode).
RoutineName CurrentRoutineSlotName();

}  // namespace orx
