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
using tree_walk::CheckWalkBlock;
using tree_walk::CheckWalkChild;
using tree_walk::ChildOfRecord;
using tree_walk::KeyRange;
using tree_walk::PartsKey;
using tree_walk::PartsOf;
using tree_walk::MatchKeys;
using tree_walk::MatchParts;
using tree_walk::Placement;
using tree_walk::ScanBlock;
using tree_walk::ScanResult;
using tree_walk::ScanToEnd;
using tree_walk::SearchKey;
using tree_walk::UsedKey;
using tree_walk::RecordKeyAt;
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
                         uint8_t* keyOut, int32_t* countOut, uint64_t* answerBlock) {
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
  *answerBlock = h.leaf;
  KeepNextNodeHint(databaseIndex, root, h.leaf, next, keyOut, *countOut);
  return 1;
}

// True when the subtree of blockNumber (a child of `parent`, 0 for the
// root, keeping its keys within `range`) holds a record greater than the
// key; the first such record is then handed back.
bool NextNodeIn(NextNodeWalk& walk, uint64_t parent, uint64_t blockNumber, const KeyRange& range) {
  if (blockNumber == 0) return false;  // an empty subtree
  CheckWalkChild(walk.databaseIndex, parent, blockNumber);
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::NextNodeBadBlock);
  }
  CheckWalkBlock(walk.budget, block);
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  const ScanResult s = ScanBlock(w, walk.key, walk.key.n, [](const Placement& pl) { return pl.sign < 0; });
  if (data) {
    if (!s.stopped) {
      if (s.before > 0) UsedKey(block, RecordKeyAt(block, s.previous, s.previousFull), range);
      return false;
    }
    UsedKey(block, PartsOf(w.Full(), w.Record()), range);
    tree_walk::RebuildRecordKey(w.Full(), w.Record(), walk.keyOut, walk.countOut);
    walk.answerBlock = blockNumber;
    walk.answerRecord = s.before;
    return true;
  }
  // Each child's range runs from the separator before it to its own.
  PartsKey low;
  bool hasLow = s.before > 0;
  if (hasLow) low = UsedKey(block, RecordKeyAt(block, s.previous, s.previousFull), range);
  if (s.stopped) {
    // The first separator above the key: its child may still hold only keys
    // up to the key; every child to its right holds greater ones.
    for (; !w.Done(); w.Advance()) {
      const PartsKey high = UsedKey(block, PartsOf(w.Full(), w.Record()), range);
      if (NextNodeIn(walk, blockNumber, w.Record().child, {hasLow ? &low : range.low, &high})) return true;
      low = high;
      hasLow = true;
    }
  }
  if (TreeBlockUsed(block.data()) == 0) return false;
  return NextNodeIn(walk, blockNumber, TrailingChild(block.data()), {hasLow ? &low : range.low, range.high});
}

// --- backward ------------------------------------------------------------------

struct PreviousNodeWalk {
  uint32_t databaseIndex;
  const SearchKey& key;
  uint8_t* keyOut;
  int32_t* countOut;
  WalkBudget budget;
  uint64_t answerBlock = 0;  // the data block of the answer
};

// True when the subtree of blockNumber (a child of `parent`, 0 for the
// root, keeping its keys within `range`) holds a record below the key (with
// `last`, the caller knows that all of it lies below: its last record is
// taken without comparing); the last such record is then handed back.
template <class Order>
bool PreviousNodeIn(PreviousNodeWalk& walk, uint64_t parent, uint64_t blockNumber, bool last,
                    const KeyRange& range) {
  if (blockNumber == 0) return false;
  CheckWalkChild(walk.databaseIndex, parent, blockNumber);
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::PreviousNodeBadBlock);
  }
  CheckWalkBlock(walk.budget, block);
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  if (!data && TreeBlockUsed(block.data()) == 0) return false;
  // The records below the key: the last of them is a data block's answer
  // and an index block's left neighbour; the record that ends them names
  // the child to search.
  const int32_t n = walk.key.n;
  const ScanResult s = last ? ScanToEnd(w)
                            : ScanBlock(w, walk.key, n, [n](const Placement& pl) { return Order::Of(n, pl) <= 0; });
  if (data) {
    if (s.before == 0) {
      // The first record lies past the key: it is the one checked.
      if (s.stopped) UsedKey(block, PartsOf(w.Full(), w.Record()), range);
      return false;
    }
    w.Seek(s.previous, s.previousFull);
    UsedKey(block, PartsOf(w.Full(), w.Record()), range);
    tree_walk::RebuildRecordKey(w.Full(), w.Record(), walk.keyOut, walk.countOut);
    walk.answerBlock = blockNumber;
    return true;
  }
  // The child right of the records below the key: the trailing child when
  // they are all of them.
  PartsKey low;
  const bool hasLow = s.before > 0;
  if (hasLow) low = UsedKey(block, RecordKeyAt(block, s.previous, s.previousFull), range);
  if (last || !s.stopped) {
    if (PreviousNodeIn<Order>(walk, blockNumber, TrailingChild(block.data()), last,
                              {hasLow ? &low : range.low, range.high})) {
      return true;
    }
  } else {
    const PartsKey high = UsedKey(block, PartsOf(w.Full(), w.Record()), range);
    if (PreviousNodeIn<Order>(walk, blockNumber, w.Record().child, false, {hasLow ? &low : range.low, &high})) {
      return true;
    }
  }
  // The left neighbours, nearest first: they hold only keys below the key.
  for (uint32_t i = s.before; i-- > 0;) {
    const tree_walk::ChildWithRange c = ChildOfRecord(block, i, range);
    if (PreviousNodeIn<Order>(walk, blockNumber, c.child, true, c.Within(range))) return true;
  }
  return false;
}

// A walk's answer must lie strictly past the key in the walk's direction:
// one that does not (records out of order, a damaged prefix count) would
// hand a loop over the global the same nodes again for ever.
void CheckNodeMoved(int32_t order, uint64_t answerBlock) {
  if (order <= 0) RaiseTreeDamage(answerBlock);
}

}  // namespace

int32_t FindNextNode(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                     uint8_t* keyOut, int32_t* countOut) {
  if (n < 0) n = 0;
  if (n > 0) KeyLength(key, n - 1);  // DATABASE when the parent has more than 63 subscripts
  uint64_t answerBlock = 0;
  if (NextNodeFromHint(databaseIndex, block, key, n, keyOut, countOut, &answerBlock) == 0) {
    const SearchKey searchKey(key, n);
    NextNodeWalk walk{databaseIndex, searchKey, keyOut, countOut, {}};
    if (!NextNodeIn(walk, 0, block, {})) return 0;
    answerBlock = walk.answerBlock;
    KeepNextNodeHint(databaseIndex, block, walk.answerBlock, walk.answerRecord, keyOut, *countOut);
  }
  CheckNodeMoved(CompareKeys(keyOut, *countOut, key, n), answerBlock);
  return 1;
}

int32_t FindPreviousNode(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                         uint8_t* keyOut, int32_t* countOut) {
  if (n < 0) n = 0;
  if (n > 0) KeyLength(key, n - 1);
  const SearchKey searchKey(key, n);
  PreviousNodeWalk walk{databaseIndex, searchKey, keyOut, countOut, {}};
  const bool emptyLast = searchKey.EmptyLast();
  const bool found = emptyLast ? PreviousNodeIn<KeyOrderAfterEmpty>(walk, 0, block, false, {})
                               : PreviousNodeIn<KeyOrder>(walk, 0, block, false, {});
  if (!found) return 0;
  CheckNodeMoved(emptyLast ? CompareKeysAfterEmpty(key, n, keyOut, *countOut) : CompareKeys(key, n, keyOut, *countOut),
                 walk.answerBlock);
  return 1;
}

}  // namespace orx
