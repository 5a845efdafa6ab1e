// rt_find.h - the substring search that the contains operator and $FIND
// share. Pure: any thread.
#pragma once

#include <cstdint>

namespace orx {

// Offset of the first occurrence of the needle in the text, or -1 when there
// is none (also for a text or needle shorter than 1 byte, or a needle longer
// than the text).
int64_t FindSubstring(const uint8_t* text, int64_t textLength, const uint8_t* needle,
                      int64_t needleLength);

}  // namespace orx
