// orx_parser_set.cpp - arguments of SET, OPEN and USE.
#include "compiler/orx_parser_set.h"

#include "rt_error.h"

namespace orx {

int64_t ParseSetArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseSetArgument); }
int64_t ParseOpenArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseOpenArgument); }
int64_t ParseUseArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseUseArgument); }
int64_t ParseSetTarget(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseSetTarget); }

}  // namespace orx
