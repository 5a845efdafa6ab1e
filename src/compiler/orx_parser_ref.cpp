// orx_parser_ref.cpp - variable and entry references.
#include "compiler/orx_parser_ref.h"

#include "rt_error.h"

namespace orx {

int64_t ParseVariableRef(CompileContext&, bool) { ORX_UNIMPLEMENTED(UnimplParseVariableRef); }
int64_t ParseLocalOrIndirect(CompileContext&, bool) { ORX_UNIMPLEMENTED(UnimplParseLocalOrIndirect); }
int64_t ParseLocalRef(CompileContext&, bool) { ORX_UNIMPLEMENTED(UnimplParseLocalRef); }
int64_t ParseGlobalOrIndirect(CompileContext&, bool) { ORX_UNIMPLEMENTED(UnimplParseGlobalOrIndirect); }
int64_t ParseReference(CompileContext&, bool) { ORX_UNIMPLEMENTED(UnimplParseReference); }
int64_t ParseSsvnRef(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseSsvnRef); }
int64_t ParseNameAtom(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseNameAtom); }
int64_t ParseLabelRef(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseLabelRef); }
int64_t ParseRoutineRef(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseRoutineRef); }
int64_t ParseRoutineName(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseRoutineName); }
int64_t ParseCallTarget(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseCallTarget); }
int64_t ParseEntryRef(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseEntryRef); }
int64_t ParseTextArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseTextArgument); }
int64_t ParseActualList(CompileContext&, int32_t*) { ORX_UNIMPLEMENTED(UnimplParseActualList); }
int64_t ParseExtrinsic(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseExtrinsic); }
int64_t ParseUserZFunction(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseUserZFunction); }

}  // namespace orx
