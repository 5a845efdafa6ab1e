// orx_zerror.h - the $ZERROR text and the error place that every raised
// error leaves behind. The raisers write them; M code reads $ZERROR, hosts
// read it through "$zerror" or the interface's GetError, and $VIEW("ERR",1)
// reads the place. Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// Replaces the $ZERROR text (cut at 32,767 bytes).
void FormatZError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// $ZERROR as text, pushed ("" before any error).
const ORXValue* GetZError();
// The place "<file>*<line>" of the last error, pushed ("" before any error).
const ORXValue* GetErrorPlace();
// Stores a whole value image as $ZERROR (the saved value of code that puts
// the error state back after work of its own).
void SetZErrorValue(const ORXValue* v);

}  // namespace orx
