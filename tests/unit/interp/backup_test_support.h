// backup_test_support.h - what the tests of backup files share: the zlib
// stream of a file inflated from the outside, the way a reader of the format
// would, without the library's own reader.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orx::test {

// Inflates the stream that begins at `bytes` (`n` bytes available) until it
// ends or fails. *rc gets the last inflate result (Z_STREAM_END when the
// stream ended), *used how many of the n bytes the stream took.
inline std::vector<uint8_t> InflateStream(const uint8_t* bytes, size_t n, int* rc, size_t* used) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = const_cast<Bytef*>(bytes);
  zs.avail_in = static_cast<uInt>(n);
  std::vector<uint8_t> plain;
  *rc = Z_OK;
  while (*rc == Z_OK) {
    uint8_t out[65536];
    zs.next_out = out;
    zs.avail_out = sizeof out;
    *rc = inflate(&zs, Z_NO_FLUSH);
    plain.insert(plain.end(), out, out + (sizeof out - zs.avail_out));
  }
  *used = n - zs.avail_in;
  inflateEnd(&zs);
  return plain;
}

}  // namespace orx::test
