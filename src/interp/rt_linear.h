// rt_linear.h - references and their linear form.
//
// A ReferenceValue (head 0xFFFC, 530 bytes) names a local variable, a global
// or a structured system variable with its namespace, name and subscripts:
//
//   offset  size  field
//   0       2     head 0xFFFC
//   2       4     kind: 1 local, 2 global, 3 structured system variable
//   6       8     namespace: pointer to a string value, or null
//   14      8     name: pointer to a string value
//   22      4     subscript count, 0 to 63
//   26      504   63 pointers to the subscript values (strings or numbers)
//
// The pointed-to values live on the string stack and must outlive the
// reference. `Linearize` turns a reference into the key of a name-tree node
// (the LinearName layout of core/rt_name_tree.h). Job thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "rt_var.h"

namespace orx {

namespace reference {
inline constexpr int32_t kKind = 2;
inline constexpr int32_t kNamespace = 6;
inline constexpr int32_t kName = 14;
inline constexpr int32_t kSubscriptCount = 22;
inline constexpr int32_t kSubscripts = 26;
static_assert(kSubscripts + kMaxSubscripts * 8 == kReferenceImageSize);
}  // namespace reference

inline int32_t ReferenceSubscriptCount(const ORXValue* ref) {
  int32_t n;
  std::memcpy(&n, ValueBytes(ref) + reference::kSubscriptCount, 4);
  return n;
}
inline const ORXValue* ReferenceSubscript(const ORXValue* ref, int32_t i) {
  const ORXValue* v;
  std::memcpy(&v, ValueBytes(ref) + reference::kSubscripts + 8 * i, sizeof v);
  return v;
}
// True when the reference has subscripts and its last one is the empty string
// (an $ORDER backwards from "").
inline bool LastSubscriptIsEmpty(const ORXValue* ref) {
  const int32_t n = ReferenceSubscriptCount(ref);
  if (n <= 0 || n > kMaxSubscripts) return false;
  const ORXValue* last = ReferenceSubscript(ref, n - 1);
  return last != nullptr && IsString(last) && StringLength(last) == 0;
}

// The buffer a linear key is built in.
inline constexpr int32_t kLinearizeBufferSize = 4152;

// Writes the subscript count, the name and the encoded subscripts of the
// reference into buffer (kLinearizeBufferSize bytes) at their LinearName
// offsets, leaving the links, colour and value link as the buffer holds them;
// returns the key's byte length. Raises NAME or SUBSCRIPT on a bad reference.
int64_t Linearize(const ORXValue* reference, uint8_t* buffer, int flags);

// Parses the text of a variable name (a local, ^global or ^|"ns"|global
// reference with subscripts) into a ReferenceValue pushed on the string
// stack.
ORXValue* ParseNameText(const ORXValue* text);

}  // namespace orx
