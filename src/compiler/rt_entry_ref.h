// rt_entry_ref.h - the entry reference record (head 0xFFF8) on the string
// stack: label, offset, environment and routine of a DO, $$, GOTO or $TEXT
// target, with the actual parameters of a call.
//
//   offset  size  field
//   0       2     head 0xFFF8
//   2       8     label value or null
//   10      8     offset value or null
//   18      8     environment (namespace) value or null
//   26      8     routine value or null
//   34      4     i32 count of actuals (-1: no parameter list)
//   38      504   63 pointers to the actual values
//   542     63    63 kinds of the actuals (0xC3 omitted, 0xC4 by value, 0xC5 by reference)
//   605           end
//
// The record holds pointers, so it lives only on the string stack and is
// never stored. Job thread only.
#pragma once

#include <cstring>

#include "rt_var.h"

namespace orx {

inline constexpr int32_t kEntryRefImageSize = 605;
inline constexpr int32_t kEntryRefCount = 34;     // i32 count of actuals
inline constexpr int32_t kEntryRefActuals = 38;   // 63 value pointers
inline constexpr int32_t kEntryRefKinds = 542;    // 63 one-byte kinds

enum class EntryRefPart : int { Label = 0, Offset = 1, Environment = 2, Routine = 3 };

// Pushes an entry reference with the four parts null and the count 0.
ORXValue* PushEntryRef();

inline const ORXValue* EntryRefGet(const ORXValue* ref, EntryRefPart part) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + 2 + 8 * static_cast<int>(part), sizeof v);
  return v;
}
inline void EntryRefSet(ORXValue* ref, EntryRefPart part, const ORXValue* v) {
  std::memcpy(ValueBytes(ref) + 2 + 8 * static_cast<int>(part), &v, sizeof v);
}

}  // namespace orx
