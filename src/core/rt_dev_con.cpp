// rt_dev_con.cpp - the Ctrl-Break poll (see rt_dev_con.h for the contract).
//
// Invariant: the break flag is cleared only by an atomic exchange on the
// interruptible thread (CheckBreak, TakeBreakFlag) or by the host's own store;
// a daemon thread that polls never changes it.
#include "core/rt_dev_con.h"

#include "rt_error.h"
#include "rt_var.h"

namespace orx {

std::atomic<uint32_t> gBreakFlag{0};

namespace {

std::atomic<uint32_t> gShuttingDown{0};

}  // namespace

void SetBreakFlag(uint32_t value) { gBreakFlag.store(value, std::memory_order_release); }

uint32_t BreakFlagValue() { return gBreakFlag.load(std::memory_order_acquire); }

uint32_t TakeBreakFlag() { return gBreakFlag.exchange(0, std::memory_order_acq_rel); }

void RestoreBreakFlag(uint32_t saved) { gBreakFlag.store(saved, std::memory_order_release); }

void SetShuttingDown(bool on) { gShuttingDown.store(on ? 1u : 0u, std::memory_order_release); }

bool IsShuttingDown() { return gShuttingDown.load(std::memory_order_acquire) != 0; }

void CheckBreakSlow() {
  const ThreadContext* context = CurrentThreadContext();
  if (context == nullptr || context->interruptible == 0) return;
  // The host may have withdrawn the request since the caller looked: only a
  // value actually taken here raises.
  if (gBreakFlag.exchange(0, std::memory_order_acq_rel) == 0) return;
  if (IsShuttingDown()) throw RaiseZError(ZErrorCode::Interrupt, place::InterruptWhileReleasing);
  throw RaiseZError(ZErrorCode::Interrupt, place::InterruptByBreak);
}

}  // namespace orx
