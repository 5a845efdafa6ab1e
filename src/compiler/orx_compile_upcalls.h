// orx_compile_upcalls.h - the call the compiler makes into the pattern match
// above it.
//
// No file of the compiler includes a header of a layer above it
// (scripts/check_layers). The compile form of a pattern (its atoms checked
// and emitted as it is read) belongs to the pattern match, which fills this
// entry from a static initializer (see core/rt_upcalls.h). Unset (a program
// built from the lower layers alone), a pattern raises UNIMPLEMENTED at
// rt_upcalls*1.
#pragma once

#include <cstdint>

namespace orx {

struct CompileContext;

struct CompileUpcalls {
  // The pattern match's TranslatePattern: with out null, the compile form.
  int64_t (*translatePattern)(CompileContext& context, char* out, int64_t* outLength) = nullptr;
};

extern CompileUpcalls gCompileUpcalls;

int64_t UpcallTranslatePattern(CompileContext& context, char* out, int64_t* outLength);

}  // namespace orx
