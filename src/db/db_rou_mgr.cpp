// db_rou_mgr.cpp - the routine store and the routine cache (contract in
// db_rou_mgr.h). The cache is built by VM creation; until it is, no routine
// object is cached anywhere and dropping one is nothing to do.
#include "db/db_rou_mgr.h"

#include "rt_error.h"

namespace orx {

namespace {
RoutineCache* gRoutineCache = nullptr;
}  // namespace

RoutineCache* CurrentRoutineCache() { return gRoutineCache; }

void InvalidateCachedRoutine(uint32_t /*databaseIndex*/, const ORXValue* /*name*/) {
  if (gRoutineCache == nullptr) return;
  ORX_UNIMPLEMENTED(UnimplRoutineCache);
}

}  // namespace orx
