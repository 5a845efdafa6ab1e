// orx_parser_view.cpp - arguments of the Z commands and VIEW, and user-defined Z commands.
#include "compiler/orx_parser_view.h"

#include "rt_error.h"

namespace orx {

int64_t ParseZprintArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseZprintArgument); }
int64_t ParseZnewArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseZnewArgument); }
int64_t ParseZwriteArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseZwriteArgument); }
int64_t ParseZnspaceArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseZnspaceArgument); }
int64_t ParseZzdumpArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseZzdumpArgument); }
int64_t ParseZtrapArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseZtrapArgument); }
int64_t ParseViewArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseViewArgument); }
int64_t CompileUserZCommand(CompileContext&) { ORX_UNIMPLEMENTED(UnimplCompileUserZCommand); }

}  // namespace orx
