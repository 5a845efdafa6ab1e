// rt_func_text.h - $TEXT: one source line of a routine by entry reference.
#pragma once

#include "rt_var.h"

namespace orx {

// The source line named by an entry reference record; "" when the routine or
// the line does not exist. Pushed on the string stack.
const ORXValue* FuncText(const ORXValue* entryRef);

}  // namespace orx
