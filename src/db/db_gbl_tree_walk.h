// db_gbl_tree_walk.h - what the $ORDER walks (db_gbl_tree_order.cpp) and the
// $QUERY walks (db_gbl_tree_query.cpp) share: the comparators that place a
// B-tree record against the key of the walk, and the fixing of one block per
// recursion step under a bound on depth and on blocks visited.
//
// Every walk looks for a boundary in key order and decides on the record
// nearest to it:
//
//   walk                  boundary                          deciding record
//   FindNextNode          after the key                     first record past it
//   FindPreviousNode      the key (empty last subscript:    last record before it
//                         after every descendant of the
//                         parent)
//   FindNextSubscript     after the key and its descendants first record past it
//   FindPreviousSubscript the key (empty last subscript:    last record before it
//                         as FindPreviousNode)
//
// The deciding record is always the answer of a $QUERY walk. A $ORDER walk
// answers with its level-n subscript when it lies under the key's parent
// (first n - 1 subscripts equal, at least n subscripts), and with nothing
// otherwise: every record further on lies further from the parent. Answers
// come from data records only, never from index separators, which may name
// nodes that were killed since.
//
// An index block's separator S_i bounds its child C_i from above (C_i holds
// the keys from S_(i-1) up to, not including, S_i; the trailing child the keys
// from the last separator on). A forward walk searches the child of the first
// separator past the boundary and, when that subtree has no record past it,
// the children to its right; a backward walk searches the child of the first
// separator not before the boundary and, when that subtree has no record
// before it, the children to its left (taking their last record). A child
// number of 0 is an empty subtree.
//
// The walks read keys only, never stored values, and rebuild only the key
// they hand back. Records are read through TreeRecordWalk: a record whose key
// is compared is read and checked whole; one the scan steps over (see
// ScanBlock) has its header checked, the size and prefix count it is stepped
// over by. A walk that reaches more than kMaxTreeDepth levels or visits more
// than kMaxWalkVisits blocks is walking a damaged tree (a child that points
// back up, or subtrees that keep coming back empty) and raises DATABASE with
// the block number rather than recurse for ever. Nothing is allocated: keys
// live in the caller's buffers, the blocks, and small structures on the
// stack.
//
// Callers hold the database lock (spin lock 7).
#pragma once

#include <cstdint>

#include "db/db_buf_mgr.h"
#include "db/db_gbl_record.h"
#include "db/db_gbl_tree_internal.h"

namespace orx {

namespace tree_walk {

// Order of two EncodedSubscripts: the bodies compared byte by byte over the
// shorter length, then the shorter body first. The length bytes take no
// part. Bodies are short (numbers at most 21 bytes), so a plain loop beats a
// call to memcmp.
inline int32_t CompareSubscripts(const uint8_t* a, const uint8_t* b) {
  const uint32_t la = a[0];
  const uint32_t lb = b[0];
  const uint32_t common = la < lb ? la : lb;
  for (uint32_t i = 1; i <= common; ++i) {
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  }
  return static_cast<int32_t>(la) - static_cast<int32_t>(lb);
}

// The key of a walk with the byte offset of each of its subscripts, so that
// a compressed record can be compared from its prefix count on. Its parent
// has at most 63 subscripts (the walks count them first); the key itself
// may have one more, an empty last subscript after 63 others.
struct SearchKey {
  SearchKey(const uint8_t* key, int32_t count) : bytes(key), n(count) {
    int32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
      offsets[i] = at;
      at += key[at] + 1;
    }
    offsets[count] = at;
  }
  const uint8_t* At(int32_t i) const { return bytes + offsets[i]; }
  bool EmptyLast() const { return n > 0 && bytes[offsets[n - 1]] == 0; }

  const uint8_t* bytes;
  int32_t n;
  int32_t offsets[kMaxSubscripts + 2];
};

// Where a key stands against a record key.
struct Placement {
  int32_t sign = 0;              // CompareKeys order of the key against the record key
  int32_t shared = 0;            // leading subscripts both have, equal
  int32_t count = 0;             // subscripts of the record key
  const uint8_t* recordAt = nullptr;  // the record's subscript number `shared` (when it has one)
};

// Placement of key (n subscripts) against rec (count subscripts), both
// starting at subscript number `from` of their whole keys, which agree
// before it.
inline Placement MatchKeys(const uint8_t* key, int32_t n, const uint8_t* rec, int32_t count, int32_t from) {
  Placement pl;
  pl.count = from + count;
  const int32_t common = n < count ? n : count;
  for (int32_t i = 0; i < common; ++i) {
    const int32_t c = CompareSubscripts(key, rec);
    if (c != 0) {
      pl.sign = c;
      pl.shared = from + i;
      pl.recordAt = rec;
      return pl;
    }
    key += key[0] + 1;
    rec += rec[0] + 1;
  }
  pl.sign = n - count;
  pl.shared = from + common;
  pl.recordAt = rec;
  return pl;
}

// Placement of key against the first p subscripts of fullKey followed by
// the o subscripts at own.
inline Placement MatchParts(const uint8_t* key, int32_t n, const uint8_t* fullKey, int32_t p, int32_t o,
                            const uint8_t* own) {
  const int32_t fromFull = n < p ? n : p;
  for (int32_t i = 0; i < fromFull; ++i) {
    const int32_t c = CompareSubscripts(key, fullKey);
    if (c != 0) {
      Placement pl;
      pl.sign = c;
      pl.shared = i;
      pl.count = p + o;
      pl.recordAt = fullKey;
      return pl;
    }
    key += key[0] + 1;
    fullKey += fullKey[0] + 1;
  }
  if (n < p) {  // the key is a prefix of the record key
    Placement pl;
    pl.sign = -1;
    pl.shared = n;
    pl.count = p + o;
    pl.recordAt = fullKey;
    return pl;
  }
  return MatchKeys(key, n - p, own, o, p);
}

// Placement of the walk's key against a record just read whose first p
// subscripts (p = its prefix count) are known to agree with the key: the
// full key it is compressed against shares at least p subscripts with the
// key. For a full record (p = 0) this is the whole comparison.
inline Placement PlaceRecord(const SearchKey& k, const RecordView& r) {
  return MatchKeys(k.At(r.prefix), k.n - r.prefix, r.ownKey, r.own, r.prefix);
}
// The same for any record, compared from its first subscript.
inline Placement PlaceAnyRecord(const SearchKey& k, const FullKey& full, const RecordView& r) {
  if (r.prefix == 0) return MatchKeys(k.bytes, k.n, r.ownKey, r.own, 0);
  return MatchParts(k.bytes, k.n, full.key, r.prefix, r.own, r.ownKey);
}

// How one block is scanned for the first record at or past a walk's
// boundary (the first for which the walk's `stop` holds: it fails for the
// records before the boundary and holds for all after it):
//   - skip search over blocks of more than kSkipSearchBytes: step over six
//     records reading their headers only, place the seventh; when it stops,
//     go back to the first of the seven;
//   - then record by record, placing each against the key. A record whose
//     prefix count is above the number of subscripts the key shares with the
//     record's full key agrees with that full key wherever it differs from
//     the key, so it is placed exactly as the full key was: it is stepped
//     over by its header (SkipIfPrefixAbove). Every other record is compared
//     from its prefix count on. For $ORDER, whose comparison looks at the
//     first n subscripts only, records sharing those with their full key are
//     stepped over too (`cap` = n - 1).
inline constexpr int32_t kSkipNothing = 255;
inline constexpr uint32_t kSkipSearchBytes = 640;

struct ScanResult {
  bool stopped = false;      // a record stopped the scan: the walk stands on it, read
  Placement placement;       // of that record
  uint32_t before = 0;       // records before it (all of the block's when none stopped)
  uint32_t previous = 0;     // position of the last of those, when before > 0
  FullKey previousFull;      // the full key that one is compressed against
};

template <class Stop>
ScanResult ScanBlock(TreeRecordWalk& w, const SearchKey& k, int32_t cap, const Stop& stop) {
  ScanResult s;
  // A cached block is bisected through its record directory.
  if (w.Position() == tree_layout::kRecordsOffset) {
    const uint8_t* b = w.Block();
    const BlockType type = w.IsIndex() ? BlockType::IndexBlock : BlockType::DataBlock;
    if (const RecordDirectory* d = BlockRecordDirectory(b, w.BlockNumber(), type)) {
      uint32_t lo = 0;
      uint32_t hi = d->count;
      while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (stop(PlaceAnyRecord(k, DirectoryFullKey(b, *d, mid), DirectoryRecord(b, *d, mid)))) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      s.before = lo;
      if (lo > 0) {
        s.previous = d->offset[lo - 1];
        s.previousFull = DirectoryFullKey(b, *d, lo - 1);
      }
      if (lo == d->count) {
        w.Seek(w.End(), DirectoryFullKey(b, *d, d->count));
        return s;
      }
      w.Seek(d->offset[lo], DirectoryFullKey(b, *d, lo));
      s.stopped = true;
      s.placement = PlaceAnyRecord(k, w.Full(), w.Record());
      return s;
    }
  }
  if (w.End() - w.Position() > kSkipSearchBytes) {
    for (;;) {
      const uint32_t groupPosition = w.Position();
      const FullKey groupFull = w.Full();
      const ScanResult groupStart = s;
      for (int stepped = 0; stepped < 6 && !w.Done(); ++stepped) {
        s.previous = w.Position();
        s.previousFull = w.Full();
        w.SkipIfPrefixAbove(-1);
        ++s.before;
      }
      if (!w.Done()) {
        const uint32_t position = w.Position();
        const FullKey full = w.Full();
        const RecordView& r = w.Record();
        if (!stop(PlaceAnyRecord(k, w.Full(), r))) {
          s.previous = position;
          s.previousFull = full;
          ++s.before;
          w.Advance();
          continue;
        }
      }
      w.Seek(groupPosition, groupFull);
      s = groupStart;
      break;
    }
  }
  // Every record before this point lies before the boundary, and so does the
  // full key of the first record from here, which has not been placed yet.
  int32_t skip = kSkipNothing;
  bool fullPlaced = false;
  while (!w.Done()) {
    const uint32_t position = w.Position();
    const FullKey full = w.Full();
    if (!w.SkipIfPrefixAbove(skip)) {
      const RecordView& r = w.Record();
      bool placedAsFull = false;
      if (!fullPlaced && r.prefix > 0) {
        const FullKey& f = w.Full();  // checked by Record()
        const int32_t shared = MatchKeys(k.bytes, k.n, f.key, static_cast<int32_t>(f.count), 0).shared;
        skip = shared < cap ? shared : cap;
        placedAsFull = r.prefix > skip;
      }
      fullPlaced = true;
      if (!placedAsFull) {
        const Placement pl = PlaceRecord(k, r);
        if (stop(pl)) {
          s.stopped = true;
          s.placement = pl;
          return s;
        }
        if (r.prefix == 0) skip = pl.shared < cap ? pl.shared : cap;
      }
      w.Advance();
    }
    ++s.before;
    s.previous = position;
    s.previousFull = full;
  }
  return s;
}

// Steps over every record of the walk, reading headers only: the number of
// records and the position of the last.
inline ScanResult ScanToEnd(TreeRecordWalk& w) {
  ScanResult s;
  while (!w.Done()) {
    s.previous = w.Position();
    s.previousFull = w.Full();
    w.SkipIfPrefixAbove(-1);
    ++s.before;
  }
  return s;
}

// Blocks one walk may visit. A sound tree needs a few per level: the child
// searched, and the neighbour that holds the answer when the boundary lies at
// the child's edge.
inline constexpr uint32_t kMaxWalkVisits = 4096;

// Depth and visits of one walk, the blocks from the root down to the one
// entered last, and the name its tree's blocks carry (the root's name field,
// fixed for the walk; null until the root is entered).
struct WalkBudget {
  // The path is written before it is read: a walk does not clear it first.
  WalkBudget() {}  // NOLINT(modernize-use-equals-default): leaves the path unwritten
  void Reset() {
    depth = 0;
    visits = 0;
    treeName = nullptr;
  }
  int32_t depth = 0;
  uint32_t visits = 0;
  const uint8_t* treeName = nullptr;
  uint64_t path[kMaxTreeDepth];
};

// One block of a walk, fixed for the scope (unfixed on the normal path and
// when an error unwinds). Entering counts a visit and a level; a block that
// is already on the walk's path (a child pointer that names its own block or
// one above it) is damage of the block whose pointer led there.
class WalkBlock {
 public:
  WalkBlock(WalkBudget& budget, uint32_t databaseIndex, uint64_t blockNumber) : budget_(budget) {
    if (budget.depth >= kMaxTreeDepth || budget.visits >= kMaxWalkVisits) RaiseTreeDamage(blockNumber);
    for (int32_t i = 0; i < budget.depth; ++i) {
      if (budget.path[i] == blockNumber) RaiseTreeDamage(budget.path[budget.depth - 1]);
    }
    budget.path[budget.depth] = blockNumber;
    handle_.databaseIndex = databaseIndex;
    handle_.blockNumber = blockNumber;
    handle_.buffer = FixBlock(handle_);
    ++budget.depth;
    ++budget.visits;
    guard_.Hold(&handle_, 1);
  }
  ~WalkBlock() { --budget_.depth; }  // guard_ (destroyed first) unfixes the block
  WalkBlock(const WalkBlock&) = delete;
  WalkBlock& operator=(const WalkBlock&) = delete;

  const uint8_t* data() const { return handle_.buffer; }
  uint64_t number() const { return handle_.blockNumber; }
  uint16_t type() const { return BlockTypeWord(handle_.buffer); }

 private:
  WalkBudget& budget_;
  BlockHandle handle_;
  ScopedBlockGuard guard_{ScopedBlockGuard::OnUnwind::Unchanged};
};

using tree_detail::KeyRange;
using tree_detail::PartsKey;
using tree_detail::PartsOf;

// The check of a block a walk has just fixed and found to be an index or a
// data block: the root names the tree; any other block must carry the
// tree's name. Beyond that a walk checks each key it goes by against the
// range the block's parent gives it (UsedKey): the separators around a child
// it enters and, in a data block, the one record that decides (the answer,
// or the record nearest the boundary when the block has none on the walk's
// side). A block with a key of its range is the block that belongs there -
// no other block holds keys of that range - and the block is not read to
// its end for this (a data block that changes all the time has no record
// directory, and its last record is far).
inline void CheckWalkBlock(WalkBudget& budget, const WalkBlock& block) {
  if (budget.treeName == nullptr) {
    budget.treeName = tree_detail::TreeName(block.data());
    return;
  }
  tree_detail::CheckBlockInRange(block.data(), block.number(), budget.treeName, {});
}

// The key of the record at `offset` (full key `full` before it) of a walk's
// block, read and checked.
inline PartsKey RecordKeyAt(const WalkBlock& block, uint32_t offset, const FullKey& full) {
  TreeRecordWalk w(block.data(), block.number(),
                   block.type() == static_cast<uint16_t>(BlockType::IndexBlock) ? BlockType::IndexBlock
                                                                                : BlockType::DataBlock);
  w.Seek(offset, full);
  return PartsOf(w.Full(), w.Record());
}

// A key of the block that the walk goes by (a separator bounding a child, a
// data record it decides on), checked against the block's range.
inline PartsKey UsedKey(const WalkBlock& block, const PartsKey& key, const KeyRange& range) {
  tree_detail::CheckKeyInRange(key, range, block.number());
  return key;
}

// A child number read from `parent` (0: the root, named by the directory)
// before the walk follows it.
inline void CheckWalkChild(uint32_t databaseIndex, uint64_t parent, uint64_t child) {
  if (parent != 0) tree_detail::CheckChildNumber(databaseIndex, parent, child);
}

// The child of an index block's record number `index` (0 = first) with the
// range the block gives it: from the record before it (or the block's own
// low end) up to the record. The left neighbours of a backward walk are
// found again this way (a sound tree has no empty subtree, so beyond the
// nearest one this is rare).
struct ChildWithRange {
  uint64_t child = 0;
  PartsKey low;
  PartsKey high;
  bool hasLow = false;
  KeyRange Within(const KeyRange& block) const { return {hasLow ? &low : block.low, &high}; }
};
inline ChildWithRange ChildOfRecord(const WalkBlock& block, uint32_t index, const KeyRange& range) {
  TreeRecordWalk w(block.data(), block.number(), BlockType::IndexBlock);
  ChildWithRange c;
  for (uint32_t i = 0; i < index && !w.Done(); ++i) {
    if (i + 1 == index) {
      c.low = PartsOf(w.Full(), w.Record());
      c.hasLow = true;
    }
    w.SkipIfPrefixAbove(-1);
  }
  if (w.Done()) RaiseTreeDamage(block.number());
  c.high = UsedKey(block, PartsOf(w.Full(), w.Record()), range);
  if (c.hasLow) UsedKey(block, c.low, range);
  c.child = w.Record().child;
  return c;
}

// The whole key of a record (kKeyBufferSize bytes at out) and its count.
inline void RebuildRecordKey(const FullKey& full, const RecordView& record, uint8_t* out, int32_t* count) {
  *count = record.prefix + record.own;
  if (record.prefix == 0) {
    ConcatenateKeys(record.ownKey, record.own, nullptr, 0, out);
  } else {
    ConcatenateKeys(full.key, record.prefix, record.ownKey, record.own, out);
  }
}

// Where a record key stands against the key of a $ORDER walk once their
// parents (the key's first n - 1 subscripts) agree.
struct OrderMatch {
  const uint8_t* subscript = nullptr;  // the record's level-n subscript
  int32_t lastOrder = 0;               // the key's last subscript against it
};

// The $ORDER comparison (see CompareForOrder below) out of a placement of
// key (n >= 1 subscripts, the last at keyLast) against a record key.
inline int32_t OrderOf(int32_t n, const uint8_t* keyLast, const Placement& pl, bool afterEmpty,
                       OrderMatch* match) {
  const int32_t parent = n - 1;
  // Differing within the parent, or a record key that ends inside it (an
  // ancestor: sign n - count > 0).
  if (pl.shared < parent) return pl.sign;
  if (pl.count < n) return 1;  // the parent itself
  if (pl.shared >= n) {
    match->subscript = keyLast;  // equal to the record's
    match->lastOrder = afterEmpty ? 1 : 0;
  } else {
    match->subscript = pl.recordAt;
    match->lastOrder = afterEmpty ? 1 : pl.sign;
  }
  return 0;
}

// The backward $QUERY order when the key's last subscript is empty: after
// everything that agrees with its first n - 1 subscripts.
inline int32_t AfterEmptyOf(int32_t n, const Placement& pl) { return pl.shared >= n - 1 ? 1 : pl.sign; }

}  // namespace tree_walk

// ---------------------------------------------------------------------------
// $QUERY comparators for a key whose last subscript is empty (backward walks
// only): the order of key (n >= 1 subscripts) against a record key when the
// empty last subscript lies after every subscript of its level. On the first
// n - 1 subscripts as CompareKeys; past them the key is always greater. Never
// 0. The record key is `record` (count subscripts) or the first p subscripts
// of fullKey followed by o at own.
int32_t CompareKeysAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* record, int32_t count);
int32_t CompareKeyWithPartsAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* fullKey, int32_t p,
                                      int32_t o, const uint8_t* own);

// $ORDER comparators: the order of key (n >= 1 subscripts) against a record
// key, looking at the first n subscripts only:
//   - the parents differ: their order;
//   - the record has fewer than n subscripts, all equal to the key's (it is
//     the parent or one of its ancestors): positive;
//   - the parents agree: 0, and *match holds the record's level-n subscript
//     and the order of the key's last subscript against it.
// The AfterEmpty variants take the key's (empty) last subscript as greater
// than any subscript: lastOrder is then always positive.
int32_t CompareForOrder(const uint8_t* key, int32_t n, const uint8_t* record, int32_t count,
                        tree_walk::OrderMatch* match);
int32_t CompareForOrderWithParts(const uint8_t* key, int32_t n, const uint8_t* fullKey, int32_t p,
                                 int32_t o, const uint8_t* own, tree_walk::OrderMatch* match);
int32_t CompareForOrderAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* record, int32_t count,
                                  tree_walk::OrderMatch* match);
int32_t CompareForOrderWithPartsAfterEmpty(const uint8_t* key, int32_t n, const uint8_t* fullKey,
                                           int32_t p, int32_t o, const uint8_t* own,
                                           tree_walk::OrderMatch* match);

}  // namespace orx
