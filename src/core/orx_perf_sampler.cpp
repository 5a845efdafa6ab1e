// orx_perf_sampler.cpp - the per-second sampler of the performance counters
// (contract in orx_perf_sampler.h).
#include "core/orx_perf_sampler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSampleInterval = std::chrono::seconds(1);

// The loads run one after another, so the values are not a snapshot of a single instant.
void ReadRunning(const PerfCounters& block, uint32_t (&out)[kPerfCounterCount]) {
  for (int i = 0; i < kPerfCounterCount; ++i) out[i] = block.running[i].load(std::memory_order_relaxed);
}

// The fields of perSecond are plain integers; atomic_ref makes these stores atomic towards a
// reader on another thread.
void StorePerSecond(PerfCounters& block, const uint32_t (&values)[kPerfCounterCount]) {
  for (int i = 0; i < kPerfCounterCount; ++i) {
    std::atomic_ref<uint32_t>(block.perSecond[i]).store(values[i], std::memory_order_relaxed);
  }
}

// One sampler thread at a time. The object is static: its destructor stops
// a thread that a host left running at exit.
class PerfSampler {
 public:
  ~PerfSampler() { Stop(); }

  void Start(PerfCounters* block) {
    // Assigning to a std::thread that is still joinable would terminate the process. Stop locks
    // control_ itself, so it has to run before the lock below.
    Stop();
    std::lock_guard<std::mutex> lock(control_);
    // A true left by an earlier Stop would end the new thread at its first wait.
    stop_ = false;
    thread_ = std::thread([this, block] { Run(block); });
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(control_);
    if (!thread_.joinable()) return;
    {
      // Setting stop_ under mutex_ keeps the change from falling between the thread's test and its
      // sleep, where the wake-up would be lost. The lock must be gone before the join, because Run
      // needs mutex_ to return.
      std::lock_guard<std::mutex> wake(mutex_);
      stop_ = true;
    }
    wakeUp_.notify_all();
    thread_.join();
  }

  bool Running() {
    std::lock_guard<std::mutex> lock(control_);
    return thread_.joinable();
  }

 private:
  void Run(PerfCounters* block) {
    uint32_t before[kPerfCounterCount];
    uint32_t after[kPerfCounterCount];
    uint32_t perSecond[kPerfCounterCount];
    // The first reading is only a baseline, so counts from before the start never show as a rise.
    ReadRunning(*block, before);
    Clock::time_point last = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (wakeUp_.wait_until(lock, last + kSampleInterval, [this] { return stop_; })) return;
      const Clock::time_point now = Clock::now();
      ReadRunning(*block, after);
      const int64_t elapsedMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      ComputePerSecondValues(before, after, elapsedMs, perSecond);
      StorePerSecond(*block, perSecond);
      // Raises that arrive during the computation fall into the next interval, so none is lost.
      std::copy(std::begin(after), std::end(after), std::begin(before));
      last = now;
    }
  }

  std::mutex control_;  // Start and Stop, one at a time
  std::mutex mutex_;    // stop_, and the thread's waits
  std::condition_variable wakeUp_;
  bool stop_ = false;
  std::thread thread_;
};

PerfSampler gSampler;

}  // namespace

void ComputePerSecondValues(const uint32_t (&before)[kPerfCounterCount],
                            const uint32_t (&after)[kPerfCounterCount], int64_t elapsedMs,
                            uint32_t (&perSecond)[kPerfCounterCount]) {
  const uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(elapsedMs, 1));
  for (int i = 0; i < kPerfCounterCount; ++i) {
    // From 4294967290 to 10 the rise is 16.
    const uint64_t rise = static_cast<uint32_t>(after[i] - before[i]);  // modulo 2^32
    // A rise of 16 in 1250 ms gives 16000 / 1250, stored as 12.
    perSecond[i] = static_cast<uint32_t>(std::min<uint64_t>(rise * 1000 / ms, UINT32_MAX));
  }
}

void StartPerfSampler(PerfCounters* block) { gSampler.Start(block); }

void StopPerfSampler() { gSampler.Stop(); }

bool PerfSamplerRunning() { return gSampler.Running(); }

}  // namespace orx
