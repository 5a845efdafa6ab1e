// orx_parser_io.cpp - arguments of READ and WRITE.
#include "compiler/orx_parser_io.h"

#include "rt_error.h"

namespace orx {

int64_t ParseWriteArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseWriteArgument); }
int64_t ParseReadArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseReadArgument); }
int64_t ParseFormatItems(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseFormatItems); }
int64_t ParseMnemonic(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseMnemonic); }

}  // namespace orx
