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
#include "db/rt_gbl_key.h"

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

// Index blocks of more used bytes than this are searched with the skip search.
inline constexpr uint32_t kIndexSkipSearchAbove = 640;
// Data blocks of more used bytes than this are searched by the insertion with
// the skip search.
inline constexpr uint32_t kDataSkipSearchAbove = 1024;

}  // namespace orx::tree_detail
