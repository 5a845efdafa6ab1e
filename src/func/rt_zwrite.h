// rt_zwrite.h - ZWRITE, the lines that ZWRITE and the argumentless WRITE
// write, and the store of $ZTRAP.
//
// A line names one node and its value: name=value. It is M text that reads
// back as the node and its value (SET of the line gives the node the same
// value), whatever bytes subscripts and value hold:
//   - the name as the listing names the variable ("X", "^A", ^|"NS"|A);
//   - the subscripts in parentheses: a number as its canonic text, a string
//     as a literal;
//   - "=", then the value: a number as its canonic text, a string as a
//     literal.
// A literal is a quoted run with every inner quote doubled; control
// characters (codes 0 to 31 and 127) go into $C(...) lists instead, joined
// to the quoted runs by "_" ($C(1)_"ab"); the empty string is "". A line
// longer than a string is written in pieces.
//
// $ZTRAP is one process-wide value: the text last assigned by SET $ZTRAP,
// the empty string after VM creation. The SET itself (which turns the text
// into trap code kept as $ETRAP) belongs to the interpreter; this store only
// keeps the text and hands out copies of it.
//
// Job thread only.
#pragma once

#include <string>

#include "rt_var.h"

namespace orx {

// ZWRITE reference (opcode FE 2A): the node's own line when it has a value,
// then the line of every descendant with a value, in collation order, each
// on the current device and the first after FreshLine. The lines name the
// variable as the reference does (a global with the namespace it was
// written with). COMMAND (rt_zwrite*47) for a structured system variable.
// The break flag is polled before every node (INTERRUPT).
void ZWriteCommand(ORXValue* reference);

// The text of the line of a node (no new line): `name`, the subscripts of
// reference, "=", the value in the form above.
std::string NodeLineText(const std::string& name, const ORXValue* reference, const ORXValue* value);

// Writes the line of the node that reference names, under the reference's
// own name, with the value given, then a new line, on the current device.
// The argumentless WRITE and ZWRITE write their lines through it.
void WriteVariableLine(const ORXValue* reference, const ORXValue* value);

// $ZTRAP: a copy of the stored text pushed on the string stack.
const ORXValue* GetZTrap();

// Stores the string form of a value as the $ZTRAP text (a number is kept as
// its canonic text; anything that is neither string nor number as "").
void SetZTrapValue(const ORXValue* v);

// Empties $ZTRAP (VM creation).
void ResetZTrapValue();

}  // namespace orx
