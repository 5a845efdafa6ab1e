// db_upcalls.cpp - the database engine's calls into the layers above it
// (db_upcalls.h).
#include "db/db_upcalls.h"

#include "core/rt_upcalls.h"
#include "rt_error.h"

namespace orx {

// Forwards the database engine's calls through tables of function pointers. The two slot
// notifications and the lock release do nothing when their entry is null; the other calls pass
// through Required and throw. The members' initializers are constant, so gDbUpcalls is set up
// before any dynamic initializer runs and cannot wipe an entry that another file's static
// initializer has filled.
DbUpcalls gDbUpcalls;

namespace {

// Hands back the pointer it was given, so check and call fit in one expression.
template <typename Call>
Call Required(Call call) {
  if (call == nullptr) throw RaiseZError(ZErrorCode::Unimplemented, place::UpcallMissing);
  return call;
}

}  // namespace

void UpcallInvalidateRoutineSlots(const ORXValue* nameSpace, const ORXValue* routine) {
  if (gDbUpcalls.invalidateRoutineSlots != nullptr) gDbUpcalls.invalidateRoutineSlots(nameSpace, routine);
}

void UpcallRecheckEveryRoutineSlot() {
  if (gDbUpcalls.recheckEveryRoutineSlot != nullptr) gDbUpcalls.recheckEveryRoutineSlot();
}

const ORXValue* UpcallGlobalGet(ORXValue* reference, StringStackMark* context) {
  return Required(gDbUpcalls.globalGet)(reference, context);
}

void UpcallGlobalSet(ORXValue* reference, const ORXValue* value) {
  Required(gDbUpcalls.globalSet)(reference, value);
}

void UpcallGlobalSetBit(ORXValue* reference, const ORXValue* position, const ORXValue* bit) {
  Required(gDbUpcalls.globalSetBit)(reference, position, bit);
}

void UpcallVariableSet(ORXValue* reference, const ORXValue* value) {
  Required(gDbUpcalls.variableSet)(reference, value);
}

// Depends on gCoreUpcalls, so filling gDbUpcalls alone does not enable it.
const ORXValue* UpcallReferenceText(const ORXValue* reference) {
  return Required(gCoreUpcalls.referenceText)(reference);
}

void UpcallReleaseJobLocks(uint64_t stamp) {
  if (gDbUpcalls.releaseJobLocks != nullptr) gDbUpcalls.releaseJobLocks(stamp);
}

}  // namespace orx
