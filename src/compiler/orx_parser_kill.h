// orx_parser_kill.h - arguments of KILL, LOCK, MERGE and NEW, and the KVALUE and KSUBSCRIPTS commands.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

int64_t ParseKillArgument(CompileContext& ctx);
int64_t ParseKvalueArgument(CompileContext& ctx);
int64_t ParseKsubscriptsArgument(CompileContext& ctx);
int64_t ParseLockArgument(CompileContext& ctx);
int64_t ParseMergeArgument(CompileContext& ctx);
int64_t ParseNewArgument(CompileContext& ctx);
int64_t ParseLocalName(CompileContext& ctx);
int64_t CompileKvalueCommand(CompileContext& ctx);
int64_t CompileKsubscriptsCommand(CompileContext& ctx);

}  // namespace orx
