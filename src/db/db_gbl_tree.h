// db_gbl_tree.h - a global's B-tree: search, stored values and long strings,
// $DATA and $INCREMENT (db_gbl_tree.cpp), insertion and splits
// (db_gbl_tree_write.cpp), kills (db_gbl_tree_del.cpp), $ORDER
// (db_gbl_tree_order.cpp) and $QUERY (db_gbl_tree_query.cpp).
//
// Each global is one tree of 8 KB blocks (layout in db_gbl_record.h) whose
// root block is named by its directory entry and keeps its number for the
// life of the global: a root that splits moves its content down into a new
// block and becomes an index block over it; a root left with one child takes
// that child's content back.
//
// Keys are EncodedKeys with their subscript count beside them (rt_gbl_key.h);
// `hash` is always the KeyHash of the whole key.
//
// Callers: the global access layer, the kills' own entry points, the journal
// rollback and the compiler, on the job's thread, holding the database lock
// (spin lock 7, mutex_cache) around every call except GlobalKill,
// GlobalKillValue and GlobalKillSubscripts, which take it themselves. Before
// taking the lock a caller makes room in the buffer cache with
// EnsureCleanBuffers(kTreeChangeBlocks). Results are pushed on the string
// stack; blocks fixed by a call are released by their guards when an error
// unwinds it.
#pragma once

#include <cstdint>

#include "db/db_block.h"
#include "db/db_gbl_record.h"
#include "rt_var.h"

namespace orx {

// ---------------------------------------------------------------------------
// Search and stored values (db_gbl_tree.cpp).

// The value of the node `key` (count subscripts) searched from the fixed
// block `block` downwards, pushed; null when the node has no value.
// DATABASE at db_gbl_tree*588 for a block that is neither index nor data.
ORXValue* FindNode(uint32_t databaseIndex, const BlockHandle& block, const uint8_t* key, int32_t count,
                   uint16_t hash);
// FindNode from the tree's root `root`, which it fixes itself. A search of
// the same tree while no cached block has changed since the last one starts
// in the data block that search ended in when the key lies within it.
ORXValue* FindNodeFromRoot(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                           uint16_t hash);
// FindNode on the child block `child`, fixed for the call.
ORXValue* DescendToChild(uint32_t databaseIndex, uint64_t child, const uint8_t* key, int32_t count,
                         uint16_t hash);
// The value stored at `stored` (an image checked by the record reader),
// pushed. A long-string chain is read block by block: DATABASE at
// db_gbl_tree*1207 for a block of another type, *1213 when the chain holds
// more than 32,767 bytes.
ORXValue* LoadStoredValue(uint32_t databaseIndex, const uint8_t* stored);
// Writes the string (2,049 to 32,767 bytes) into a chain of long-string
// blocks, reusing the chain that starts at *firstBlock (0: none), growing or
// shortening it; answers with the chain's first block in *firstBlock.
void StoreLongString(uint32_t databaseIndex, const ORXValue* string, uint64_t* firstBlock);
// Frees every block of the chain that starts at firstBlock.
void FreeLongString(uint32_t databaseIndex, uint64_t firstBlock);

// $DATA of the node named by `reference` (a ReferenceValue; its subscripts
// are read) in the tree of root `root`: the int32 0, 1, 10 or 11, pushed.
// With valueOut, the node's value (or null) is handed back too.
ORXValue* NodeData(uint32_t databaseIndex, uint64_t root, const ORXValue* reference,
                   const ORXValue** valueOut);
// $INCREMENT: the node's numeric value plus `increment` (1 when null),
// stored and pushed. globalName names the global in new blocks.
ORXValue* IncrementNode(uint32_t databaseIndex, uint64_t root, const ORXValue* reference,
                        const ORXValue* increment, const ORXValue* globalName);

// ---------------------------------------------------------------------------
// Insertion (db_gbl_tree_write.cpp).

// Stores `value` (a string of at most 32,767 bytes or a number) as the node
// `key`. With wantOld, answers the node's previous value (pushed) or null
// when it had none; otherwise null. DBLIMIT at db_gbl_tree_write*1692 when a
// split needs blocks the database cannot supply (nothing is changed then);
// SUBSCRIPT at rt_name_utils*149 for a key of more than 2,000 bytes (more
// than the global access layer ever encodes).
ORXValue* SetNode(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                  const ORXValue* globalName, const ORXValue* value, uint16_t hash, bool wantOld);

// ---------------------------------------------------------------------------
// Kills (db_gbl_tree_del.cpp).

// KILL, KVALUE and KSUBSCRIPTS of a global ReferenceValue. They check the
// subscripts, set the naked indicator, take the database lock themselves and
// journal the nodes they delete inside a transaction.
void GlobalKill(const ORXValue* reference);
void GlobalKillValue(const ORXValue* reference);
void GlobalKillSubscripts(const ORXValue* reference);

// Deletes the value of the node `key`. With wantOld, answers the deleted
// value (pushed) or null. *removed is set when the tree became empty and the
// global was removed from the directory (its root freed).
ORXValue* DeleteNode(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                     const ORXValue* globalName, uint16_t hash, bool* removed, bool wantOld);

// ---------------------------------------------------------------------------
// $ORDER (db_gbl_tree_order.cpp) and $QUERY (db_gbl_tree_query.cpp) walks,
// from block `block` (the root) down. They read keys only, and answer only
// with nodes that have a record (never with an index separator's key).
// DATABASE at rt_gbl_key*1716 for a key of more than 63 subscripts; at
// db_gbl_tree_order*684 (next) and *408 (previous), db_gbl_tree_query*277
// (next) and *583 (previous) for a block that is neither index nor data; at
// db_gbl_record*1 with the block number for a damaged record or a tree that
// loops (walk internals in db_gbl_tree_walk.h).

// 1 and the next (previous) subscript at level n of key, an EncodedSubscript
// with its length byte written to subscriptOut (kMaxEncodedSubscript bytes),
// or 0 when there is none. An empty last subscript starts the walk at the
// first (last) subscript of its level.
int32_t FindNextSubscript(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                          uint8_t* subscriptOut);
int32_t FindPreviousSubscript(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                              uint8_t* subscriptOut);
// 1 and the whole key (kKeyBufferSize bytes) and subscript count of the next
// (previous) node in collation order, or 0.
int32_t FindNextNode(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                     uint8_t* keyOut, int32_t* countOut);
int32_t FindPreviousNode(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                         uint8_t* keyOut, int32_t* countOut);

}  // namespace orx
