// db_gbl_tree.cpp - the B-tree's search, stored values and long strings,
// $DATA and $INCREMENT (contract in db_gbl_tree.h, block and record layout in
// db_gbl_record.h).
//
// Search: from the fixed root down, one block fixed per level. An index
// block sends the key to the child of its first separator greater than the
// key (a key equal to a separator lives to its right), else to its trailing
// child. A block in the buffer cache is bisected through its record
// directory (db_gbl_record.h); any other is walked: an index block of more
// than 640 used bytes seven records at a time, a data block record by
// record, a record whose KeyHash differs from the key's stepped over without
// reading its key. A read from a global's root (FindNodeFromRoot) may start
// instead in the data block the last such read ended in, while nothing in
// the cache has changed since (LeafHint below).
//
// Long strings (2,049 to 32,767 bytes) live out of line in chains of
// LongStringBlocks, ceil(n / 8,168) blocks with every block but the last
// full; the record holds the 10-byte form 0xFFF9 + first block.
//
// Damage never loops or reads out of bounds: the record walks check every
// field, a descent deeper than kMaxTreeDepth levels is a cycle, and a chain
// of more than five blocks (or 32,767 bytes) is refused.
//
// Callers hold the database lock (spin lock 7) on the job's thread.
#include "db/db_gbl_tree.h"

#include <cstring>

#include "core/rt_binary_oper.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_gbl_tree_internal.h"
#include "core/orx_perf.h"
#include "core/rt_linear.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace tl = tree_layout;
using tree_detail::CheckBlockInRange;
using tree_detail::CheckChildNumber;
using tree_detail::CheckedRecordDirectory;
using tree_detail::HeldTreeBlock;
using tree_detail::KeyRange;
using tree_detail::PartsKey;
using tree_detail::PartsOf;
using tree_detail::TreeName;

// Levels of DescendToChild in progress (valid under the database lock): a
// deeper descent can only be a cycle of child pointers.
int32_t gSearchDepth = 0;

struct SearchDepthScope {
  explicit SearchDepthScope(uint64_t child) {
    if (++gSearchDepth > kMaxTreeDepth) {
      --gSearchDepth;
      RaiseTreeDamage(child);
    }
  }
  ~SearchDepthScope() { --gSearchDepth; }
  SearchDepthScope(const SearchDepthScope&) = delete;
  SearchDepthScope& operator=(const SearchDepthScope&) = delete;
};

// Work areas of NodeData and IncrementNode (the job's thread is their only
// user, under the database lock).
uint8_t gReferenceKey[kKeyBufferSize];
uint8_t gNextKey[kKeyBufferSize];

// Blocks of a chain of n bytes (at least one).
inline uint32_t ChainBlocksFor(uint32_t n) {
  return n == 0 ? 1 : (n + tl::kLongPayloadMax - 1) / tl::kLongPayloadMax;
}

// The checks of a long-string chain as it is followed block by block. A
// block of another type, a link back to a block of the chain (named by the
// block whose link it is) and the bounds of the whole (five blocks, 32,767
// bytes) end the walk at once, as does a payload longer than a block holds.
// What ties the blocks together - each block's back link names the block
// before it, every block but the last is full, a chain holds more than
// 2,048 bytes - is judged once the chain has ended, so that a chain that
// runs round is reported as one too long, and one that ends but was put
// together from the wrong blocks (blocks swapped, a link changed) as damaged.
class ChainCheck {
 public:
  ChainCheck(uint32_t databaseIndex, uint64_t first) : databaseIndex_(databaseIndex), first_(first) {}

  // Before block b is fixed.
  void Next(uint64_t b) {
    for (uint32_t i = 0; i < blocks_; ++i) {
      if (visited_[i] == b) throw RaiseBlockDamage(previous_, place::LongStringTooLong);
    }
    if (blocks_ == tl::kMaxLongStringBlocks) throw RaiseBlockDamage(b, place::LongStringTooLong);
    if (previous_ != 0) CheckChildNumber(databaseIndex_, previous_, b);
    visited_[blocks_++] = b;
  }
  // Block b, fixed; answers its payload length.
  uint32_t Check(const uint8_t* block, uint64_t b) {
    if (BlockTypeWord(block) != static_cast<uint16_t>(BlockType::LongStringBlock))
      throw RaiseBlockDamage(b, place::LongStringBadBlock);
    const uint32_t payload = LoadU16(block + tl::kLongPayloadLengthOffset);
    if (payload > tl::kLongPayloadMax) RaiseTreeDamage(b);
    if (length_ + payload > kMaxStringLength) throw RaiseBlockDamage(b, place::LongStringTooLong);
    length_ += payload;
    const bool last = LoadU64(block + tl::kLongNextOffset) == 0;
    if (broken_ == 0 &&
        (LoadU64(block + tl::kLongPreviousOffset) != previous_ || (!last && payload != tl::kLongPayloadMax))) {
      broken_ = b;
    }
    previous_ = b;
    return payload;
  }
  // The chain has ended.
  void Finish() const {
    if (broken_ != 0) RaiseTreeDamage(broken_);
    if (length_ <= tl::kMaxInlineString) RaiseTreeDamage(first_);
  }

 private:
  uint32_t databaseIndex_;
  uint64_t first_;
  uint64_t previous_ = 0;
  uint64_t broken_ = 0;
  uint64_t visited_[tl::kMaxLongStringBlocks] = {};
  uint32_t blocks_ = 0;
  uint32_t length_ = 0;
};

// Fixes the blocks of the chain that starts at `first` into `held` (at most
// five), checking the chain; answers how many.
uint32_t FixChain(uint32_t databaseIndex, uint64_t first, HeldTreeBlock* held) {
  ChainCheck check(databaseIndex, first);
  uint32_t n = 0;
  for (uint64_t b = first; b != 0;) {
    check.Next(b);
    HeldTreeBlock& h = held[n];
    h.Select(databaseIndex, b);
    h.Fix();
    ++n;
    check.Check(h.buffer(), b);
    b = LoadU64(h.buffer() + tl::kLongNextOffset);
  }
  check.Finish();
  return n;
}

// The data block the last FindNode ended in (0: none yet), set by every
// search that reaches a data block.
uint64_t gLastDataBlock = 0;

// The data block the last search from a root ended in, for the next search
// of the same tree. While no cached block has changed or been read since
// (ContentVersionSequence), the tree is the one that search went down, and
// its data blocks split the keys in order among themselves: a key between
// the first and the last record of that block, both included, is routed to
// it by every index level above, so the block alone decides whether the
// node exists. A key outside that range, a block without a current record
// directory, or any change of the sequence sends the search down from the
// root again.
struct LeafHint {
  bool valid = false;
  uint32_t databaseIndex = 0;
  uint64_t root = 0;
  uint64_t leaf = 0;
  uint64_t sequence = 0;  // ContentVersionSequence before the search that found leaf
  uint32_t next = 0;      // the record after the last one answered from leaf
};
LeafHint gLeafHint;

// Where key lies among the records of a block with directory d: true with
// *at the record that holds it (*found) or the record it would precede
// (!*found, 0 < *at < d.count: strictly between two records), false when it
// lies before the first or after the last record. Reads go in order, so the
// record after the last answer is tried first, and its neighbour; the
// directory is bisected when neither decides.
bool PlaceAmongRecords(const uint8_t* b, const RecordDirectory& d, const uint8_t* key, int32_t count,
                       uint32_t next, uint32_t* at, bool* found) {
  if (next < d.count) {
    const int32_t c = CompareWithDirectoryRecord(b, d, next, key, count);
    if (c == 0) {
      *at = next;
      *found = true;
      return true;
    }
    if (c < 0 && next > 0) {
      const int32_t before = CompareWithDirectoryRecord(b, d, next - 1, key, count);
      if (before >= 0) {
        *at = before == 0 ? next - 1 : next;
        *found = before == 0;
        return true;
      }
    }
  }
  const uint32_t i = DirectoryLowerBound(b, d, key, count);
  if (i == d.count) return false;  // beyond the block's last record
  *at = i;
  *found = CompareWithDirectoryRecord(b, d, i, key, count) == 0;
  return *found || i > 0;  // before the block's first record: not decided here
}

// The search's answer out of the hint: true with *value set (null: no
// node) when the hint holds for the key, false when the search must
// descend from the root.
bool NodeFromLeafHint(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                      ORXValue** value) {
  const LeafHint& h = gLeafHint;
  if (!h.valid || h.sequence != ContentVersionSequence() || h.databaseIndex != databaseIndex || h.root != root) {
    return false;
  }
  HeldTreeBlock leaf(databaseIndex, h.leaf);
  leaf.Fix();
  // A miss that read the block again moved the sequence: nothing is known then.
  const uint8_t* b = leaf.buffer();
  if (h.sequence != ContentVersionSequence() || BlockTypeWord(b) != static_cast<uint16_t>(BlockType::DataBlock)) {
    return false;
  }
  const RecordDirectory* d = BlockRecordDirectory(b, h.leaf, BlockType::DataBlock);
  if (d == nullptr || d->count == 0) return false;
  uint32_t at = 0;
  bool found = false;
  if (!PlaceAmongRecords(b, *d, key, count, h.next, &at, &found)) return false;
  gLeafHint.next = found ? at + 1 : at;
  // Between two records of the block there is no such node in the tree.
  *value = found ? LoadStoredValue(databaseIndex, DirectoryRecord(b, *d, at).value) : nullptr;
  return true;
}

// Encodes the reference's subscripts into gReferenceKey; answers the length.
int32_t EncodeReference(const ORXValue* reference, int32_t* count) {
  *count = ReferenceSubscriptCount(reference);
  if (*count < 0 || *count > kMaxSubscripts) throw RaiseZError(ZErrorCode::Database, place::KeyTooManySubscripts);
  return EncodeReferenceKey(reference, gReferenceKey);
}

}  // namespace

namespace {

// Set by a search that found no node where its answer depends on the place
// of the block it ended in: before a data block's first record or after its
// last, in an empty block or subtree, or in a block walked by KeyHash, which
// a damaged hash would fool.
bool gMissAtEdge = false;

ORXValue* SearchBlock(uint32_t databaseIndex, const BlockHandle& block, const uint8_t* key, int32_t count,
                      uint16_t hash) {
  const uint8_t* b = block.buffer;
  const uint16_t type = BlockTypeWord(b);
  if (type == static_cast<uint16_t>(BlockType::DataBlock)) {
    gLastDataBlock = block.blockNumber;
    if (const RecordDirectory* d = BlockRecordDirectory(b, block.blockNumber, BlockType::DataBlock)) {
      const uint32_t i = DirectoryLowerBound(b, *d, key, count);
      if (i < d->count && CompareWithDirectoryRecord(b, *d, i, key, count) == 0) {
        return LoadStoredValue(databaseIndex, DirectoryRecord(b, *d, i).value);
      }
      gMissAtEdge = i == 0 || i == d->count;
      return nullptr;
    }
    TreeRecordWalk w(b, block.blockNumber, BlockType::DataBlock);
    gMissAtEdge = true;
    while (!w.Done()) {
      if (w.SkipIfHashDiffers(hash)) continue;
      const int32_t c = w.Compare(key, count);
      if (c == 0) return LoadStoredValue(databaseIndex, w.Record().value);
      if (c < 0) return nullptr;
      w.Advance();
    }
    return nullptr;
  }
  if (type == static_cast<uint16_t>(BlockType::IndexBlock)) {
    TreeRecordWalk w(b, block.blockNumber, BlockType::IndexBlock);
    uint64_t child = 0;
    if (TreeBlockUsed(b) == 0) {
      child = 0;
    } else if (const RecordDirectory* d = BlockRecordDirectory(b, block.blockNumber, BlockType::IndexBlock)) {
      const uint32_t i = DirectoryUpperBound(b, *d, key, count);
      child = i < d->count ? DirectoryRecord(b, *d, i).child : TrailingChild(b);
    } else {
      child = tree_detail::ChooseChild(w, key, count, TreeBlockUsed(b) > tree_detail::kIndexSkipSearchAbove, 6,
                                       [](const TreeRecordWalk&) {})
                  .child;
    }
    if (child == 0) {  // an empty subtree
      gMissAtEdge = true;
      return nullptr;
    }
    CheckChildNumber(databaseIndex, block.blockNumber, child);
    return DescendToChild(databaseIndex, child, key, count, hash);
  }
  throw RaiseBlockDamage(block.blockNumber, place::FindNodeBadBlock);
}

}  // namespace

ORXValue* FindNode(uint32_t databaseIndex, const BlockHandle& block, const uint8_t* key, int32_t count,
                   uint16_t hash) {
  if (gSearchDepth != 0) return SearchBlock(databaseIndex, block, key, count, hash);
  // The search from the top: a miss that depends on where a block stands is
  // only believed once the whole path has been checked.
  gMissAtEdge = false;
  ORXValue* value = SearchBlock(databaseIndex, block, key, count, hash);
  if (value == nullptr && gMissAtEdge) {
    uint64_t dataBlock = 0;
    value = tree_detail::CheckedFindNode(databaseIndex, block.blockNumber, key, count, &dataBlock);
  }
  return value;
}

ORXValue* FindNodeFromRoot(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                           uint16_t hash) {
  ORXValue* value = nullptr;
  if (NodeFromLeafHint(databaseIndex, root, key, count, &value)) return value;
  const uint64_t sequence = ContentVersionSequence();
  gLeafHint.valid = false;
  gLastDataBlock = 0;
  {
    HeldTreeBlock b(databaseIndex, root);
    b.Fix();
    value = FindNode(databaseIndex, b.handle(), key, count, hash);
  }
  if (gLastDataBlock != 0) gLeafHint = LeafHint{true, databaseIndex, root, gLastDataBlock, sequence, 0};
  return value;
}

ORXValue* DescendToChild(uint32_t databaseIndex, uint64_t child, const uint8_t* key, int32_t count,
                         uint16_t hash) {
  SearchDepthScope depth(child);
  HeldTreeBlock b(databaseIndex, child);
  b.Fix();
  return FindNode(databaseIndex, b.handle(), key, count, hash);
}

uint64_t tree_detail::DatabaseBlockCount(uint32_t databaseIndex) {
  const DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr || databaseIndex >= static_cast<uint32_t>(table->count)) return 0;
  return DatabaseCurrentSize(table->databases[databaseIndex]) / kBlockSize;
}

void tree_detail::CheckChildNumber(uint32_t databaseIndex, uint64_t parent, uint64_t child) {
  // A map or any other block of the database is refused by its type when
  // it is read; a number past the end would only fail as a read.
  if (child >= DatabaseBlockCount(databaseIndex)) RaiseTreeDamage(parent);
}

ORXValue* tree_detail::CheckedFindNode(uint32_t databaseIndex, uint64_t root, const uint8_t* key, int32_t count,
                                       uint64_t* dataBlock) {
  // One level at a time; the blocks above stay fixed, since the range of the
  // block checked is made of their separators.
  HeldTreeBlock path[kMaxTreeDepth];
  PartsKey lows[kMaxTreeDepth];
  PartsKey highs[kMaxTreeDepth];
  RecordDirectory local;
  KeyRange range;
  const uint8_t* treeName = nullptr;
  *dataBlock = 0;
  uint64_t number = root;
  for (int32_t level = 0;; ++level) {
    // A path longer than any tree, or one that comes back to a block above:
    // the last child pointer followed is wrong.
    for (int32_t i = 0; i < level; ++i) {
      if (path[i].number() == number) RaiseTreeDamage(path[level - 1].number());
    }
    if (level == kMaxTreeDepth) RaiseTreeDamage(path[level - 1].number());
    HeldTreeBlock& held = path[level];
    held.Select(databaseIndex, number);
    held.Fix();
    const uint8_t* b = held.buffer();
    const uint16_t typeWord = BlockTypeWord(b);
    if (typeWord != static_cast<uint16_t>(BlockType::IndexBlock) &&
        typeWord != static_cast<uint16_t>(BlockType::DataBlock)) {
      throw RaiseBlockDamage(number, place::FindNodeBadBlock);
    }
    const BlockType type = static_cast<BlockType>(typeWord);
    const RecordDirectory* d = CheckedRecordDirectory(b, number, type, local);
    if (level == 0) treeName = TreeName(b);
    CheckBlockInRange(b, number, level == 0 ? nullptr : treeName, range);
    if (type == BlockType::DataBlock) {
      *dataBlock = number;
      const uint32_t i = DirectoryLowerBound(b, *d, key, count);
      if (i == d->count || CompareWithDirectoryRecord(b, *d, i, key, count) != 0) return nullptr;
      return LoadStoredValue(databaseIndex, DirectoryRecord(b, *d, i).value);
    }
    if (TreeBlockUsed(b) == 0) return nullptr;  // an empty index block: an empty subtree
    const uint32_t i = DirectoryUpperBound(b, *d, key, count);
    const uint64_t child = i < d->count ? DirectoryRecord(b, *d, i).child : TrailingChild(b);
    if (child == 0) return nullptr;
    CheckChildNumber(databaseIndex, number, child);
    KeyRange next = range;
    if (i > 0) {
      lows[level] = PartsOf(DirectoryFullKey(b, *d, i - 1), DirectoryRecord(b, *d, i - 1));
      next.low = &lows[level];
    }
    if (i < d->count) {
      highs[level] = PartsOf(DirectoryFullKey(b, *d, i), DirectoryRecord(b, *d, i));
      next.high = &highs[level];
    }
    range = next;
    number = child;
  }
}

ORXValue* LoadStoredValue(uint32_t databaseIndex, const uint8_t* stored) {
  if (!IsLongStringForm(stored)) {
    const uint32_t size = static_cast<uint32_t>(ValueSize(AsValue(stored)));
    uint8_t* p = StringStackAlloc(size);
    std::memcpy(p, stored, size);
    return AsValue(p);
  }
  // The whole maximum is reserved at once so the chain is appended in place.
  uint8_t* image = StringStackAlloc(2 + kMaxStringLength);
  StoreU16(image, 0);
  uint32_t length = 0;
  const uint64_t first = LongStringFirstBlock(stored);
  ChainCheck check(databaseIndex, first);
  for (uint64_t b = first; b != 0;) {
    check.Next(b);
    HeldTreeBlock h(databaseIndex, b);
    h.Fix();
    const uint8_t* block = h.buffer();
    const uint32_t payload = check.Check(block, b);
    std::memcpy(image + 2 + length, block + tl::kLongPayloadOffset, payload);
    length += payload;
    b = LoadU64(block + tl::kLongNextOffset);
  }
  check.Finish();
  StoreU16(image, static_cast<uint16_t>(length));
  return AsValue(image);
}

void StoreLongString(uint32_t databaseIndex, const ORXValue* string, uint64_t* firstBlock) {
  const uint32_t n = StringLength(string);
  const uint32_t k = ChainBlocksFor(n);  // at most 5: n is at most 32,767

  // The old chain, every block of it: the first k are written again, the
  // rest are given back. Nothing changes before all of it and the new
  // blocks are fixed.
  HeldTreeBlock old[tl::kMaxLongStringBlocks];
  const uint32_t oldCount = *firstBlock == 0 ? 0 : FixChain(databaseIndex, *firstBlock, old);
  const uint32_t reused = oldCount < k ? oldCount : k;

  BlockHandle fresh[tl::kMaxLongStringBlocks];
  const uint32_t missing = k - reused;
  for (uint32_t i = 0; i < missing; ++i) fresh[i].databaseIndex = databaseIndex;
  HeldTreeBlock freshHeld[tl::kMaxLongStringBlocks];
  if (missing > 0) {
    AllocateBlocks(fresh, missing, BlockType::LongStringBlock);
    try {
      for (uint32_t i = 0; i < missing; ++i) {
        freshHeld[i].Select(databaseIndex, fresh[i].blockNumber);
        freshHeld[i].Fix();
      }
    } catch (const mexception&) {
      const ErrorSnapshot first = SaveErrorSnapshot();
      for (uint32_t i = 0; i < missing; ++i) {
        freshHeld[i].Release();
        try {
          FreeBlock(&fresh[i]);
        } catch (const mexception&) {
        }
      }
      RestoreErrorSnapshot(first);
      throw;
    }
  }

  HeldTreeBlock* chain[tl::kMaxLongStringBlocks];
  for (uint32_t i = 0; i < k; ++i) chain[i] = i < reused ? &old[i] : &freshHeld[i - reused];
  const uint8_t* from = StringData(string);
  uint32_t left = n;
  for (uint32_t i = 0; i < k; ++i) {
    uint8_t* block = chain[i]->buffer();
    if (i >= reused) {
      std::memset(block, 0, kBlockSize);
      SetBlockTypeWord(block, BlockType::LongStringBlock);
    }
    StoreU64(block + tl::kLongPreviousOffset, i == 0 ? 0 : chain[i - 1]->number());
    StoreU64(block + tl::kLongNextOffset, i + 1 < k ? chain[i + 1]->number() : 0);
    const uint32_t piece = left < tl::kLongPayloadMax ? left : tl::kLongPayloadMax;
    StoreU16(block + tl::kLongPayloadLengthOffset, static_cast<uint16_t>(piece));
    std::memcpy(block + tl::kLongPayloadOffset, from, piece);
    from += piece;
    left -= piece;
    chain[i]->MarkChanged();
  }
  // The surplus of a longer old chain: unlinked above (the last block used
  // ends the chain), given back now.
  for (uint32_t i = reused; i < oldCount; ++i) FreeBlock(&old[i].handle());
  *firstBlock = chain[0]->number();
}

void tree_detail::CheckLongStringChain(uint32_t databaseIndex, uint64_t first) {
  HeldTreeBlock held[tl::kMaxLongStringBlocks];
  FixChain(databaseIndex, first, held);
}

void FreeLongString(uint32_t databaseIndex, uint64_t firstBlock) {
  if (firstBlock == 0) return;
  HeldTreeBlock held[tl::kMaxLongStringBlocks];
  const uint32_t n = FixChain(databaseIndex, firstBlock, held);
  for (uint32_t i = 0; i < n; ++i) FreeBlock(&held[i].handle());
}

ORXValue* NodeData(uint32_t databaseIndex, uint64_t root, const ORXValue* reference,
                   const ORXValue** valueOut) {
  int32_t count = 0;
  const int32_t length = EncodeReference(reference, &count);
  const uint16_t hash = KeyHash(gReferenceKey, static_cast<uint32_t>(length));
  RaisePerfCounter(kPerfGlobalsRead);

  const ORXValue* value;
  {
    HeldTreeBlock b(databaseIndex, root);
    b.Fix();
    value = FindNode(databaseIndex, b.handle(), gReferenceKey, count, hash);
  }
  int32_t result = value != nullptr ? 1 : 0;
  int32_t nextCount = 0;
  if (FindNextNode(databaseIndex, root, gReferenceKey, count, gNextKey, &nextCount) != 0 &&
      nextCount > count && CompareKeys(gNextKey, count, gReferenceKey, count) == 0) {
    result += 10;
  }
  if (valueOut != nullptr) *valueOut = value;
  return PushInt32(result);
}

ORXValue* IncrementNode(uint32_t databaseIndex, uint64_t root, const ORXValue* reference,
                        const ORXValue* increment, const ORXValue* globalName) {
  // The root stays fixed from the read to the store. SetNode marks what it
  // changes itself, so this hold is released unchanged.
  HeldTreeBlock b(databaseIndex, root);
  b.Fix();
  int32_t count = 0;
  const int32_t length = EncodeReference(reference, &count);
  const uint16_t hash = KeyHash(gReferenceKey, static_cast<uint32_t>(length));
  RaisePerfCounter(kPerfGlobalsRead);

  const ORXValue* old = FindNode(databaseIndex, b.handle(), gReferenceKey, count, hash);
  const ORXValue* left = nullptr;
  const ORXValue* right = nullptr;
  ToNumberValue(old != nullptr ? old : ZeroValue(), &left, kInterpret);
  ToNumberValue(increment != nullptr ? increment : OneValue(), &right, kInterpret);
  const ORXValue* sum = OpAdd(left, right);

  RaisePerfCounter(kPerfGlobalsWrite);
  SetNode(databaseIndex, root, gReferenceKey, count, globalName, sum, hash, false);
  return const_cast<ORXValue*>(sum);
}

}  // namespace orx
