// rt_dev_con.h - the Ctrl-Break poll: the break flag, the shutting-down flag
// and CheckBreak, the one test that every waiting loop of the library makes.
//
// The break flag is one process-wide 32-bit word. The host sets it from any
// thread (CtrlBreakVM stores its argument: non-zero asks for a break, 0
// withdraws a request nobody has taken yet); it starts at 0 when the library
// is loaded and survives the release of a VM. Only the VM's job thread, the
// one whose ThreadContext has `interruptible` set, ever takes it: CheckBreak
// clears it with one atomic exchange, so one Ctrl-Break ends one command even
// when two polls race, and raises 28 INTERRUPT. The daemon threads poll the
// same function and are never interrupted.
//
// The shutting-down flag is set while the VM is being released; it only
// changes the place an INTERRUPT reports (rt_dev_con*199 instead of *196).
//
// Every function is callable from any thread; only CheckBreak raises, and
// only on the interruptible thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace orx {

// The process-wide break flag (non-zero: a break is pending). Read it through
// the functions below; it is visible here only so that the poll stays inline.
extern std::atomic<uint32_t> gBreakFlag;

// Stores the host's value into the break flag (what CtrlBreakVM does).
void SetBreakFlag(uint32_t value);
// The current value of the break flag, without touching it.
uint32_t BreakFlagValue();

// For the frame of an entry point: sets the pending value aside (the flag
// becomes 0) and returns it; RestoreBreakFlag puts a saved value back with a
// plain store, so a request made meanwhile and not taken gives way to it.
uint32_t TakeBreakFlag();
void RestoreBreakFlag(uint32_t saved);

// The "VM is being released" flag: set when the release starts, cleared when
// it ends and when a VM is created.
void SetShuttingDown(bool on);
bool IsShuttingDown();

// The raising half of CheckBreak, out of line: on the interruptible thread,
// takes the flag and raises INTERRUPT when it was still set.
void CheckBreakSlow();

// The poll. Returns at once when no break is pending; on the interruptible
// thread a pending break is taken (the flag becomes 0) and 28 INTERRUPT is
// raised at rt_dev_con*196, or rt_dev_con*199 while the VM is being
// released. On any other thread the flag is left as it is.
inline void CheckBreak() {
  if (gBreakFlag.load(std::memory_order_relaxed) != 0) CheckBreakSlow();
}

}  // namespace orx
