// The per-second sampler of the performance counters: the rate arithmetic as
// a table, and a sampler thread over a block of the test's own that sees a
// counter rise, drops back to 0 when it stops, and stops on request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/orx_perf.h"
#include "core/orx_perf_sampler.h"

namespace orx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded machine may hold the sampler back for a while.
constexpr auto kWaitLimit = std::chrono::seconds(60);

struct RateCase {
  uint32_t before;
  uint32_t after;
  int64_t elapsedMs;
  uint32_t perSecond;
};

TEST(PerfSamplerTest, RisesAreScaledToOneSecondOfTheTimeThatPassed) {
  const RateCase cases[] = {
      {0, 0, 1000, 0},
      {10, 510, 1000, 500},
      {10, 510, 2000, 250},           // a late sample spreads the rise
      {10, 510, 999, 500},            // 500.5 rounds down
      {0, 3, 1500, 2},
      {0xFFFFFFF0u, 0x10, 1000, 32},  // the counter wrapped
      {0, 0xFFFFFFFFu, 10, 0xFFFFFFFFu},  // saturates
      {0, 7, 0, 7000},                // no time at all counts as 1 ms
      {0, 7, -5, 7000},
  };
  for (const RateCase& c : cases) {
    uint32_t before[kPerfCounterCount] = {};
    uint32_t after[kPerfCounterCount] = {};
    uint32_t out[kPerfCounterCount];
    std::memset(out, 0xAB, sizeof out);
    before[kPerfLocalsWrite] = c.before;
    after[kPerfLocalsWrite] = c.after;
    ComputePerSecondValues(before, after, c.elapsedMs, out);
    EXPECT_EQ(out[kPerfLocalsWrite], c.perSecond) << c.before << " -> " << c.after << " in " << c.elapsedMs;
    for (int i = 0; i < kPerfCounterCount; ++i) {
      if (i != kPerfLocalsWrite) EXPECT_EQ(out[i], 0u) << "counter " << i;
    }
  }
}

uint32_t PerSecond(PerfCounters& block, PerfCounter counter) {
  return std::atomic_ref<uint32_t>(block.perSecond[counter]).load();
}

TEST(PerfSamplerTest, TheSamplerFollowsACounterAndStopsOnRequest) {
  auto block = std::make_unique<PerfCounters>();
  StartPerfSampler(block.get());
  EXPECT_TRUE(PerfSamplerRunning());

  // Keep the counter rising until a sample shows it.
  const Clock::time_point start = Clock::now();
  while (PerSecond(*block, kPerfGlobalsRead) == 0 && Clock::now() - start < kWaitLimit) {
    block->running[kPerfGlobalsRead].fetch_add(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(PerSecond(*block, kPerfGlobalsRead), 0u);
  EXPECT_EQ(PerSecond(*block, kPerfGlobalsWrite), 0u) << "a counter that did not move";

  // Once it stops rising, a later sample says 0 again.
  const Clock::time_point quiet = Clock::now();
  while (PerSecond(*block, kPerfGlobalsRead) != 0 && Clock::now() - quiet < kWaitLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(PerSecond(*block, kPerfGlobalsRead), 0u);

  StopPerfSampler();
  EXPECT_FALSE(PerfSamplerRunning());
  // Stopped: nothing writes the block any more, so it may go.
  block->perSecond[kPerfGlobalsRead] = 12345;
  block->running[kPerfGlobalsRead].fetch_add(1000000);
  StopPerfSampler();  // a second stop does nothing
  EXPECT_EQ(block->perSecond[kPerfGlobalsRead], 12345u);
}

TEST(PerfSamplerTest, StartingAgainMovesTheSamplerToTheNewBlock) {
  auto first = std::make_unique<PerfCounters>();
  auto second = std::make_unique<PerfCounters>();
  StartPerfSampler(first.get());
  StartPerfSampler(second.get());
  first->perSecond[kPerfLocalsRead] = 99;  // the first block is no longer sampled
  const Clock::time_point start = Clock::now();
  while (PerSecond(*second, kPerfLocalsRead) == 0 && Clock::now() - start < kWaitLimit) {
    second->running[kPerfLocalsRead].fetch_add(10);
    first->running[kPerfLocalsRead].fetch_add(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(PerSecond(*second, kPerfLocalsRead), 0u);
  EXPECT_EQ(first->perSecond[kPerfLocalsRead], 99u);
  StopPerfSampler();
}

}  // namespace
}  // namespace orx::test
