// rt_lock_util.cpp - the lock table (contract in rt_lock_util.h).
//
// The table lives in a pool that the first LOCK builds. Until the LOCK
// command lands no pool exists, so there is never an entry to release; with
// a pool the release raises UNIMPLEMENTED from its own place.
#include "interp/rt_lock_util.h"

#include "rt_error.h"

namespace orx {

namespace {
// The lock pool; built by the first LOCK.
void* gLockPool = nullptr;
}  // namespace

void ReleaseJobLocks(uint64_t) {
  if (gLockPool == nullptr) return;
  ORX_UNIMPLEMENTED(UnimplReleaseJobLocks);
}

}  // namespace orx
