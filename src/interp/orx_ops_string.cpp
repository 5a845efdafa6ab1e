// orx_ops_string.cpp - the handlers of the string functions ($FIND,
// $TRANSLATE, $REVERSE, $LENGTH, $EXTRACT, $ASCII, $CHAR, $PIECE, $REPLACE)
// and of the SET $EXTRACT and SET $PIECE targets.
//
// Each function handler pops its arguments in reverse source order as values
// (PopValue: a reference gives its variable's value) and pushes the one
// result word; none ends a command. An argument the function cannot do
// without arriving as a null word means the byte code is out of step
// (BYTECODE). $CHAR hands its words to FuncChar as they are, references
// included, and $REPLACE always arrives with six words, the omitted trailing
// arguments as null.
//
// The SET targets push a record holding the variable (a reference, a naked
// one expanded only at the assignment) and the function's further arguments
// as values; SET then reads the variable, computes the new whole value and
// stores it (AssignFunctionTarget, orx_ops_cmd.cpp).
//
// Job thread only, like the whole interpreter.
#include "func/rt_func_extract.h"
#include "func/rt_func_delimited.h"
#include "func/rt_func_replace.h"
#include "func/rt_func_string.h"
#include "interp/orx_interp.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx::ops {

namespace {

}  // namespace

void ExecFind2(Interp& in) {
  const ORXValue* t = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncFind(s, t, nullptr));
}

void ExecFind3(Interp& in) {
  const ORXValue* start = PopArgument(in);
  const ORXValue* t = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncFind(s, t, start));
}

void ExecTranslate2(Interp& in) {
  const ORXValue* from = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncTranslate(s, from, nullptr));
}

void ExecTranslate3(Interp& in) {
  const ORXValue* to = PopArgument(in);
  const ORXValue* from = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncTranslate(s, from, to));
}

void ExecReverse(Interp& in) { PushResult(FuncReverse(PopArgument(in))); }

void ExecLength1(Interp& in) { PushResult(FuncLength(PopArgument(in))); }

void ExecLength2(Interp& in) {
  const ORXValue* delimiter = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncLengthPieces(s, delimiter));
}

void ExecExtract1(Interp& in) { PushResult(FuncExtract(PopArgument(in), nullptr, nullptr)); }

void ExecExtract2(Interp& in) {
  const ORXValue* from = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncExtract(s, from, nullptr));
}

void ExecExtract3(Interp& in) {
  const ORXValue* to = PopArgument(in);
  const ORXValue* from = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncExtract(s, from, to));
}

void ExecAscii1(Interp& in) { PushResult(FuncAscii(PopArgument(in), nullptr)); }

void ExecAscii2(Interp& in) {
  const ORXValue* position = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncAscii(s, position));
}

// $CHAR(n,...): the words go to FuncChar unresolved; it fetches the value of
// each reference among them.
void ExecChar(Interp& in) {
  const uint8_t count = ReadU8(in);
  const ORXValue* words[255];
  PopOperands(words, count);
  PushResult(FuncChar(words, count));
}

void ExecPiece2(Interp& in) {
  const ORXValue* delimiter = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncPiece(s, delimiter, nullptr, nullptr));
}

void ExecPiece3(Interp& in) {
  const ORXValue* from = PopArgument(in);
  const ORXValue* delimiter = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncPiece(s, delimiter, from, nullptr));
}

void ExecPiece4(Interp& in) {
  const ORXValue* to = PopArgument(in);
  const ORXValue* from = PopArgument(in);
  const ORXValue* delimiter = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncPiece(s, delimiter, from, to));
}

// $REPLACE: six words; start, count and nocase may be null.
void ExecFeReplace(Interp& in) {
  const ORXValue* nocase = PopValue(in);
  const ORXValue* count = PopValue(in);
  const ORXValue* start = PopValue(in);
  const ORXValue* replacement = PopArgument(in);
  const ORXValue* find = PopArgument(in);
  const ORXValue* s = PopArgument(in);
  PushResult(FuncReplace(s, find, replacement, start, count, nocase));
}

// ---------------------------------------------------------------------------
// SET targets.

void ExecTargetExtract1(Interp&) { PushFunctionTarget(kTargetExtract1, nullptr); }

void ExecTargetExtract2(Interp& in) {
  const ORXValue* position = PopArgument(in);
  PushFunctionTarget(kTargetExtract2, position);
}

void ExecTargetExtract3(Interp& in) {
  const ORXValue* to = PopArgument(in);
  const ORXValue* from = PopArgument(in);
  PushFunctionTarget(kTargetExtract3, from, to);
}

void ExecTargetPiece2(Interp& in) {
  const ORXValue* delimiter = PopArgument(in);
  PushFunctionTarget(kTargetPiece2, delimiter);
}

void ExecTargetPiece3(Interp& in) {
  const ORXValue* position = PopArgument(in);
  const ORXValue* delimiter = PopArgument(in);
  PushFunctionTarget(kTargetPiece3, delimiter, position);
}

void ExecTargetPiece4(Interp& in) {
  const ORXValue* to = PopArgument(in);
  const ORXValue* from = PopArgument(in);
  const ORXValue* delimiter = PopArgument(in);
  PushFunctionTarget(kTargetPiece4, delimiter, from, to);
}

}  // namespace orx::ops
