// orx_parser_break.h - arguments of BREAK, CLOSE, HANG, IF and JOB, and the device-parameter list shared with OPEN and USE.
//
// Each takes the compile context at the source position and returns the
// characters it compiled, or 0 (or below) with the source position and the
// tape as on entry when the text is not its construct; certain failures are
// raised. Job thread only.
#pragma once

#include <cstdint>

#include "compiler/rt_compile.h"

namespace orx {

int64_t ParseBreakArgument(CompileContext& ctx);
int64_t ParseCloseArgument(CompileContext& ctx);
int64_t ParseHangArgument(CompileContext& ctx);
int64_t ParseIfArgument(CompileContext& ctx);
int64_t ParseJobArgument(CompileContext& ctx);
int64_t ParseDeviceParameters(CompileContext& ctx, int32_t* count);

}  // namespace orx
