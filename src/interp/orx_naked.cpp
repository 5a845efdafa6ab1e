// orx_naked.cpp - the naked indicator. The indicator holds a self-contained
// copy of a global reference; it is set by the global access layer, which
// brings the copying with it.
#include "interp/orx_naked.h"

namespace orx {

uint32_t gNakedValid = 0;

namespace {
alignas(8) uint8_t gNakedArea[kNakedIndicatorSize];
}  // namespace

int64_t SetNakedIndicator(const ORXValue* /*reference*/) { ORX_UNIMPLEMENTED(UnimplSetNakedIndicator); }

const uint8_t* NakedIndicatorArea() { return gNakedArea; }

}  // namespace orx
