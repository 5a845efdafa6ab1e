// orx_parser_set.h - arguments of SET, OPEN and USE.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/orx_opcodes.h"
#include "compiler/rt_compile.h"

namespace orx {

// The argument parsers: 0 when the text is not an argument of the command.
// SET raises SYNTAX for "@" with no readable atom behind it.
int64_t ParseSetArgument(CompileContext& ctx);
int64_t ParseOpenArgument(CompileContext& ctx);
int64_t ParseUseArgument(CompileContext& ctx);

// One SET target: a special target of SetTargetKeywords or a variable
// reference; -1 (restored) when none.
int64_t ParseSetTarget(CompileContext& ctx);

// What follows OPEN's first colon: parameters, timeout and mnemonic space
// in one of the three readings, with a null for each absent part. Stores the
// number of device parameters (0 when none); -1 (restored, *count 0) when no
// reading compiles. The count is not limited here.
int64_t ParseOpenParameters(CompileContext& ctx, int32_t* count);

// A special target of SET. A row without arguments compiles to its opcode
// alone; a row with arguments reads "(" reference {"," expression} ")" and
// the number of arguments n (the reference included), from minArguments to
// minArguments + formCount - 1, selects opcodes[n - minArguments].
struct SetTargetKeyword {
  std::string_view name;          // upper case, with the "$"
  std::string_view abbreviation;  // empty: none
  uint8_t minArguments;           // 0: no argument list
  uint8_t formCount;              // accepted argument counts
  Op opcodes[3];
};

// The rows in the order in which they are tried.
std::span<const SetTargetKeyword> SetTargetKeywords();

}  // namespace orx
