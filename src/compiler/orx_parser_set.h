// orx_parser_set.h - arguments of SET, OPEN and USE.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

int64_t ParseSetArgument(CompileContext& ctx);
int64_t ParseOpenArgument(CompileContext& ctx);
int64_t ParseUseArgument(CompileContext& ctx);
int64_t ParseSetTarget(CompileContext& ctx);

}  // namespace orx
