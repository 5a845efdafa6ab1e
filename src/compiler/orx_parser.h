// orx_parser.h - the expression parser: expressions, atoms, dyadic
// operators, literals, postconditions and expression lists.
//
// Expressions compile to postfix code: the left operand's code, the right
// operand's code, then the operator. M has no precedence; dyadic operators
// apply strictly from left to right and only parentheses group, so 1+2*3
// computes (1+2)*3.
//
// Every function follows the parse conventions of rt_compile.h: it reads at
// the source position of the context, emits on its line tape and returns the
// characters consumed, or its negative answer (-1, or 0 where stated) with
// the source position, the tape position and the tape length as on entry.
// These parsers raise nothing of their own but the limits of a line: a
// failure is an answer and the caller decides what is a syntax error.
// ParseAtom holds the line's NestedOperand guard (SYNTAX "MAX NESTING" and
// "TOO COMPLEX", rt_compile.h). What they call may raise (MAXOBJCODE from
// the emitters, SYNTAX from references, functions and patterns) and a raise
// restores nothing. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

// An expression: an atom, then dyadic operators with their right operands
// until a single "|" or an expression terminator (, ) blank ( $ . : @ ^ { } ~).
int64_t ParseExpression(CompileContext& ctx);

// One operand: a unary operator with its operand, a variable's value (its
// reference code and TakeValue), a literal, a function, a special variable,
// an extrinsic call or a parenthesised expression.
int64_t ParseAtom(CompileContext& ctx);

// The operands that are not variables: string literal, unary operator,
// numeric literal, hexadecimal literal, extrinsic call, intrinsic function,
// special variable, user-defined $Z function, $Z variable, "(" expression ")".
int64_t ParsePrimary(CompileContext& ctx);

// One dyadic operator (optionally negated by "'") and its right operand, with
// the operator's code behind the operand's; the short-circuit operators put
// a jump header in front of the right operand's code instead.
int64_t ParseBinaryOperators(CompileContext& ctx);

// A string literal in double quotes ("" inside stands for one quote).
// Emits its constant unless checkOnly. The result counts both quotes.
int64_t ParseStringLiteral(CompileContext& ctx, bool checkOnly = false);

// A number as numeric interpretation reads it from the source (ParseNumber
// with kInterpret); emits its constant. In an operand a leading sign never
// reaches it: ParsePrimary compiles the sign as a unary operator first.
int64_t ParseNumericLiteral(CompileContext& ctx);

// "#" and hexadecimal digits; emits an int32 constant when the value fits,
// else an int64 constant. A literal whose value needs more than 16
// significant digits is no literal (-1): it would not fit 64 bits.
int64_t ParseHexLiteral(CompileContext& ctx);

// ":" and an expression. Returns the characters consumed, the ":" included;
// 0 (restored) when there is no ":" or no expression behind it; -1 when the
// position is already past the end of the line.
int64_t ParsePostcondition(CompileContext& ctx);

// Expressions separated by commas, ending in front of ")" (which is not
// consumed). Stores their number in *count. -1 with *count 0 (restored) when
// an expression fails or the list does not end in front of ")".
int64_t ParseExpressionList(CompileContext& ctx, int32_t* count);

// True when c can begin a dyadic operator (its first character, or "'").
// The expression loop ends an expression before any other character and
// leaves it to the caller, which then reports what it expected there.
bool IsDyadicOperatorStart(uint8_t c);

}  // namespace orx
