// db_gbl_tree_query.cpp - the B-tree's $QUERY walks: the next and the
// previous node in collation order (contract in db_gbl_tree.h, the shape of
// every walk in db_gbl_tree_walk.h).
//
// FindNextNode answers the first record whose key is greater than the key;
// FindPreviousNode the last record whose key is below it, where an empty last
// subscript stands after every subscript of its level, so that a backward
// step from ^X(1,"") lands on the last descendant of ^X(1), or on ^X(1).
// Only the record handed back has its key rebuilt; every other record is
// compared in its prefix-compressed form.
//
// A walk over a global asks FindNextNode for the node after the one it was
// just given, again and again. While no cached block has changed since
// (ContentVersionSequence), that node is the record after the last answer in
// the same data block, if the block has one: the records of a data block are
// neighbours in the order of the whole tree. FindNextNode keeps its last
// answer for this and descends from the root only when it cannot be used.
#include <cstring>

#include "db/db_gbl_tree.h"
#include "db/db_gbl_tree_walk.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

using tree_walk::AfterEmptyOf;
using tree_walk::ChildOfRecord;
using tree_walk::MatchKeys;
using tree_walk::MatchParts;
using tree_walk::Placement;
using tree_walk::ScanBlock;
using tree_walk::ScanResult;
using tree_walk::ScanToEnd;
using tree_walk::SearchKey;
using tree_walk::WalkBlock;
using tree_walk::WalkBudget;

int32_t CompareKeysAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* record, int32_t count) {
  return AfterEmptyOf(n, MatchKeys(key, n, record, count, 0));
}

int32_t CompareKeyWithPartsAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* fullKey, int32_t p,
                                      int32_t o, const uint8_t* own) {
  return AfterEmptyOf(n, MatchParts(key, n, fullKey, p, o, own));
}

namespace {

// The comparisons a backward walk chooses before it starts: the order of
// the key against a record key out of their placement.
struct KeyOrder {
  static int32_t Of(int32_t /*n*/, const Placement& pl) { return pl.sign; }
};
struct KeyOrderAfterEmpty {
  static int32_t Of(int32_t n, const Placement& pl) { return AfterEmptyOf(n, pl); }
};

// --- forward -------------------------------------------------------------------

struct NextNodeWalk {
  uint32_t databaseIndex;
  const SearchKey& key;
  uint8_t* keyOut;
  int32_t* countOut;
  WalkBudget budget;
  uint64_t answerBlock = 0;     // the data block of the answer
  uint32_t answerRecord = 0;    // its number there
};

// The last answer of FindNextNode (under the database lock, like the walks).
struct NextNodeHint {
  bool valid = false;
  uint32_t databaseIndex = 0;
  uint64_t root = 0;
  uint64_t leaf = 0;
  uint32_t record = 0;
  uint64_t sequence = 0;
  int32_t count = 0;
  int32_t length = 0;
  uint8_t key[kKeyBufferSize];
};
NextNodeHint gNextHint;

void KeepNextNodeHint(uint32_t databaseIndex, uint64_t root, uint64_t leaf, uint32_t record,
                      const uint8_t* key, int32_t count) {
  NextNodeHint& h = gNextHint;
  h.valid = true;
  h.databaseIndex = databaseIndex;
  h.root = root;
  h.leaf = leaf;
  h.record = record;
  h.sequence = ContentVersionSequence();
  h.count = count;
  h.length = KeyLength(key, count);
  std::memcpy(h.key, key, static_cast<size_t>(h.length));
}

// The node after the last answer from its data block, when the hint holds
// for this call: 1 and the answer, 0 when the walk must descend.
int32_t NextNodeFromHint(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t n,
                         uint8_t* keyOut, int32_t* countOut) {
  NextNodeHint& h = gNextHint;
  if (!h.valid || h.sequence != ContentVersionSequence() || h.databaseIndex != databaseIndex ||
      h.root != root || h.count != n || KeyLength(key, n) != h.length ||
      std::memcmp(key, h.key, static_cast<size_t>(h.length)) != 0) {
    return 0;
  }
  BlockHandle leaf{databaseIndex, h.leaf, nullptr};
  ScopedBlockGuard guard(ScopedBlockGuard::OnUnwind::Unchanged);
  leaf.buffer = FixBlock(leaf);
  guard.Hold(&leaf, 1);
  // A miss that read the block again moved the sequence: nothing is known then.
  if (h.sequence != ContentVersionSequence() ||
      BlockTypeWord(leaf.buffer) != static_cast<uint16_t>(BlockType::DataBlock)) {
    return 0;
  }
  const RecordDirectory* d = BlockRecordDirectory(leaf.buffer, h.leaf, BlockType::DataBlock);
  if (d == nullptr || h.record + 1 >= d->count) return 0;
  const uint32_t next = h.record + 1;
  tree_walk::RebuildRecordKey(DirectoryFullKey(leaf.buffer, *d, next), DirectoryRecord(leaf.buffer, *d, next),
                              keyOut, countOut);
  KeepNextNodeHint(databaseIndex, root, h.leaf, next, keyOut, *countOut);
  return 1;
}

// True when the subtree of blockNumber holds a record greater than the key;
// the first such record is then handed back.
bool NextNodeIn(NextNodeWalk& walk, uint64_t blockNumber) {
  if (blockNumber == 0) return false;  // an empty subtree
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::NextNodeBadBlock);
  }
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  const ScanResult s = ScanBlock(w, walk.key, walk.key.n, [](const Placement& pl) { return pl.sign < 0; });
  if (data) {
    if (!s.stopped) return false;
    tree_walk::RebuildRecordKey(w.Full(), w.Record(), walk.keyOut, walk.countOut);
    walk.answerBlock = blockNumber;
    walk.answerRecord = s.before;
    return true;
  }
  if (s.stopped) {
    // The first separator above the key: its child may still hold only keys
    // up to the key; every child to its right holds greater ones.
    if (NextNodeIn(walk, w.Record().child)) return true;
    for (w.Advance(); !w.Done(); w.Advance()) {
      if (NextNodeIn(walk, w.Record().child)) return true;
    }
  }
  if (TreeBlockUsed(block.data()) == 0) return false;
  return NextNodeIn(walk, TrailingChild(block.data()));
}

// --- backward ------------------------------------------------------------------

struct PreviousNodeWalk {
  uint32_t databaseIndex;
  const SearchKey& key;
  uint8_t* keyOut;
  int32_t* countOut;
  WalkBudget budget;
};

// True when the subtree of blockNumber holds a record below the key (with
// `last`, the caller knows that all of it lies below: its last record is
// taken without comparing); the last such record is then handed back.
template <class Order>
bool PreviousNodeIn(PreviousNodeWalk& walk, uint64_t blockNumber, bool last) {
  if (blockNumber == 0) return false;
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::PreviousNodeBadBlock);
  }
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  if (!data && TreeBlockUsed(block.data()) == 0) return false;
  if (!data && last && PreviousNodeIn<Order>(walk, TrailingChild(block.data()), true)) return true;
  // The records below the key: the last of them is a data block's answer
  // and an index block's left neighbour; the record that ends them names
  // the child to search.
  const int32_t n = walk.key.n;
  const ScanResult s = last ? ScanToEnd(w)
                            : ScanBlock(w, walk.key, n, [n](const Placement& pl) { return Order::Of(n, pl) <= 0; });
  if (data) {
    if (s.before == 0) return false;
    w.Seek(s.previous, s.previousFull);
    tree_walk::RebuildRecordKey(w.Full(), w.Record(), walk.keyOut, walk.countOut);
    return true;
  }
  if (!last) {
    const uint64_t child = s.stopped ? w.Record().child : TrailingChild(block.data());
    if (PreviousNodeIn<Order>(walk, child, false)) return true;
  }
  // The left neighbours, nearest first: they hold only keys below the key.
  for (uint32_t i = s.before; i-- > 0;) {
    uint64_t neighbour;
    if (i + 1 == s.before) {
      w.Seek(s.previous, s.previousFull);
      neighbour = w.Record().child;
    } else {
      neighbour = ChildOfRecord(block, i);
    }
    if (PreviousNodeIn<Order>(walk, neighbour, true)) return true;
  }
  return false;
}

}  // namespace

int32_t FindNextNode(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                     uint8_t* keyOut, int32_t* countOut) {
  if (n < 0) n = 0;
  if (n > 0) KeyLength(key, n - 1);  // DATABASE when the parent has more than 63 subscripts
  if (NextNodeFromHint(databaseIndex, block, key, n, keyOut, countOut) == 1) return 1;
  const SearchKey searchKey(key, n);
  NextNodeWalk walk{databaseIndex, searchKey, keyOut, countOut, {}};
  if (!NextNodeIn(walk, block)) return 0;
  KeepNextNodeHint(databaseIndex, block, walk.answerBlock, walk.answerRecord, keyOut, *countOut);
  return 1;
}

int32_t FindPreviousNode(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                         uint8_t* keyOut, int32_t* countOut) {
  if (n < 0) n = 0;
  if (n > 0) KeyLength(key, n - 1);
  const SearchKey searchKey(key, n);
  PreviousNodeWalk walk{databaseIndex, searchKey, keyOut, countOut, {}};
  const bool found = searchKey.EmptyLast() ? PreviousNodeIn<KeyOrderAfterEmpty>(walk, block, false)
                                           : PreviousNodeIn<KeyOrder>(walk, block, false);
  return found ? 1 : 0;
}

}  // namespace orx
