// rt_upcalls.cpp - the table of core's calls into the layers above it
// (rt_upcalls.h), filled by their owners.
#include "core/rt_upcalls.h"

namespace orx {

CoreUpcalls gCoreUpcalls;

}  // namespace orx
