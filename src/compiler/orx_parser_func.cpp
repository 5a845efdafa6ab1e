// orx_parser_func.cpp - the intrinsic function parser.
#include "compiler/orx_parser_func.h"

#include "rt_error.h"

namespace orx {

int64_t ParseFunction(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseFunction); }

}  // namespace orx
