// orx_parser_flow.h - arguments of DO, GOTO and XECUTE, and the value of QUIT.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

int64_t ParseDoArgument(CompileContext& ctx);
int64_t ParseGotoArgument(CompileContext& ctx);
int64_t ParseXecuteArgument(CompileContext& ctx);
int64_t ParseQuitValue(CompileContext& ctx);

}  // namespace orx
