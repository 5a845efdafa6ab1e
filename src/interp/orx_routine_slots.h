// orx_routine_slots.h - the interpreter's 16 routine slots, the selection of
// the routine that runs, label lookup and the walks over line records.
//
// The interpreter does not run routine objects out of the routine cache: it
// keeps 16 slots, each holding a private copy of one routine object with the
// routine's name and namespace, and runs the code of the current slot. A
// recency order (a permutation of the 16 slot indexes, most recently used
// first) decides which slot a newly loaded routine takes: a free slot first,
// else the least recently used one.
//
// A routine object (see compiler/rt_compile_routine.h) holds the literal
// pool, the label table sorted by name and the code: LineRecords, each a u16
// length (counting itself) and the line's code, whose first opcode is CC
// and a dot level on a line of a dotted block, ending with the record
// 03 00 CE. Offsets of lines are byte offsets within the code.
//
// Objects reach a slot only through the routine cache, which checks them
// before they are handed out; the accessors here still check every offset
// they are given against the object's sizes.
//
// Job thread only (the database engine calls InvalidateRoutineSlots from
// inside the kills and stores of ^rOBJ, on that thread).
#pragma once

#include <cstdint>

#include "compiler/rt_sym_tab.h"  // LabelEntry
#include "core/rt_upcalls.h"  // RoutineName
#include "rt_var.h"

namespace orx {

struct JobFrame;

inline constexpr int kRoutineSlotCount = 16;

// The parts of one routine object (the bytes behind its length word), its
// sizes held against the bytes given: all null and 0 when they do not fit.
struct RoutineObjectView {
  const uint8_t* pool = nullptr;
  uint32_t poolSize = 0;
  const uint8_t* labels = nullptr;
  uint32_t labelCount = 0;
  const uint8_t* code = nullptr;
  uint32_t codeSize = 0;
  uint32_t crc = 0;
};
RoutineObjectView ViewRoutineObject(const uint8_t* bytes, uint32_t length);
// The pool value at `offset` when it is a whole string image inside the
// pool, else null.
const ORXValue* RoutineObjectPoolString(const RoutineObjectView& view, uint32_t offset);
// Binary search of an object's label table (collation order of the label
// names): the index of the label, or -1.
int64_t SearchRoutineLabel(const RoutineObjectView& view, const ORXValue* label);


// The routine of the current slot; empty when no routine runs (direct mode).
RoutineName CurrentRoutineSlotName();

// The namespace of the routine in the current slot (empty when the slot
// names none) and the CRC-32 of the slot's routine object (0 while the slot
// names no routine), which a frame keeps to re-select the routine when a
// deeper level returns to it.
RoutineName CurrentRoutineSlotNamespace();
uint32_t CurrentRoutineSlotCrc();

// Line position of the current line in the current slot's code; every frame
// push saves it and the pop puts it back.
extern uint64_t gCurrentLineOffset;

// Empties the routine and namespace names of the current slot: a run entered
// from the host level has no current routine. The object copy stays (code
// of it that is running goes on), but the slot is free for the next load.
void ClearCurrentRoutineSlot();

// The number of slots that name a routine.
uint32_t FilledRoutineSlotCount();

// Makes routine `routine` of namespace `nameSpace` current (null: the
// current slot's routine, or the job's namespace), loading it from the
// routine cache when no slot holds it; returns the CRC-32 of the object now
// current. A routine name beginning with "%" always comes from "%SYS". An
// empty routine name frees the current slot and returns 0. With check set,
// and both CRCs non-zero and different, raises EDITED (the routine was
// recompiled under a frame that ran it). M26/NAMESPACE for a namespace
// without a database, NOROUTINE from the cache; after a failed load the
// slot that was current stays current.
uint32_t SelectRoutine(const ORXValue* nameSpace, const ORXValue* routine, int32_t check,
                       uint32_t expectedCrc);
// SelectRoutine of an entry reference's namespace and routine without the
// check; 0 when entryRef is null.
uint32_t SelectEntryRoutine(const ORXValue* entryRef);

// Empties every slot that holds `routine` of `nameSpace` (names compared as
// the slot look-up compares them), so that the next use loads the routine
// again. A null or empty namespace is the job's current namespace; a routine
// beginning with "%" is looked for in "%SYS". Nothing happens for a null
// routine. The slots keep their objects and their place in the recency order.
void InvalidateRoutineSlots(const ORXValue* nameSpace, const ORXValue* routine);

// After the routine store changed underneath the slots (a restore): every
// slot keeps its object, but its next selection, the current slot's too,
// asks the routine cache again, which reloads an object that changed. The
// code running now runs on; a frame that returns to a routine whose object
// changed meets EDITED, as after a save of it.
void RecheckEveryRoutineSlot();

// Looks a label up in the current routine and returns its formal count (-1
// without a formal list). With a label, *entry points at a copy of its
// LabelEntry (valid until the next FindLabel); M13/NOLINE when the routine
// has no such label. Without a label (null or empty) the label of the first
// line counts: its formal count, or -1 when the first line has none; *entry
// is then null.
int16_t FindLabel(const ORXValue* label, const LabelEntry** entry);
// The compare of the label search: the label against the name of `entry` in
// the current routine's pool, by collation.
int32_t CompareLabelEntry(const ORXValue* label, const LabelEntry& entry);

// Sets gCurrentLineOffset to the line the entry reference names in the
// current routine: its label's line (`label` when the caller looked it up
// already, else a search: M13/NOLINE) or the first line, then +offset line
// records further (M13/NOLINE when that leaves the routine's records; the
// offset then stays at the last record reached). An offset below 1 moves
// nothing.
void GotoEntryLine(JobFrame& frame, const ORXValue* entryRef, StringStackMark* context,
                   const LabelEntry* label);

// 1 when the line at gCurrentLineOffset continues the frame's dotted block.
// Lines of deeper blocks that no argumentless DO entered are stepped over
// (the frame's line counter counts them); a line of a lower level, a line
// without dots and the end of the routine give 0.
int32_t CheckDotLevel(JobFrame& frame);

// The LineRecord at byte offset `offset` of the current slot's code area, or
// null when the current slot holds no routine object or fewer than 2 bytes
// are left there. (Its first u16 is its length.)
const uint8_t* RoutineLineAt(uint64_t offset);
// The size of the current slot's code area (0 without an object): the end
// that no line record may cross.
uint64_t RoutineCodeSize();

// Copies the whole value image at byte `offset` of the current slot's
// literal pool onto the string stack and returns it: the constants and names
// that routine code addresses by pool offset. BYTECODE when the offset does
// not name a whole value inside the pool; STRINGSTACK when the copy does
// not fit.
const ORXValue* PushConstant(uint32_t offset);

// The first routine, in collation order from the one named exactly by
// `prefix`, whose name begins with the prefix and whose object has the
// label: its name pushed as a string; null when there is none. The routines
// of user Z commands (%ZCMD...) and user $Z functions (%ZFUNC...). The naked
// indicator is left as it was.
const ORXValue* LoadRoutineByName(const ORXValue* label, const ORXValue* prefix);

// For tests and diagnostics: the slot index at recency position i (0 the
// most recent), the current slot's index, and the routine name of slot s.
int RoutineSlotAtRecency(int position);
int CurrentRoutineSlotIndex();
RoutineName RoutineSlotName(int slot);
// VM creation and release: every slot empty, the order 0..15, slot 0 current.
void ResetRoutineSlots();

}  // namespace orx
