// db_upcalls.h - the calls the database engine makes into the layers above
// it.
//
// No file of the database engine includes a header of a layer above it
// (scripts/check_layers). Where it must still reach up, it calls through
// gDbUpcalls: recovery and the journal's replay write through the global
// layer (which journals, moves the naked indicator and keeps compiled
// routines current) and give up a job's locks; the routine store reads and
// writes ^ROUTINE and ^rOBJ through the global layer and drops the slots of
// a routine it replaced; the journal view writes records into variables.
// The file that owns each function fills its entry from a static
// initializer (see core/rt_upcalls.h). Unset entries only a program built
// from the lower layers alone can meet: there are no routine slots and no
// locks to drop then, and the global layer's calls raise UNIMPLEMENTED at
// rt_upcalls*1.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

struct DbUpcalls {
  // The slots of a routine whose compiled object changed.
  void (*invalidateRoutineSlots)(const ORXValue* nameSpace, const ORXValue* routine) = nullptr;
  // Every slot asks the routine cache again at its next selection.
  void (*recheckEveryRoutineSlot)() = nullptr;
  // The global layer's GET, SET and SET $BIT.
  const ORXValue* (*globalGet)(ORXValue* reference, StringStackMark* context) = nullptr;
  void (*globalSet)(ORXValue* reference, const ORXValue* value) = nullptr;
  void (*globalSetBit)(ORXValue* reference, const ORXValue* position, const ORXValue* bit) = nullptr;
  // SET of any variable a reference names.
  void (*variableSet)(ORXValue* reference, const ORXValue* value) = nullptr;
  // Gives up every lock of the job whose transaction has the stamp.
  void (*releaseJobLocks)(uint64_t stamp) = nullptr;
};

extern DbUpcalls gDbUpcalls;

// The calls through the table.
void UpcallInvalidateRoutineSlots(const ORXValue* nameSpace, const ORXValue* routine);
void UpcallRecheckEveryRoutineSlot();
const ORXValue* UpcallGlobalGet(ORXValue* reference, StringStackMark* context);
void UpcallGlobalSet(ORXValue* reference, const ORXValue* value);
void UpcallGlobalSetBit(ORXValue* reference, const ORXValue* position, const ORXValue* bit);
void UpcallVariableSet(ORXValue* reference, const ORXValue* value);
// The M text of a reference (core/rt_upcalls.h's entry), pushed.
const ORXValue* UpcallReferenceText(const ORXValue* reference);
void UpcallReleaseJobLocks(uint64_t stamp);

}  // namespace orx
