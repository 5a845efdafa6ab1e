// rt_func_ref.h - references and values as M source text, and back.
//
// ReferenceToText writes a ReferenceValue (core/rt_linear.h) as M text: the
// result of $NAME and the text that $QUERY, $REFERENCE, MERGE, ZWRITE, the
// structured system variables and the error details show. $QLENGTH and
// $QSUBSCRIPT take such a text apart (through ParseNameText) and SET
// $QSUBSCRIPT rebuilds it. ValueToLiteral writes any value as an M literal
// ($ZQUOTE). The case maps serve $ZUCASE, $ZLCASE and $ZCONVERT.
//
// Every result is pushed on the string stack. Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// The longest reference text.
inline constexpr int32_t kMaxReferenceText = 3072;

// The M text of a reference: "name" for a local, "^name" or ^|"ns"|name for a
// global, "^$name" for a structured system variable; then, unless level is 0,
// the subscripts in parentheses (canonic numbers bare, other strings quoted
// with inner quotes doubled). A level given (its int32) ends the list after
// that many subscripts; null writes them all. NAME (M39) for a name that
// breaks the name rule or a text over 3,072 bytes; FUNCTION for a negative
// level.
const ORXValue* ReferenceToText(const ORXValue* reference, const ORXValue* level = nullptr);

// $REFERENCE: the naked indicator the current level sees, as text; "" while
// it names no global.
const ORXValue* GetReference();

// $QLENGTH(text): the subscript count of a reference text.
int32_t FuncQLength(const ORXValue* text);
// $QSUBSCRIPT(text, n): -1 the namespace of a global ("" otherwise), 0 the
// name with its "^" or "^$" prefix, n the n-th subscript as stored ("" past
// the last). FUNCTION for n below -1 or above 63.
const ORXValue* FuncQSubscript(const ORXValue* text, const ORXValue* n);
// SET $QSUBSCRIPT(text, n) = value: the text of the changed reference,
// placed at the string-stack top found on entry.
const ORXValue* FuncQSubscriptSet(const ORXValue* text, const ORXValue* n, const ORXValue* value);

// $ZQUOTE: the value itself when it is a canonic number, else a string of an
// M literal that reads back as the value: quoted runs with inner quotes
// doubled, control bytes as $C(...) lists, joined by "_". MAXSTRING (M75)
// when the literal would pass 32,767 bytes.
const ORXValue* ValueToLiteral(const ORXValue* v);

// A copy of a string value with every byte mapped through the national
// upper-case (lower-case) map; a number is handed back unchanged. Pushed.
const ORXValue* UpperCaseValue(const ORXValue* v);
const ORXValue* LowerCaseValue(const ORXValue* v);

}  // namespace orx
