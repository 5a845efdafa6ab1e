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
// reading its key.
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
#include "db/db_gbl_tree_internal.h"
#include "embed/orx_perf.h"
#include "interp/rt_linear.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace tl = tree_layout;
using tree_detail::HeldTreeBlock;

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

// Fixes the blocks of the chain that starts at `first` into `held` (at most
// five), checking each is a long-string block; answers how many.
uint32_t FixChain(uint32_t databaseIndex, uint64_t first, HeldTreeBlock* held) {
  uint32_t n = 0;
  for (uint64_t b = first; b != 0;) {
    if (n == tl::kMaxLongStringBlocks) throw RaiseBlockDamage(b, place::LongStringTooLong);
    HeldTreeBlock& h = held[n];
    h.Select(databaseIndex, b);
    h.Fix();
    ++n;
    if (BlockTypeWord(h.buffer()) != static_cast<uint16_t>(BlockType::LongStringBlock))
      throw RaiseBlockDamage(b, place::LongStringBadBlock);
    b = LoadU64(h.buffer() + tl::kLongNextOffset);
  }
  return n;
}

// Encodes the reference's subscripts into gReferenceKey; answers the length.
int32_t EncodeReference(const ORXValue* reference, int32_t* count) {
  *count = ReferenceSubscriptCount(reference);
  if (*count < 0 || *count > kMaxSubscripts) throw RaiseZError(ZErrorCode::Database, place::KeyTooManySubscripts);
  return EncodeReferenceKey(reference, gReferenceKey);
}

}  // namespace

ORXValue* FindNode(uint32_t databaseIndex, const BlockHandle& block, const uint8_t* key, int32_t count,
                   uint16_t hash) {
  const uint8_t* b = block.buffer;
  const uint16_t type = BlockTypeWord(b);
  if (type == static_cast<uint16_t>(BlockType::DataBlock)) {
    if (const RecordDirectory* d = BlockRecordDirectory(b, block.blockNumber, BlockType::DataBlock)) {
      const uint32_t i = DirectoryLowerBound(b, *d, key, count);
      if (i == d->count || CompareWithDirectoryRecord(b, *d, i, key, count) != 0) return nullptr;
      return LoadStoredValue(databaseIndex, DirectoryRecord(b, *d, i).value);
    }
    TreeRecordWalk w(b, block.blockNumber, BlockType::DataBlock);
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
    if (TreeBlockUsed(b) == 0) return nullptr;
    if (const RecordDirectory* d = BlockRecordDirectory(b, block.blockNumber, BlockType::IndexBlock)) {
      const uint32_t i = DirectoryUpperBound(b, *d, key, count);
      const uint64_t child = i < d->count ? DirectoryRecord(b, *d, i).child : TrailingChild(b);
      if (child == 0) return nullptr;
      return DescendToChild(databaseIndex, child, key, count, hash);
    }
    const uint64_t child =
        tree_detail::ChooseChild(w, key, count, TreeBlockUsed(b) > tree_detail::kIndexSkipSearchAbove, 6,
                                 [](const TreeRecordWalk&) {})
            .child;
    if (child == 0) return nullptr;
    return DescendToChild(databaseIndex, child, key, count, hash);
  }
  throw RaiseBlockDamage(block.blockNumber, place::FindNodeBadBlock);
}

ORXValue* DescendToChild(uint32_t databaseIndex, uint64_t child, const uint8_t* key, int32_t count,
                         uint16_t hash) {
  SearchDepthScope depth(child);
  HeldTreeBlock b(databaseIndex, child);
  b.Fix();
  return FindNode(databaseIndex, b.handle(), key, count, hash);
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
  uint32_t blocks = 0;
  for (uint64_t b = LongStringFirstBlock(stored); b != 0;) {
    if (++blocks > tl::kMaxLongStringBlocks) throw RaiseBlockDamage(b, place::LongStringTooLong);
    HeldTreeBlock h(databaseIndex, b);
    h.Fix();
    const uint8_t* block = h.buffer();
    if (BlockTypeWord(block) != static_cast<uint16_t>(BlockType::LongStringBlock))
      throw RaiseBlockDamage(b, place::LongStringBadBlock);
    const uint32_t payload = LoadU16(block + tl::kLongPayloadLengthOffset);
    if (payload > tl::kLongPayloadMax) RaiseTreeDamage(b);
    if (length + payload > kMaxStringLength) throw RaiseBlockDamage(b, place::LongStringTooLong);
    std::memcpy(image + 2 + length, block + tl::kLongPayloadOffset, payload);
    length += payload;
    b = LoadU64(block + tl::kLongNextOffset);
  }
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
