// rt_names.h - the rule of names and labels, which the compiler, the
// reference parser and the name checks of every layer share.
//
// Names: a "%" or a letter first, then letters and digits, at most 31
// characters. Labels: like names, except that the first character after the
// optional "%" may also be a digit (10 and %1 are labels); at most 31
// characters including the "%". Letters are ASCII only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

inline constexpr int64_t kMaxNameLength = 31;

// Characters forming a name at the start of the bytes (0 when the first is
// neither "%" nor a letter), at most 31.
int64_t ScanName(const uint8_t* bytes, int64_t available);
// Characters forming a label at the start of the bytes (an optional "%",
// then letters and digits), at most 31; 0 when there is none.
int64_t ScanLabel(const uint8_t* bytes, int64_t available);

// True when the whole text is a name of at most 31 characters, and for the
// empty text (callers that need a name reject the empty text themselves).
bool IsValidName(const ORXValue* text);
// The value taken as text (an integer in decimal, a double in canonic form):
// true when the whole text is a label of at most 31 characters, and for the
// empty text.
bool IsValidLabel(const ORXValue* value);

}  // namespace orx
