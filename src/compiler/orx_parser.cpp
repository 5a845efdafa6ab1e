// orx_parser.cpp - the expression parser (atoms and dyadic operators).
//
// The expression parser is being written; until then both entry points raise
// UNIMPLEMENTED from their own places rather than answer "not an
// expression", which would be a false answer. Job thread only.
#include "compiler/orx_parser.h"

#include "rt_error.h"

namespace orx {

int64_t ParseAtom(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseAtom); }

int64_t ParseBinaryOperators(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseBinaryOperator); }

}  // namespace orx
