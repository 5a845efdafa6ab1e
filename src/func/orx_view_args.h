// orx_view_args.h - reading the arguments of a $VIEW sub-function.
//
// An omitted argument arrives as a null pointer; it reads as the empty
// string, so its number is 0 and its text is empty, as M takes an empty
// argument everywhere else.
//
// Job thread only.
#pragma once

#include <cstdint>
#include <string>

#include "rt_var.h"

namespace orx {

// The int32 of argument i by numeric interpretation (truncated, saturated).
inline int32_t ViewArgInt32(const ORXValue* const* args, uint32_t i) {
  return args[i] != nullptr ? ValueToInt32(args[i]) : 0;
}

// The string form of argument i.
inline std::string ViewArgText(const ORXValue* const* args, uint32_t i) {
  if (args[i] == nullptr) return {};
  char buf[64];
  const TextView text = ValueText(args[i], buf);
  return std::string(reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length));
}

}  // namespace orx
