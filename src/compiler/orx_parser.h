// orx_parser.h - the expression parser: atoms and dyadic operators.
//
// Both follow the parse conventions of rt_compile.h: they read at the source
// position of the context, emit postfix code on its line tape and return the
// characters consumed, or -1 with the position and the tape as on entry when
// the text is not their construct. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

// One operand: a unary operator with its operand, a variable's value, a
// literal, a function, a special variable, an extrinsic call or a
// parenthesised expression.
int64_t ParseAtom(CompileContext& ctx);

// One dyadic operator and its right operand, with the operator's opcode
// behind the operand's code.
int64_t ParseBinaryOperators(CompileContext& ctx);

}  // namespace orx
