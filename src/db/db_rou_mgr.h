// db_rou_mgr.h - the routine store and the routine cache, as far as the rest
// of the library reaches them yet.
//
// Routines live in the database as globals: source lines in ^ROUTINE, the
// compiled RoutineObject in ^rOBJ(name). Compiled objects are loaded through
// one process-wide RoutineCache (built once at VM creation from the system
// area's RoutineCacheSize), so that a routine is read from the B-tree only
// once while it stays in use. Killing a one-subscript ^rOBJ node drops the
// routine's cached copy.
//
// Job thread; the cache has its own spin locks (slots 1 to 3) once built.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

struct RoutineCache;

// The process-wide routine cache, or null while none has been built.
RoutineCache* CurrentRoutineCache();

// Drops the cached object of routine `name` (a number in its canonic text
// form) of database `databaseIndex`, when the cache holds one. With no cache
// built there is nothing to drop.
void InvalidateCachedRoutine(uint32_t databaseIndex, const ORXValue* name);

}  // namespace orx
