// db_gbl_tree_del.cpp - KILL, KVALUE and KSUBSCRIPTS of a global node
// (contract in db_gbl_tree.h).
//
// One node is deleted at a time, each by its own descent from the root
// (DeleteNode), so nothing is remembered across a release of the database
// lock: a long kill gives the lock up after its 3rd node and then after
// every 4th, so that the daemons can take it, and looks the root up again
// when it takes the lock back. Descendants are found with FindNextNode.
//
// KillSubtree removes one record and repairs the blocks on the way back up.
// Its result for a block:
//   1 done        the key was deleted, or was not there;
//   3 emptied     the block is now empty: the caller frees it (for the root,
//                 DeleteNode removes the global: directory entry and root);
//   5 only child  the index block kept no separator, only its trailing
//                 child, which is handed back: the caller points at that
//                 child instead (for the root, DeleteNode copies the child
//                 over the root, which so keeps its block number).
// Blocks emptied or bypassed go back to the block maps at once. A kill never
// splits a block.
//
// Invariants kept (see db_gbl_record.h): the first record of a block has a
// whole key (p = 0); when the record with a whole key goes and the record
// after it is compressed against it, that record is rewritten in its place
// with its whole key. A removed separator's key range passes to the child
// on its right.
//
// Job thread only. DeleteNode runs under the database lock taken by its
// caller; the three kills take the lock themselves (recursively, when the
// caller holds it already).
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/rt_job.h"
#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_gbl_access.h"
#include "db/db_gbl_tree.h"
#include "db/db_gbl_tree_internal.h"
#include "db/db_gds.h"
#include "db/db_journal.h"
#include "db/db_wd.h"
#include "core/rt_dev_con.h"
#include "core/orx_perf.h"
#include "db/orx_naked.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace tl = tree_layout;

enum KillResult : int32_t {
  kKillDone = 1,
  kKillEmptied = 3,
  kKillOnlyChild = 5,
};

// A break is polled before every 256th node of a kill.
inline constexpr uint64_t kBreakPollNodes = 256;
// The database lock is given up after the 3rd deleted node, then after every 4th.
inline constexpr uint64_t kFirstLockYield = 3;
inline constexpr uint64_t kLockYieldEvery = 4;

// The node one DeleteNode removes, and what it hands back.
struct KillTarget {
  KillTarget(uint32_t databaseIndex_, const uint8_t* key_, int32_t count_, uint16_t hash_, bool wantOld_)
      : databaseIndex(databaseIndex_), key(key_), count(count_), hash(hash_), wantOld(wantOld_) {}
  uint32_t databaseIndex;
  const uint8_t* key;
  int32_t count;
  uint16_t hash;
  bool wantOld;
  ORXValue* oldValue = nullptr;
  bool found = false;  // the node's record was met and deleted
  // Every record of the data block is compared with the key: for a second
  // try when a checked search found the node that the KeyHash walk missed.
  bool compareEvery = false;
  // The blocks from the root down to the one being worked on (written
  // before they are read).
  uint64_t path[kMaxTreeDepth + 1];
};

// A block that is to take the place of its emptied parent (an index block
// that kept only its trailing child): `child` of index block `parent`, which
// stands at `depth` of the kill's path, in the tree whose name field is
// `treeName`. It must be a block of the database not on the path down to
// `parent`, an index or data block of the same global: anything else would
// be linked in (or copied over the root) where a tree block belongs.
void CheckOnlyChild(const KillTarget& target, int32_t depth, uint64_t parent, uint64_t child,
                    const uint8_t* treeName) {
  if (child == 0) RaiseTreeDamage(parent);
  tree_detail::CheckChildNumber(target.databaseIndex, parent, child);
  for (int32_t i = 0; i <= depth; ++i) {
    if (target.path[i] == child) RaiseTreeDamage(parent);
  }
  HeldBlock b(target.databaseIndex, child);
  b.Fix();
  const uint16_t type = BlockTypeWord(b.buffer());
  if (type != static_cast<uint16_t>(BlockType::IndexBlock) && type != static_cast<uint16_t>(BlockType::DataBlock)) {
    throw RaiseBlockDamage(child, place::KillSubtreeBadBlock);
  }
  tree_detail::CheckBlockInRange(b.buffer(), child, treeName, {});
}

// One tree block fixed for the time of a KillSubtree step. An error that
// unwinds releases it changed, so that a change already made reaches the
// datafile.
class FixedTreeBlock {
 public:
  FixedTreeBlock(uint32_t databaseIndex, uint64_t block) : guard_(ScopedBlockGuard::OnUnwind::Changed) {
    handle_.databaseIndex = databaseIndex;
    handle_.blockNumber = block;
    FixBlockHandle(handle_);
    guard_.Hold(&handle_, 1);
  }
  FixedTreeBlock(const FixedTreeBlock&) = delete;
  FixedTreeBlock& operator=(const FixedTreeBlock&) = delete;

  uint8_t* bytes() const { return handle_.buffer; }
  uint64_t number() const { return handle_.blockNumber; }
  void ReleaseUnchanged() {
    guard_.Reset();
    UnfixBlocks(&handle_, 1);
  }
  void ReleaseChanged() {
    guard_.Reset();
    ReleaseBlocks(&handle_, 1, ReleaseMode::Changed);
  }

 private:
  BlockHandle handle_;
  ScopedBlockGuard guard_;
};

void FreeTreeBlock(uint32_t databaseIndex, uint64_t block) {
  BlockHandle h;
  h.databaseIndex = databaseIndex;
  h.blockNumber = block;
  FreeBlock(&h);
}

// Sets the new used count and zeroes the `removed` bytes freed at the end of
// the record area.
void ShrinkRecordArea(uint8_t* b, uint32_t used, uint32_t removed) {
  std::memset(b + tl::kRecordsOffset + used - removed, 0, removed);
  SetTreeBlockUsed(b, used - removed);
}

// Removes record r, where the walk stands, from the record area that ends at
// areaEnd; answers the bytes freed at the area's end (the caller shrinks the
// area). When r has a whole key (p = 0) and its follower
// T is compressed against it, T takes r's place with its whole key: r's
// first p subscripts (already in place behind r's header) followed by T's
// own subscripts and, in a data record, T's value.
uint32_t RemoveRecord(uint8_t* b, const RecordView& r, TreeRecordWalk& w, uint32_t areaEnd, BlockType type) {
  w.Advance();  // to r's follower
  if (r.prefix != 0 || w.Done() || w.Record().prefix == 0) {
    const uint32_t rEnd = r.offset + r.size;
    std::memmove(b + r.offset, b + rEnd, areaEnd - rEnd);
    return r.size;
  }
  const RecordView t = w.Record();
  const bool index = type == BlockType::IndexBlock;
  const uint32_t header = index ? tl::kIndexHeaderSize : tl::kDataHeaderSize;
  const uint32_t shared = static_cast<uint32_t>(KeyLength(r.ownKey, t.prefix));
  const uint32_t moved = index ? t.ownLength : t.ownLength + t.valueSize;
  uint8_t* at = b + r.offset;
  std::memmove(at + header + shared, t.ownKey, moved);
  // T's header fields were read before the move wrote over them.
  const uint16_t length = static_cast<uint16_t>(shared + moved);
  const uint8_t ownCount = static_cast<uint8_t>(t.prefix + t.own);
  if (index) {
    StoreU64(at + tl::kIndexChildOffset, t.child);
    StoreU16(at + tl::kIndexKeyLengthOffset, length);
    at[tl::kIndexPrefixOffset] = 0;
    at[tl::kIndexOwnCountOffset] = ownCount;
  } else {
    StoreU16(at + tl::kDataLengthOffset, length);
    StoreU16(at + tl::kDataHashOffset, t.hash);
    at[tl::kDataPrefixOffset] = 0;
    at[tl::kDataOwnCountOffset] = ownCount;
  }
  const uint32_t size = header + shared + moved;
  const uint32_t tEnd = t.offset + t.size;
  std::memmove(at + size, b + tEnd, areaEnd - tEnd);
  return tEnd - (r.offset + size);
}

int32_t KillSubtree(KillTarget& target, uint64_t block, uint64_t* onlyChild, int32_t depth);

// A data block (used not 0): deletes the target's record when the block
// holds it.
int32_t KillInDataBlock(KillTarget& target, FixedTreeBlock& fixed) {
  uint8_t* b = fixed.bytes();
  const uint32_t used = TreeBlockUsed(b);
  TreeRecordWalk w(b, fixed.number(), BlockType::DataBlock);
  bool found = false;
  while (!w.Done()) {
    if (!target.compareEvery && w.SkipIfHashDiffers(target.hash)) continue;
    const int32_t order = w.Compare(target.key, target.count);
    if (order == 0) {
      found = true;
      break;
    }
    if (order < 0) break;  // the records from here on sort after the key
    w.Advance();
  }
  if (!found) {
    fixed.ReleaseUnchanged();
    return kKillDone;
  }
  target.found = true;

  const RecordView r = w.Record();
  if (target.wantOld) target.oldValue = LoadStoredValue(target.databaseIndex, r.value);
  // The chain is freed once the record no longer names it; a damaged chain
  // stops the kill before the record goes, so no block of another chain is
  // given back.
  const uint64_t chain = IsLongStringForm(r.value) ? LongStringFirstBlock(r.value) : 0;
  if (chain != 0) tree_detail::CheckLongStringChain(target.databaseIndex, chain);

  const uint32_t removed = RemoveRecord(b, r, w, tl::kRecordsOffset + used, BlockType::DataBlock);
  ShrinkRecordArea(b, used, removed);
  const bool emptied = used == removed;
  fixed.ReleaseChanged();
  if (chain != 0) FreeLongString(target.databaseIndex, chain);
  return emptied ? kKillEmptied : kKillDone;
}

// An index block (used not 0): finds the child that holds the key, deletes
// there and repairs this block for what the child reports.
int32_t KillInIndexBlock(KillTarget& target, FixedTreeBlock& fixed, uint64_t* onlyChild, int32_t depth) {
  uint8_t* b = fixed.bytes();
  const uint32_t used = TreeBlockUsed(b);
  TreeRecordWalk w(b, fixed.number(), BlockType::IndexBlock);

  // The child is that of the first separator above the key, else the
  // trailing child. Skip search: step over six separators and compare the
  // seventh; once the key is below it (or the end is near), search group by
  // group no more and walk linearly from the group's first separator. The
  // last separator passed is remembered: when the trailing child empties,
  // it is the one that goes.
  struct Passed {
    uint32_t offset = 0;
    uint32_t size = 0;
    bool any = false;
  } last;
  const auto step = [&] {
    const RecordView& r = w.Record();
    last = {r.offset, r.size, true};
    w.Advance();
  };
  uint32_t groupStart = w.Position();
  FullKey groupFull = w.Full();
  Passed groupLast = last;
  for (;;) {
    for (int i = 0; i < 6 && !w.Done(); ++i) step();
    if (w.Done() || w.Compare(target.key, target.count) < 0) break;
    step();
    groupStart = w.Position();
    groupFull = w.Full();
    groupLast = last;
  }
  w.Seek(groupStart, groupFull);
  last = groupLast;
  while (!w.Done() && w.Compare(target.key, target.count) >= 0) step();

  const bool trailing = w.Done();
  RecordView r;
  if (!trailing) r = w.Record();
  const uint64_t child = trailing ? TrailingChild(b) : r.child;
  if (child == 0) {  // an empty subtree
    fixed.ReleaseUnchanged();
    return kKillDone;
  }
  tree_detail::CheckChildNumber(target.databaseIndex, fixed.number(), child);

  uint64_t grandchild = 0;
  const int32_t result = KillSubtree(target, child, &grandchild, depth + 1);
  if (result == kKillDone) {
    // Nothing of this block changed.
    fixed.ReleaseUnchanged();
    return kKillDone;
  }
  if (result == kKillOnlyChild) {
    // The child kept only its trailing child: point at that one instead.
    CheckOnlyChild(target, depth + 1, child, grandchild, tree_detail::TreeName(b));
    if (trailing) {
      SetTrailingChild(b, grandchild);
    } else {
      StoreU64(b + r.offset + tl::kIndexChildOffset, grandchild);
    }
    fixed.ReleaseChanged();
    FreeTreeBlock(target.databaseIndex, child);
    return kKillDone;
  }

  // The child is empty: its separator goes, and the separator's key range
  // passes to the child on its right.
  const uint32_t areaEnd = tl::kRecordsOffset + used;  // the trailing child included
  uint32_t removed;
  if (trailing) {
    if (!last.any) {
      // No separator: the block held nothing but the emptied child.
      ShrinkRecordArea(b, used, used);
      fixed.ReleaseChanged();
      FreeTreeBlock(target.databaseIndex, child);
      return kKillEmptied;
    }
    // The last separator's child becomes the trailing child: its child
    // field already stands where the trailing pointer will be.
    if (last.offset + last.size + tl::kTrailingChildSize != areaEnd) RaiseTreeDamage(fixed.number());
    removed = last.size;
  } else {
    removed = RemoveRecord(b, r, w, areaEnd, BlockType::IndexBlock);
  }
  ShrinkRecordArea(b, used, removed);
  const bool onlyTrailing = used - removed == tl::kTrailingChildSize;
  if (onlyTrailing) *onlyChild = TrailingChild(b);
  fixed.ReleaseChanged();
  FreeTreeBlock(target.databaseIndex, child);
  return onlyTrailing ? kKillOnlyChild : kKillDone;
}

int32_t KillSubtree(KillTarget& target, uint64_t block, uint64_t* onlyChild, int32_t depth) {
  // A tree deeper than any real one is a cycle of child pointers.
  if (depth > kMaxTreeDepth) RaiseTreeDamage(block);
  target.path[depth] = block;
  FixedTreeBlock fixed(target.databaseIndex, block);
  const uint16_t type = BlockTypeWord(fixed.bytes());
  const bool data = type == static_cast<uint16_t>(BlockType::DataBlock);
  if (!data && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
    throw RaiseBlockDamage(block, place::KillSubtreeBadBlock);
  }
  if (TreeBlockUsed(fixed.bytes()) == 0) {  // an empty block holds no key
    fixed.ReleaseUnchanged();
    return kKillDone;
  }
  return data ? KillInDataBlock(target, fixed) : KillInIndexBlock(target, fixed, onlyChild, depth);
}

// The root kept only its trailing child C: C's bytes move into the root,
// which keeps its block number (and its block-map entry), and C is freed.
void CollapseRoot(const KillTarget& target, uint64_t root, uint64_t child) {
  const uint32_t databaseIndex = target.databaseIndex;
  {
    HeldBlock r(databaseIndex, root);
    r.Fix();
    CheckOnlyChild(target, 0, root, child, tree_detail::TreeName(r.buffer()));
  }
  BlockHandle h[2];
  h[0].databaseIndex = h[1].databaseIndex = databaseIndex;
  h[0].blockNumber = root;
  h[1].blockNumber = child;
  ScopedBlockGuard guard(ScopedBlockGuard::OnUnwind::Changed);
  FixBlockHandle(h[0]);
  guard.Hold(h, 1);
  FixBlockHandle(h[1]);
  guard.Hold(h, 2);
  std::memcpy(h[0].buffer, h[1].buffer, kBlockSize);
  guard.Reset();
  ReleaseBlocks(h, 2, ReleaseMode::Changed);
  FreeBlock(&h[1]);
}

// ---------------------------------------------------------------------------
// KILL by whole blocks.
//
// Outside a journaled transaction nothing needs a killed subtree's nodes one
// by one, so such a kill first takes out, in one pass under the lock, every
// child of an index block whose whole key range lies inside the subtree's
// range [K, H) (H: K followed by a subscript above every real one). Their
// separators go, each separator's range passing to the child on its right as
// in a node-by-node kill, and the blocks below them are detached: the tree
// never points at them again. The nodes still in range (those of the blocks
// at the range's two edges, K's own among them) are then deleted node by
// node as before. Only then are the detached blocks freed, a few at a time
// with the lock given up in between, each checked first: a block of this
// global, an index or data block, within the key range its parent's
// separators gave it, never the root. No live block of the tree holds a key
// of [K, H) by then, so a damaged pointer to a live block fails that check
// and frees nothing.

// A detached block and the key range its parent gave it.
struct DetachedBlock {
  uint64_t block = 0;
  std::string low;
  int32_t lowCount = 0;
  std::string high;
  int32_t highCount = 0;
  int32_t depth = 0;
};

// The range [K, H) of a kill by whole blocks and what its pass detached.
class BlockKill {
 public:
  BlockKill(uint32_t databaseIndex, const uint8_t* key, int32_t count, int32_t length)
      : databaseIndex_(databaseIndex), low_(reinterpret_cast<const char*>(key), static_cast<size_t>(length)),
        lowCount_(count), high_(low_), highCount_(count + 1) {
    // One subscript longer and higher than any the encoder makes: a body of
    // 255 bytes 0xFF (a real body has at most 251 and sorts first).
    high_.push_back(static_cast<char>(0xFF));
    high_.append(255, static_cast<char>(0xFF));
  }

  // Detaches every child wholly inside the range (the lock held).
  void Detach(uint64_t root) {
    KillTarget target{databaseIndex_, Low(), lowCount_, 0, false};
    {
      HeldBlock r(databaseIndex_, root);
      r.Fix();
      std::memcpy(treeName_, tree_detail::TreeName(r.buffer()), sizeof treeName_);
    }
    uint64_t onlyChild = 0;
    if (PruneSubtree(target, root, 0, false, false, &onlyChild) == kKillOnlyChild) {
      CollapseRoot(target, root, onlyChild);
    }
    root_ = root;
  }

  bool HasDetached() const { return !detached_.empty(); }

  // Frees the detached blocks, giving the lock up after every few.
  void FreeDetached(global_access::DatabaseLock& lock) {
    uint64_t freed = 0;
    while (!detached_.empty()) {
      if (!lock.held()) lock.Take();
      const DetachedBlock d = std::move(detached_.back());
      detached_.pop_back();
      FreeOne(d);
      if (++freed % kLockYieldEveryBlocks == 0) lock.Give();
    }
  }

 private:
  static constexpr uint64_t kLockYieldEveryBlocks = 4;

  const uint8_t* Low() const { return reinterpret_cast<const uint8_t*>(low_.data()); }
  const uint8_t* High() const { return reinterpret_cast<const uint8_t*>(high_.data()); }

  // A separator of an index block as the pass keeps it.
  struct Separator {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint64_t child = 0;
    std::string key;
    int32_t count = 0;
  };

  static const uint8_t* Bytes(const std::string& key) { return reinterpret_cast<const uint8_t*>(key.data()); }

  // The child of the separators that holds key: the first separator above
  // it, else the trailing child (index n).
  static size_t ChildOf(const std::vector<Separator>& seps, const uint8_t* key, int32_t count) {
    size_t i = 0;
    while (i < seps.size() && CompareKeys(key, count, Bytes(seps[i].key), seps[i].count) >= 0) ++i;
    return i;
  }

  // The pass over one block: lowIn (highIn) tells that the block's range
  // starts at or above K (ends at or below H). Answers kKillDone or
  // kKillOnlyChild (*onlyChild set), as KillSubtree does.
  int32_t PruneSubtree(KillTarget& target, uint64_t block, int32_t depth, bool lowIn, bool highIn,
                       uint64_t* onlyChild) {
    if (depth > kMaxTreeDepth) RaiseTreeDamage(block);
    target.path[depth] = block;
    FixedTreeBlock fixed(databaseIndex_, block);
    const uint16_t type = BlockTypeWord(fixed.bytes());
    if (type != static_cast<uint16_t>(BlockType::DataBlock) && type != static_cast<uint16_t>(BlockType::IndexBlock)) {
      throw RaiseBlockDamage(block, place::KillSubtreeBadBlock);
    }
    if (type == static_cast<uint16_t>(BlockType::DataBlock) || TreeBlockUsed(fixed.bytes()) == 0) {
      // Data blocks are edges: their nodes go one by one.
      fixed.ReleaseUnchanged();
      return kKillDone;
    }
    return PruneIndexBlock(target, fixed, depth, lowIn, highIn, onlyChild);
  }

  int32_t PruneIndexBlock(KillTarget& target, FixedTreeBlock& fixed, int32_t depth, bool lowIn, bool highIn,
                          uint64_t* onlyChild) {
    uint8_t* b = fixed.bytes();
    std::vector<Separator> seps;
    {
      std::vector<uint8_t> key(kKeyBufferSize);
      for (TreeRecordWalk w(b, fixed.number(), BlockType::IndexBlock); !w.Done(); w.Advance()) {
        const RecordView& r = w.Record();
        Separator sep;
        sep.offset = r.offset;
        sep.size = r.size;
        sep.child = r.child;
        const int32_t length = w.WholeKey(key.data(), &sep.count);
        sep.key.assign(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(length));
        seps.push_back(std::move(sep));
      }
    }
    const int64_t n = static_cast<int64_t>(seps.size());
    // Children 0..n-1 are the separators' own, child n the trailing one;
    // child c holds the keys from separator c-1 up to separator c. A range
    // wholly inside [K, H) never reaches a block (its parent detached it),
    // so at most one side is open here.
    if (lowIn && highIn) lowIn = false;
    const int64_t lowEdge = lowIn ? -1 : static_cast<int64_t>(ChildOf(seps, Low(), lowCount_));
    const int64_t highEdge = highIn ? n + 1 : static_cast<int64_t>(ChildOf(seps, High(), highCount_));

    // The edges first, while the separators stand where they were read.
    bool changed = false;
    std::vector<uint64_t> bypassed;
    const auto childAt = [&](int64_t c) { return c < n ? seps[static_cast<size_t>(c)].child : TrailingChild(b); };
    const auto prune = [&](int64_t c, bool childLowIn, bool childHighIn) {
      const uint64_t child = childAt(c);
      if (child == 0) return;  // an empty subtree
      tree_detail::CheckChildNumber(databaseIndex_, fixed.number(), child);
      uint64_t grandchild = 0;
      if (PruneSubtree(target, child, depth + 1, childLowIn, childHighIn, &grandchild) != kKillOnlyChild) return;
      // The child kept only its trailing child: point at that one instead.
      CheckOnlyChild(target, depth + 1, child, grandchild, tree_detail::TreeName(b));
      if (c < n) {
        StoreU64(b + seps[static_cast<size_t>(c)].offset + tl::kIndexChildOffset, grandchild);
        seps[static_cast<size_t>(c)].child = grandchild;
      } else {
        SetTrailingChild(b, grandchild);
      }
      bypassed.push_back(child);
      changed = true;
    };
    if (lowEdge >= 0 && lowEdge <= n) prune(lowEdge, false, highEdge > lowEdge);
    if (highEdge >= 0 && highEdge <= n && highEdge != lowEdge) prune(highEdge, true, false);

    // The children strictly between the edges lie wholly inside the range.
    const int64_t first = lowEdge + 1;
    const int64_t last = highEdge - 1 < n ? highEdge - 1 : n;
    if (first <= last) {
      for (int64_t c = first; c <= last; ++c) {
        const uint64_t child = childAt(c);
        if (child == 0) continue;
        tree_detail::CheckChildNumber(databaseIndex_, fixed.number(), child);
        DetachedBlock d;
        d.block = child;
        d.depth = depth + 1;
        if (c == 0) {
          d.low = low_;
          d.lowCount = lowCount_;
        } else {
          d.low = seps[static_cast<size_t>(c - 1)].key;
          d.lowCount = seps[static_cast<size_t>(c - 1)].count;
        }
        if (c == n) {
          d.high = high_;
          d.highCount = highCount_;
        } else {
          d.high = seps[static_cast<size_t>(c)].key;
          d.highCount = seps[static_cast<size_t>(c)].count;
        }
        detached_.push_back(std::move(d));
      }
      // Their separators go, the last first, so that the ones before keep
      // their offsets.
      uint32_t used = TreeBlockUsed(b);
      const int64_t lastRecord = last < n ? last : n - 1;
      for (int64_t c = lastRecord; c >= first; --c) {
        TreeRecordWalk w(b, fixed.number(), BlockType::IndexBlock);
        for (int64_t i = 0; i < c; ++i) w.Advance();
        const RecordView r = w.Record();
        const uint32_t removed = RemoveRecord(b, r, w, tl::kRecordsOffset + used, BlockType::IndexBlock);
        ShrinkRecordArea(b, used, removed);
        used -= removed;
      }
      if (last == n) {
        // The trailing child went: the low edge's separator goes too, and
        // its child field, which already stands where the trailing pointer
        // will be, makes it the trailing child.
        const Separator& edge = seps[static_cast<size_t>(lowEdge)];
        if (edge.offset + edge.size + tl::kTrailingChildSize != tl::kRecordsOffset + used) {
          RaiseTreeDamage(fixed.number());
        }
        ShrinkRecordArea(b, used, edge.size);
        used -= edge.size;
      }
      changed = true;
    }
    const bool onlyTrailing = TreeBlockUsed(b) == tl::kTrailingChildSize;
    if (onlyTrailing) *onlyChild = TrailingChild(b);
    if (changed) {
      fixed.ReleaseChanged();
    } else {
      fixed.ReleaseUnchanged();
    }
    for (const uint64_t block : bypassed) FreeTreeBlock(databaseIndex_, block);
    return onlyTrailing ? kKillOnlyChild : kKillDone;
  }

  // Checks one detached block, notes its children (or the long strings of
  // its records) and frees it.
  void FreeOne(const DetachedBlock& d) {
    if (d.block == root_ || d.depth > kMaxTreeDepth) RaiseTreeDamage(d.block);
    std::vector<uint64_t> chains;
    uint32_t nodes = 0;
    {
      FixedTreeBlock fixed(databaseIndex_, d.block);
      const uint8_t* b = fixed.bytes();
      const uint16_t type = BlockTypeWord(b);
      const bool index = type == static_cast<uint16_t>(BlockType::IndexBlock);
      if (!index && type != static_cast<uint16_t>(BlockType::DataBlock)) {
        throw RaiseBlockDamage(d.block, place::KillSubtreeBadBlock);
      }
      const tree_detail::PartsKey low{Bytes(d.low), d.lowCount, Bytes(d.low) + d.low.size(), 0};
      const tree_detail::PartsKey high{Bytes(d.high), d.highCount, Bytes(d.high) + d.high.size(), 0};
      tree_detail::CheckBlockInRange(b, d.block, treeName_, {&low, &high});
      if (index && TreeBlockUsed(b) != 0) {
        std::vector<uint8_t> key(kKeyBufferSize);
        std::string below = d.low;
        int32_t belowCount = d.lowCount;
        for (TreeRecordWalk w(b, d.block, BlockType::IndexBlock); !w.Done(); w.Advance()) {
          const uint64_t child = w.Record().child;
          int32_t count = 0;
          const int32_t length = w.WholeKey(key.data(), &count);
          std::string separator(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(length));
          if (child != 0) {
            tree_detail::CheckChildNumber(databaseIndex_, d.block, child);
            detached_.push_back(DetachedBlock{child, below, belowCount, separator, count, d.depth + 1});
          }
          below = std::move(separator);
          belowCount = count;
        }
        const uint64_t trailing = TrailingChild(b);
        if (trailing != 0) {
          tree_detail::CheckChildNumber(databaseIndex_, d.block, trailing);
          detached_.push_back(DetachedBlock{trailing, below, belowCount, d.high, d.highCount, d.depth + 1});
        }
      } else if (!index) {
        for (TreeRecordWalk w(b, d.block, BlockType::DataBlock); !w.Done(); w.Advance()) {
          const RecordView& r = w.Record();
          ++nodes;
          if (IsLongStringForm(r.value)) chains.push_back(LongStringFirstBlock(r.value));
        }
      }
      fixed.ReleaseUnchanged();
    }
    for (const uint64_t chain : chains) {
      tree_detail::CheckLongStringChain(databaseIndex_, chain);
      FreeLongString(databaseIndex_, chain);
    }
    FreeTreeBlock(databaseIndex_, d.block);
    if (nodes != 0) RaisePerfCounter(kPerfGlobalsKill, nodes);
  }

  uint32_t databaseIndex_;
  std::string low_;
  int32_t lowCount_;
  std::string high_;
  int32_t highCount_;
  uint64_t root_ = 0;
  uint8_t treeName_[1 + tl::kMaxNameLength] = {};
  std::vector<DetachedBlock> detached_;
};

// ---------------------------------------------------------------------------
// The kills' common part.

// The error places of one kill operation.
struct KillPlaces {
  ErrorPlace unknownNamespace;
  ErrorPlace notMounted;
  ErrorPlace readOnly;
  ErrorPlace notWritten;
};
constexpr KillPlaces kKillPlaces{place::GlobalKillUnknownNamespace, place::GlobalKillNotMounted,
                                 place::GlobalKillReadOnly, place::GlobalKillDatafileNotWritten};
constexpr KillPlaces kKillValuePlaces{place::GlobalKillValueUnknownNamespace,
                                      place::GlobalKillValueNotMounted, place::GlobalKillValueReadOnly,
                                      place::GlobalKillValueDatafileNotWritten};
constexpr KillPlaces kKillSubscriptsPlaces{place::GlobalKillSubscriptsUnknownNamespace,
                                           place::GlobalKillSubscriptsNotMounted,
                                           place::GlobalKillSubscriptsReadOnly,
                                           place::GlobalKillSubscriptsDatafileNotWritten};

// What a kill decides before it deletes anything.
struct KillSetup {
  const ORXValue* reference = nullptr;
  const ORXValue* name = nullptr;
  uint32_t databaseIndex = 0;
  DatabaseDescriptor* database = nullptr;
  JobRecord* job = nullptr;
  bool isJournalDaemon = false;
  bool journalSwitch = false;  // the job's journaling switch
  bool inJournaledTransaction = false;  // database journaled and $TLEVEL above 0
  bool wantOld = false;  // the old values are journaled
};

// Steps shared by the three kills up to the database lock: the subscript
// checks, the database of "%SYS", the naked indicator and the routine of a
// one-subscript ^rOBJ node.
KillSetup BeginKill(const ORXValue* reference, const KillPlaces& places) {
  KillSetup s;
  s.reference = reference;
  s.name = global_access::NameOf(reference);
  s.job = CreateJobRecord();
  global_access::CheckGlobalSubscripts(*s.job, reference, false);

  const ORXValue* systemNamespace = global_access::SystemNamespace();
  const int32_t index = DatabaseIndexByName(systemNamespace);
  // The indicator moves even when the kill then fails for want of a database.
  SetNakedAtLevel(reference, 1);
  if (index < 0) throw RaiseMError(26, ZErrorCode::Namespace, places.unknownNamespace, systemNamespace);
  s.databaseIndex = static_cast<uint32_t>(index);
  s.database = &GetDatabaseTable()->databases[index];

  global_access::ForgetCompiledRoutine(reference, global_access::NamespaceOf(reference), s.databaseIndex);

  const ThreadContext* context = CurrentThreadContext();
  s.isJournalDaemon = context != nullptr && context->isJournalDaemon != 0;
  s.journalSwitch = s.job->journalSwitch != 0;
  s.inJournaledTransaction = s.database->journaled != 0 && s.job->tlevel > 0;
  s.wantOld = s.journalSwitch && s.inJournaledTransaction;
  return s;
}

// The database lock as a kill holds it: given up and taken again between
// nodes.
using KillLock = global_access::DatabaseLock;

// The global's root, or 0 when the global does not exist.
uint64_t LookUpRoot(const KillSetup& s) {
  BlockHandle h;
  h.databaseIndex = s.databaseIndex;
  return FindGlobalRoot(s.name, h, 0) == 1 ? h.blockNumber : 0;
}

void CheckWritable(const KillSetup& s, const KillPlaces& places) {
  if (s.database->mounted == 0) throw RaiseZError(ZErrorCode::Database, places.notMounted);
  // A kill is a change like a SET: refused while changes cannot reach the
  // datafile.
  RefuseChangesWhileNotWritten(places.notWritten);
  if (s.database->readOnly.load(std::memory_order_acquire) != 0) {
    throw RaiseZError(ZErrorCode::DbReadOnly, places.readOnly);
  }
}

// A global reference of the key, with the kill's namespace and name, pushed
// for the journal.
const ORXValue* NodeReference(const KillSetup& s, const uint8_t* key, int32_t count) {
  ORXValue* ref = KeyToReference(key, count);
  const ORXValue* nameSpace = global_access::NamespaceOf(s.reference);
  std::memcpy(ValueBytes(ref) + reference::kNamespace, &nameSpace, sizeof nameSpace);
  std::memcpy(ValueBytes(ref) + reference::kName, &s.name, sizeof s.name);
  return ref;
}

// Journals one deleted node (reference `ref`, key of `length` bytes) inside a
// transaction on a journaled database: with its old value (type 7) or
// without (type 10). The builders write only while the job's journaling
// switch is on.
void JournalDeletion(const ORXValue* ref, const ORXValue* old, const uint8_t* key, int32_t length) {
  if (old != nullptr) {
    JournalKillValue(ref, old, key, length);
  } else {
    JournalKill(ref, key, length);
  }
}

// DeleteNode of the kill's node; *removed tells whether the global went.
const ORXValue* DeleteKilledNode(const KillSetup& s, uint64_t root, const uint8_t* key, int32_t count,
                                 int32_t length, bool* removed) {
  return DeleteNode(s.databaseIndex, root, key, count, s.name, KeyHash(key, static_cast<uint32_t>(length)),
                    removed, s.wantOld);
}

// The nodes a KILL or KSUBSCRIPTS visits: the reference's own node first,
// then each next node (FindNextNode) while it lies below the reference's.
class DescendantCursor {
 public:
  explicit DescendantCursor(const ORXValue* reference)
      : refCount_(ReferenceSubscriptCount(reference)), refLength_(EncodeReferenceKey(reference, refKey_)) {
    std::memcpy(key_, refKey_, static_cast<size_t>(refLength_));
    count_ = refCount_;
    length_ = refLength_;
  }
  DescendantCursor(const DescendantCursor&) = delete;
  DescendantCursor& operator=(const DescendantCursor&) = delete;

  const uint8_t* key() const { return key_; }
  int32_t count() const { return count_; }
  int32_t length() const { return length_; }

  // Moves on to the node after the current one; false when there is none or
  // it does not lie below the reference's node.
  bool Advance(uint32_t databaseIndex, uint64_t root) {
    int32_t nextCount = 0;
    if (FindNextNode(databaseIndex, root, key_, count_, next_, &nextCount) == 0) return false;
    if (nextCount <= refCount_ || KeyLength(next_, refCount_) != refLength_ ||
        std::memcmp(next_, refKey_, static_cast<size_t>(refLength_)) != 0) {
      return false;
    }
    std::swap(key_, next_);
    count_ = nextCount;
    length_ = KeyLength(key_, count_);
    return true;
  }

 private:
  uint8_t refKey_[kKeyBufferSize];
  int32_t refCount_;
  int32_t refLength_;
  uint8_t buffers_[2][kKeyBufferSize];
  uint8_t* key_ = buffers_[0];
  uint8_t* next_ = buffers_[1];
  int32_t count_ = 0;
  int32_t length_ = 0;
};

// Journals the cursor's node as deleted, under a reference built from its key.
void JournalDeletedNode(const KillSetup& s, const ORXValue* old, const DescendantCursor& at) {
  JournalDeletion(NodeReference(s, at.key(), at.count()), old, at.key(), at.length());
}

// The start of each node's pass of a long kill: a break is polled before
// every 256th node and, when a yield gave the lock up, the lock is taken
// again and the root looked up anew. False when the global vanished
// meanwhile.
bool ResumeKill(uint64_t node, KillLock& lock, const KillSetup& s, uint64_t* root) {
  if ((node + 1) % kBreakPollNodes == 0) CheckBreak();
  if (lock.held()) return true;
  lock.Take();
  *root = LookUpRoot(s);
  return *root != 0;
}

bool LockYieldDue(uint64_t deleted) {
  return deleted >= kFirstLockYield && (deleted - kFirstLockYield) % kLockYieldEvery == 0;
}

// Frees a kill's detached blocks once its node-by-node pass is over
// (Finish), or when that pass ends by an error: the blocks are out of the
// tree either way, and leaving them would lose their room for good. An
// error of the freeing itself, while another is on its way, is dropped and
// leaves the recorded error as it was.
class FreeingDetached {
 public:
  FreeingDetached(BlockKill& blocks, KillLock& lock) : blocks_(blocks), lock_(lock) {}
  FreeingDetached(const FreeingDetached&) = delete;
  FreeingDetached& operator=(const FreeingDetached&) = delete;
  ~FreeingDetached() {
    if (finished_ || !blocks_.HasDetached()) return;
    const ErrorSnapshot saved = SaveErrorSnapshot();
    {
      const ErrorRecordingOff quiet;
      try {
        blocks_.FreeDetached(lock_);
      } catch (...) {  // NOLINT(bugprone-empty-catch): the first error is the one that counts
      }
    }
    RestoreErrorSnapshot(saved);
  }
  void Finish() {
    finished_ = true;
    blocks_.FreeDetached(lock_);
  }

 private:
  BlockKill& blocks_;
  KillLock& lock_;
  bool finished_ = false;
};

}  // namespace

ORXValue* DeleteNode(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                     const ORXValue* globalName, uint16_t hash, bool* removed, bool wantOld) {
  KillTarget target{databaseIndex, key, count, hash, wantOld};
  if (removed != nullptr) *removed = false;
  uint64_t onlyChild = 0;
  int32_t result = KillSubtree(target, root, &onlyChild, 0);
  if (result == kKillDone && !target.found) {
    // Nothing deleted: believed once a checked search (which reads no
    // KeyHash and checks every block on the path) agrees. A node it finds
    // was stepped over by its KeyHash, which only damage explains: the
    // kill tries again comparing every key, and a node missed even so is
    // damage.
    uint64_t dataBlock = 0;
    if (tree_detail::CheckedFindNode(databaseIndex, root, key, count, &dataBlock) != nullptr) {
      target.compareEvery = true;
      result = KillSubtree(target, root, &onlyChild, 0);
      if (!target.found) RaiseTreeDamage(dataBlock);
    }
  }
  switch (result) {
    case kKillDone:
      break;
    case kKillEmptied:
      RemoveDirectoryEntry(globalName, databaseIndex);
      FreeTreeBlock(databaseIndex, root);
      if (removed != nullptr) *removed = true;
      break;
    case kKillOnlyChild:
      CollapseRoot(target, root, onlyChild);
      break;
    default:
      throw RaiseBlockDamage(root, place::DeleteNodeBadResult);
  }
  return target.oldValue;
}

void GlobalKill(const ORXValue* reference) {
  StringStackGuard stack;
  const KillSetup s = BeginKill(reference, kKillPlaces);
  KillLock lock;
  lock.Take();
  uint64_t root = LookUpRoot(s);
  if (root == 0) {
    // Nothing to delete; a KILL of a global that does not exist is still
    // journaled, whatever the database and the transaction level.
    if (!s.isJournalDaemon) {
      RaisePerfCounter(kPerfGlobalsKill);
      JournalKill(reference, nullptr, 0);
    }
    return;
  }
  CheckWritable(s, kKillPlaces);

  DescendantCursor at(reference);
  const bool journalNodes = s.inJournaledTransaction && !s.isJournalDaemon;
  BlockKill blocks(s.databaseIndex, at.key(), at.count(), at.length());
  if (!journalNodes && at.count() < kMaxSubscripts) {
    // A break already waiting stops the kill before it takes anything out.
    CheckBreak();
    blocks.Detach(root);
  }
  FreeingDetached freeing(blocks, lock);
  for (uint64_t node = 0;; ++node) {
    StringStackGuard nodeStack;
    if (!ResumeKill(node, lock, s, &root)) break;
    RaisePerfCounter(kPerfGlobalsKill);
    bool removed = false;
    const ORXValue* old = DeleteKilledNode(s, root, at.key(), at.count(), at.length(), &removed);
    if (journalNodes) JournalDeletedNode(s, old, at);
    if (removed) break;
    const bool more = at.Advance(s.databaseIndex, root);
    if (LockYieldDue(node + 1)) lock.Give();
    if (!more) break;
  }
  freeing.Finish();
}

void GlobalKillValue(const ORXValue* reference) {
  StringStackGuard stack;
  const KillSetup s = BeginKill(reference, kKillValuePlaces);
  KillLock lock;
  lock.Take();
  const uint64_t root = LookUpRoot(s);
  if (root == 0) return;
  CheckWritable(s, kKillValuePlaces);

  uint8_t key[kKeyBufferSize];
  const int32_t length = EncodeReferenceKey(reference, key);
  bool removed = false;
  const ORXValue* old = DeleteKilledNode(s, root, key, ReferenceSubscriptCount(reference), length, &removed);
  if (s.inJournaledTransaction) JournalDeletion(reference, old, key, length);
}

void GlobalKillSubscripts(const ORXValue* reference) {
  StringStackGuard stack;
  const KillSetup s = BeginKill(reference, kKillSubscriptsPlaces);
  KillLock lock;
  lock.Take();
  uint64_t root = LookUpRoot(s);
  if (root == 0) return;
  CheckWritable(s, kKillSubscriptsPlaces);

  DescendantCursor at(reference);
  // The node itself lies in the block at the range's low edge, which the
  // pass over whole blocks never detaches.
  BlockKill blocks(s.databaseIndex, at.key(), at.count(), at.length());
  if (!s.inJournaledTransaction && at.count() < kMaxSubscripts) {
    CheckBreak();
    blocks.Detach(root);
  }
  FreeingDetached freeing(blocks, lock);
  for (uint64_t node = 0;; ++node) {
    StringStackGuard nodeStack;
    if (!ResumeKill(node, lock, s, &root)) break;
    // The node itself is kept: each pass deletes the next descendant.
    if (!at.Advance(s.databaseIndex, root)) break;
    RaisePerfCounter(kPerfGlobalsKill);
    bool removed = false;
    const ORXValue* old = DeleteKilledNode(s, root, at.key(), at.count(), at.length(), &removed);
    if (s.inJournaledTransaction) JournalDeletedNode(s, old, at);
    if (removed) break;
    if (LockYieldDue(node + 1)) lock.Give();
  }
  freeing.Finish();
}

}  // namespace orx
