// stamp_test.cpp - the stamp generator: the sequence within a second, a
// clock that goes back, the borrowed second, and raising the generator to a
// journal's stamp. Each test takes seconds of its own, later than any a
// test before it used, since the generator only ever moves forward.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/rt_spinlock.h"
#include "interp/rt_transact.h"

namespace orx {
namespace {

int32_t gNow = 0;
int32_t TestClock() { return gNow; }

class StampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSpinLockTable();
    stamp_testing::SetStampClock(&TestClock);
    static int32_t next = 1900000000;
    next += 1000;
    base_ = next;
    gNow = base_;
  }
  void TearDown() override {
    stamp_testing::SetStampClock(nullptr);
    ReleaseSpinLockTable();
  }
  static uint32_t High(uint64_t s) { return static_cast<uint32_t>(s >> 32); }
  static uint32_t Low(uint64_t s) { return static_cast<uint32_t>(s); }

  int32_t base_ = 0;
};

TEST_F(StampTest, SequenceCountsWithinASecondAndRestartsInTheNext) {
  const uint64_t first = NewStamp();
  EXPECT_EQ(High(first), static_cast<uint32_t>(base_));
  EXPECT_EQ(Low(first), 0u);
  const uint64_t second = NewStamp();
  EXPECT_EQ(High(second), High(first));
  EXPECT_EQ(Low(second), Low(first) + 1);
  gNow = base_ + 1;
  const uint64_t next = NewStamp();
  EXPECT_EQ(High(next), static_cast<uint32_t>(base_ + 1));
  EXPECT_EQ(Low(next), 0u);
}

TEST_F(StampTest, ClockGoingBackNeverMakesAStampGoBack) {
  uint64_t last = NewStamp();
  for (const int32_t now : {base_ - 5, base_ - 100, base_, base_ - 1}) {
    gNow = now;
    const uint64_t s = NewStamp();
    EXPECT_GT(s, last) << "clock at " << now;
    EXPECT_EQ(High(s), static_cast<uint32_t>(base_)) << "the generator keeps its own second";
    last = s;
  }
}

TEST_F(StampTest, AFullSecondBorrowsTheNext) {
  NewStamp();
  AdvanceStamp((static_cast<uint64_t>(base_) << 32) | 0x7FFFFFFBu);
  const uint64_t lastOfSecond = NewStamp();
  EXPECT_EQ(High(lastOfSecond), static_cast<uint32_t>(base_));
  EXPECT_EQ(Low(lastOfSecond), 0x7FFFFFFCu);
  const uint64_t borrowed = NewStamp();
  EXPECT_EQ(High(borrowed), static_cast<uint32_t>(base_ + 1));
  EXPECT_EQ(Low(borrowed), 0u);
  EXPECT_GT(borrowed, lastOfSecond);
  // A sequence raised past the limit borrows at once too.
  AdvanceStamp((static_cast<uint64_t>(base_ + 1) << 32) | 0x7FFFFFFFu);
  const uint64_t after = NewStamp();
  EXPECT_EQ(High(after), static_cast<uint32_t>(base_ + 2));
  EXPECT_EQ(Low(after), 0u);
}

TEST_F(StampTest, AdvanceRaisesTheGeneratorOnly) {
  const uint64_t now = NewStamp();
  // A stamp from a later second: the next stamp within that second has sequence 2.
  AdvanceStamp(static_cast<uint64_t>(base_ + 100) << 32);
  gNow = base_ + 50;
  uint64_t s = NewStamp();
  EXPECT_EQ(High(s), static_cast<uint32_t>(base_ + 100));
  EXPECT_EQ(Low(s), 2u);
  // The same second with a larger sequence takes it; older stamps change nothing.
  AdvanceStamp((static_cast<uint64_t>(base_ + 100) << 32) | 40u);
  EXPECT_EQ(Low(NewStamp()), 41u);
  AdvanceStamp((static_cast<uint64_t>(base_ + 100) << 32) | 5u);
  AdvanceStamp(now);
  s = NewStamp();
  EXPECT_EQ(High(s), static_cast<uint32_t>(base_ + 100));
  EXPECT_EQ(Low(s), 42u);
}

}  // namespace
}  // namespace orx
