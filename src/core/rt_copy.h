// rt_copy.h - a copy for the short byte runs of value images.
//
// Most images the interpreter copies per operation are a few bytes long (a
// number image is 6 or 10 bytes, a short string 2 more than its length). A
// library memcpy of a length known only at run time costs a call through
// the PLT and a dispatch on the length; for up to 16 bytes two overlapping
// fixed-size moves do the same work inline. Neither side is read or written
// outside [p, p + n); the runs must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orx {

inline void CopyShortBytes(void* to, const void* from, size_t n) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (n >= 8 && n <= 16) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n >= 2 && n < 4) {
    uint16_t head;
    uint16_t tail;
    std::memcpy(&head, s, 2);
    std::memcpy(&tail, s + n - 2, 2);
    std::memcpy(d, &head, 2);
    std::memcpy(d + n - 2, &tail, 2);
  } else if (n == 1) {
    *d = *s;
  } else if (n != 0) {
    std::memcpy(d, s, n);
  }
}

}  // namespace orx
