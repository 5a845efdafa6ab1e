// orx_ops_expr.cpp - the handlers of expression steps: values and constants,
// variable references and their subscripts, the arithmetic, string and
// relational operators, $SELECT's jumps, the short-circuit operators and the
// list markers.
//
// Every handler here is one expression step: it reads its operands from the
// tape, pops its arguments (in reverse source order) and pushes at most one
// result word. None ends a command; temporaries stay on the string stack
// until the command's end resets it, so nothing is freed here.
//
// Value arguments. A popped word that is a string or a typed number is used
// as it is; a ReferenceValue or a naked reference is replaced by the value of
// its variable (RefValue: UNDEFINED there when it has none). A null word
// (omitted argument) or any other record where a value is needed means the
// byte code is out of step: BYTECODE.
//
// References. A ReferenceValue record (530 bytes, layout in rt_linear.h) is
// built on the string stack by the push opcodes with no subscripts; the
// subscript opcode that follows (23, or 21 behind a name indirection) fills
// them. Names given inline in the tape are copied behind the record in the
// same allocation, so a local reference costs one string-stack allocation and
// no heap. Subscripts are made canonic once, when they are attached: a string
// that is exactly the canonic text of a number becomes that number, so "12"
// and 12 name the same node. A reference holds at most 63 subscripts; more is
// SUBSCRIPT with the text "MAX INDEX".
//
// Jumps count their distance from the byte behind the distance operand and
// only go forward; a distance past the end of the code is BYTECODE.
//
// Numbers: the operators of rt_binary_oper.h and rt_relation_oper.h return
// canonic results and raise their own errors for arithmetic faults.
//
// Job thread only, like the whole interpreter.
#include <cstdint>
#include <cstring>

#include "core/rt_binary_oper.h"
#include "core/rt_log.h"
#include "core/rt_relation_oper.h"
#include "core/rt_stack.h"
#include "func/rt_func_concat.h"
#include "interp/orx_interp.h"
#include "interp/orx_local.h"
#include "interp/orx_routine_slots.h"
#include "interp/orx_runtime_util.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

namespace {

// Kinds of a ReferenceValue.
constexpr uint32_t kKindLocal = 1;
constexpr uint32_t kKindGlobal = 2;
constexpr uint32_t kKindSsvn = 3;

// ---------------------------------------------------------------------------
// Errors (out of line: the handlers' common paths stay short).

[[noreturn, gnu::noinline]] void ThrowMissingOperand() {
  throw RaiseZError(ZErrorCode::ByteCode, place::ExprMissingOperand);
}

[[noreturn, gnu::noinline]] void ThrowNotAValue() {
  throw RaiseZError(ZErrorCode::ByteCode, place::ExprNotAValue);
}

[[noreturn, gnu::noinline]] void ThrowMaxIndex(const ErrorPlace& where) {
  throw RaiseZError(ZErrorCode::Subscript, where, PushCString("MAX INDEX"));
}

// ---------------------------------------------------------------------------
// Values.

// The value of a word that is a record: a variable reference gives its
// variable's value; anything else is not a value.
[[gnu::noinline]] const ORXValue* ValueOfRecord(const ORXValue* word) {
  const uint16_t head = Head(word);
  if (head != kHeadReference && head != kHeadNakedRef) ThrowNotAValue();
  const ORXValue* value = RefValue(word, nullptr);
  if (value == nullptr || !IsStringOrNumber(value)) ThrowNotAValue();
  return value;
}

// A value operand: strings and numbers pass, references give their value.
inline const ORXValue* TakeValue(const ORXValue* word) {
  if (word == nullptr) ThrowMissingOperand();
  const uint16_t head = Head(word);
  if (head < 0x8000 || head >= kHeadDouble) return word;
  return ValueOfRecord(word);
}

inline const ORXValue* PopOperandValue() { return TakeValue(PopOperand()); }

// A subscript value in canonic form: a string that is exactly the canonic
// text of a number is replaced by that number.
inline const ORXValue* CanonicSubscript(const ORXValue* word) {
  const ORXValue* value = TakeValue(word);
  if (!IsString(value)) return value;
  const ORXValue* number;
  return ToNumberValue(value, &number, kCanonicTest) ? number : value;
}

// ---------------------------------------------------------------------------
// Tape operands.

// Moves ip forward by `distance` bytes; the target must lie within the code
// (the end itself ends the run).
inline void JumpForward(Interp& in, uint64_t distance) {
  OpTape& tape = *in.tape;
  if (distance > tape.length - tape.position) {
    throw RaiseZError(ZErrorCode::ByteCode, place::ExprJumpPastEnd);
  }
  tape.position += distance;
}

// An inline name operand: a u16 length, then that many bytes, which is the
// image of a string value. Returns the image inside the tape and moves ip
// past it.
inline const uint8_t* TakeInlineName(Interp& in) {
  OpTape& tape = *in.tape;
  const uint64_t start = tape.position;
  if (tape.length - start < 2) throw RaiseZError(ZErrorCode::ByteCode, place::ExprInlineNamePastEnd);
  uint16_t length;
  std::memcpy(&length, tape.bytes + start, 2);
  if (length > kMaxStringLength) ThrowByteCode();
  if (tape.length - start - 2 < length) {
    throw RaiseZError(ZErrorCode::ByteCode, place::ExprInlineNamePastEnd);
  }
  tape.position = start + 2 + length;
  return tape.bytes + start;
}

// A name read from the current routine's literal pool; names are strings.
inline const ORXValue* PoolName(uint32_t offset) {
  const ORXValue* name = PushConstant(offset);
  if (!IsString(name)) ThrowByteCode();
  return name;
}

// ---------------------------------------------------------------------------
// References.

// A reference of the kind to a name that is already a value.
inline ORXValue* PushReference(uint32_t kind, const ORXValue* nameSpace, const ORXValue* name) {
  uint8_t* p = StringStackAlloc(kReferenceImageSize);
  WriteReferenceHeader(p, kHeadReference, kind, nameSpace, name);
  return AsValue(p);
}

// A reference of the kind to the name given inline: the name image is copied
// right behind the record, in the same allocation.
inline ORXValue* PushInlineReference(Interp& in, uint32_t kind, const ORXValue* nameSpace) {
  const uint8_t* image = TakeInlineName(in);
  uint16_t length;
  std::memcpy(&length, image, 2);
  const size_t imageSize = 2u + length;
  uint8_t* p = StringStackAlloc(kReferenceImageSize + imageSize);
  uint8_t* name = p + kReferenceImageSize;
  std::memcpy(name, image, imageSize);
  WriteReferenceHeader(p, kHeadReference, kind, nameSpace, AsValue(name));
  return AsValue(p);
}

// The namespace of an extended global reference, as a string; the empty
// namespace is the same as none.
inline const ORXValue* PopNamespace() {
  const ORXValue* value = PopOperandValue();
  const ORXValue* text;
  ToStringValue(value, &text);
  return StringLength(text) == 0 ? nullptr : text;
}

// The reference word below the subscripts: a ReferenceValue or a naked
// reference (whose subscripts are filled before it is expanded).
inline ORXValue* PopReferenceRecord() {
  const ORXValue* word = PopOperand();
  if (word == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::ExprNotAReference);
  const uint16_t head = Head(word);
  if (head != kHeadReference && head != kHeadNakedRef) {
    throw RaiseZError(ZErrorCode::ByteCode, place::ExprNotAReference);
  }
  return const_cast<ORXValue*>(word);
}

// Stores the canonic forms of n subscript words into the record from
// position `first` on and sets its count to first + n.
inline void StoreSubscripts(uint8_t* record, int32_t first, const ORXValue* const* words, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const ORXValue* subscript = CanonicSubscript(words[i]);
    std::memcpy(record + reference::kSubscripts + 8 * (first + i), &subscript, sizeof subscript);
  }
  const int32_t count = first + n;
  std::memcpy(record + reference::kSubscriptCount, &count, 4);
}

// ---------------------------------------------------------------------------
// Operators.

using BinaryOperator = const ORXValue* (*)(const ORXValue*, const ORXValue*);

template <BinaryOperator Op>
inline void Binary() {
  const ORXValue* right = PopOperandValue();
  const ORXValue* left = PopOperandValue();
  PushResult(Op(left, right));
}

// The negated relations: the truth value turned over, as a constant.
template <BinaryOperator Op>
inline void NegatedBinary() {
  const ORXValue* right = PopOperandValue();
  const ORXValue* left = PopOperandValue();
  PushResult(ValueIsTrue(Op(left, right)) ? ZeroValue() : OneValue());
}

// Short-circuit header: pops the left operand; when its truth value is
// `when`, the whole operation's result is `result` and the right operand is
// jumped over; otherwise the right operand follows and pushes its own.
inline void ShortCircuit(Interp& in, uint64_t distance, bool when, const ORXValue* result) {
  if (ValueIsTrue(PopOperandValue()) != when) return;
  JumpForward(in, distance);
  PushResult(result);
}

}  // namespace

// ---- Constants and values.

void ExecPushPoolByte(Interp& in) { PushResult(PushConstant(ReadU8(in))); }
void ExecPushPoolWord(Interp& in) { PushResult(PushConstant(ReadU16(in))); }

void ExecPushInlineValue(Interp& in) { PushResult(ReadInlineValue(in)); }

void ExecPushNull(Interp&) { PushResult(nullptr); }

void ExecPushZGuid(Interp&) { PushResult(GetZGuid()); }

// The value of an unsubscripted local; the name is used in place (in the
// pool copy, or in the tape for an inline name) and not kept.
void ExecPushLocalValueByte(Interp& in) { PushResult(LocalValueByName(PoolName(ReadU8(in)))); }
void ExecPushLocalValueWord(Interp& in) { PushResult(LocalValueByName(PoolName(ReadU16(in)))); }
void ExecPushLocalValueInline(Interp& in) {
  PushResult(LocalValueByName(AsValue(TakeInlineName(in))));
}

// A reference on top becomes its value; a value stays as it is.
void ExecTakeValue(Interp&) { PushResult(PopOperandValue()); }
void ExecTakePatternValue(Interp&) { PushResult(PopOperandValue()); }

// ---- References.

void ExecPushLocalRefByte(Interp& in) { PushResult(PushReference(kKindLocal, nullptr, PoolName(ReadU8(in)))); }
void ExecPushLocalRefWord(Interp& in) { PushResult(PushReference(kKindLocal, nullptr, PoolName(ReadU16(in)))); }
void ExecPushLocalRefInline(Interp& in) { PushResult(PushInlineReference(in, kKindLocal, nullptr)); }

void ExecPushGlobalRefByte(Interp& in) { PushResult(PushReference(kKindGlobal, nullptr, PoolName(ReadU8(in)))); }
void ExecPushGlobalRefWord(Interp& in) {
  PushResult(PushReference(kKindGlobal, nullptr, PoolName(ReadU16(in))));
}
void ExecPushGlobalRefInline(Interp& in) { PushResult(PushInlineReference(in, kKindGlobal, nullptr)); }

void ExecPushEnvGlobalRefByte(Interp& in) {
  const ORXValue* name = PoolName(ReadU8(in));
  PushResult(PushReference(kKindGlobal, PopNamespace(), name));
}
void ExecPushEnvGlobalRefWord(Interp& in) {
  const ORXValue* name = PoolName(ReadU16(in));
  PushResult(PushReference(kKindGlobal, PopNamespace(), name));
}
void ExecPushEnvGlobalRefInline(Interp& in) {
  const ORXValue* nameSpace = PopNamespace();
  PushResult(PushInlineReference(in, kKindGlobal, nameSpace));
}

// Structured system variables are named without the leading "^$".
void ExecPushSsvnNameByte(Interp& in) { PushResult(PushReference(kKindSsvn, nullptr, PoolName(ReadU8(in)))); }
void ExecPushSsvnNameWord(Interp& in) { PushResult(PushReference(kKindSsvn, nullptr, PoolName(ReadU16(in)))); }
void ExecPushSsvnNameInline(Interp& in) { PushResult(PushInlineReference(in, kKindSsvn, nullptr)); }

// ^(...): a global reference record with no namespace and no name, whose
// subscripts the next opcode fills; it is expanded from the naked indicator
// where it is used.
void ExecPushNakedRef(Interp&) {
  uint8_t* p = StringStackAlloc(kReferenceImageSize);
  WriteReferenceHeader(p, kHeadNakedRef, kKindGlobal, nullptr, nullptr);
  PushResult(AsValue(p));
}

// name(s1,...,sn): the n subscripts replace those of the reference below
// them (a record the push opcodes just built, so it is filled in place).
void ExecAddSubscripts(Interp& in) {
  const uint8_t n = ReadU8(in);
  if (n > kMaxSubscripts) ThrowMaxIndex(place::ExprSubscriptsMaxIndex);
  const ORXValue* words[kMaxSubscripts];
  PopOperands(words, n);
  ORXValue* ref = PopReferenceRecord();
  StoreSubscripts(ValueBytes(ref), 0, words, n);
  PushResult(ref);
}

// @X@(s1,...,sn): a new reference with the indirect reference's subscripts
// followed by the n new ones.
void ExecAddIndirectSubscripts(Interp& in) {
  const uint8_t n = ReadU8(in);
  if (n > kMaxSubscripts) ThrowMaxIndex(place::ExprIndirectSubscriptsMaxIndex);
  const ORXValue* words[kMaxSubscripts];
  PopOperands(words, n);
  const ORXValue* base = PopReferenceRecord();
  const int32_t have = ReferenceSubscriptCount(base);
  if (have < 0 || have > kMaxSubscripts) throw RaiseZError(ZErrorCode::ByteCode, place::ExprNotAReference);
  if (have + n > kMaxSubscripts) ThrowMaxIndex(place::ExprIndirectSubscriptsMaxIndex);
  uint8_t* p = StringStackAlloc(kReferenceImageSize);
  std::memcpy(p, base, static_cast<size_t>(reference::kSubscripts + 8 * have));
  StoreSubscripts(p, have, words, n);
  PushResult(AsValue(p));
}

// ---- List markers: the consumer checks the marker's value.

void ExecPushLockListMark(Interp& in) { PushListMarker(in.opcode); }
void ExecPushLockRefMark(Interp& in) { PushListMarker(in.opcode); }
void ExecPushKillListMark(Interp& in) { PushListMarker(in.opcode); }
void ExecPushListMark(Interp& in) { PushListMarker(in.opcode); }
void ExecPushNewListMark(Interp& in) { PushListMarker(in.opcode); }
void ExecNewPopped(Interp& in) { PushListMarker(in.opcode); }

// ---- Operators.

void ExecConcatenate(Interp&) { Binary<Concatenate>(); }
void ExecAdd(Interp&) { Binary<OpAdd>(); }
void ExecSubtract(Interp&) { Binary<OpSubtract>(); }
void ExecMultiply(Interp&) { Binary<OpMultiply>(); }
void ExecDivide(Interp&) { Binary<OpDivide>(); }
void ExecModulo(Interp&) { Binary<OpModulo>(); }
void ExecIntegerDivide(Interp&) { Binary<OpIntDivide>(); }
void ExecPower(Interp&) { Binary<OpPower>(); }

void ExecUnaryPlus(Interp&) { PushResult(NumericValueOf(PopOperandValue())); }
void ExecUnaryMinus(Interp&) { PushResult(NegateValue(PopOperandValue())); }
void ExecNot(Interp&) { PushResult(ValueIsTrue(PopOperandValue()) ? ZeroValue() : OneValue()); }

void ExecGreater(Interp&) { Binary<OpGreater>(); }
void ExecLess(Interp&) { Binary<OpLess>(); }
void ExecAnd(Interp&) { Binary<OpAnd>(); }
void ExecOr(Interp&) { Binary<OpOr>(); }
void ExecEqual(Interp&) { Binary<OpEquals>(); }
void ExecContains(Interp&) { Binary<OpContains>(); }
void ExecFollows(Interp&) { Binary<OpFollows>(); }
void ExecSortsAfter(Interp&) { Binary<OpSortsAfter>(); }

void ExecNotGreater(Interp&) { NegatedBinary<OpGreater>(); }
void ExecNotLess(Interp&) { NegatedBinary<OpLess>(); }
void ExecNotAnd(Interp&) { NegatedBinary<OpAnd>(); }
void ExecNotOr(Interp&) { NegatedBinary<OpOr>(); }
void ExecNotEqual(Interp&) { NegatedBinary<OpEquals>(); }
void ExecNotContains(Interp&) { NegatedBinary<OpContains>(); }
void ExecNotFollows(Interp&) { NegatedBinary<OpFollows>(); }
void ExecNotSortsAfter(Interp&) { NegatedBinary<OpSortsAfter>(); }

void ExecFeSortsAfterOrEqual(Interp&) { Binary<OpSortsAfterOrEqual>(); }
void ExecFeNotSortsAfterOrEqual(Interp&) { NegatedBinary<OpSortsAfterOrEqual>(); }
void ExecFeFollowsOrEqual(Interp&) { Binary<OpFollowsOrEqual>(); }
void ExecFeNotFollowsOrEqual(Interp&) { NegatedBinary<OpFollowsOrEqual>(); }
void ExecFeXor(Interp&) { Binary<OpXor>(); }
void ExecFeNotXor(Interp&) { NegatedBinary<OpXor>(); }

// ---- Jumps ($SELECT) and the short-circuit headers.

void ExecJumpByte(Interp& in) { JumpForward(in, ReadU8(in)); }
void ExecJumpWord(Interp& in) { JumpForward(in, ReadU16(in)); }

void ExecJumpIfFalseByte(Interp& in) {
  const uint8_t distance = ReadU8(in);
  if (!ValueIsTrue(PopOperandValue())) JumpForward(in, distance);
}
void ExecJumpIfFalseWord(Interp& in) {
  const uint16_t distance = ReadU16(in);
  if (!ValueIsTrue(PopOperandValue())) JumpForward(in, distance);
}

void ExecSelectNoneTrue(Interp&) { throw RaiseMError(4, ZErrorCode::Select, place::ExprSelectNoneTrue); }

// A&&B: a false A gives 0.  A||B: a true A gives 1.  The negated forms give
// the turned-over constant (their right operand ends with a Not).
void ExecShortAndByte(Interp& in) { ShortCircuit(in, ReadU8(in), false, ZeroValue()); }
void ExecShortAndWord(Interp& in) { ShortCircuit(in, ReadU16(in), false, ZeroValue()); }
void ExecShortOrByte(Interp& in) { ShortCircuit(in, ReadU8(in), true, OneValue()); }
void ExecShortOrWord(Interp& in) { ShortCircuit(in, ReadU16(in), true, OneValue()); }
void ExecShortNotAndByte(Interp& in) { ShortCircuit(in, ReadU8(in), false, OneValue()); }
void ExecShortNotAndWord(Interp& in) { ShortCircuit(in, ReadU16(in), false, OneValue()); }
void ExecShortNotOrByte(Interp& in) { ShortCircuit(in, ReadU8(in), true, ZeroValue()); }
void ExecShortNotOrWord(Interp& in) { ShortCircuit(in, ReadU16(in), true, ZeroValue()); }

}  // namespace orx::ops
