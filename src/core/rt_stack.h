// rt_stack.h - the interpreter's operand stack.
//
// One process-wide area of 32,768 bytes with a depth in bytes (0 when empty).
// An entry is either an 8-byte word, a pointer to an ORXValue image (null for
// an omitted argument), or a one-byte list marker whose value is the opcode
// that pushed it. Words and markers are mixed freely, so words are not
// aligned: every word goes in and out through memcpy. The stack carries no
// tags; the consumer knows from its opcode what it pops and checks a marker's
// value itself.
//
// The stack owns nothing: the values its words point to live on the string
// stack (or are the constant values "", 0 and 1), and a word is valid while
// the string stack top stays above its value. Temporaries are never popped
// one by one; the interpreter resets the depth to a frame's mark after each
// command, so the depth is also what frames and FOR records keep as marks.
//
// Every push and pop is checked: taking more bytes than the stack holds, or
// pushing beyond the area, raises COMMAND (place rt_stack*36) through
// RaiseFrameError and changes nothing. The area is far larger than compiled
// code needs; a push that meets the end means the byte code is out of step.
//
// Job thread only, one interpreter at a time; no lock.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/rt_etrap.h"
#include "rt_var.h"

namespace orx {

inline constexpr uint64_t kOperandStackSize = 32768;
inline constexpr uint64_t kOperandWordSize = 8;

struct OperandStack {
  uint64_t depth = 0;  // bytes in use, 0 .. kOperandStackSize
  uint8_t area[kOperandStackSize];
};
// The one operand stack of the process; the VM interface hands its address
// to hosts.
extern OperandStack gOperandStack;

// The current depth in bytes.
inline uint64_t OperandStackDepth() { return gOperandStack.depth; }

// Pushes one word: a value pointer, or null for an omitted argument.
inline void PushOperand(const ORXValue* value) {
  const uint64_t depth = gOperandStack.depth;
  if (depth > kOperandStackSize - kOperandWordSize) RaiseFrameError();
  std::memcpy(gOperandStack.area + depth, &value, kOperandWordSize);
  gOperandStack.depth = depth + kOperandWordSize;
}

// Pushes a one-byte list marker.
inline void PushListMarker(uint8_t marker) {
  const uint64_t depth = gOperandStack.depth;
  if (depth >= kOperandStackSize) RaiseFrameError();
  gOperandStack.area[depth] = marker;
  gOperandStack.depth = depth + 1;
}

// Pops the top word.
inline const ORXValue* PopOperand() {
  const uint64_t depth = gOperandStack.depth;
  if (depth < kOperandWordSize) RaiseFrameError();
  const ORXValue* value;
  std::memcpy(&value, gOperandStack.area + depth - kOperandWordSize, kOperandWordSize);
  gOperandStack.depth = depth - kOperandWordSize;
  return value;
}

// Pops n words at once into dest, dest[0] being the word pushed first. With
// fewer than n words' bytes on the stack nothing is popped.
void PopOperands(const ORXValue** dest, uint64_t n);

// Pops the top byte as a list marker.
inline uint8_t PopListMarker() {
  const uint64_t depth = gOperandStack.depth;
  if (depth < 1) RaiseFrameError();
  gOperandStack.depth = depth - 1;
  return gOperandStack.area[depth - 1];
}

// The top word, left on the stack.
inline const ORXValue* PeekOperand() {
  const uint64_t depth = gOperandStack.depth;
  if (depth < kOperandWordSize) RaiseFrameError();
  const ORXValue* value;
  std::memcpy(&value, gOperandStack.area + depth - kOperandWordSize, kOperandWordSize);
  return value;
}

// The word that starts at byte `depth`, whatever the current depth: a value
// run leaves its result in the first word above the depth it was entered at
// and returns with the depth back there; the caller reads the word at once.
const ORXValue* OperandWordAt(uint64_t depth);

// Sets the depth to a mark (a depth taken earlier). Raises COMMAND, changing
// nothing, for a mark beyond the area.
void ResetOperandStack(uint64_t mark);

}  // namespace orx
