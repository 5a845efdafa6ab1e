// orx_local.h - local variables: where each name lives among the job's frame
// levels, and the operations that read, set, kill and walk local nodes.
//
// Every node, value and scope record lives in the job's storage heap. Each
// frame level holds four name trees and a flag (JobFrame in orx_frame.h):
// declared names and kept names (bare names: NEW and exclusive NEW at that
// level, and names a write registered there), aliases (bare names of formal
// parameters bound by reference; each node's value link points to an alias
// record {u32 target level; string image of the target name}), the new-all
// flag (argumentless NEW) and the variable tree: the nodes of the variables
// that live at the level, each a LinearName holding a link to its value
// block. A node exists only while it has a value, so a variable is defined
// exactly where its tree has a node; descendants are found by looking at the
// node that follows in key order.
//
// A name lives at the first level, walking down from the current one, that
// has the new-all flag, declares it, has kept names without it (an exclusive
// NEW made every other name new there), or binds it as an alias (which sends
// the walk on to the target's level and name); otherwise in frame 0.
//
// References are local ReferenceValues (kind 1) whose subscripts the caller
// made canonic. Results are pushed on the string stack; every operation
// leaves the stack as it found it apart from its result, also when it raises.
// Job thread only.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// The root link of the variable tree in which the reference's name lives,
// looking from `level` (-1: the current level) down. With create, a level
// that claims the name by its new-all flag or its kept names registers it
// among its declared names (STORE, orx_local*2806, when the heap is full).
// When an alias is followed and rewritten is given, a reference to the
// target (kind 1, the target's name, the same subscripts) is pushed and
// stored there; otherwise *rewritten is the reference itself.
uint64_t* ResolveLocalScope(const ORXValue* ref, const ORXValue** rewritten, int32_t level, bool create);

// Forgets where the name was found to live: NEW of the name and a parameter
// of that name call it before they change the scope (see the bindings in
// orx_local.cpp; what changes the scope of more names raises
// gLocalBindingEpoch instead).
void ForgetLocalBinding(const ORXValue* name);

// The value of the node: UNDEFINED (M6, detail the reference, at
// orx_local*1254) when there is none.
const ORXValue* LocalValue(const ORXValue* ref);
// LocalValue of an unsubscripted name.
const ORXValue* LocalValueByName(const ORXValue* name);
// The node's value in the tree under root copied onto the string stack, or
// null when that tree has no such node.
const ORXValue* LocalValueInTree(const ORXValue* ref, uint64_t root);
// $GET: the value, or when there is none null (nullWanted) or "".
const ORXValue* LocalGetOrEmpty(const ORXValue* ref, bool nullWanted);
// $DATA seen from `level` (-1: current): a pushed int32 0, 1, 10 or 11. With
// value given, the node's value is pushed first and stored there (null when
// there is none).
const ORXValue* LocalData(const ORXValue* ref, int32_t level, const ORXValue** value);
// $DATA of an unsubscripted name seen from a level, as a plain number.
int32_t LocalNameData(const ORXValue* name, int32_t level);

// Stores the value into the node of ref under *root, creating it.
void StoreLocalNode(const ORXValue* ref, uint64_t* root, const ORXValue* value);
// SET.
void LocalSet(const ORXValue* ref, const ORXValue* value);
// SET $BIT on a local.
void LocalSetBit(const ORXValue* ref, const ORXValue* position, const ORXValue* bit);
// $INCREMENT: adds the numeric interpretation of increment (1 when null) to
// the numeric interpretation of the value (0 when none) and returns the sum.
const ORXValue* LocalIncrement(const ORXValue* ref, const ORXValue* increment);
// The node of ref under root and its value image in place, or null.
ORXValue* LocalFindNode(const ORXValue* ref, uint64_t root, uint8_t** node);
// The same after scope resolution without create (FOR loop variables).
ORXValue* LocalFindInScope(const ORXValue* ref, uint8_t** node);
// Replaces the value of a known node.
void StoreIntoNode(uint8_t* node, const ORXValue* value);

// KILL of the node and all its descendants; KVALUE (the node's own value
// only); KSUBSCRIPTS (the descendants only).
void LocalKill(const ORXValue* ref);
void LocalKillValue(const ORXValue* ref);
void LocalKillSubscripts(const ORXValue* ref);

// $ORDER: the next subscript at the last level (direction null, 1 or -1),
// or the next visible name for an unsubscripted reference; "" at the end.
const ORXValue* LocalOrder(const ORXValue* ref, const ORXValue* direction);
// $QUERY: the text of the next node of the same variable; "" at the end.
const ORXValue* LocalQuery(const ORXValue* ref, const ORXValue* direction);

// 1 when the name is visible from the current level.
int32_t IsNameVisible(const ORXValue* name);
// The nearest name beyond `name` in the direction among the alias trees, or
// among the variable trees, of the levels from the current one down to the
// first with the new-all flag, or null when there is none. The name image
// returned lies in the heap: read it before the trees change. An empty name
// going backwards starts from the end.
const ORXValue* NextAliasName(const ORXValue* name, int32_t direction);
const ORXValue* NextVariableName(const ORXValue* name, int32_t direction);

}  // namespace orx
