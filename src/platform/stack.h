// platform/stack.h - how much of the calling thread's stack is left.
//
// The job runs on its host's thread, whose stack size the library does not
// choose. Work whose stack depth grows with its input (the backtracking of a
// regular-expression match) asks here how deep it may go before it would run
// off the end of the stack.
//
// Nothing here throws. Callable from any thread.
#pragma once

#include <cstddef>

namespace orx::platform {

// Bytes between the caller's frame and the lowest address of the calling
// thread's stack (stacks grow downwards). For a thread whose stack bounds
// cannot be learnt, a conservative kUnknownStackRoom.
size_t StackRoom();

inline constexpr size_t kUnknownStackRoom = 256 * 1024;

}  // namespace orx::platform
