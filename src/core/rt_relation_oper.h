// rt_relation_oper.h - the binary operators of M that yield a truth value.
//
// Each takes the two operand values, already fetched (left, right), and
// returns an int32 1 or 0. The negated forms ('=, '<, ...) are the same
// function followed by NotValue; >= and <= are compiled as '< and '>.
#pragma once

#include "rt_var.h"

namespace orx {

const ORXValue* OpEquals(const ORXValue* left, const ORXValue* right);            // =
const ORXValue* OpGreater(const ORXValue* left, const ORXValue* right);           // >
const ORXValue* OpLess(const ORXValue* left, const ORXValue* right);              // <
const ORXValue* OpContains(const ORXValue* left, const ORXValue* right);          // [
const ORXValue* OpFollows(const ORXValue* left, const ORXValue* right);           // ]
const ORXValue* OpSortsAfter(const ORXValue* left, const ORXValue* right);        // ]]
const ORXValue* OpSortsAfterOrEqual(const ORXValue* left, const ORXValue* right); // ]]=
const ORXValue* OpFollowsOrEqual(const ORXValue* left, const ORXValue* right);    // ]=
const ORXValue* OpAnd(const ORXValue* left, const ORXValue* right);               // &
const ORXValue* OpOr(const ORXValue* left, const ORXValue* right);                // !
const ORXValue* OpXor(const ORXValue* left, const ORXValue* right);               // !!

}  // namespace orx
