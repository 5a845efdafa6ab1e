// journal_payload_test_support.h - the payload parts of journal records as
// the tests lay them out byte by byte: counted texts, the JournalReference
// of a global node, value images, and joining parts into one payload.
// Header only; include it by its relative path.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "journal_test_support.h"
#include "tree_test_support.h"

namespace orx::journal_testing {

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) Append(b, p);
  return b;
}
// A u16 length and the bytes.
inline void PutText(Bytes& b, const std::string& s) {
  PutU16(b, static_cast<uint16_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
inline Bytes U32Bytes(uint32_t x) {
  Bytes b;
  PutU32(b, x);
  return b;
}

// A JournalReference: namespace, name, count and the encoded subscripts.
inline Bytes Reference(const std::string& nameSpace = "%SYS", const std::string& name = "A",
                       const std::vector<tree_testing::Sub>& subs = {1, "x"}) {
  Bytes b;
  PutText(b, nameSpace);
  PutText(b, name);
  const tree_testing::Key key = tree_testing::EncodeKey(subs);
  b.push_back(static_cast<uint8_t>(key.count));
  Append(b, key.bytes);
  return b;
}

// Value images: a string, an int32, an int64.
inline Bytes StringImage(const std::string& s) {
  Bytes b;
  PutText(b, s);
  return b;
}
inline Bytes Int32Image(int32_t x) {
  Bytes b;
  PutU16(b, 0xFFFF);
  PutU32(b, static_cast<uint32_t>(x));
  return b;
}
inline Bytes Int64Image(int64_t x) {
  Bytes b;
  PutU16(b, 0xFFFE);
  PutU64(b, static_cast<uint64_t>(x));
  return b;
}

}  // namespace orx::journal_testing
