// rt_func_text.cpp - $TEXT. Routine sources live in the routine store, which
// the database brings; until it exists the function cannot read a line and
// says so.
#include "func/rt_func_text.h"

namespace orx {

const ORXValue* FuncText(const ORXValue* /*entryRef*/) { ORX_UNIMPLEMENTED(UnimplFuncText); }

}  // namespace orx
