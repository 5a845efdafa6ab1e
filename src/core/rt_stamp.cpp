// rt_stamp.cpp - the transaction stamp generator (rt_stamp.h).
#include "core/rt_stamp.h"

#include <atomic>

#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "platform/time.h"

namespace orx {

namespace {

// The sequence value that makes the generator borrow the next second.
constexpr uint64_t kSequenceLimit = 0x7FFFFFFD;

// Stands in for the system area's generator before an area exists.
uint32_t gFallbackSeconds = 0;
uint64_t gFallbackSequence = 0;

std::atomic<stamp_testing::StampClock> gClock{nullptr};

int32_t NowSeconds() {
  if (const stamp_testing::StampClock clock = gClock.load()) return clock();
  return static_cast<int32_t>(platform::WallClockMs() / 1000);
}

// The generator's state: the system area's, or the stand-in.
struct Generator {
  uint32_t& seconds;
  uint64_t& sequence;
};
Generator CurrentGenerator() {
  if (SystemArea* area = GetSystemArea(nullptr)) return {area->stampSeconds, area->stampSequence};
  return {gFallbackSeconds, gFallbackSequence};
}

}  // namespace

uint64_t NewStamp() {
  SpinLockGuard lock(kMutexTsn);
  Generator g = CurrentGenerator();
  const int32_t now = NowSeconds();
  if (now > static_cast<int32_t>(g.seconds)) {
    g.seconds = static_cast<uint32_t>(now);
    g.sequence = 0;
  } else if (++g.sequence >= kSequenceLimit) {
    g.seconds = g.seconds + 1;
    g.sequence = 0;
  }
  return (static_cast<uint64_t>(g.seconds) << 32) | (g.sequence & 0xFFFFFFFFu);
}

void AdvanceStamp(uint64_t stamp) {
  SpinLockGuard lock(kMutexTsn);
  Generator g = CurrentGenerator();
  const auto high = static_cast<int32_t>(static_cast<uint32_t>(stamp >> 32));
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(stamp));
  if (high > static_cast<int32_t>(g.seconds)) {
    g.seconds = static_cast<uint32_t>(high);
    g.sequence = 1;
  } else if (high == static_cast<int32_t>(g.seconds) && low > static_cast<int64_t>(g.sequence)) {
    g.sequence = static_cast<uint64_t>(low);
  }
}

namespace stamp_testing {
void SetStampClock(StampClock clock) { gClock.store(clock); }
}  // namespace stamp_testing

}  // namespace orx
