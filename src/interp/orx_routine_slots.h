// orx_routine_slots.h - the interpreter's loaded-routine slots, as far as the
// rest of the library reaches them: the name of the routine that runs now,
// and the emptying of the slots that hold a routine whose stored object
// changed.
//
// The interpreter runs routines from 16 slots, each holding a private copy
// of one routine object with the routine's name and namespace. A slot is
// filled only when a DO, $$ or GOTO selects a routine; until then no slot
// holds a routine and direct-mode code has no current routine.
//
// Job thread only (the database engine calls InvalidateRoutineSlots from
// inside the kills and stores of ^rOBJ, on that thread).
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

struct RoutineName {
  const char* bytes = nullptr;
  uint16_t length = 0;
};

// The routine of the current slot; empty when no routine runs (direct mode).
RoutineName CurrentRoutineSlotName();

// The namespace of the routine in the current slot (empty when the slot
// names none) and the CRC-32 of the slot's routine object, which a frame
// keeps to re-select the routine when a deeper level returns to it.
RoutineName CurrentRoutineSlotNamespace();
uint32_t CurrentRoutineSlotCrc();

// Line position of the current line in the current slot's code; every frame
// push saves it and the pop puts it back.
extern uint64_t gCurrentLineOffset;

// Empties the routine and namespace names of the current slot: a run entered
// from the host level has no current routine.
void ClearCurrentRoutineSlot();

// The number of slots that hold a routine (0 until a routine is selected).
uint32_t FilledRoutineSlotCount();

// Empties every slot that holds `routine` of `nameSpace` (byte compare of
// the values), so that the next use loads the routine again. Nothing happens
// when either argument is null, or while no slot holds a routine.
void InvalidateRoutineSlots(const ORXValue* nameSpace, const ORXValue* routine);

// Copies the whole value image at byte `offset` of the current slot's
// literal pool onto the string stack and returns it: the constants and names
// that routine code addresses by pool offset. STRINGSTACK when the copy does
// not fit.
const ORXValue* PushConstant(uint32_t offset);

}  // namespace orx
