// orx_parser_kill.cpp - arguments of KILL, LOCK, MERGE and NEW, and the KVALUE and KSUBSCRIPTS commands.
#include "compiler/orx_parser_kill.h"

#include "rt_error.h"

namespace orx {

int64_t ParseKillArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseKillArgument); }
int64_t ParseKvalueArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseKvalueArgument); }
int64_t ParseKsubscriptsArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseKsubscriptsArgument); }
int64_t ParseLockArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseLockArgument); }
int64_t ParseMergeArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseMergeArgument); }
int64_t ParseNewArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseNewArgument); }
int64_t ParseLocalName(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseLocalName); }
int64_t CompileKvalueCommand(CompileContext&) { ORX_UNIMPLEMENTED(UnimplCompileKvalueCommand); }
int64_t CompileKsubscriptsCommand(CompileContext&) { ORX_UNIMPLEMENTED(UnimplCompileKsubscriptsCommand); }

}  // namespace orx
