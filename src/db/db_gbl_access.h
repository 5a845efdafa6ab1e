// db_gbl_access.h - the steps an operation on a global node takes before it
// reaches the B-tree, shared by the global access layer
// (interp/orx_global.cpp) and the kills (db_gbl_tree_del.cpp): the subscript
// checks, the one database every namespace maps to, the database lock, and
// the routine caches a write to ^rOBJ(routine) makes stale.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "core/rt_job.h"
#include "core/rt_spinlock.h"
#include "rt_var.h"

namespace orx::global_access {

// "%SYS": every global lives in the database of this namespace, whatever
// namespace a reference names.
const ORXValue* SystemNamespace();

// The namespace (null when the reference names none) and name pointers of a
// global ReferenceValue, and the namespace pointer rewritten.
const ORXValue* NamespaceOf(const ORXValue* reference);
const ORXValue* NameOf(const ORXValue* reference);
void SetNamespaceOf(ORXValue* reference, const ORXValue* nameSpace);

// The subscript checks every global operation makes first: with the job's
// null-subscript switch off an empty string subscript is SUBSCRIPT
// (rt_name_utils*109), the last one excepted when `exceptLast` ($ORDER and
// $QUERY start from it); then the length limits (CheckSubscriptLimits).
void CheckGlobalSubscripts(const JobRecord& job, const ORXValue* reference, bool exceptLast);

// A write to ^rOBJ(routine) (one subscript) replaces or removes the routine's
// compiled object: the routine cache of the database and the job's routine
// slots forget it, so the old object never runs again. Other references are
// left alone. nameSpace is the namespace the reference was written with.
void ForgetCompiledRoutine(const ORXValue* reference, const ORXValue* nameSpace, uint32_t databaseIndex);

// The database lock (spin lock 7, recursive for its owner) as a global
// operation holds it. Before taking it the buffer cache is made ready for
// one tree change (EnsureCleanBuffers), unless this thread holds the lock
// already: no wait may happen under it. Released by Give or on destruction.
class DatabaseLock {
 public:
  void Take();
  void Give() { SpinLockRelease(guard_); }
  bool held() const { return guard_.index() != kNoSpinLock; }

 private:
  SpinLockGuard guard_;
};

}  // namespace orx::global_access
