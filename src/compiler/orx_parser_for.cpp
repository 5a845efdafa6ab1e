// orx_parser_for.cpp - the FOR command.
#include "compiler/orx_parser_for.h"

#include "rt_error.h"

namespace orx {

int64_t CompileForCommand(CompileContext&) { ORX_UNIMPLEMENTED(UnimplCompileForCommand); }

}  // namespace orx
