// rt_lock_util.h - the lock table of the LOCK command.
//
// Job thread only.
#pragma once

#include <cstdint>

namespace orx {

// Removes every lock entry taken under the transaction with this stamp (end
// of the outermost transaction, rollback).
void ReleaseJobLocks(uint64_t stamp);

}  // namespace orx
