// db_gbl_access.cpp - steps shared by the global operations (contract in
// db_gbl_access.h).
#include "db/db_upcalls.h"
#include "db/db_gbl_access.h"

#include <cstring>

#include "core/rt_namespace.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_gbl_tree.h"
#include "db/db_rou_mgr.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx::global_access {

namespace {

// Small steps that operations on globals share around their B-tree work. They read and replace the
// namespace and name pointers inside a reference, refuse subscripts that are not allowed, drop
// cached copies of a routine when its stored object changes, and take the database lock. Take has
// to prepare the buffers before it acquires the lock, because that preparation may wait.
alignas(2) constexpr uint8_t kSystemNamespaceImage[] = {4, 0, '%', 'S', 'Y', 'S'};

const ORXValue* PointerAt(const ORXValue* reference, int32_t offset) {
  const ORXValue* v;
  // Copied bytewise, so the pointer need not be aligned inside the reference.
  std::memcpy(&v, ValueBytes(reference) + offset, sizeof v);
  return v;
}

}  // namespace

const ORXValue* SystemNamespace() { return AsValue(kSystemNamespaceImage); }

const ORXValue* NamespaceOf(const ORXValue* reference) { return PointerAt(reference, reference::kNamespace); }

const ORXValue* NameOf(const ORXValue* reference) { return PointerAt(reference, reference::kName); }

void SetNamespaceOf(ORXValue* reference, const ORXValue* nameSpace) {
  std::memcpy(ValueBytes(reference) + reference::kNamespace, &nameSpace, sizeof nameSpace);
}

void CheckGlobalSubscripts(const JobRecord& job, const ORXValue* reference, bool exceptLast) {
  if (job.nullSubscripts == 0) {
    // A reference without subscripts gives -1 with exceptLast, and the loop then does not run.
    const int32_t count = ReferenceSubscriptCount(reference) - (exceptLast ? 1 : 0);
    for (int32_t i = 0; i < count; ++i) {
      const ORXValue* subscript = ReferenceSubscript(reference, i);
      if (IsString(subscript) && StringLength(subscript) == 0) {
        throw RaiseZError(ZErrorCode::Subscript, place::NullSubscriptNotAllowed);
      }
    }
  }
  CheckSubscriptLimits(reference);
}

void ForgetCompiledRoutine(const ORXValue* reference, const ORXValue* nameSpace, uint32_t databaseIndex) {
  if (ReferenceSubscriptCount(reference) != 1) return;
  const ORXValue* name = NameOf(reference);
  // The length is tested first, so the comparison below reads exactly four existing bytes.
  if (name == nullptr || !IsString(name) || StringLength(name) != 4 ||
      std::memcmp(StringData(name), "rOBJ", 4) != 0) {
    return;
  }
  const ORXValue* routine = ReferenceSubscript(reference, 0);
  // Both places must forget the routine: this call clears the cache kept per database, the next
  // one the slots found by namespace.
  InvalidateCachedRoutine(databaseIndex, routine);
  UpcallInvalidateRoutineSlots(nameSpace, routine);
}

void DatabaseLock::Take() {
  // Without a database no block is fixed under the lock: the operation
  // fails with NAMESPACE once it looks the database up.
  const SpinLock* lock = SpinLockAt(kMutexCache);
  if (GetDatabaseTable() != nullptr && lock->owner.load(std::memory_order_acquire) != CurrentLockOwnerId()) {
    EnsureCleanBuffers(kTreeChangeBlocks);
  }
  SpinLockGuardAcquire(guard_, kMutexCache);
}

}  // namespace orx::global_access
