// orx_parser_for.h - the FOR command.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

int64_t CompileForCommand(CompileContext& ctx);

}  // namespace orx
