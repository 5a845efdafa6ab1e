// reference_test_support.h - global ReferenceValues built by hand, for the
// tests of code that is handed references: the naked indicator, the journal
// builders and the global B-tree's kills. Header only; each test program
// includes it by its relative path.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/rt_linear.h"
#include "rt_var.h"

namespace orx::test {

// A global reference (kind 2) of namespace (or null), name and subscripts,
// pushed; the values it points at must outlive it.
inline ORXValue* PushReference(const ORXValue* nameSpace, const ORXValue* name,
                               const std::vector<const ORXValue*>& subscripts) {
  ORXValue* ref = PushEmptyReference();
  uint8_t* image = ValueBytes(ref);
  const int32_t kind = 2;
  const int32_t count = static_cast<int32_t>(subscripts.size());
  std::memcpy(image + reference::kKind, &kind, 4);
  std::memcpy(image + reference::kNamespace, &nameSpace, 8);
  std::memcpy(image + reference::kName, &name, 8);
  std::memcpy(image + reference::kSubscriptCount, &count, 4);
  for (int32_t i = 0; i < count; ++i) std::memcpy(image + reference::kSubscripts + 8 * i, &subscripts[i], 8);
  return ref;
}

}  // namespace orx::test
