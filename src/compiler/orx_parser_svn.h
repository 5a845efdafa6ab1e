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

// A standard special variable ($HOROLOG, $H, $h ...) by name or
// abbreviation, in any letter case: emits its opcode and returns the
// characters of the name or abbreviation. -1 when the position is not "$"
// and a letter or when no name matches ($HOROLOGX, $FOO, any $Z name).
int64_t ParseSpecialVariable(CompileContext& ctx);
// A $Z special variable ($ZTRAP, $ZT, $ZTS ...): emits its opcode. Any other
// $Z name (at most 31 characters, the Z included) compiles to a call of the
// user-defined variable of that name: the name as typed as a string
// constant, FE 7A and CA. -1 when the position is not "$" and Z or z.
int64_t ParseZVariable(CompileContext& ctx);

}  // namespace orx
