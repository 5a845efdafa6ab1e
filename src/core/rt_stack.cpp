// rt_stack.cpp - the operand stack (contract in rt_stack.h). The stack area
// and its push and pop operations come with the interpreter loop.
#include "core/rt_stack.h"

#include "rt_error.h"

namespace orx {

uint64_t OperandStackDepth() { ORX_UNIMPLEMENTED(UnimplOperandStackDepth); }

}  // namespace orx
