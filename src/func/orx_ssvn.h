// orx_ssvn.h - the structured system variables ^$LOCK, ^$DEVICE, ^$GLOBAL,
// ^$JOB, ^$ROUTINE and ^$ZSYSTEM: one operation per access kind on a
// ReferenceValue of kind 3, whose name is the variable's name without "^$"
// as written (compared without regard to ASCII case, with its exact length,
// against the full name or its abbreviation L, D, G, J, R, ZS).
//
// What each variable's one subscript is, and what it answers:
//
//   ^$LOCK     the text of a lock name (x, ^X(1), ^|"NS"|X): $DATA 0, 1, 10
//              or 11 over the lock table; the value of an entry is its
//              owner's job number and count, "job:count"; $ORDER gives the
//              next (or previous) entry's name as ^|"%SYS"|X(1), $QUERY the
//              same inside ^$LOCK("..."); KILL removes that one entry.
//   ^$ROUTINE  a routine name: the routine's source in ^ROUTINE(name) of the
//              current namespace; $DATA 0 or 1, $ORDER and $QUERY walk the
//              routine names, KILL kills ^ROUTINE(name).
//   ^$GLOBAL   the text of a global name (^X or ^|"NS"|X; $ORDER also takes
//              a bare X): $DATA 1 when the global exists, $ORDER the next (or
//              previous) global name as ^X (^|"NS"|X when the subscript
//              named NS), $QUERY the same inside ^$GLOBAL("..."), KILL kills
//              the whole global.
//   ^$JOB      a job number: $ORDER and $QUERY walk the jobs of the process
//              (the job table's and the running job's); $DATA, $GET and the
//              value give the empty string; KILL is UNIMPLEMENTED.
//   ^$DEVICE   a device name: $DATA 1 when the device is open, $ORDER and
//              $QUERY walk the open devices' names; KILL refused.
//   ^$ZSYSTEM  no nodes: every operation fails.
//
// Every variable with nodes takes exactly one subscript (else M38
// SSVNSUBSCRIPT); an empty subscript while the job's null-subscript switch
// is off is SUBSCRIPT, except as the start of a $ORDER or $QUERY walk. No
// variable can be SET (M29 COMMAND). The value of ^$ROUTINE, ^$GLOBAL,
// ^$DEVICE and ^$ZSYSTEM is SSVN VALUE. An unknown name (reachable only
// through name text) is FUNCTION for $DATA, $ORDER, $QUERY and $GET, SSVN
// VALUE for a value, M29 for KILL and SET.
//
// ^$ROUTINE and ^$GLOBAL never move the naked indicator. ^$LOCK works under
// the lock pool's lock, ^$GLOBAL's directory work under the database lock;
// both are released on every way out.
//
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
// the variable has one (^$LOCK, ^$ROUTINE; ^$JOB stores null; ^$GLOBAL and
// ^$DEVICE refuse the place with FUNCTION).
const ORXValue* SsvnData(ORXValue* reference, StringStackMark* context, const ORXValue** value);
// $ORDER and $QUERY with an optional direction value.
const ORXValue* SsvnOrder(ORXValue* reference, const ORXValue* direction, StringStackMark* context);
const ORXValue* SsvnQuery(ORXValue* reference, const ORXValue* direction, StringStackMark* context);
// KILL of a node.
void SsvnKill(ORXValue* reference);
// SET: refused for every structured system variable.
void SsvnSet(ORXValue* reference, const ORXValue* value);

}  // namespace orx
