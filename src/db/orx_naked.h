// orx_naked.h - the naked indicator: the last global reference, from which a
// naked reference ^(...) takes its name and leading subscripts.
//
// The indicator is one process-wide area of 4,096 bytes holding a
// self-contained ReferenceValue (core/rt_linear.h):
//
//   offset          size   what
//   0               530    the ReferenceValue record
//   530             v      a copy of its namespace value (when it has one)
//   530 + v         n      a copy of its name value (when it has one)
//   ...                    a copy of each subscript value, in order
//
// The record's namespace, name and subscript pointers point at the copies
// inside the area, so the indicator outlives the string stack the reference
// was built on. A reference whose copies would not fit is refused with
// SUBSCRIPT (rt_naked*1) and the indicator stays as it was.
//
// Each frame level may keep its own copy of the indicator in
// JobFrame::nakedCopy: a heap text {u16 length; the area's first `length`
// bytes} (HeapTextCopy), the shared empty value, or none. Frame 0 always
// counts as keeping one. The copy of the nearest level at or below the
// current one that keeps one is the indicator that level sees.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

inline constexpr int kNakedIndicatorSize = 4096;

// While 0, global SET, KILL, GET and ZNSPACE leave the indicator alone. Set
// after VM creation; code that reads globals for itself clears it for the
// time being.
extern uint32_t gNakedValid;

// Copies a reference deeply into the indicator area; returns the bytes used.
// SUBSCRIPT at rt_naked*1 (nothing changed) when the record and its copies
// would not fit the area, or when a part is neither a string nor a number.
int64_t SetNakedIndicator(const ORXValue* reference);

// When gNakedValid is set: SetNakedIndicator, then the copy kept by the
// nearest frame level that keeps one (frame 0 at the latest) is replaced by
// a new heap copy of the indicator. Mode 1 is what every caller passes; any
// other mode replaces the copy of every level that keeps one, and frame 0's.
void SetNakedAtLevel(const ORXValue* reference, int32_t mode);

// SET $REFERENCE="": when gNakedValid is set, SetNakedAtLevel of the empty
// global reference (kind 2, no namespace, the empty name, no subscripts),
// after which a naked reference fails with NAKED.
void ClearNakedIndicator(int32_t mode);

// A ReferenceValue is handed back as it is; a naked reference (head
// 0xFFF7) is expanded from the indicator the current level sees into a
// ReferenceValue pushed on the string stack, its last subscript replaced by
// the naked reference's subscripts. NAKED when the indicator is not a global
// with a name and a subscript, SUBSCRIPT beyond 63 subscripts, BYTECODE for
// any other value.
ORXValue* ResolveNaked(const ORXValue* value);

// The indicator the current level sees, as a ReferenceValue whose parts are
// copies on the string stack. NAKED when it is not a global with a name and
// at least one subscript.
ORXValue* CurrentNakedReference();

// At VM start: the indicator is valid and names the empty global reference,
// in frame 0 and every level that keeps a copy.
void InitNakedIndicator();

// The global reference the indicator the current level sees names, pushed;
// null while it names no global ($REFERENCE, func/rt_func_ref.h, writes it
// as text).
ORXValue* VisibleNakedReference();

// SET $REFERENCE=value: "" clears the indicator; any other text is parsed
// as a reference, held to the subscript limits of a global key (SUBSCRIPT),
// and becomes the indicator.
void SetReference(const ORXValue* value);

// NEW $REFERENCE: the current level keeps its own copy of the indicator it
// sees, so that leaving the level brings back the one below.
void NewReference();
// NEW $REFERENCE=value: NewReference, then SetReference(value).
void NewReferenceWithValue(const ORXValue* value);

// The indicator area (its first `length` bytes are the indicator).
const uint8_t* NakedIndicatorArea();

// The empty global reference (kind 2, no namespace, the empty name, no
// subscripts), pushed on the string stack.
ORXValue* PushEmptyGlobalReference();

}  // namespace orx
