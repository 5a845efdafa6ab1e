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

// One argument of ZPRINT, ZNEW, ZWRITE, ZNSPACE, ZZDUMP, ZTRAP or VIEW, with
// "@atom" as argument indirection. Each returns the characters compiled, or
// 0 with everything restored when the argument does not compile; the
// command compiler then raises its own SYNTAX. ParseViewArgument raises
// SYNTAX itself for more than 64 ":"-separated values.
int64_t ParseZprintArgument(CompileContext& ctx);
int64_t ParseZnewArgument(CompileContext& ctx);
int64_t ParseZwriteArgument(CompileContext& ctx);
int64_t ParseZnspaceArgument(CompileContext& ctx);
int64_t ParseZzdumpArgument(CompileContext& ctx);
int64_t ParseZtrapArgument(CompileContext& ctx);
int64_t ParseViewArgument(CompileContext& ctx);
// A Z command word that is none of the built-in Z commands, compiled whole
// (word, postconditional, arguments) as calls of the label of that name in
// %ZCMD, one call per argument. Returns the characters compiled, 0 when the
// word does not begin with Z; raises SYNTAX "ZCOMMAND" otherwise.
int64_t CompileUserZCommand(CompileContext& ctx);

}  // namespace orx
