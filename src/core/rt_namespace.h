// rt_namespace.h - the job's current namespace ($ZNSPACE), the
// subscript-size check applied before a reference is encoded, and reads of
// the process environment. Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// $ZNSPACE: a pushed copy of the job's current namespace.
const ORXValue* GetZNSpace();

// SUBSCRIPT for a string subscript of more than 256 bytes, or an estimated
// key (each string its length + 1, each number 9) of 1,025 bytes or more.
void CheckSubscriptLimits(const ORXValue* reference);

// The process environment: the entry count (pushed int32), the n-th entry
// "NAME=value" ("" outside the table) and the value of a named variable
// ("" when unset).
const ORXValue* EnvCount();
const ORXValue* EnvEntry(const ORXValue* n);
const ORXValue* EnvGet(const ORXValue* name);

}  // namespace orx
