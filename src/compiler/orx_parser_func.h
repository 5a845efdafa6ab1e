// orx_parser_func.h - the intrinsic function parser.
//
// ParseFunction compiles one call $name(arguments) of an intrinsic function
// into postfix code: the arguments' code left to right, the null pushes (6B)
// that stand for omitted trailing arguments, the function's opcode, and for
// the functions with a variable number of arguments their count as one byte.
// The number of arguments read selects the opcode, so that a handler always
// finds a fixed number of operands.
//
// Everything the parser knows about a function is one row of the
// FunctionKeywords table: names, argument forms, the opcodes by argument
// count and the place of the SYNTAX error of a malformed call.
//
// Parse functions follow the conventions of rt_compile.h: they read at the
// source position, emit on the line tape and return the characters consumed,
// or a negative (or 0, as each says) answer with position and tape as on
// entry. Job thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/orx_opcodes.h"
#include "compiler/rt_compile.h"
#include "rt_error.h"

namespace orx {

// An intrinsic function call with its arguments; -1 when the text is not one
// (no known name, no "(" right behind the name, or the malformed call of a
// function whose malformed calls are left to other parsers). A malformed call
// of any other function raises SYNTAX with the source line as the detail.
int64_t ParseFunction(CompileContext& ctx);

// How a function's argument list is read.
enum class FunctionForm : uint8_t {
  Fixed,      // a few argument counts, each with its own opcode
  Counted,    // 1 to 255 expressions; the opcode is followed by their count
  ListBuild,  // $LISTBUILD elements (references, empty elements, expressions)
  Select,     // $SELECT condition:value pairs with their jumps
  BitLogic,   // the bit-string expression of $BITLOGIC
  Text,       // the entry reference of $TEXT
};

// What one argument of a Fixed or Counted row is.
enum class ArgumentKind : uint8_t {
  Expression,             // leaves a value
  Reference,              // a variable reference; leaves a reference
  ReferenceOrExpression,  // a reference when the whole argument is one, else a value
};

// One opcode of either level, named by its table value.
struct FunctionOpcode {
  bool secondLevel = false;  // FE prefix
  uint8_t code = 0;

  constexpr FunctionOpcode() = default;
  // Implicit, so that the table rows name Op and OpFe values directly.
  constexpr FunctionOpcode(Op op) : code(static_cast<uint8_t>(op)) {}
  constexpr FunctionOpcode(OpFe op) : secondLevel(true), code(static_cast<uint8_t>(op)) {}
};

// The bytes behind the arguments' code for one argument count.
struct FunctionTail {
  bool accepted = false;  // the count is one the function takes
  uint8_t nulls = 0;      // null pushes for the omitted trailing arguments
  FunctionOpcode opcode;
};

// The largest argument count of a Fixed row ($REPLACE).
inline constexpr int kMaxFixedArguments = 6;
// The largest argument count of a Counted row, and of $LISTBUILD elements.
inline constexpr int kMaxCountedArguments = 255;
// The largest number of $SELECT pairs.
inline constexpr int kMaxSelectPairs = 256;

struct FunctionRow {
  std::string_view name;       // upper case, with the "$"
  std::string_view otherName;  // an abbreviation or second name; empty when none
  FunctionForm form;
  ArgumentKind first;   // the first argument
  ArgumentKind second;  // the second argument (a reference only for $DATA)
  uint8_t minArguments;
  uint8_t maxArguments;
  // By argument count. For ReferenceOrExpression rows `tails` is the
  // reference form and `valueTails` the value form. Counted, ListBuild,
  // Select, BitLogic and Text rows keep their one opcode in tails[1].
  std::array<FunctionTail, kMaxFixedArguments + 1> tails;
  std::array<FunctionTail, kMaxFixedArguments + 1> valueTails;
  // The place of the SYNTAX error of a malformed call; null for the rows
  // whose malformed calls are no calls at all ($REPLACE, $ZVERSION,
  // $ZPREVIOUS).
  const ErrorPlace* syntaxPlace;
};

// The intrinsic functions, in the order in which names are tested.
std::span<const FunctionRow> FunctionKeywords();

// The row whose name or other name stands at the start of the text (case
// ignored, a punctuation character, a blank or the end of the text behind
// it), with the matched length in *matched; null when none.
const FunctionRow* MatchFunctionName(const uint8_t* text, int64_t available, int64_t* matched);

}  // namespace orx
