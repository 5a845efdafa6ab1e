// rt_func_ref.h - the M text of a variable reference ($NAME, $QUERY results,
// error details).
#pragma once

#include "rt_var.h"

namespace orx {

// The M text of a reference value: "^" for a global, |"ns"| when a namespace
// is named, the name and the subscripts in parentheses. Pushed.
const ORXValue* ReferenceToText(const ORXValue* reference);

}  // namespace orx

namespace orx {

// A copy of a string value with every byte mapped through the national
// upper-case (lower-case) map; a number is handed back unchanged. Pushed.
const ORXValue* UpperCaseValue(const ORXValue* v);
const ORXValue* LowerCaseValue(const ORXValue* v);

}  // namespace orx
