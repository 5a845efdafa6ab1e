// routine_test_support.h - stores routines for the interpreter tests the way
// the routine store keeps them and compiles them the way $VIEW("ROU","c",
// name) does. Needs a database (GlobalRunTest or another fixture with the
// global layer working). Header only; include it by its relative path.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interp/rt_compile_routine.h"
#include "db/db_gbl_tree.h"
#include "db/db_rou_mgr.h"
#include "func/orx_f_utils.h"
#include "interp/orx_global.h"
#include "interp/orx_routine_slots.h"
#include "core/rt_linear.h"
#include "rt_var.h"

namespace orx::test {

namespace routine_store_detail {

// ^ROUTINE(name[,line]) in the job's current namespace, pushed.
inline ORXValue* RoutineSourceReference(const std::string& name, const ORXValue* line) {
  return PushRoutineSourceReference(MakeStringValue(name.data(), static_cast<uint32_t>(name.size())), line);
}

}  // namespace routine_store_detail

// Forgets every loaded routine: the routine cache is freed and the 16 slots
// are emptied. The cache and the slots are process-wide and outlive a
// test's datafile, so a fixture that runs routines calls this in SetUp and
// TearDown; otherwise a later test could run an object cached by an earlier
// one.
inline void ForgetRoutines() {
  ReleaseRoutineCache();
  ResetRoutineSlots();
}

// Stores the routine's source lines into ^ROUTINE as the routine store keeps
// them (the old source killed first; ^ROUTINE(name) = the line count,
// ^ROUTINE(name,0) = $HOROLOG of the save, ^ROUTINE(name,i) = line i) and
// compiles it (as $VIEW("ROU","c",name) does); returns the error count.
inline int32_t StoreRoutine(const std::string& name, const std::vector<std::string>& lines) {
  using routine_store_detail::RoutineSourceReference;
  {
    StringStackGuard guard;
    GlobalKill(RoutineSourceReference(name, nullptr));
  }
  {
    StringStackGuard guard;
    GlobalSet(RoutineSourceReference(name, nullptr), PushInt32(static_cast<int32_t>(lines.size())));
  }
  {
    StringStackGuard guard;
    GlobalSet(RoutineSourceReference(name, ZeroValue()), GetHorolog());
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    StringStackGuard guard;
    const ORXValue* text = MakeStringValue(lines[i].data(), static_cast<uint32_t>(lines[i].size()));
    GlobalSet(RoutineSourceReference(name, PushInt32(static_cast<int32_t>(i + 1))), text);
  }
  StringStackGuard guard;
  return static_cast<int32_t>(
      CompileRoutine(MakeStringValue(name.data(), static_cast<uint32_t>(name.size()))));
}

}  // namespace orx::test
