// orx_ops_zbit.cpp - the handlers of the $ZBIT functions, $ZBOOLEAN and the
// binary packing functions ($ZWCHAR, $ZLCHAR, $ZQCHAR, $ZWASCII, $ZLASCII,
// $ZQASCII).
//
// Every handler is an expression step: it pops its arguments (in reverse
// source order, each through RefValue), calls the function and pushes the
// result word. The fixed forms carry one opcode per argument count, so every
// word they pop is an argument the function needs: a null word means the
// byte code is out of step (BYTECODE). The packing functions carry their
// argument count as a byte behind the opcode; their words are taken off the
// stack at once and turned into values in source order.
//
// Job thread only, like the whole interpreter.
#include <cstdint>

#include "core/rt_stack.h"
#include "func/rt_func_zbits.h"
#include "func/rt_func_zboolean.h"
#include "func/rt_func_zlc.h"
#include "interp/orx_interp.h"
#include "interp/orx_runtime_util.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

namespace {

// The value of a word taken off the stack by PopOperands, checked as
// PopValue checks a popped word.
const ORXValue* WordValue(const ORXValue* word) {
  if (word == nullptr) throw RaiseZError(ZErrorCode::ByteCode, place::FuncArgumentOmitted);
  const uint16_t head = Head(word);
  if (head < 0x8000 || head >= kHeadDouble) return word;
  if (head != kHeadReference && head != kHeadNakedRef) ThrowByteCode();
  return RefValue(word, nullptr);
}

using PackFunction = const ORXValue* (*)(int32_t, const ORXValue* const*);

// $ZWCHAR, $ZLCHAR, $ZQCHAR: b n, then n argument words.
void Pack(Interp& in, PackFunction pack) {
  const uint8_t n = ReadU8(in);
  const ORXValue* words[255];
  PopOperands(words, n);
  for (uint8_t i = 0; i < n; ++i) words[i] = WordValue(words[i]);
  PushResult(pack(n, words));
}

void ZBitLogic(Interp& in, int32_t operation) {
  const ORXValue* second = PopArgument(in);
  const ORXValue* first = PopArgument(in);
  PushResult(FuncZBitLogic(first, second, operation));
}

}  // namespace

// ---------------------------------------------------------------------------
// $ZBIT functions.

void ExecFeZBitAnd(Interp& in) { ZBitLogic(in, kZBitAnd); }
void ExecFeZBitOr(Interp& in) { ZBitLogic(in, kZBitOr); }
void ExecFeZBitXor(Interp& in) { ZBitLogic(in, kZBitXor); }

void ExecFeZBitCount(Interp& in) { PushResult(FuncZBitCount(PopArgument(in))); }
void ExecFeZBitLen(Interp& in) { PushResult(FuncZBitLen(PopArgument(in))); }
void ExecFeZBitNot(Interp& in) { PushResult(FuncZBitNot(PopArgument(in))); }

void ExecFeZBitFind2(Interp& in) {
  const ORXValue* value = PopArgument(in);
  const ORXValue* zbits = PopArgument(in);
  PushResult(FuncZBitFind(zbits, value, nullptr));
}

void ExecFeZBitFind3(Interp& in) {
  const ORXValue* start = PopArgument(in);
  const ORXValue* value = PopArgument(in);
  const ORXValue* zbits = PopArgument(in);
  PushResult(FuncZBitFind(zbits, value, start));
}

void ExecFeZBitGet(Interp& in) {
  const ORXValue* position = PopArgument(in);
  const ORXValue* zbits = PopArgument(in);
  PushResult(FuncZBitGet(zbits, position));
}

void ExecFeZBitSet(Interp& in) {
  const ORXValue* value = PopArgument(in);
  const ORXValue* position = PopArgument(in);
  const ORXValue* zbits = PopArgument(in);
  PushResult(FuncZBitSet(zbits, position, value));
}

void ExecFeZBitStr(Interp& in) {
  const ORXValue* value = PopArgument(in);
  const ORXValue* length = PopArgument(in);
  PushResult(FuncZBitStr(length, value));
}

void ExecFeZBitCat(Interp& in) {
  const ORXValue* second = PopArgument(in);
  const ORXValue* first = PopArgument(in);
  PushResult(FuncZBitCat(first, second));
}

void ExecFeZBitExtract(Interp& in) {
  const ORXValue* count = PopArgument(in);
  const ORXValue* start = PopArgument(in);
  const ORXValue* zbits = PopArgument(in);
  PushResult(FuncZBitExtract(zbits, start, count));
}

void ExecFeZBitRot(Interp& in) {
  const ORXValue* direction = PopArgument(in);
  const ORXValue* zbits = PopArgument(in);
  PushResult(FuncZBitRot(zbits, direction));
}

// ---------------------------------------------------------------------------
// $ZBOOLEAN.

void ExecFeZBoolean(Interp& in) {
  const ORXValue* operation = PopArgument(in);
  const ORXValue* b = PopArgument(in);
  const ORXValue* a = PopArgument(in);
  PushResult(FuncZBoolean(a, b, operation));
}

// ---------------------------------------------------------------------------
// Binary packing.

void ExecFeZWChar(Interp& in) { Pack(in, FuncZWChar); }
void ExecFeZLChar(Interp& in) { Pack(in, FuncZLChar); }
void ExecFeZQChar(Interp& in) { Pack(in, FuncZQChar); }

void ExecFeZWAscii1(Interp& in) { PushResult(FuncZWAscii(PopArgument(in), nullptr)); }
void ExecFeZLAscii1(Interp& in) { PushResult(FuncZLAscii(PopArgument(in), nullptr)); }
void ExecFeZQAscii1(Interp& in) { PushResult(FuncZQAscii(PopArgument(in), nullptr)); }

void ExecFeZWAscii2(Interp& in) {
  const ORXValue* position = PopArgument(in);
  const ORXValue* string = PopArgument(in);
  PushResult(FuncZWAscii(string, position));
}

void ExecFeZLAscii2(Interp& in) {
  const ORXValue* position = PopArgument(in);
  const ORXValue* string = PopArgument(in);
  PushResult(FuncZLAscii(string, position));
}

void ExecFeZQAscii2(Interp& in) {
  const ORXValue* position = PopArgument(in);
  const ORXValue* string = PopArgument(in);
  PushResult(FuncZQAscii(string, position));
}

}  // namespace orx::ops
