// orx_parser_svn.cpp - special variables.
#include "compiler/orx_parser_svn.h"

#include "rt_error.h"

namespace orx {

int64_t ParseSpecialVariable(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseSpecialVariable); }
int64_t ParseZVariable(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseZVariable); }

}  // namespace orx
