// orx_parser_func.h - the intrinsic function parser.
//
// Parse functions follow the conventions of rt_compile.h: they read at the
// source position, emit on the line tape and return the characters consumed,
// or a negative (or 0, as each says) answer with position and tape as on
// entry. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

// An intrinsic function call with its arguments; -1 when the text is not one.
int64_t ParseFunction(CompileContext& ctx);

}  // namespace orx
