// rt_stack.cpp - the operand stack (contract in rt_stack.h). The hot pushes
// and pops are inline in the header; the rarer operations live here.
#include "core/rt_stack.h"

namespace orx {

OperandStack gOperandStack;

void PopOperands(const ORXValue** dest, uint64_t n) {
  const uint64_t depth = gOperandStack.depth;
  if (n > depth / kOperandWordSize) RaiseFrameError();
  const uint64_t bytes = n * kOperandWordSize;
  // The words were pushed in order, so the lowest one is dest[0].
  if (bytes != 0) std::memcpy(dest, gOperandStack.area + depth - bytes, bytes);
  gOperandStack.depth = depth - bytes;
}

const ORXValue* OperandWordAt(uint64_t depth) {
  if (depth > kOperandStackSize - kOperandWordSize) RaiseFrameError();
  const ORXValue* value;
  std::memcpy(&value, gOperandStack.area + depth, kOperandWordSize);
  return value;
}

void ResetOperandStack(uint64_t mark) {
  if (mark > kOperandStackSize) RaiseFrameError();
  gOperandStack.depth = mark;
}

}  // namespace orx
