// orx_routine_slots.cpp - the routine slots. Routines are loaded into slots
// from the routine store when a DO, $$ or GOTO names them; until a routine
// runs no slot is selected, and direct-mode code has no current routine.
#include "interp/orx_routine_slots.h"

namespace orx {

RoutineName CurrentRoutineSlotName() { return RoutineName{}; }

}  // namespace orx
