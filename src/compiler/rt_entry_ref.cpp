// rt_entry_ref.cpp - building entry reference records on the string stack.
#include "compiler/rt_entry_ref.h"

namespace orx {

ORXValue* PushEntryRef() {
  uint8_t* p = StringStackAlloc(kEntryRefImageSize);
  const uint16_t head = kHeadEntryRef;
  std::memcpy(p, &head, 2);
  std::memset(p + 2, 0, 4 * 8 + 4);  // four parts null, no actuals
  return AsValue(p);
}

}  // namespace orx
