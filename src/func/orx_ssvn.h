// orx_ssvn.h - the structured system variables ^$LOCK, ^$DEVICE, ^$GLOBAL,
// ^$JOB, ^$ROUTINE and ^$ZSYSTEM: one operation per access kind on a
// ReferenceValue of kind 3, whose name is the variable's name without "^$"
// as written (compared without regard to case, full name or abbreviation).
//
// Every variable that has nodes takes exactly one subscript. None can be SET.
// Results are pushed on the string stack; context is the caller's saved
// string-stack mark. The reference dispatchers (interp/orx_runtime_util.h)
// route here; the variable-store device and ZWRITE call the same operations.
//
// Job thread only; no state of its own.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// The value of a node (a plain reference such as WRITE ^$LOCK("^X")).
const ORXValue* SsvnValue(ORXValue* reference, StringStackMark* context);
// $GET: mode 0 gives "" for a missing node, 1 gives null.
const ORXValue* SsvnGet(ORXValue* reference, StringStackMark* context, int32_t mode);
// $DATA; with value given, the node's value (or null) is stored there where
// the variable allows one.
const ORXValue* SsvnData(ORXValue* reference, StringStackMark* context, const ORXValue** value);
// $ORDER and $QUERY with an optional direction value.
const ORXValue* SsvnOrder(ORXValue* reference, const ORXValue* direction, StringStackMark* context);
const ORXValue* SsvnQuery(ORXValue* reference, const ORXValue* direction, StringStackMark* context);
// KILL of a node.
void SsvnKill(ORXValue* reference);
// SET: refused for every structured system variable.
void SsvnSet(ORXValue* reference, const ORXValue* value);

}  // namespace orx
