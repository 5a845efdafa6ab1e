// rt_find.cpp - the substring search (rt_find.h).
#include "core/rt_find.h"

#include <cstring>

namespace orx {

// Rejects impossible lengths, then has memchr find a one-byte needle or memmem a longer one, and
// turns the hit pointer into a zero-based offset.
int64_t FindSubstring(const uint8_t* text, int64_t textLength, const uint8_t* needle,
                      int64_t needleLength) {
  // Must precede the casts: a negative length would become a huge size_t.
  if (textLength < 1 || needleLength < 1 || needleLength > textLength) return -1;
  const size_t n = static_cast<size_t>(textLength);
  if (needleLength == 1) {
    const void* hit = std::memchr(text, needle[0], n);
    return hit ? static_cast<const uint8_t*>(hit) - text : -1;
  }
  const void* hit = memmem(text, n, needle, static_cast<size_t>(needleLength));
  return hit ? static_cast<const uint8_t*>(hit) - text : -1;
}

}  // namespace orx
