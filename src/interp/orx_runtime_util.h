// orx_runtime_util.h - the reference dispatchers: every operation of M on a
// variable, routed by the reference's kind to the locals (kind 1,
// interp/orx_local.h), the globals (kind 2, interp/orx_global.h; the three
// kills go to the database engine, db/db_gbl_tree.h) or the structured
// system variables (kind 3, func/orx_ssvn.h).
//
// Each dispatcher looks at its operand's head first:
//   0xFFFC  a ReferenceValue: canonicalise, then route by kind;
//   0xFFF7  a naked reference: RefValue expands it (ResolveNaked) and goes
//           on; the others treat it like any other non-reference;
//   typed numbers (0xFFFF, 0xFFFE, 0xFFFD): RefValue hands them back, the
//           others raise their own error (FUNCTION or COMMAND);
//   anything else: RefValue hands it back unchanged, the others do nothing
//           and return null (RefIncrement the constant empty value).
//
// Canonic subscripts: before routing, each string subscript whose text is
// exactly the canonic text of a number (12, -3, .5; not 012, 1.0, +1 or the
// empty string) is replaced by that number, pushed on the string stack, so
// the string "12" and the number 12 name the same node. The subscript
// pointers of the reference are rewritten in place and stay so, also when
// the operation raises; nothing else in the record is touched. A kind other
// than 1, 2 or 3 is answered with null (or nothing).
//
// context is the caller's saved string-stack mark, handed on unchanged to
// the layers. Results are pushed on the string stack. RefSetBit and the
// three kills restore the string-stack top they found, also on an error.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// The value of an operand: the variable a ReferenceValue names (UNDEFINED
// from the local layer for a local; M7 UNDEFINED here for a global), a naked
// reference expanded first; a plain value or typed number handed back.
const ORXValue* RefValue(const ORXValue* operand, StringStackMark* context);
// $GET: mode 0 gives "" for an undefined node, 1 gives null.
const ORXValue* RefGet(ORXValue* reference, StringStackMark* context = nullptr, int32_t mode = 0);
// $DATA (0, 1, 10, 11) seen from the current level; with value given, the
// node's value (or null) is stored there by the layer.
const ORXValue* RefData(ORXValue* reference, StringStackMark* context = nullptr,
                        const ORXValue** value = nullptr);
// $ORDER and $QUERY; direction null means forwards.
const ORXValue* RefOrder(ORXValue* reference, const ORXValue* direction, StringStackMark* context = nullptr);
const ORXValue* RefQuery(ORXValue* reference, const ORXValue* direction, StringStackMark* context = nullptr);
// $INCREMENT by increment (null: by 1); the new value. FUNCTION for a
// structured system variable.
const ORXValue* RefIncrement(ORXValue* reference, const ORXValue* increment,
                             StringStackMark* context = nullptr);
// SET of the variable a ReferenceValue names.
void RefSet(ORXValue* reference, const ORXValue* value);
// SET $BIT(reference, position) = bit. The position is read as a number and
// taken as an int32 (truncated, saturated); it must lie in 1 to 262,104, the
// bit capacity of the longest bit string (RANGE). COMMAND for a structured
// system variable.
void RefSetBit(ORXValue* reference, const ORXValue* position, const ORXValue* bit);
// KILL, KVALUE and KSUBSCRIPTS. KVALUE and KSUBSCRIPTS of a structured system
// variable are COMMAND.
void RefKill(ORXValue* reference);
void RefKillValue(ORXValue* reference);
void RefKillSubscripts(ORXValue* reference);

// The largest position SET $BIT accepts: 32,763 bytes of 8 bits.
inline constexpr int32_t kMaxSetBitPosition = 32763 * 8;

}  // namespace orx
