// interruptible_thread_test_support.h - makes the calling thread the job's
// for the life of the object, so that a pending break is taken there, and
// clears the break flag at the end. Header only; include it by its relative
// path.
#pragma once

#include <cstdint>

#include "core/rt_dev_con.h"
#include "rt_var.h"

namespace orx::test {

class InterruptibleThread {
 public:
  InterruptibleThread() {
    context_ = CurrentThreadContext();
    if (context_ == nullptr) {
      context_ = CreateThreadContext();
      created_ = true;
    }
    saved_ = context_->interruptible;
    context_->interruptible = 1;
  }
  ~InterruptibleThread() {
    SetBreakFlag(0);
    context_->interruptible = saved_;
    if (created_) FreeThreadContext();
  }
  InterruptibleThread(const InterruptibleThread&) = delete;
  InterruptibleThread& operator=(const InterruptibleThread&) = delete;

 private:
  ThreadContext* context_ = nullptr;
  bool created_ = false;
  uint32_t saved_ = 0;
};

}  // namespace orx::test
