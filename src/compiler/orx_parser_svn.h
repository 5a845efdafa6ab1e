// orx_parser_svn.h - special variables.
//
// Parse functions follow the conventions of rt_compile.h: they read at the
// source position, emit on the line tape and return the characters consumed,
// or a negative (or 0, as each says) answer with position and tape as on
// entry. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

// A standard special variable by name or abbreviation: emits its opcode; -1 when none matches.
int64_t ParseSpecialVariable(CompileContext& ctx);
// A $Z special variable, or any other $Z name as a user-defined variable.
int64_t ParseZVariable(CompileContext& ctx);

}  // namespace orx
