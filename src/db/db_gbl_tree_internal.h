// db_gbl_tree_internal.h - pieces shared by the B-tree's search
// (db_gbl_tree.cpp) and insertion (db_gbl_tree_write.cpp): the tree's name
// for a block held for a scope, the choice of an index block's child, and the
// bounds the tree's writers keep.
//
// Callers hold the database lock (spin lock 7) on the job's thread.
#pragma once

#include <cstdint>

#include "db/db_block.h"
#include "db/db_gbl_record.h"
#include "db/db_gds.h"
#include "core/rt_gbl_key.h"

namespace orx::tree_detail {

// The longest EncodedKey the tree stores. The global access layer refuses a
// key whose estimate (string length + 1, 9 per number) reaches 1,025, which
// caps an encoded key at 1,819 bytes (61 numbers of 22 bytes and two strings
// sharing the rest). Up to this bound a data record (6 + key + at most 2,050
// bytes of value) fills at most half a block and an index record (12 + key)
// at most a quarter, which is what lets every split place its record in one
// of the two halves.
inline constexpr int32_t kMaxTreeKeyLength = 2000;
static_assert(tree_layout::kDataHeaderSize + kMaxTreeKeyLength + 2 + tree_layout::kMaxInlineString + 2 <=
              tree_layout::kRecordAreaSize / 2);

// One block fixed for a scope (db_gds.h).
using HeldTreeBlock = HeldBlock;

// The child chosen for a key in an index block: the child of the first
// record whose key is greater than the key (a key equal to a separator goes
// right), else the trailing child (recordOffset 0 then).
struct ChildChoice {
  uint64_t child = 0;
  uint32_t recordOffset = 0;
};

// Walks an index block (used not 0) for the child of key. With `skip`, the
// records go by in groups: `stepped` records are stepped over uncompared and
// the next one compared; a key below it (or a group that runs past the last
// record) sends the linear search back to the group's first record, any other
// key goes on with the next group. `check` sees each record position before
// the walk reads it (the insertion path raises its own error there).
template <typename PositionCheck>
ChildChoice ChooseChild(TreeRecordWalk& w, const uint8_t* key, int32_t count, bool skip, int32_t stepped,
                        PositionCheck check) {
  if (skip) {
    for (;;) {
      const uint32_t groupAt = w.Position();
      const FullKey groupFull = w.Full();
      for (int32_t i = 0; i < stepped && !w.Done(); ++i) {
        check(w);
        w.Step();
      }
      if (w.Done()) {
        w.Seek(groupAt, groupFull);
        break;
      }
      check(w);
      if (w.CompareUnread(key, count) < 0) {
        w.Seek(groupAt, groupFull);
        break;
      }
      w.Step();
    }
  }
  for (; !w.Done(); w.Step()) {
    check(w);
    if (w.CompareUnread(key, count) < 0) return {w.Record().child, w.Position()};
  }
  return {TrailingChild(w.Block()), 0};
}

// The full key a record with p = 0 becomes for the records after it.
inline FullKey FullKeyOfRecord(const RecordView& r) {
  FullKey f;
  f.key = r.ownKey;
  f.count = r.own;
  f.end = r.ownKey + r.ownLength;
  return f;
}

// Follows the long-string chain from `first` and checks every block of it
// (DATABASE at db_gbl_tree*1207 for a block of another type, *1213 past five
// blocks), changing nothing: a writer about to drop a chain checks it
// before it changes the record that points at it.
void CheckLongStringChain(uint32_t databaseIndex, uint64_t first);

// ---------------------------------------------------------------------------
// Where a block stands in its tree, and what a block reached through a
// pointer must show before it is trusted.
//
// A sound tree gives every block a range of keys: the root all of them; the
// child of an index block's separator S_i the keys from S_(i-1) (the first
// child: from the low end of the index block's own range) up to, not
// including, S_i; the trailing child the keys from the last separator up to
// the high end of the index block's range. Every key a block holds (records
// and separators alike) lies in its range, and every block of a tree carries
// the global's name. A block met at the wrong place (blocks swapped, a child
// pointer that names another block of the tree or of another tree, or a
// block of the tree's own path) breaks one of these, while its checksum,
// which covers only its own bytes, still holds.
//
// A step that decides in the middle of a block (the key lies between two of
// its records) needs none of this: whatever the block's place, the records
// around the key are neighbours in the order of the whole tree. A step that
// decides at a block's edge (before its first record, after its last, in an
// empty subtree) is only as good as the block's place, so the search checks
// the ranges of every block on its path before it answers so. The walks of
// $ORDER and $QUERY check each block they enter.

// A key as it stands in a block: the first `prefix` subscripts of the full
// key `full`, then `own` subscripts at `ownKey`. Checked by the record reader
// that produced it. A record that stores its whole key is its own full key,
// so that it and the records compressed against it share `full` and a
// comparison of two of them starts past the subscripts they share.
struct PartsKey {
  const uint8_t* full = nullptr;
  int32_t prefix = 0;
  const uint8_t* ownKey = nullptr;
  int32_t own = 0;
};
inline PartsKey PartsOf(const FullKey& full, const RecordView& r) {
  if (r.prefix == 0) return {r.ownKey, r.own, r.ownKey + r.ownLength, 0};
  return {full.key, r.prefix, r.ownKey, r.own};
}
// Order of two keys given as parts, as CompareKeys orders whole keys.
int32_t ComparePartsKeys(const PartsKey& a, const PartsKey& b);

// The range of keys of one block: low <= key < high, an end that is null
// being open.
struct KeyRange {
  const PartsKey* low = nullptr;
  const PartsKey* high = nullptr;
};

// Blocks in database databaseIndex now (0 for an index without a database).
uint64_t DatabaseBlockCount(uint32_t databaseIndex);

// A child number read from index block `parent` of database databaseIndex,
// not 0 (the caller has taken 0 as an empty subtree): it must name a block
// of the database (its type is checked once it is fixed). DATABASE
// (TreeBlockDamaged) with the parent's number otherwise.
void CheckChildNumber(uint32_t databaseIndex, uint64_t parent, uint64_t child);

// Checks a fixed index or data block (type checked by the caller) reached
// at a place of the tree: it carries the name at `treeName` (the name length
// byte of the tree's root, followed by the name; null: not checked), and its
// first and last keys lie within `range`. DATABASE (TreeBlockDamaged) with
// the block's number otherwise.
void CheckBlockInRange(const uint8_t* block, uint64_t number, const uint8_t* treeName, const KeyRange& range);
// Checks one key of block `number` against the block's range.
void CheckKeyInRange(const PartsKey& key, const KeyRange& range, uint64_t number);

// The name field (length byte and name) of a tree block.
inline const uint8_t* TreeName(const uint8_t* block) { return block + tree_layout::kNameLengthOffset; }

// The directory of a fixed index or data block (type checked), built with
// the checks of its walk (each key above the one before it) when it is not
// current; `local` holds it for bytes outside the buffer cache.
const RecordDirectory* CheckedRecordDirectory(const uint8_t* block, uint64_t number, BlockType type,
                                              RecordDirectory& local);

// The search for a node that a quicker search did not find at a block's
// edge (or in a block it walked by KeyHash): from `root` down towards key,
// checking every block on the way (its type, name, the order of its keys and
// their range, each child pointer) and bisecting each by its keys alone.
// Answers the node's value, pushed, or null; *dataBlock is the data block
// that decided (0 for an empty subtree). DATABASE where a block does not
// fit. The path's blocks are fixed while it runs, all released on return.
ORXValue* CheckedFindNode(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                          uint64_t* dataBlock);

// Index blocks of more used bytes than this are searched with the skip search.
inline constexpr uint32_t kIndexSkipSearchAbove = 640;
// Data blocks of more used bytes than this are searched by the insertion with
// the skip search.
inline constexpr uint32_t kDataSkipSearchAbove = 1024;

}  // namespace orx::tree_detail
