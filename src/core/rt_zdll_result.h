// rt_zdll_result.h - the return code of the last external function that the
// CALL form of $ZDLL called: 0 from VM creation until the first call, -1
// when the call itself failed, else the function's own int32 result.
// $ZDLL stores it; $VIEW("ERR",3) reads it.
//
// One process-wide word. Job thread (the only caller of $ZDLL and $VIEW).
#pragma once

#include <cstdint>

namespace orx {

int32_t LastZdllResult();
void SetLastZdllResult(int32_t code);

}  // namespace orx
