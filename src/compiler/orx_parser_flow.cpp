// orx_parser_flow.cpp - arguments of DO, GOTO and XECUTE, and the value of QUIT.
#include "compiler/orx_parser_flow.h"

#include "rt_error.h"

namespace orx {

int64_t ParseDoArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseDoArgument); }
int64_t ParseGotoArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseGotoArgument); }
int64_t ParseXecuteArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseXecuteArgument); }
int64_t ParseQuitValue(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseQuitValue); }

}  // namespace orx
