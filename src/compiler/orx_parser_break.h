// orx_parser_break.h - arguments of BREAK, CLOSE, HANG, IF and JOB, and the device-parameter list shared with OPEN and USE.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/orx_opcodes.h"
#include "compiler/rt_compile.h"

namespace orx {

// The argument parsers: 0 when the text is not an argument of the command.
// BREAK raises SYNTAX for a colon behind its 64th expression.
int64_t ParseBreakArgument(CompileContext& ctx);
int64_t ParseCloseArgument(CompileContext& ctx);
int64_t ParseHangArgument(CompileContext& ctx);
int64_t ParseIfArgument(CompileContext& ctx);
int64_t ParseJobArgument(CompileContext& ctx);

// A device-parameter list: one parameter, or "(" colon-separated positions
// ")" where an empty position counts as a parameter. Every parameter leaves
// two pushes, keyword then value (a null for an absent one). Stores the
// number of parameters in *count; -1 with *count 0 (restored) when there is
// no list. The count is not limited here: the callers refuse more than
// kMaxDeviceParameters.
int64_t ParseDeviceParameters(CompileContext& ctx, int32_t* count);

// The most device parameters one argument of CLOSE, OPEN or USE may carry.
inline constexpr int32_t kMaxDeviceParameters = 126;

// The first step of every argument parser: "@", an atom, and the end of the
// line, a comma or a blank behind it make the whole argument indirect, and
// `indirectOp` is emitted behind the atom's code (the answer is then the
// characters consumed). "@" with no readable atom is no argument (-1). In
// every other case nothing is consumed nor emitted and the answer is 0: the
// caller reads the argument's normal form.
int64_t ParseArgumentIndirection(CompileContext& ctx, OpFe indirectOp);

}  // namespace orx
