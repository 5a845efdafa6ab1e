// orx_global.h - the global access layer: M operations on a global
// reference, carried out on the database engine's B-tree.
//
// Every operation checks the subscripts, sets the naked indicator (before
// any database work; $ORDER and $QUERY at their end), maps the reference's
// namespace to "%SYS" (it rewrites the reference's namespace pointer, which
// is why references are taken non-const), takes the database lock and runs
// one B-tree operation. Results are pushed on the string stack. context is
// the caller's saved string-stack mark, handed on unchanged.
//
// KILL, KVALUE and KSUBSCRIPTS of globals are the database engine's own
// (GlobalKill and friends in db/db_gbl_tree.h).
//
// Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// The node's value, or null when the node or the global does not exist (the
// caller raises its own UNDEFINED).
const ORXValue* GlobalGet(ORXValue* reference, StringStackMark* context);
// $GET: the value; when there is none, null (nullWanted) or "".
const ORXValue* GlobalGetOrEmpty(ORXValue* reference, StringStackMark* context, bool nullWanted);
// $DATA as a value (0, 1, 10, 11); with value given, the node's value (or
// null) is stored there too.
const ORXValue* GlobalData(ORXValue* reference, StringStackMark* context, const ORXValue** value);
// $ORDER at the reference's last level (direction null, 1 or -1); "" at the
// end.
const ORXValue* GlobalOrder(ORXValue* reference, const ORXValue* direction, StringStackMark* context);
// $QUERY: the text of the next (or previous) node of the global; "" at the
// end.
const ORXValue* GlobalQuery(ORXValue* reference, const ORXValue* direction, StringStackMark* context);
// $INCREMENT by the numeric interpretation of increment (1 when null); the
// new value.
const ORXValue* GlobalIncrement(ORXValue* reference, const ORXValue* increment, StringStackMark* context);
// SET of a global node to a value. A SET of ^rOBJ(routine) makes the
// routine cache and the job's routine slots forget that routine's compiled
// object, so a replaced object never runs again.
void GlobalSet(ORXValue* reference, const ORXValue* value);
// SET $BIT(global, position) = bit; position is an int32 from 1 to
// kMaxSetBitPosition (the caller checks the range).
void GlobalSetBit(ORXValue* reference, const ORXValue* position, const ORXValue* bit);

}  // namespace orx
