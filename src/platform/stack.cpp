// platform/stack.cpp - the stack room of the calling thread.
//
// The lowest address of a thread's stack never changes while the thread
// lives, so it is learnt once per thread (pthread_getattr_np reads the
// process's memory map for the first thread, which is slow) and kept in a
// thread-local word.
#include "platform/stack.h"

#include <pthread.h>

#include <cstdint>

namespace orx::platform {

namespace {

// The lowest usable stack address of this thread, 0 while not learnt, 1 when
// it cannot be learnt. The guard area below the stack is not part of it.
thread_local uintptr_t tStackLow = 0;

uintptr_t LearnStackLow() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
  void* address = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &address, &size) == 0 && address != nullptr && size != 0;
  pthread_attr_destroy(&attr);
  return known ? reinterpret_cast<uintptr_t>(address) : 1;
}

}  // namespace

size_t StackRoom() {
  if (tStackLow == 0) tStackLow = LearnStackLow();
  if (tStackLow == 1) return kUnknownStackRoom;
  // The frame address, not a local's: a sanitizer may keep locals elsewhere.
  const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return top > tStackLow ? static_cast<size_t>(top - tStackLow) : 0;
}

}  // namespace orx::platform
