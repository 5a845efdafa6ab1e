// orx_parser_cmd.cpp - the command compilers and the line compiler.
#include "compiler/orx_parser_cmd.h"

#include "rt_error.h"

namespace orx {

int64_t CompileCommands(CompileContext&) { ORX_UNIMPLEMENTED(UnimplCompileCommands); }
int64_t CompileLineBody(CompileContext&) { ORX_UNIMPLEMENTED(UnimplCompileLineBody); }
int64_t ParseComment(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseComment); }

}  // namespace orx
