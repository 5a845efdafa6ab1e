// rt_func_text.h - $TEXT: one source line of a routine by entry reference.
#pragma once

#include "rt_var.h"

namespace orx {

// The source line named by an entry reference record (interp/rt_entry_ref.h):
// from ^ROUTINE(routine,n) when the routine is kept as text, else the source
// its compiled object kept for the line. No routine part: the routine of the
// current routine slot. The routine's name for +0 (or neither label nor
// offset); "" for a missing label or line, a line compiled without its
// source, or when there is no routine at all. FUNCTION for a negative
// offset, NAMESPACE for an environment that names no database of a routine
// held only compiled, NOROUTINE when the routine exists in neither form;
// errors of the global layer pass on. The naked indicator is the same
// afterwards in every case. The result is pushed on the string stack (or is
// the constant "").
const ORXValue* FuncText(const ORXValue* entryRef);

}  // namespace orx
