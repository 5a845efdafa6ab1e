// orx_perf_sampler.h - the sampler that turns the running performance
// counters into per-second values.
//
// Once a second a thread of its own reads the 14 running counters of the
// block in force, and writes each counter's rise since the previous reading,
// scaled to one second of the time that really passed, into the block's
// per-second values (with atomic stores; $VIEW("PERF",2) reads them with
// atomic loads). A value therefore tells how fast its counter rose over the
// last whole second sampled, and drops back to 0 one second after the
// activity stops. Counters wrap at 2^32; the rise is taken modulo 2^32.
//
// The thread touches nothing but the block it was started on: it takes no
// spin lock, needs no thread context, and the job never waits for it. VM
// creation starts it once the block exists; VM release stops it (waking it
// at once, then joining it) before the block is freed. A sampler still
// running when the library's static objects are destroyed (a host that
// exits without releasing its VM) is stopped and joined then.
#pragma once

#include <cstdint>

#include "core/orx_perf.h"

namespace orx {

// The per-second values for the rise of each counter from `before` to
// `after` over elapsedMs milliseconds (at least 1 is taken), rounded down
// and saturated to 2^32 - 1.
void ComputePerSecondValues(const uint32_t (&before)[kPerfCounterCount],
                            const uint32_t (&after)[kPerfCounterCount], int64_t elapsedMs,
                            uint32_t (&perSecond)[kPerfCounterCount]);

// Starts the sampler on the block (a sampler already running is stopped
// first). Throws std::system_error when no thread can be started.
void StartPerfSampler(PerfCounters* block);
// Stops the sampler and waits until its thread has ended; nothing when none
// runs. Callable from any thread but the sampler's own.
void StopPerfSampler();
// True while a sampler thread runs.
bool PerfSamplerRunning();

}  // namespace orx
