// db_gbl_tree_order.cpp - the B-tree's $ORDER walks: the next and the
// previous subscript at the last level of a key (contract in db_gbl_tree.h,
// the shape of every walk in db_gbl_tree_walk.h).
//
// For a key (P, s) of n subscripts, parent P:
//   FindNextSubscript     decides on the first record whose first n
//                         subscripts come after (P, s): its level-n subscript
//                         when it lies under P, else there is none;
//   FindPreviousSubscript decides on the last record below (P, s) - below
//                         every descendant of P when s is empty: its level-n
//                         subscript when it lies under P, else none.
// So the answer always names a node that exists: index separators only route
// the search, since a separator stays behind when its node is killed.
//
// The comparisons look at the first n subscripts only: a record that shares
// them with the full key it is compressed against is placed as that full key
// and stepped over without comparing.
//
// A loop over a level asks again and again from the subscript it was just
// given. Both walks keep their last answer for this (SubscriptHint): the
// data block and record number of the deciding record R, and the key the
// next call is expected with, R's first n subscripts (P, s). While no cached
// block has changed since (ContentVersionSequence) the tree is the one the
// answer came from, and R is then a record under (P, s) with every record
// before it in the tree at or below R: so the next subscript after s is
// decided by the first record after R that is not under (P, s), and the
// previous one by the last record before R that is not, if R's data block
// holds that record. The hint answers from the block's record directory
// when it does, and the walk descends from the root when it does not (the
// answer lies in a neighbour block, the block has no directory, anything
// about the hint does not match the call).
#include <cstring>

#include "db/db_gbl_tree.h"
#include "db/db_gbl_tree_walk.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

using tree_walk::CheckWalkBlock;
using tree_walk::CheckWalkChild;
using tree_walk::ChildOfRecord;
using tree_walk::KeyRange;
using tree_walk::PartsKey;
using tree_walk::PartsOf;
using tree_walk::MatchKeys;
using tree_walk::MatchParts;
using tree_walk::OrderMatch;
using tree_walk::OrderOf;
using tree_walk::Placement;
using tree_walk::PlaceAnyRecord;
using tree_walk::ScanBlock;
using tree_walk::ScanResult;
using tree_walk::ScanToEnd;
using tree_walk::SearchKey;
using tree_walk::UsedKey;
using tree_walk::RecordKeyAt;
using tree_walk::WalkBlock;
using tree_walk::WalkBudget;

namespace {

const uint8_t* LastSubscript(const uint8_t* key, int32_t n) {
  for (int32_t i = 0; i + 1 < n; ++i) key += key[0] + 1;
  return key;
}

}  // namespace

int32_t CompareForOrder(const uint8_t* key, int32_t n, const uint8_t* record, int32_t count,
                        OrderMatch* match) {
  return OrderOf(n, LastSubscript(key, n), MatchKeys(key, n, record, count, 0), false, match);
}

int32_t CompareForOrderWithParts(const uint8_t* key, int32_t n, const uint8_t* fullKey, int32_t p,
                                 int32_t o, const uint8_t* own, OrderMatch* match) {
  return OrderOf(n, LastSubscript(key, n), MatchParts(key, n, fullKey, p, o, own), false, match);
}

int32_t CompareForOrderAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* record, int32_t count,
                                  OrderMatch* match) {
  return OrderOf(n, LastSubscript(key, n), MatchKeys(key, n, record, count, 0), true, match);
}

int32_t CompareForOrderWithPartsAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* fullKey,
                                           int32_t p, int32_t o, const uint8_t* own, OrderMatch* match) {
  return OrderOf(n, LastSubscript(key, n), MatchParts(key, n, fullKey, p, o, own), true, match);
}

namespace {

// How one subtree answers.
enum class Outcome {
  Empty,  // no record on the searched side of the boundary: look further
  None,   // the deciding record lies outside the parent: there is no subscript
  Found,  // the subscript was handed back
};

// Copies the level-n subscript found out of its (checked) record; its length
// byte must fit an EncodedSubscript.
void CopySubscript(const uint8_t* subscript, uint8_t* out, uint64_t blockNumber) {
  if (subscript[0] >= kMaxEncodedSubscript) RaiseTreeDamage(blockNumber);
  std::memcpy(out, subscript, static_cast<size_t>(subscript[0]) + 1);
}

struct SubscriptWalk {
  uint32_t databaseIndex;
  const SearchKey& key;  // n >= 1
  bool afterEmpty;       // backward from an empty last subscript
  uint8_t* out;
  WalkBudget budget;
  uint64_t answerBlock = 0;   // the data block of the deciding record, when Found
  uint32_t answerRecord = 0;  // its number there

  int32_t n() const { return key.n; }
  const uint8_t* last() const { return key.At(key.n - 1); }
  // The $ORDER comparison of the key against a placed record.
  int32_t Order(const Placement& pl, OrderMatch* m) const { return OrderOf(key.n, last(), pl, afterEmpty, m); }
};

// --- forward -------------------------------------------------------------------

// The first record (data blocks) or separator (index blocks) whose first n
// subscripts come after the key's decides; a separator names the child to
// search, then the children to its right.
// The block is a child of `parent` (0 for the root) that keeps its keys
// within `range`.
Outcome NextSubscriptIn(SubscriptWalk& walk, uint64_t parent, uint64_t blockNumber, const KeyRange& range) {
  if (blockNumber == 0) return Outcome::Empty;
  CheckWalkChild(walk.databaseIndex, parent, blockNumber);
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::NextSubscriptBadBlock);
  }
  CheckWalkBlock(walk.budget, block);
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  // Not past: before the parent's subscripts, an ancestor (c > 0), the key's
  // own subscript or one of its descendants (c = 0, lastOrder >= 0).
  const ScanResult s = ScanBlock(w, walk.key, walk.n() - 1, [&walk](const Placement& pl) {
    OrderMatch m;
    const int32_t c = walk.Order(pl, &m);
    return c < 0 || (c == 0 && m.lastOrder < 0);
  });
  if (data) {
    if (!s.stopped) {
      if (s.before > 0) UsedKey(block, RecordKeyAt(block, s.previous, s.previousFull), range);
      return Outcome::Empty;
    }
    UsedKey(block, PartsOf(w.Full(), w.Record()), range);
    OrderMatch m;
    if (walk.Order(s.placement, &m) < 0) return Outcome::None;  // past the parent: no subscript follows
    CopySubscript(m.subscript, walk.out, blockNumber);
    walk.answerBlock = blockNumber;
    walk.answerRecord = s.before;
    return Outcome::Found;
  }
  // Each child's range runs from the separator before it to its own.
  PartsKey low;
  bool hasLow = s.before > 0;
  if (hasLow) low = UsedKey(block, RecordKeyAt(block, s.previous, s.previousFull), range);
  if (s.stopped) {
    // Its child holds keys up to this separator, some of which may still lie
    // at or below the key; every child to its right lies past it.
    for (; !w.Done(); w.Advance()) {
      const PartsKey high = UsedKey(block, PartsOf(w.Full(), w.Record()), range);
      const Outcome o = NextSubscriptIn(walk, blockNumber, w.Record().child, {hasLow ? &low : range.low, &high});
      if (o != Outcome::Empty) return o;
      low = high;
      hasLow = true;
    }
  }
  if (TreeBlockUsed(block.data()) == 0) return Outcome::Empty;
  return NextSubscriptIn(walk, blockNumber, TrailingChild(block.data()), {hasLow ? &low : range.low, range.high});
}

// --- backward ------------------------------------------------------------------

// The last record below the boundary decides (data blocks); the first
// separator not below it names the child to search, then the children to
// its left. With `last`, the caller knows that the whole subtree lies below
// and its last record is taken without comparing the others.
Outcome PreviousSubscriptIn(SubscriptWalk& walk, uint64_t parent, uint64_t blockNumber, bool last,
                            const KeyRange& range) {
  if (blockNumber == 0) return Outcome::Empty;
  CheckWalkChild(walk.databaseIndex, parent, blockNumber);
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::PreviousSubscriptBadBlock);
  }
  CheckWalkBlock(walk.budget, block);
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  if (!data && TreeBlockUsed(block.data()) == 0) return Outcome::Empty;
  // Below the boundary: a parent below the key's, an ancestor (c > 0), or
  // the same parent with a level-n subscript below the key's last.
  const ScanResult s = last ? ScanToEnd(w) : ScanBlock(w, walk.key, walk.n() - 1, [&walk](const Placement& pl) {
    OrderMatch m;
    const int32_t c = walk.Order(pl, &m);
    return c < 0 || (c == 0 && m.lastOrder <= 0);
  });
  if (data) {
    if (s.before == 0) {
      // The first record lies past the boundary: it is the one checked.
      if (s.stopped) UsedKey(block, PartsOf(w.Full(), w.Record()), range);
      return Outcome::Empty;
    }
    w.Seek(s.previous, s.previousFull);
    UsedKey(block, PartsOf(w.Full(), w.Record()), range);
    OrderMatch m;
    const int32_t c = walk.Order(PlaceAnyRecord(walk.key, w.Full(), w.Record()), &m);
    // The last record below lies outside the parent: no subscript.
    if (c != 0 || m.lastOrder <= 0) return Outcome::None;
    CopySubscript(m.subscript, walk.out, blockNumber);
    walk.answerBlock = blockNumber;
    walk.answerRecord = s.before - 1;
    return Outcome::Found;
  }
  // The child right of the records below the boundary: the trailing child
  // when they are all of them.
  PartsKey low;
  const bool hasLow = s.before > 0;
  if (hasLow) low = UsedKey(block, RecordKeyAt(block, s.previous, s.previousFull), range);
  Outcome o;
  if (last || !s.stopped) {
    o = PreviousSubscriptIn(walk, blockNumber, TrailingChild(block.data()), last,
                            {hasLow ? &low : range.low, range.high});
  } else {
    const PartsKey high = UsedKey(block, PartsOf(w.Full(), w.Record()), range);
    o = PreviousSubscriptIn(walk, blockNumber, w.Record().child, false, {hasLow ? &low : range.low, &high});
  }
  if (o != Outcome::Empty) return o;
  // The left neighbours, nearest first: all below the boundary, so the last
  // record of the first one that has any decides.
  for (uint32_t i = s.before; i-- > 0;) {
    const tree_walk::ChildWithRange c = ChildOfRecord(block, i, range);
    o = PreviousSubscriptIn(walk, blockNumber, c.child, true, c.Within(range));
    if (o != Outcome::Empty) return o;
  }
  return Outcome::Empty;
}

// --- the hint ------------------------------------------------------------------

// The last answer of either walk (under the database lock, like the walks).
struct SubscriptHint {
  bool valid = false;
  uint32_t databaseIndex = 0;
  uint64_t root = 0;
  uint64_t leaf = 0;      // the data block of the deciding record R
  uint32_t record = 0;    // R's number there
  uint64_t sequence = 0;  // ContentVersionSequence when R was found
  int32_t n = 0;
  int32_t length = 0;  // of key
  uint8_t key[kKeyBufferSize];  // R's first n subscripts: the parent, then the answer
};
SubscriptHint gSubscriptHint;

void KeepSubscriptHint(const SubscriptWalk& walk, uint64_t root) {
  SubscriptHint& h = gSubscriptHint;
  const int32_t parentLength = walk.key.offsets[walk.n() - 1];
  const int32_t length = parentLength + walk.out[0] + 1;
  if (length > kKeyBufferSize) {  // cannot happen for a key the walk accepted; no hint then
    h.valid = false;
    return;
  }
  h.valid = true;
  h.databaseIndex = walk.databaseIndex;
  h.root = root;
  h.leaf = walk.answerBlock;
  h.record = walk.answerRecord;
  h.sequence = ContentVersionSequence();
  h.n = walk.n();
  h.length = length;
  std::memcpy(h.key, walk.key.bytes, static_cast<size_t>(parentLength));
  std::memcpy(h.key + parentLength, walk.out, static_cast<size_t>(walk.out[0]) + 1);
}

// What the walk's $ORDER comparison says of record i of a directory.
struct DirectoryOrder {
  int32_t c;
  OrderMatch m;
};
DirectoryOrder OrderAt(const SubscriptWalk& walk, const uint8_t* block, const RecordDirectory& d, uint32_t i) {
  DirectoryOrder o{};
  o.c = walk.Order(PlaceAnyRecord(walk.key, DirectoryFullKey(block, d, i), DirectoryRecord(block, d, i)), &o.m);
  return o;
}

// The answer out of the hint when it holds for this call: Found or None,
// and Empty when the walk must descend from the root instead.
Outcome SubscriptFromHint(SubscriptWalk& walk, uint64_t root, bool forward) {
  const SubscriptHint& h = gSubscriptHint;
  if (!h.valid || h.sequence != ContentVersionSequence() || h.databaseIndex != walk.databaseIndex ||
      h.root != root || h.n != walk.n() || walk.afterEmpty || walk.key.EmptyLast() ||
      walk.key.offsets[walk.n()] != h.length ||
      std::memcmp(walk.key.bytes, h.key, static_cast<size_t>(h.length)) != 0) {
    return Outcome::Empty;
  }
  const uint64_t leafNumber = h.leaf;
  const uint32_t at = h.record;
  WalkBlock leaf(walk.budget, walk.databaseIndex, leafNumber);
  // A miss that read the block again moved the sequence: nothing is known then.
  if (h.sequence != ContentVersionSequence() || leaf.type() != static_cast<uint16_t>(BlockType::DataBlock)) {
    return Outcome::Empty;
  }
  const uint8_t* b = leaf.data();
  const RecordDirectory* d = BlockRecordDirectory(b, leafNumber, BlockType::DataBlock);
  if (d == nullptr || at >= d->count) return Outcome::Empty;
  // R lies under the key: same parent, same level-n subscript.
  const DirectoryOrder r = OrderAt(walk, b, *d, at);
  if (r.c != 0 || r.m.lastOrder != 0) return Outcome::Empty;

  // The comparison last made, kept for the deciding record.
  uint32_t lastAt = at;
  DirectoryOrder last = r;
  const auto order = [&](uint32_t i) {
    if (i != lastAt) {
      last = OrderAt(walk, b, *d, i);
      lastAt = i;
    }
    return last;
  };
  uint32_t decide;
  if (forward) {
    // The first record after R past the key's subtree (the same test as the
    // descent's scan; it fails up to R and holds from some record on).
    const auto past = [&](uint32_t i) {
      const DirectoryOrder o = order(i);
      return o.c < 0 || (o.c == 0 && o.m.lastOrder < 0);
    };
    uint32_t lo = at + 1;
    if (lo >= d->count) return Outcome::Empty;
    if (!past(lo)) {  // R's own descendants follow it: bisect past them
      uint32_t hi = d->count;
      ++lo;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (past(mid)) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      if (lo == d->count) return Outcome::Empty;
    }
    decide = lo;
  } else {
    // The last record before R below the key (the records from the key's
    // subscript on are not).
    const auto notBelow = [&](uint32_t i) {
      const DirectoryOrder o = order(i);
      return o.c < 0 || (o.c == 0 && o.m.lastOrder <= 0);
    };
    if (at == 0) return Outcome::Empty;
    uint32_t lo = at - 1;
    if (notBelow(lo)) {  // R is not the first of the key's subtree: bisect before it
      uint32_t first = 0;
      while (first < lo) {
        const uint32_t mid = first + (lo - first) / 2;
        if (notBelow(mid)) {
          lo = mid;
        } else {
          first = mid + 1;
        }
      }
      if (lo == 0) return Outcome::Empty;
      --lo;
    }
    decide = lo;
  }
  const DirectoryOrder o = order(decide);
  if (forward ? o.c < 0 : (o.c != 0 || o.m.lastOrder <= 0)) return Outcome::None;
  CopySubscript(o.m.subscript, walk.out, leafNumber);
  walk.answerBlock = leafNumber;
  walk.answerRecord = decide;
  return Outcome::Found;
}

// The subscript a walk answers must lie strictly past the key's last one in
// the walk's direction: one that does not (records out of order, a damaged
// prefix count) would hand a loop over the level the same subscripts again
// for ever.
void CheckSubscriptMoved(int32_t order, uint64_t answerBlock) {
  if (order <= 0) RaiseTreeDamage(answerBlock);
}

}  // namespace

int32_t FindNextSubscript(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                          uint8_t* subscriptOut) {
  if (n <= 0) return 0;   // the global itself has no level to step at
  KeyLength(key, n - 1);  // DATABASE when the parent has more than 63 subscripts
  const SearchKey searchKey(key, n);
  SubscriptWalk walk{databaseIndex, searchKey, false, subscriptOut, {}};
  Outcome o = SubscriptFromHint(walk, block, true);
  if (o == Outcome::Empty) {
    walk.budget.Reset();
    o = NextSubscriptIn(walk, 0, block, {});
  }
  if (o != Outcome::Found) return 0;
  CheckSubscriptMoved(tree_walk::CompareSubscripts(subscriptOut, walk.last()), walk.answerBlock);
  KeepSubscriptHint(walk, block);
  return 1;
}

int32_t FindPreviousSubscript(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                              uint8_t* subscriptOut) {
  if (n <= 0) return 0;
  KeyLength(key, n - 1);
  const SearchKey searchKey(key, n);
  SubscriptWalk walk{databaseIndex, searchKey, searchKey.EmptyLast(), subscriptOut, {}};
  Outcome o = SubscriptFromHint(walk, block, false);
  if (o == Outcome::Empty) {
    walk.budget.Reset();
    o = PreviousSubscriptIn(walk, 0, block, false, {});
  }
  if (o != Outcome::Found) return 0;
  // After an empty last subscript every subscript of the level lies before.
  if (!walk.afterEmpty) {
    CheckSubscriptMoved(tree_walk::CompareSubscripts(walk.last(), subscriptOut), walk.answerBlock);
  }
  KeepSubscriptHint(walk, block);
  return 1;
}

}  // namespace orx
