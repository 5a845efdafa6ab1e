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

// FOR at a command word: the word (FOR or F), then DB when no argument
// follows, else the control variable, "=", the FOR header and the parameters.
// Returns the characters compiled (a blank in front of a ";" or of a second
// blank stays unconsumed), 0 with everything restored when the text is not
// FOR. Raises SYNTAX "FOR" for a character after the word that is not a
// blank and for a malformed control variable or parameter, SYNTAX "FOR
// ARGUMENT LIMIT" past 255 parameters.
int64_t CompileForCommand(CompileContext& ctx);

}  // namespace orx
