// rt_merge.h - MERGE: a variable node and all its descendants copied onto
// another node; and the subtree walk that MERGE and ZWRITE share.
//
// Target and source are local or global ReferenceValues (the interpreter has
// expanded naked references). The copy walks the source in collation order
// by $QUERY texts through the reference dispatchers, one node at a time: it
// holds nothing per node, so a subtree of any size is copied in the memory
// of one node, and the database lock is taken per node, never across nodes.
// Nodes already copied stay copied when an error stops the command.
//
// Job thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "rt_var.h"

namespace orx {

// MERGE target=source (opcode 0xB1). COMMAND when either is not a local or
// global reference; M19 (Z15 COMMAND) when the two overlap (RefsDiffer);
// SUBSCRIPT when a copied node would need more than 63 subscripts under the
// target (the nodes before it stay copied). The naked indicator is set from
// the target when it is a global, else from the source when that is one,
// and is left alone by the copy. The break flag is polled after every 256
// copied nodes (INTERRUPT).
void MergeCommand(ORXValue* target, ORXValue* source);

// 1 when the two references name nodes of which neither contains the other,
// 0 when one equals or contains the other. Globals are compared by the
// database their namespace maps to (every namespace maps to "%SYS", so the
// namespace never separates two globals); locals by the variable their
// name resolves to from the current level (a formal parameter bound by
// reference is the caller's variable). Subscripts compare as M collation
// does ("1" and 1 are one subscript).
int32_t RefsDiffer(ORXValue* a, ORXValue* b);

// A global reference that names a namespace is made to name "%SYS", the
// database every namespace maps to (the text $QUERY answers for it names
// "%SYS" too); any other reference is left as it is.
void MapGlobalToDatabase(ORXValue* reference);

// Calls visit for each proper descendant of root that $QUERY reaches (the
// nodes with a value), in collation order, with the node as a
// ReferenceValue (its subscripts made canonic) that lives until visit
// returns. The walk goes by $QUERY texts
// through the reference dispatchers and keeps only the last text between
// two nodes. With pollEvery above 0 the break flag is polled (CheckBreak:
// INTERRUPT) before the first step and every pollEvery-th one after it.
// root must have been through MapGlobalToDatabase.
void ForEachDescendant(ORXValue* root, uint32_t pollEvery, const std::function<void(ORXValue* node)>& visit);

}  // namespace orx
