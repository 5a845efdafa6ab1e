// orx_view.h - $VIEW, the administration interface: one intrinsic function
// whose first argument names a group and whose second selects a
// sub-function of that group.
//
// Groups, matched in this order by their name without regard to ASCII case:
// "FILE", "JRNL", "LOCK", "PROC", "ERR", "DEV", "LOG", "ROU", "DB", "PERF",
// "DUMP". A name that matches none, a wrong argument count and an unknown
// sub-function raise FUNCTION. "ROU" reaches the routine compiler: "c"
// compiles a routine by name and gives the error count (0: compiled), "s"
// checks the syntax of one line and gives the error text ("" when correct).
// The selector of "ROU" is the first character of argument 1, lower case
// only.
//
// Job thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rt_var.h"

namespace orx {

// $VIEW with argc arguments (group and number included) in args[0..argc).
// The result is pushed on the string stack.
const ORXValue* FuncView(uint32_t argc, const ORXValue* const* args);

// 1 when the value's text has exactly the keyword's length and equals it
// with ASCII letters compared without regard to case, else 0.
int32_t ValueIsKeyword(const ORXValue* value, const char* keyword, size_t length);

}  // namespace orx
