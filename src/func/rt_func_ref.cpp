// rt_func_ref.cpp - reference text. References are built by the interpreter,
// which brings their rendering with it.
#include "func/rt_func_ref.h"

#include "core/rt_national.h"

namespace orx {

const ORXValue* ReferenceToText(const ORXValue* /*reference*/) {
  ORX_UNIMPLEMENTED(UnimplReferenceToText);
}

}  // namespace orx

namespace orx {

namespace {

const ORXValue* MapCase(const ORXValue* v, const uint8_t* map) {
  if (!IsString(v)) return v;
  const uint16_t n = StringLength(v);
  ORXValue* out = PushStringSpace(n);
  const uint8_t* from = StringData(v);
  uint8_t* to = StringData(out);
  for (uint16_t i = 0; i < n; ++i) to[i] = map[from[i]];
  return out;
}

}  // namespace

const ORXValue* UpperCaseValue(const ORXValue* v) {
  return MapCase(v, NationalTablesInUse().upper);
}

const ORXValue* LowerCaseValue(const ORXValue* v) {
  return MapCase(v, NationalTablesInUse().lower);
}

}  // namespace orx
