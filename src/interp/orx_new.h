// orx_new.h - NEW, ZNEW, the binding of formal parameters, and the commands
// that work on every local name at once (argumentless and exclusive KILL,
// KVALUE, KSUBSCRIPTS and ZNEW, and the argumentless WRITE).
//
// These operations change where names live by writing the scope fields of a
// frame level (declared names, kept names, aliases, the new-all flag; see
// orx_local.h) and by removing nodes from, or copying nodes into, the level's
// variable tree. Everything they write lives until the level is left:
// PopFrame frees the level's trees.
//
//   NEW X          X is declared at the level; its nodes there are removed.
//   NEW X=v        the same, then X holds v at the level.
//   NEW            the level's trees are emptied and the new-all flag set:
//                  no name of a lower level is visible from here on.
//   NEW (A,B)      the level keeps A and B (they stay shared with the levels
//                  below); every other name is new at the level.
//   ZNEW X         X is declared at the level and gets a private copy of the
//                  nodes it had as seen from the level.
//   formal A by reference to X: A is an alias at the level whose record
//                  {level of X as seen from the caller, "X"} sends every
//                  access of A to X; chains of such aliases are followed at
//                  each access.
//
// Names are passed either as a string value holding the bare name or as a
// local ReferenceValue (whose subscripts, if any, are not looked at). A name
// that is not a valid local name raises NAME (from Linearize). Heap failures
// raise STORE at the places noted per function; what was done before the
// failure stays done. The loops over all names poll for a break
// (INTERRUPT) before each name or node, except the exclusive forms.
//
// The scratch arguments of the first three functions are the callers' work
// areas of the string stack; each function restores the string stack top
// itself, so they may be null. Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// NEW of one name at `level` (-1: the current level): the name is
// registered among the level's declared names (STORE orx_local*2806); with
// remove non-zero every node of the name is removed from the level's
// variable tree (the local-kill counter raised for each).
void NewName(ORXValue* ref, StringStackMark* scratch, int32_t level, int32_t remove);
// NEW name=value at the current level: NewName with remove (STORE
// orx_local*2695), then the value is stored into ref's node, subscripts
// included, in the level's variable tree (STORE orx_local*2743 for the node,
// *2751 for the value block).
void NewNameWithValue(ORXValue* ref, const ORXValue* value, StringStackMark* scratch);
// A formal parameter given by value (or its default value):
// NewNameWithValue of the unsubscripted name.
void NewFormalByValue(const ORXValue* name, const ORXValue* value, StringStackMark* scratch);
// Argumentless NEW: the current level's four trees are freed (values and
// alias records with them) and its new-all flag set.
void NewAllLocals();
// Exclusive NEW of `count` names: the level's kept names are replaced by
// these (STORE orx_local*2251) and every node of another name is removed
// from the level's variable tree.
void NewExclusive(const ORXValue* const* names, int32_t count);

// Binds a formal parameter by reference at the current level: unless the
// formal already has an alias there, an alias record {FindNameLevel of the
// actual from the caller's level, the actual's name} is hung on a bare node
// of the formal name among the level's aliases (STORE orx_local*219).
void BindFormals(const ORXValue* actualName, const ORXValue* formalName);
// The level at which the name's scope entry is found, looking from `start`
// down: the first level that declares it, has the new-all flag, has kept
// names without it, or binds it as an alias (which is not followed); 0 when
// none does.
int32_t FindNameLevel(const ORXValue* name, int32_t start);

// ZNEW of one name (see above). Nothing happens when the current level has
// the new-all flag, declares the name, or has kept names without it.
void ZNewName(const ORXValue* ref);
// Argumentless ZNEW: "%" when it has data, then every visible name.
void ZNewAllLocals();
// Exclusive ZNEW: the same, passing over the listed names.
void ZNewExclusive(const ORXValue* const* names, int32_t count);

// Argumentless KILL, KVALUE, KSUBSCRIPTS: "%", then every visible name.
void KillAllLocals();
void KvalueAllLocals();
void KsubscriptsAllLocals();
// Exclusive forms: every visible name that does not collate equal to one of
// the listed names.
void KillExclusive(const ORXValue* const* names, int32_t count);
void KvalueExclusive(const ORXValue* const* names, int32_t count);
void KsubscriptsExclusive(const ORXValue* const* names, int32_t count);

// Argumentless WRITE and ZWRITE: one line per node that has a value, in
// collation order, on the current device, each M text that reads back as
// the node and its value (WriteVariableLine, func/rt_zwrite.h).
void WriteAllLocals();

}  // namespace orx
