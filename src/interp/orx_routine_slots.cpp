// orx_routine_slots.cpp - the routine slots (contract in
// orx_routine_slots.h). No routine has been selected into a slot yet: the
// selection that fills slots comes with the interpreter's DO, $$ and GOTO,
// and with it the emptying of filled slots.
#include "interp/orx_routine_slots.h"

#include "rt_error.h"

namespace orx {

uint64_t gCurrentLineOffset = 0;

namespace {
// Slots holding a routine; raised by the selection that fills a free slot.
uint32_t gFilledSlots = 0;
}  // namespace

RoutineName CurrentRoutineSlotName() { return RoutineName{}; }

RoutineName CurrentRoutineSlotNamespace() { ORX_UNIMPLEMENTED(UnimplRoutineSlotNamespace); }

uint32_t CurrentRoutineSlotCrc() { ORX_UNIMPLEMENTED(UnimplRoutineSlotCrc); }

void ClearCurrentRoutineSlot() {
  // With no slot filled there is no current routine to forget.
  if (gFilledSlots == 0) return;
  ORX_UNIMPLEMENTED(UnimplClearRoutineSlot);
}

uint32_t FilledRoutineSlotCount() { return gFilledSlots; }

void InvalidateRoutineSlots(const ORXValue* nameSpace, const ORXValue* routine) {
  // A reference that named no namespace (or no routine) matches no slot.
  if (nameSpace == nullptr || routine == nullptr) return;
  // No slot holds a routine: there is nothing to empty.
  if (gFilledSlots == 0) return;
  ORX_UNIMPLEMENTED(UnimplRoutineSlots);
}

// The literal pool lives in the routine object of the current slot; slots
// are filled only once routines are selected.
const ORXValue* PushConstant(uint32_t) { ORX_UNIMPLEMENTED(UnimplPushConstant); }

}  // namespace orx
