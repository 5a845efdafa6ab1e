// orx_compile_upcalls.cpp - the compiler's call into the pattern match
// (orx_compile_upcalls.h).
#include "compiler/orx_compile_upcalls.h"

#include "rt_error.h"

namespace orx {

CompileUpcalls gCompileUpcalls;

int64_t UpcallTranslatePattern(CompileContext& context, char* out, int64_t* outLength) {
  if (gCompileUpcalls.translatePattern == nullptr) {
    throw RaiseZError(ZErrorCode::Unimplemented, place::UpcallMissing);
  }
  return gCompileUpcalls.translatePattern(context, out, outLength);
}

}  // namespace orx
