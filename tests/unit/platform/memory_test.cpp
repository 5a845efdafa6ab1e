// memory_test.cpp - large zeroed areas.
#include "platform/memory.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace orx::platform {
namespace {

TEST(LargeMemoryTest, AreasAreZeroedWritableAndAligned) {
  // Below and above the size from which huge pages are asked for.
  for (const size_t bytes : {size_t{8192}, size_t{3} << 20, (size_t{5} << 20) + 8192}) {
    SCOPED_TRACE(bytes);
    auto* area = static_cast<uint8_t*>(AllocateLargeZeroed(bytes));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % 4096, 0u);
    for (size_t i = 0; i < bytes; i += 4096) ASSERT_EQ(area[i], 0) << i;
    EXPECT_EQ(area[bytes - 1], 0);
    std::memset(area, 0xA5, bytes);
    EXPECT_EQ(area[bytes - 1], 0xA5);
    FreeLarge(area, bytes);
  }
}

TEST(LargeMemoryTest, NothingAskedNothingGiven) {
  EXPECT_EQ(AllocateLargeZeroed(0), nullptr);
  FreeLarge(nullptr, 4096);  // ignored
  // More than any address space holds is refused, not a crash.
  EXPECT_EQ(AllocateLargeZeroed(SIZE_MAX - 4095), nullptr);
}

}  // namespace
}  // namespace orx::platform
