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
#include "db/db_gbl_tree.h"
#include "db/db_gbl_tree_walk.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

using tree_walk::ChildOfRecord;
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

  int32_t n() const { return key.n; }
  const uint8_t* last() const { return key.At(key.n - 1); }
  // The $ORDER comparison of the key against a placed record.
  int32_t Order(const Placement& pl, OrderMatch* m) const { return OrderOf(key.n, last(), pl, afterEmpty, m); }
};

// --- forward -------------------------------------------------------------------

// The first record (data blocks) or separator (index blocks) whose first n
// subscripts come after the key's decides; a separator names the child to
// search, then the children to its right.
Outcome NextSubscriptIn(SubscriptWalk& walk, uint64_t blockNumber) {
  if (blockNumber == 0) return Outcome::Empty;
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::NextSubscriptBadBlock);
  }
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  // Not past: before the parent's subscripts, an ancestor (c > 0), the key's
  // own subscript or one of its descendants (c = 0, lastOrder >= 0).
  const ScanResult s = ScanBlock(w, walk.key, walk.n() - 1, [&walk](const Placement& pl) {
    OrderMatch m;
    const int32_t c = walk.Order(pl, &m);
    return c < 0 || (c == 0 && m.lastOrder < 0);
  });
  if (data) {
    if (!s.stopped) return Outcome::Empty;
    OrderMatch m;
    if (walk.Order(s.placement, &m) < 0) return Outcome::None;  // past the parent: no subscript follows
    CopySubscript(m.subscript, walk.out, blockNumber);
    return Outcome::Found;
  }
  if (s.stopped) {
    // Its child holds keys up to this separator, some of which may still lie
    // at or below the key; every child to its right lies past it.
    Outcome o = NextSubscriptIn(walk, w.Record().child);
    if (o != Outcome::Empty) return o;
    for (w.Advance(); !w.Done(); w.Advance()) {
      o = NextSubscriptIn(walk, w.Record().child);
      if (o != Outcome::Empty) return o;
    }
  }
  if (TreeBlockUsed(block.data()) == 0) return Outcome::Empty;
  return NextSubscriptIn(walk, TrailingChild(block.data()));
}

// --- backward ------------------------------------------------------------------

// The last record below the boundary decides (data blocks); the first
// separator not below it names the child to search, then the children to
// its left. With `last`, the caller knows that the whole subtree lies below
// and its last record is taken without comparing the others.
Outcome PreviousSubscriptIn(SubscriptWalk& walk, uint64_t blockNumber, bool last) {
  if (blockNumber == 0) return Outcome::Empty;
  WalkBlock block(walk.budget, walk.databaseIndex, blockNumber);
  const uint16_t type = block.type();
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(blockNumber, place::PreviousSubscriptBadBlock);
  }
  TreeRecordWalk w(block.data(), blockNumber, data ? BlockType::DataBlock : BlockType::IndexBlock);
  if (!data && TreeBlockUsed(block.data()) == 0) return Outcome::Empty;
  if (!data && last) {
    const Outcome o = PreviousSubscriptIn(walk, TrailingChild(block.data()), true);
    if (o != Outcome::Empty) return o;
  }
  // Below the boundary: a parent below the key's, an ancestor (c > 0), or
  // the same parent with a level-n subscript below the key's last.
  const ScanResult s = last ? ScanToEnd(w) : ScanBlock(w, walk.key, walk.n() - 1, [&walk](const Placement& pl) {
    OrderMatch m;
    const int32_t c = walk.Order(pl, &m);
    return c < 0 || (c == 0 && m.lastOrder <= 0);
  });
  if (data) {
    if (s.before == 0) return Outcome::Empty;
    w.Seek(s.previous, s.previousFull);
    OrderMatch m;
    const int32_t c = walk.Order(PlaceAnyRecord(walk.key, w.Full(), w.Record()), &m);
    // The last record below lies outside the parent: no subscript.
    if (c != 0 || m.lastOrder <= 0) return Outcome::None;
    CopySubscript(m.subscript, walk.out, blockNumber);
    return Outcome::Found;
  }
  if (!last) {
    const uint64_t child = s.stopped ? w.Record().child : TrailingChild(block.data());
    const Outcome o = PreviousSubscriptIn(walk, child, false);
    if (o != Outcome::Empty) return o;
  }
  // The left neighbours, nearest first: all below the boundary, so the last
  // record of the first one that has any decides.
  for (uint32_t i = s.before; i-- > 0;) {
    uint64_t neighbour;
    if (i + 1 == s.before) {
      w.Seek(s.previous, s.previousFull);
      neighbour = w.Record().child;
    } else {
      neighbour = ChildOfRecord(block, i);
    }
    const Outcome o = PreviousSubscriptIn(walk, neighbour, true);
    if (o != Outcome::Empty) return o;
  }
  return Outcome::Empty;
}

}  // namespace

int32_t FindNextSubscript(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                          uint8_t* subscriptOut) {
  if (n <= 0) return 0;   // the global itself has no level to step at
  KeyLength(key, n - 1);  // DATABASE when the parent has more than 63 subscripts
  const SearchKey searchKey(key, n);
  SubscriptWalk walk{databaseIndex, searchKey, false, subscriptOut, {}};
  return NextSubscriptIn(walk, block) == Outcome::Found ? 1 : 0;
}

int32_t FindPreviousSubscript(uint32_t databaseIndex, uint64_t block, const uint8_t* key, int32_t n,
                              uint8_t* subscriptOut) {
  if (n <= 0) return 0;
  KeyLength(key, n - 1);
  const SearchKey searchKey(key, n);
  SubscriptWalk walk{databaseIndex, searchKey, searchKey.EmptyLast(), subscriptOut, {}};
  return PreviousSubscriptIn(walk, block, false) == Outcome::Found ? 1 : 0;
}

}  // namespace orx
