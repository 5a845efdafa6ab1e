// rt_names.cpp - the name and label rules (rt_names.h).
#include "core/rt_names.h"

#include "core/orx_char_class.h"

namespace orx {

namespace {

bool IsLetterOrDigit(uint8_t c) { return HasCharClass(c, kClassLetter | kClassDigit); }

}  // namespace

int64_t ScanName(const uint8_t* bytes, int64_t available) {
  // The length test comes first, so bytes[0] is never read from an empty text.
  if (available < 1 || !(bytes[0] == '%' || IsLetterChar(bytes[0]))) return 0;
  int64_t n = 1;
  while (n < available && n < kMaxNameLength && IsLetterOrDigit(bytes[n])) ++n;
  return n;
}

int64_t ScanLabel(const uint8_t* bytes, int64_t available) {
  int64_t n = 0;
  // The "%" counts towards the 31, leaving room for 30 more characters; a lone "%" scans as 1.
  if (available > 0 && bytes[0] == '%') n = 1;
  while (n < available && n < kMaxNameLength && IsLetterOrDigit(bytes[n])) ++n;
  return n;
}

bool IsValidName(const ORXValue* text) {
  char buf[64];
  const TextView t = ValueText(text, buf);
  // The scan stops at 31, so a text of 32 letters gives 31 against 32 and fails, while empty text
  // gives 0 against 0 and passes.
  return ScanName(t.bytes, t.length) == t.length;
}

bool IsValidLabel(const ORXValue* value) {
  char buf[64];
  const TextView t = ValueText(value, buf);
  return ScanLabel(t.bytes, t.length) == t.length;
}

}  // namespace orx
