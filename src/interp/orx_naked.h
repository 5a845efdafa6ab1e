// orx_naked.h - the naked indicator: the last global reference, from which a
// naked reference ^(...) takes its name and leading subscripts.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

inline constexpr int kNakedIndicatorSize = 4096;

// While 0, global SET, KILL, GET and ZNSPACE leave the indicator alone. Set
// after VM creation; code that reads globals for itself clears it for the
// time being.
extern uint32_t gNakedValid;

// Copies a reference deeply into the indicator area; returns the bytes used.
int64_t SetNakedIndicator(const ORXValue* reference);
// The indicator area (its first `length` bytes are the indicator).
const uint8_t* NakedIndicatorArea();

}  // namespace orx
