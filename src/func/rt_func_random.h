// rt_func_random.h - $RANDOM: a pseudo-random integer below a limit.
// Job thread; the generator's seeding is safe from any thread.
#pragma once

#include "rt_var.h"

namespace orx {

// $RANDOM(limit): limit taken as int32; below 1 raises M3 with FUNCTION.
// The result is an int32 from 0 to limit - 1 (the constant 0 or 1 where it
// is one of them, else pushed). The C run time's generator is seeded with
// the time in seconds on the first call in the process.
const ORXValue* FuncRandom(const ORXValue* limit);

}  // namespace orx
