// orx_parser_view.h - arguments of the Z commands and VIEW, and user-defined Z commands.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

int64_t ParseZprintArgument(CompileContext& ctx);
int64_t ParseZnewArgument(CompileContext& ctx);
int64_t ParseZwriteArgument(CompileContext& ctx);
int64_t ParseZnspaceArgument(CompileContext& ctx);
int64_t ParseZzdumpArgument(CompileContext& ctx);
int64_t ParseZtrapArgument(CompileContext& ctx);
int64_t ParseViewArgument(CompileContext& ctx);
int64_t CompileUserZCommand(CompileContext& ctx);

}  // namespace orx
