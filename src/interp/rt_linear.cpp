// rt_linear.cpp - the linear form of references.
//
// Not built yet: Linearize and ParseNameText raise UNIMPLEMENTED from its own place until the
// interpreter's reference code lands. Job thread only.
#include "rt_linear.h"

#include "rt_error.h"

namespace orx {

int64_t Linearize(const ORXValue*, uint8_t*, int) { ORX_UNIMPLEMENTED(UnimplLinearize); }

ORXValue* ParseNameText(const ORXValue*) { ORX_UNIMPLEMENTED(UnimplParseNameText); }

}  // namespace orx
