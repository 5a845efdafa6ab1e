// orx_ops_bit.cpp - the handlers of $BIT, $BITCOUNT, $BITFIND, the
// $BITLOGIC steps and the SET $BIT target.
//
// The bit-string argument of $BIT, $BITCOUNT and $BITFIND and every operand
// of the $BITLOGIC steps may be a variable reference (the compiler passes a
// lone variable as its reference) or a value: a reference, a naked one
// expanded first, is read with RefGet, so an undefined variable is the bit
// string without bits rather than an error. Omitted trailing arguments
// arrive as null words.
//
// SET $BIT(var,n)=bit: TargetBit leaves a SetTargetValue record (kind
// kTargetBit) holding the variable word and n; SET hands it to
// AssignBitTarget, which goes through RefSetBit, so the variable layers read
// the old value, build the new bit string and store it only when that
// succeeded.
//
// Job thread only, like the whole interpreter.
#include "interp/orx_ops_bit.h"

#include "func/rt_func_bit.h"
#include "interp/orx_interp.h"
#include "db/orx_naked.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

namespace {

// A variable word as a ReferenceValue (a naked one expanded now), or null
// when the word is no variable reference.
ORXValue* VariableOf(const ORXValue* word) {
  if (word == nullptr) return nullptr;
  const uint16_t head = Head(word);
  if (head == kHeadReference) return const_cast<ORXValue*>(word);
  if (head == kHeadNakedRef) return ResolveNaked(word);
  return nullptr;
}

// A bit-string operand word: the value of a variable (null when it has
// none) or a plain value. Any other record is byte code out of step.
const ORXValue* BitStringOf(const ORXValue* word) {
  if (word == nullptr) return nullptr;
  const uint16_t head = Head(word);
  if (head < 0x8000 || head >= kHeadDouble) return word;
  ORXValue* variable = VariableOf(word);
  if (variable == nullptr) ThrowByteCode();
  return RefGet(variable, nullptr, 1);
}

const ORXValue* PopBitString() { return BitStringOf(PopOperand()); }

void BitOf(Interp& in) {
  const ORXValue* position = PopArgument(in);
  PushResult(FuncBit(PopBitString(), position));
}

void BitCountOf(Interp& in) {
  const ORXValue* bitValue = PopValue(in);
  PushResult(FuncBitCount(PopBitString(), bitValue));
}

void BitFindOf(Interp& in) {
  const ORXValue* direction = PopValue(in);
  const ORXValue* start = PopValue(in);
  const ORXValue* bitValue = PopArgument(in);
  PushResult(FuncBitFind(PopBitString(), bitValue, start, direction));
}

}  // namespace

void AssignBitTarget(const ORXValue* record, const ORXValue* value) {
  ORXValue* variable = VariableOf(SetTargetArgument(record, 0));
  if (variable == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetVariableNotReference);
  const ORXValue* position = SetTargetArgument(record, 1);
  if (position == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetArgumentOmitted);
  RefSetBit(variable, position, value);
}

namespace ops {

// $BIT(var,n) as a target: pops n, then the variable, which stays a
// reference (a naked one is expanded only when SET assigns it).
void ExecTargetBit(Interp& in) {
  const ORXValue* position = PopValue(in);
  if (position == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::SetTargetArgumentOmitted);
  PushFunctionTarget(kTargetBit, position);
}

// The value forms (any expression) and the reference forms (a lone
// variable, possibly undefined) differ only in the word they receive.
void ExecFeBitValue(Interp& in) { BitOf(in); }
void ExecFeBitRef(Interp& in) { BitOf(in); }
void ExecFeBitCountValue(Interp& in) { BitCountOf(in); }
void ExecFeBitCountRef(Interp& in) { BitCountOf(in); }
void ExecFeBitFindValue(Interp& in) { BitFindOf(in); }
void ExecFeBitFindRef(Interp& in) { BitFindOf(in); }

void ExecFeBitLogicFinish(Interp&) { PushResult(BitStringPack(PopBitString())); }

void ExecFeBitLogicNot(Interp&) { PushResult(BitLogicNot(PopBitString())); }

// The left operand is read first, so that a naked right operand follows
// the indicator the left one left behind.
void ExecFeBitLogicAnd(Interp&) {
  const ORXValue* right = PopOperand();
  const ORXValue* a = PopBitString();
  PushResult(BitLogicAnd(a, BitStringOf(right)));
}

void ExecFeBitLogicOr(Interp&) {
  const ORXValue* right = PopOperand();
  const ORXValue* a = PopBitString();
  PushResult(BitLogicOr(a, BitStringOf(right)));
}

}  // namespace ops

}  // namespace orx
