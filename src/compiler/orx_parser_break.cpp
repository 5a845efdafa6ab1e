// orx_parser_break.cpp - arguments of BREAK, CLOSE, HANG, IF and JOB, and the device-parameter list shared with OPEN and USE.
#include "compiler/orx_parser_break.h"

#include "rt_error.h"

namespace orx {

int64_t ParseBreakArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseBreakArgument); }
int64_t ParseCloseArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseCloseArgument); }
int64_t ParseHangArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseHangArgument); }
int64_t ParseIfArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseIfArgument); }
int64_t ParseJobArgument(CompileContext&) { ORX_UNIMPLEMENTED(UnimplParseJobArgument); }
int64_t ParseDeviceParameters(CompileContext&, int32_t*) { ORX_UNIMPLEMENTED(UnimplParseDeviceParameters); }

}  // namespace orx
