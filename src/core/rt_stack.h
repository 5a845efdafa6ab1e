// rt_stack.h - the interpreter's operand stack, as far as the frame stack
// reaches it: the depth that frames and FOR records keep as their marks.
//
// The operand stack is one process-wide area of 32,768 bytes with a depth in
// bytes, holding unaligned 8-byte value pointers and one-byte list markers.
// Job thread only.
#pragma once

#include <cstdint>

namespace orx {

// The current depth of the operand stack in bytes.
uint64_t OperandStackDepth();

}  // namespace orx
