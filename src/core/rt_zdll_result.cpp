// rt_zdll_result.cpp - the return code of the last $ZDLL call (contract in
// rt_zdll_result.h).
#include "core/rt_zdll_result.h"

namespace orx {

namespace {
int32_t gLastZdllResult = 0;
}  // namespace

int32_t LastZdllResult() { return gLastZdllResult; }
void SetLastZdllResult(int32_t code) { gLastZdllResult = code; }

}  // namespace orx
