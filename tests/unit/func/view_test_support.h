// Helpers of the $VIEW group tests: a call of FuncView with its argument
// list, and the text of an error place as $ZERROR shows it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/value_test_support.h"
#include "func/orx_view.h"
#include "rt_error.h"

namespace orx::test {

// $VIEW(args...): the arguments in order, group first.
inline const ORXValue* View(std::initializer_list<const ORXValue*> args) {
  const std::vector<const ORXValue*> list(args);
  return FuncView(static_cast<uint32_t>(list.size()), list.data());
}

// "stem*line".
inline std::string PlaceText(const ErrorPlace& where) {
  return std::string(where.file) + "*" + std::to_string(where.line);
}

}  // namespace orx::test
