// orx_view_lock.cpp - the $VIEW("LOCK") group (contract in orx_view_groups.h).
//
//   n  argc  result
//   1  2     bytes in use in the lock area (its allocated blocks with their
//            8-byte headers), int32; 0 while no lock area exists
//   2  2     the LockAreaSize setting in megabytes, int64
//   3  2     empty
//   4  2     empty
//
// Any other n, or another argument count, raises FUNCTION. The job is the
// only thread that changes the lock area, so the figure read on the job's
// thread is exact.
//
// Job thread only.
#include "func/orx_view_groups.h"

#include <algorithm>

#include "core/rt_storage.h"
#include "core/rt_system_area.h"
#include "func/orx_view_args.h"
#include "interp/rt_lock_util.h"
#include "rt_error.h"

namespace orx {

namespace {

// The lock area's size in megabytes when no system area was built: the
// setting's default.
constexpr int64_t kDefaultLockAreaMegabytes = 1;

int32_t LockAreaBytesInUse() {
  const LockPool* pool = CurrentLockPool();
  if (pool == nullptr) return 0;
  const uint64_t used = StorageBytesInUse(pool);
  return static_cast<int32_t>(std::min<uint64_t>(used, INT32_MAX));
}

}  // namespace

const ORXValue* ViewLock(uint32_t argc, const ORXValue* const* args) {
  const int32_t n = ViewArgInt32(args, 1);
  if (n < 1 || n > 4) throw RaiseZError(ZErrorCode::Function, place::ViewLockNoSuchFunction);
  if (argc != 2) throw RaiseZError(ZErrorCode::Function, place::ViewLockArgumentCount);
  switch (n) {
    case 1:
      return PushInt32(LockAreaBytesInUse());
    case 2: {
      const SystemArea* area = GetSystemArea(nullptr);
      return PushInt64(area != nullptr ? area->lockAreaSize : kDefaultLockAreaMegabytes);
    }
    default:
      return EmptyValue();
  }
}

}  // namespace orx
