// rt_znspace.h - ZNSPACE: the job changes its current namespace.
//
// Every namespace is a database of the database table; changing it moves
// the naked indicator to an empty reference in the new namespace and
// refreshes the indicator copies the frames keep. Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// ZNSPACE value: makes an existing namespace current; M26 with NAMESPACE for
// one that does not exist (the current namespace and the naked indicator are
// then unchanged).
void ZNSpaceCommand(const ORXValue* value);

}  // namespace orx
