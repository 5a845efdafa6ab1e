// rt_zwrite.h - the store of $ZTRAP.
//
// $ZTRAP is one process-wide value: the text last assigned by SET $ZTRAP,
// the empty string after VM creation. The SET itself (which turns the text
// into trap code kept as $ETRAP) belongs to the interpreter; this store only
// keeps the text and hands out copies of it.
//
// Job thread only.
#pragma once

#include "rt_var.h"

namespace orx {

// $ZTRAP: a copy of the stored text pushed on the string stack.
const ORXValue* GetZTrap();

// Stores the string form of a value as the $ZTRAP text (a number is kept as
// its canonic text; anything that is neither string nor number as "").
void SetZTrapValue(const ORXValue* v);

// Empties $ZTRAP (VM creation).
void ResetZTrapValue();

}  // namespace orx
