// pattern_code_support.h - what each M pattern code admits, for the tests of
// the pattern translator and of the pattern match.
#pragma once

namespace orx::test {

// The M definition of code letter `letter` for byte b with the built-in
// national tables (ASCII letters only) and the C library's tests in the "C"
// locale (control bytes, punctuation).
inline bool InBuiltinCode(char letter, int b) {
  const bool upper = b >= 'A' && b <= 'Z';
  const bool lower = b >= 'a' && b <= 'z';
  const bool digit = b >= '0' && b <= '9';
  switch (letter) {
    case 'A': return upper || lower;
    case 'C': return b < 32 || b == 127;
    case 'E': return true;
    case 'L': return lower;
    case 'N': return digit;
    case 'P': return b == ' ' || (b > ' ' && b < 127 && !upper && !lower && !digit);
    case 'U': return upper;
    default: return false;
  }
}

}  // namespace orx::test
