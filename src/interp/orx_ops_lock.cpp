// orx_ops_lock.cpp - the handlers of LOCK, LOCK +, LOCK - and the
// argumentless LOCK.
//
// Operand stack of one LOCK argument, bottom to top, as the compiler lays it
// out:
//
//   0x69                  list marker (PushLockListMark)
//   ref, 0x6F             per reference: its word, then the reference marker
//   ...
//   timeout               a value word, or null when the argument has none
//
// The handler pops the timeout, then references down to the list marker; a
// 0x6F marker before a reference word is taken when present. A reference
// word must name a ReferenceValue on the string stack; a naked reference
// (^(...)) is no lock name (SYNTAX). Running into the command's own operand
// mark without meeting the list marker means the byte code is out of step
// (BYTECODE). At most 255 references make one argument (COMMAND beyond).
// The subscripts that are canonic numbers in string form become numbers,
// so that X("1") and X(1) lock the same name. The table work is
// rt_lock_util's.
//
// Job thread only, like the whole interpreter.
#include <cstdint>
#include <cstring>

#include "compiler/orx_opcodes.h"
#include "core/rt_stack.h"
#include "interp/orx_interp.h"
#include "core/rt_linear.h"
#include "interp/rt_lock_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

constexpr uint8_t kListMark = static_cast<uint8_t>(Op::PushLockListMark);
constexpr uint8_t kReferenceMark = static_cast<uint8_t>(Op::PushLockRefMark);

// A word that the byte code gives as a lock reference.
ORXValue* LockReference(const ORXValue* word) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(word);
  // Reference records are built on the string stack; anything else is not
  // one, and is not read.
  if (word == nullptr || p < gStringStack.base || p > gStringStack.top ||
      static_cast<size_t>(gStringStack.top - p) < static_cast<size_t>(kReferenceImageSize))
    throw RaiseZError(ZErrorCode::ByteCode, place::LockReferenceNotValid);
  const uint16_t head = Head(word);
  if (head == kHeadNakedRef) throw RaiseZError(ZErrorCode::Syntax, place::LockReferenceNaked);
  if (head != kHeadReference) throw RaiseZError(ZErrorCode::ByteCode, place::LockReferenceNotValid);
  return const_cast<ORXValue*>(word);
}

// Rewrites each string subscript that is a canonic number to that number.
void CanonicaliseLockSubscripts(ORXValue* reference) {
  int32_t count = ReferenceSubscriptCount(reference);
  if (count > kMaxSubscripts) count = kMaxSubscripts;  // Linearize refuses it
  uint8_t* image = ValueBytes(reference);
  for (int32_t i = 0; i < count; ++i) {
    const ORXValue* subscript = ReferenceSubscript(reference, i);
    if (subscript == nullptr || !IsString(subscript) || StringLength(subscript) == 0) continue;
    const ORXValue* number;
    if (ToNumberValue(subscript, &number, kCanonicTest))
      std::memcpy(image + reference::kSubscripts + 8 * i, &number, sizeof number);
  }
}

// Pops one LOCK argument and runs it in the mode given.
void RunLock(Interp& in, int32_t mode) {
  const uint64_t floor = Frame(in).operandMark;
  auto noMark = [] { return RaiseZError(ZErrorCode::ByteCode, place::LockListNoMark); };
  if (OperandStackDepth() < floor + kOperandWordSize) throw noMark();
  const ORXValue* timeout = PopValue(in);

  ORXValue* popped[kMaxLockReferences];
  int32_t n = 0;
  for (;;) {
    uint64_t depth = OperandStackDepth();
    if (depth <= floor) throw noMark();
    const uint8_t top = gOperandStack.area[depth - 1];
    if (top == kListMark) {
      PopListMarker();
      break;
    }
    if (top == kReferenceMark) {
      PopListMarker();
      --depth;
    }
    if (depth < floor + kOperandWordSize) throw noMark();
    const ORXValue* word = PopOperand();
    if (n == kMaxLockReferences)
      throw RaiseZError(ZErrorCode::Command, place::LockTooManyReferences);
    popped[n++] = LockReference(word);
  }

  // Popped last-first; the table sees them in source order.
  ORXValue* references[kMaxLockReferences];
  for (int32_t i = 0; i < n; ++i) {
    references[i] = popped[n - 1 - i];
    CanonicaliseLockSubscripts(references[i]);
  }
  LockCommandEntry(references, n, mode, timeout);
  EndCommand(in);
}

}  // namespace

namespace ops {

void ExecLock(Interp& in) { RunLock(in, kLockPlain); }
void ExecLockIncrement(Interp& in) { RunLock(in, kLockIncrement); }
void ExecLockDecrement(Interp& in) { RunLock(in, kLockDecrement); }

void ExecUnlockAll(Interp& in) {
  LockCommandEntry(nullptr, 0, kLockPlain, nullptr);
  EndCommand(in);
}

}  // namespace ops

}  // namespace orx
