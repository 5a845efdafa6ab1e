// db_gds.cpp - the global directory: directory blocks and their entries, the
// root cache, and the name walks. Layout and contract: db_gds.h.
//
// The block-level logic (namespace gds) works on one 8 KB image and touches
// nothing else; the directory operations below it fix the chain's blocks
// through the buffer cache, one at a time, and check each block before they
// read it. Every operation runs on the job's thread under the database lock.
//
// Damage is reported where the operation meets it: the walks of
// NextGlobalNameInDatabase, PreviousGlobalNameInDatabase and FindGlobalRoot
// (with its insertion and split) each at their own bad-block place, every
// block met by RemoveDirectoryEntry at its empty-block place. A chain block
// must name its predecessor in its back link, which also stops a damaged
// chain from looping. Changes start only after every block they touch has
// been fixed and checked.
#include "db/db_gds.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_gbl_tree_internal.h"

namespace orx {

namespace dl = directory_layout;

namespace gds {

int CompareGlobalNames(NameRef a, NameRef b) {
  const size_t common = std::min(a.length, b.length);
  if (common > 0) {
    const int c = std::memcmp(a.bytes, b.bytes, common);  // unsigned bytes
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.length == b.length) return 0;
  return a.length < b.length ? -1 : 1;
}

uint64_t DirectoryPrevious(const uint8_t* block) { return LoadU64(block + dl::kPreviousOffset); }
uint64_t DirectoryNext(const uint8_t* block) { return LoadU64(block + dl::kNextOffset); }
uint16_t DirectoryCount(const uint8_t* block) { return LoadU16(block + dl::kCountOffset); }
void SetDirectoryPrevious(uint8_t* block, uint64_t previous) {
  StoreU64(block + dl::kPreviousOffset, previous);
}
void SetDirectoryNext(uint8_t* block, uint64_t next) { StoreU64(block + dl::kNextOffset, next); }
void SetDirectoryCount(uint8_t* block, uint16_t count) {
  StoreU16(block + dl::kCountOffset, count);
}

NameRef EntryName(const uint8_t* block, uint32_t index) {
  const uint8_t* entry = block + dl::EntryOffset(index);
  return {entry + dl::kNameOffset, LoadU16(entry + dl::kNameLengthOffset)};
}
uint64_t EntryRoot(const uint8_t* block, uint32_t index) {
  return LoadU64(block + dl::EntryOffset(index) + dl::kRootOffset);
}
void SetEntryRoot(uint8_t* block, uint32_t index, uint64_t root) {
  StoreU64(block + dl::EntryOffset(index) + dl::kRootOffset, root);
}

mexception RaiseDirectoryDamage(uint64_t blockNumber, ErrorPlace where) {
  return RaiseBlockDamage(blockNumber, where);
}

uint16_t CheckDirectoryBlock(const uint8_t* block, uint64_t blockNumber, ErrorPlace where) {
  if (BlockTypeWord(block) != static_cast<uint16_t>(BlockType::DirectoryBlock)) {
    throw RaiseDirectoryDamage(blockNumber, where);
  }
  const uint16_t count = DirectoryCount(block);
  if (count > dl::kMaxEntries) throw RaiseDirectoryDamage(blockNumber, where);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t length = LoadU16(block + dl::EntryOffset(i) + dl::kNameLengthOffset);
    if (length == 0 || length > dl::kMaxNameLength) throw RaiseDirectoryDamage(blockNumber, where);
    // The searches stop at the first name past the one sought: names out of
    // order would hide a global, and a SET would then make it a second root.
    if (i > 0 && CompareGlobalNames(EntryName(block, i - 1), EntryName(block, i)) >= 0) {
      throw RaiseDirectoryDamage(blockNumber, where);
    }
  }
  return count;
}

EntrySearch SearchDirectoryBlock(const uint8_t* block, NameRef name, bool skipZeroRoots) {
  const uint16_t count = DirectoryCount(block);
  for (uint32_t i = 0; i < count; ++i) {
    if (skipZeroRoots && EntryRoot(block, i) == 0) continue;
    const int c = CompareGlobalNames(name, EntryName(block, i));
    if (c == 0) return {i, true};
    if (c < 0) return {i, false};
  }
  return {count, false};
}

void InsertEntryInBlock(uint8_t* block, uint32_t index, NameRef name, uint64_t root) {
  const uint16_t count = DirectoryCount(block);
  uint8_t* slot = block + dl::EntryOffset(index);
  std::memmove(slot + dl::kEntrySize, slot, dl::kEntrySize * (count - index));
  std::memset(slot, 0, dl::kEntrySize);
  StoreU16(slot + dl::kNameLengthOffset, name.length);
  std::memcpy(slot + dl::kNameOffset, name.bytes, name.length);
  StoreU64(slot + dl::kRootOffset, root);
  SetDirectoryCount(block, static_cast<uint16_t>(count + 1));
}

void RemoveEntryFromBlock(uint8_t* block, uint32_t index) {
  const uint16_t count = DirectoryCount(block);
  uint8_t* slot = block + dl::EntryOffset(index);
  std::memmove(slot, slot + dl::kEntrySize, dl::kEntrySize * (count - index - 1));
  std::memset(block + dl::EntryOffset(count - 1u), 0, dl::kEntrySize);
  SetDirectoryCount(block, static_cast<uint16_t>(count - 1));
}

void SplitEntries(uint8_t* block, uint8_t* upper) {
  const uint16_t count = DirectoryCount(block);
  const uint16_t keep = static_cast<uint16_t>(count / 2);
  const uint16_t moved = static_cast<uint16_t>(count - keep);
  std::memset(upper, 0, kBlockSize);
  SetBlockTypeWord(upper, BlockType::DirectoryBlock);
  std::memcpy(upper + dl::kEntriesOffset, block + dl::EntryOffset(keep), dl::kEntrySize * moved);
  std::memset(block + dl::EntryOffset(keep), 0, dl::kEntrySize * moved);
  SetDirectoryCount(block, keep);
  SetDirectoryCount(upper, moved);
}

void InitRootDataBlock(uint8_t* block, NameRef name) {
  std::memset(block, 0, kBlockSize);
  SetBlockCrcWord(block, 0);
  SetBlockTypeWord(block, BlockType::DataBlock);
  StoreU16(block + dl::kRootUsedBytesOffset, 0);
  block[dl::kRootNameLengthOffset] = static_cast<uint8_t>(name.length);
  std::memcpy(block + dl::kRootNameOffset, name.bytes, name.length);
}

}  // namespace gds

// ---------------------------------------------------------------------------
// Names.

namespace gds {

namespace {

// The bounds the merged walks place the temporary globals between.
constexpr uint8_t kTempPrefix[] = {'m', 't', 'e', 'm', 'p'};
constexpr uint16_t kTempPrefixLength = sizeof kTempPrefix;
// "mtemp" and 27 'A'; "mtemp", 26 'z' and '{'; "%{" (past every %-name).
struct Bounds {
  uint8_t low[32];
  uint8_t high[32];
};
constexpr Bounds MakeBounds() {
  Bounds b{};
  for (uint16_t i = 0; i < 32; ++i) {
    b.low[i] = i < kTempPrefixLength ? kTempPrefix[i] : 'A';
    b.high[i] = i < kTempPrefixLength ? kTempPrefix[i] : (i == 31 ? '{' : 'z');
  }
  return b;
}
constexpr Bounds kBounds = MakeBounds();
constexpr NameRef kTempStart{kTempPrefix, kTempPrefixLength};
constexpr NameRef kTempLow{kBounds.low, 32};
constexpr NameRef kTempHigh{kBounds.high, 32};
constexpr uint8_t kPastPercentBytes[] = {'%', '{'};
constexpr NameRef kPastPercent{kPastPercentBytes, 2};

bool BeginsWithPercent(NameRef n) { return n.length > 0 && n.bytes[0] == '%'; }
bool Before(NameRef a, NameRef b) { return CompareGlobalNames(a, b) < 0; }
bool After(NameRef a, NameRef b) { return CompareGlobalNames(a, b) > 0; }

}  // namespace

ShortName MakeShortName(NameRef name) {
  ShortName s;
  s.length = std::min<uint16_t>(name.length, dl::kMaxNameLength);
  if (s.length > 0) std::memcpy(s.bytes, name.bytes, s.length);
  return s;
}

bool IsTempName(NameRef name) {
  return name.length >= kTempPrefixLength &&
         std::memcmp(name.bytes, kTempPrefix, kTempPrefixLength) == 0;
}

ShortName MergedNextName(NameRef name, uint32_t d, const NameStep& next) {
  constexpr uint32_t kSystem = 0;
  ShortName r;
  if (name.length == 0) {
    r = next(name, kSystem);
    if (BeginsWithPercent(r.ref())) return r;
  }
  if (BeginsWithPercent(name)) {
    r = next(name, kSystem);
    if (r.length == 0) {
      r = next(name, d);
    } else if (BeginsWithPercent(r.ref())) {
      return r;
    } else if (d != 0) {
      r = next(name, d);
    }
  } else {
    r = next(name, d);
  }
  if (r.length == 0 && !After(name, kTempStart)) {
    r = next(kTempStart, kSystem);
    if (IsTempName(r.ref())) return r;
  }
  if (After(r.ref(), kTempStart)) {
    if (After(r.ref(), kTempHigh) && !After(name, kTempLow)) {
      ShortName r3 = next(name, kSystem);
      if (IsTempName(r3.ref())) return r3;
    }
    if (IsTempName(name)) {
      ShortName r4 = next(name, kSystem);
      if (IsTempName(r4.ref()) || d == 0) return r4;
    }
    return next(name, d);
  }
  return r;
}

ShortName MergedPreviousName(NameRef name, uint32_t d, const NameStep& previous) {
  constexpr uint32_t kSystem = 0;
  ShortName r = previous(name, d);
  bool toTempCheck = false;
  if (name.length == 0) {
    if (After(r.ref(), kTempHigh)) return r;
    if (r.length == 0) {
      r = previous(kTempHigh, kSystem);
      toTempCheck = true;
    }
  }
  if (!toTempCheck) {
    if (Before(r.ref(), kTempHigh) && !Before(name, kTempStart)) {
      ShortName r5 = previous(name, kSystem);
      return r5.length != 0 ? r5 : r;
    }
    if (IsTempName(name)) r = previous(name, kSystem);
  }
  if (IsTempName(r.ref())) return r;
  if (d != 0) {
    r = previous(name, d);
    if (name.length != 0) {
      if (!BeginsWithPercent(name) && r.length == 0) {
        r = previous(kPastPercent, kSystem);
      } else if (BeginsWithPercent(name)) {
        r = previous(name, kSystem);
      }
    }
  }
  return r;
}

}  // namespace gds

int32_t IsTempGlobalName(const ORXValue* name) { return gds::IsTempName(gds::NameOf(name)) ? 1 : 0; }

// ---------------------------------------------------------------------------
// The root cache: most recently used first. Entries are held by value; the
// cache is process-wide and changed only under the database lock.

namespace {

struct RootCacheEntry {
  uint32_t databaseIndex;
  uint64_t root;
  uint16_t nameLength;
  uint8_t name[dl::kNameWidth];
};

struct GlobalRootCache {
  int32_t count = 0;
  RootCacheEntry entries[kRootCacheEntries];
};

std::unique_ptr<GlobalRootCache> gRootCache;

int32_t FindRootCacheEntry(uint32_t databaseIndex, gds::NameRef name) {
  if (!gRootCache) return -1;
  for (int32_t i = 0; i < gRootCache->count; ++i) {
    const RootCacheEntry& e = gRootCache->entries[i];
    if (e.databaseIndex == databaseIndex && e.nameLength == name.length &&
        std::memcmp(e.name, name.bytes, name.length) == 0) {
      return i;
    }
  }
  return -1;
}

// Moves entry i to the front, the entries before it back by one.
void MoveRootCacheEntryToFront(int32_t i) {
  RootCacheEntry* e = gRootCache->entries;
  const RootCacheEntry hit = e[i];
  std::memmove(e + 1, e, sizeof(RootCacheEntry) * static_cast<size_t>(i));
  e[0] = hit;
}

void DropRootCacheEntry(uint32_t databaseIndex, gds::NameRef name) {
  const int32_t i = FindRootCacheEntry(databaseIndex, name);
  if (i < 0) return;
  RootCacheEntry* e = gRootCache->entries;
  std::memmove(e + i, e + i + 1, sizeof(RootCacheEntry) * static_cast<size_t>(gRootCache->count - i - 1));
  --gRootCache->count;
}

}  // namespace

void InitGlobalRootCache() {
  gRootCache = std::make_unique<GlobalRootCache>();  // value-initialised: zeroed
}

void ReleaseGlobalRootCache() { gRootCache.reset(); }

void ClearGlobalRootCache() {
  if (gRootCache) gRootCache->count = 0;
}

int32_t RootCacheCount() { return gRootCache ? gRootCache->count : 0; }

int64_t LookupRootCache(uint32_t databaseIndex, const ORXValue* name) {
  const int32_t i = FindRootCacheEntry(databaseIndex, gds::NameOf(name));
  if (i < 0) return -1;
  MoveRootCacheEntryToFront(i);
  return static_cast<int64_t>(gRootCache->entries[0].root);
}

void StoreRootCache(uint32_t databaseIndex, const ORXValue* name, uint64_t root) {
  const gds::NameRef n = gds::NameOf(name);
  if (n.length == 0 || n.length > dl::kMaxNameLength) return;  // never a directory name
  if (!gRootCache) InitGlobalRootCache();
  int32_t i = FindRootCacheEntry(databaseIndex, n);
  if (i < 0) {
    if (gRootCache->count < kRootCacheEntries) ++gRootCache->count;
    i = gRootCache->count - 1;  // the last slot is dropped when the cache is full
    RootCacheEntry& e = gRootCache->entries[i];
    e = RootCacheEntry{};
    e.databaseIndex = databaseIndex;
    e.nameLength = n.length;
    std::memcpy(e.name, n.bytes, n.length);
  }
  MoveRootCacheEntryToFront(i);
  gRootCache->entries[0].root = root;
}

// ---------------------------------------------------------------------------
// The directory operations over the buffer cache.

namespace {

// Fixes the block and checks it as a directory block whose previous link is
// `expectedPrevious` (which keeps a damaged chain from looping). Answers the
// entry count.
uint16_t FixDirectoryBlock(HeldBlock& b, uint64_t expectedPrevious, ErrorPlace where) {
  b.Fix();
  const uint16_t count = gds::CheckDirectoryBlock(b.buffer(), b.number(), where);
  if (gds::DirectoryPrevious(b.buffer()) != expectedPrevious) {
    throw gds::RaiseDirectoryDamage(b.number(), where);
  }
  return count;
}

// Follows the chain from the held block to the next; false at its end. The
// names go on ascending from one block to the next.
bool StepChain(HeldBlock& b, ErrorPlace where) {
  const uint64_t here = b.number();
  const uint64_t next = gds::DirectoryNext(b.buffer());
  if (gds::IsChainEnd(next)) return false;
  if (next >= tree_detail::DatabaseBlockCount(b.handle().databaseIndex)) {
    throw gds::RaiseDirectoryDamage(here, where);
  }
  const uint16_t count = gds::DirectoryCount(b.buffer());
  const gds::ShortName last = count > 0 ? gds::MakeShortName(gds::EntryName(b.buffer(), count - 1u)) : gds::ShortName{};
  b.MoveTo(next);
  const uint16_t nextCount = FixDirectoryBlock(b, here, where);
  if (count > 0 && nextCount > 0 && gds::CompareGlobalNames(last.ref(), gds::EntryName(b.buffer(), 0)) >= 0) {
    throw gds::RaiseDirectoryDamage(next, where);
  }
  return true;
}

// The root an entry of directory block `directory` names, before the root
// cache keeps it: a block of the database, of type index or data, that
// carries the global's name (every block of a tree does). A root number
// that names another block would otherwise send every search of the global
// into a tree that is not its own.
void CheckEntryRoot(uint32_t databaseIndex, uint64_t directory, uint64_t root, gds::NameRef name) {
  if (root >= tree_detail::DatabaseBlockCount(databaseIndex)) {
    throw gds::RaiseDirectoryDamage(directory, place::FindGlobalRootBadBlock);
  }
  HeldBlock r(databaseIndex, root);
  r.Fix();
  const uint8_t* b = r.buffer();
  const uint16_t type = BlockTypeWord(b);
  if ((type != static_cast<uint16_t>(BlockType::IndexBlock) && type != static_cast<uint16_t>(BlockType::DataBlock)) ||
      b[dl::kRootNameLengthOffset] != name.length ||
      std::memcmp(b + dl::kRootNameOffset, name.bytes, name.length) != 0) {
    throw gds::RaiseDirectoryDamage(root, place::FindGlobalRootBadBlock);
  }
}

// Releases the changes so far even when the operation stops on an error:
// keeps the first raise's error fields when a clean-up raises again.
template <typename F>
void CleanUpQuietly(F&& f) {
  ErrorSnapshot saved = SaveErrorSnapshot();
  try {
    f();
  } catch (const mexception&) {
  }
  RestoreErrorSnapshot(saved);
}

gds::ShortName NextNameIn(gds::NameRef name, uint32_t databaseIndex) {
  HeldBlock b(databaseIndex, kDirectoryHeadBlock);
  FixDirectoryBlock(b, 0, place::NextGlobalNameBadBlock);
  do {
    const uint16_t count = gds::DirectoryCount(b.buffer());
    for (uint32_t i = 0; i < count; ++i) {
      const gds::NameRef entry = gds::EntryName(b.buffer(), i);
      if (gds::CompareGlobalNames(entry, name) > 0) return gds::MakeShortName(entry);
    }
  } while (StepChain(b, place::NextGlobalNameBadBlock));
  return {};
}

gds::ShortName PreviousNameIn(gds::NameRef name, uint32_t databaseIndex) {
  HeldBlock b(databaseIndex, kDirectoryHeadBlock);
  FixDirectoryBlock(b, 0, place::PreviousGlobalNameBadBlock);
  gds::ShortName last;
  do {
    const uint16_t count = gds::DirectoryCount(b.buffer());
    for (uint32_t i = 0; i < count; ++i) {
      const gds::NameRef entry = gds::EntryName(b.buffer(), i);
      if (name.length != 0 && gds::CompareGlobalNames(entry, name) >= 0) return last;
      last = gds::MakeShortName(entry);
    }
  } while (StepChain(b, place::PreviousGlobalNameBadBlock));
  return last;
}

ORXValue* PushName(const gds::ShortName& n) { return MakeStringValue(n.bytes, n.length); }

}  // namespace

ORXValue* NextGlobalNameInDatabase(const ORXValue* name, uint32_t databaseIndex) {
  return PushName(NextNameIn(gds::NameOf(name), databaseIndex));
}

ORXValue* PreviousGlobalNameInDatabase(const ORXValue* name, uint32_t databaseIndex) {
  return PushName(PreviousNameIn(gds::NameOf(name), databaseIndex));
}

ORXValue* NextGlobalName(const ORXValue* name, uint32_t databaseIndex) {
  return PushName(gds::MergedNextName(gds::NameOf(name), databaseIndex, NextNameIn));
}

ORXValue* PreviousGlobalName(const ORXValue* name, uint32_t databaseIndex) {
  return PushName(gds::MergedPreviousName(gds::NameOf(name), databaseIndex, PreviousNameIn));
}

uint64_t InsertDirectoryEntry(BlockHandle& dir, uint32_t index, const ORXValue* name) {
  const gds::NameRef n = gds::NameOf(name);
  if (dir.buffer == nullptr) throw gds::RaiseDirectoryDamage(dir.blockNumber, place::FindGlobalRootBadBlock);
  const uint16_t count = gds::CheckDirectoryBlock(dir.buffer, dir.blockNumber, place::FindGlobalRootBadBlock);
  if (count >= directory_layout::kMaxEntries || index > count || n.length == 0 ||
      n.length > directory_layout::kMaxNameLength) {
    throw gds::RaiseDirectoryDamage(dir.blockNumber, place::FindGlobalRootBadBlock);
  }
  // The root is made before the entry is written, so a global whose root
  // cannot be had never appears in the directory.
  BlockHandle root;
  root.databaseIndex = dir.databaseIndex;
  AllocateBlock(&root, BlockType::DataBlock);
  try {
    FixBlockHandle(root);
  } catch (const mexception&) {
    CleanUpQuietly([&] { FreeBlock(&root); });
    throw;
  }
  gds::InitRootDataBlock(root.buffer, n);
  ReleaseBlocks(&root, 1, ReleaseMode::Changed);
  gds::InsertEntryInBlock(dir.buffer, index, n, root.blockNumber);
  return root.blockNumber;
}

void SplitDirectoryBlock(BlockHandle& dir, BlockHandle& upper) {
  if (dir.buffer == nullptr) throw gds::RaiseDirectoryDamage(dir.blockNumber, place::FindGlobalRootBadBlock);
  gds::CheckDirectoryBlock(dir.buffer, dir.blockNumber, place::FindGlobalRootBadBlock);
  const uint64_t oldNext = gds::DirectoryNext(dir.buffer);
  upper.databaseIndex = dir.databaseIndex;
  AllocateBlock(&upper, BlockType::DirectoryBlock);
  // Everything that can fail comes before the first change: fixing the new
  // block and the old successor.
  HeldBlock successor(dir.databaseIndex, oldNext);
  try {
    FixBlockHandle(upper);
    if (!gds::IsChainEnd(oldNext)) FixDirectoryBlock(successor, dir.blockNumber, place::FindGlobalRootBadBlock);
  } catch (const mexception&) {
    CleanUpQuietly([&] {
      if (upper.buffer != nullptr) UnfixBlocks(&upper, 1);
      upper.buffer = nullptr;
      FreeBlock(&upper);
    });
    throw;
  }
  gds::SplitEntries(dir.buffer, upper.buffer);
  gds::SetDirectoryPrevious(upper.buffer, dir.blockNumber);
  if (gds::IsChainEnd(oldNext)) {
    gds::SetDirectoryNext(upper.buffer, 0);
  } else {
    gds::SetDirectoryNext(upper.buffer, oldNext);
    gds::SetDirectoryPrevious(successor.buffer(), upper.blockNumber);
    successor.MarkChanged();
    successor.Release();
  }
  gds::SetDirectoryNext(dir.buffer, upper.blockNumber);
  ReleaseBlocks(&upper, 1, ReleaseMode::Changed);
}

int32_t FindGlobalRoot(const ORXValue* name, BlockHandle& h, int32_t create) {
  const gds::NameRef n = gds::NameOf(name);
  if (n.length == 0 || n.length > directory_layout::kMaxNameLength) return 0;  // never a global
  const int64_t cached = LookupRootCache(h.databaseIndex, name);
  if (cached > 0) {
    h.blockNumber = static_cast<uint64_t>(cached);
    return 1;
  }
  HeldBlock b(h.databaseIndex, kDirectoryHeadBlock);
  FixDirectoryBlock(b, 0, place::FindGlobalRootBadBlock);
  uint32_t index = 0;
  for (;;) {
    const gds::EntrySearch s = gds::SearchDirectoryBlock(b.buffer(), n, true);
    if (s.found) {
      h.blockNumber = gds::EntryRoot(b.buffer(), s.index);
      const uint64_t directory = b.number();
      b.Release();
      CheckEntryRoot(h.databaseIndex, directory, h.blockNumber, n);
      StoreRootCache(h.databaseIndex, name, h.blockNumber);
      return 1;
    }
    index = s.index;
    if (s.index < gds::DirectoryCount(b.buffer())) break;  // sorts before this entry
    if (!StepChain(b, place::FindGlobalRootBadBlock)) break;  // past the last entry
  }
  if (!create) return 0;

  uint64_t root = 0;
  if (gds::DirectoryCount(b.buffer()) >= directory_layout::kMaxEntries) {
    BlockHandle upper;
    SplitDirectoryBlock(b.handle(), upper);
    b.MarkChanged();
    if (index >= directory_layout::kSplitKeep) {
      HeldBlock u(h.databaseIndex, upper.blockNumber);
      u.Fix();
      root = InsertDirectoryEntry(u.handle(), index - directory_layout::kSplitKeep, name);
      u.MarkChanged();
      u.Release();
    } else {
      root = InsertDirectoryEntry(b.handle(), index, name);
    }
  } else {
    root = InsertDirectoryEntry(b.handle(), index, name);
    b.MarkChanged();
  }
  b.Release();
  h.blockNumber = root;
  StoreRootCache(h.databaseIndex, name, root);
  return 1;
}

void RemoveDirectoryEntry(const ORXValue* name, uint32_t databaseIndex) {
  const gds::NameRef n = gds::NameOf(name);
  DropRootCacheEntry(databaseIndex, n);
  constexpr ErrorPlace kPlace = place::RemoveDirectoryEntryEmptyBlock;
  HeldBlock b(databaseIndex, kDirectoryHeadBlock);
  uint16_t count = FixDirectoryBlock(b, 0, kPlace);
  gds::EntrySearch s{0, false};
  for (;;) {
    if (count == 0) {
      // Only the head may be empty, and then it is the whole directory.
      if (b.number() == kDirectoryHeadBlock && gds::IsChainEnd(gds::DirectoryNext(b.buffer()))) return;
      throw gds::RaiseDirectoryDamage(b.number(), kPlace);
    }
    s = gds::SearchDirectoryBlock(b.buffer(), n, false);
    if (s.found) break;
    if (s.index < count) return;  // sorts before an entry: not in the directory
    const uint64_t here = b.number();
    const uint64_t next = gds::DirectoryNext(b.buffer());
    if (gds::IsChainEnd(next)) return;
    b.MoveTo(next);
    count = FixDirectoryBlock(b, here, kPlace);
  }

  uint8_t* block = b.buffer();
  if (count > 1) {
    gds::RemoveEntryFromBlock(block, s.index);
    b.MarkChanged();
    return;  // released changed by the holder
  }

  // The block empties. Every neighbour that changes is fixed and checked
  // before the first change, so damage found there leaves the chain as it was.
  const uint64_t here = b.number();
  const uint64_t next = gds::DirectoryNext(block);
  if (!gds::IsChainEnd(next)) {
    // Pull the successor's entries in and give the successor back.
    HeldBlock x(databaseIndex, next);
    const uint16_t xCount = FixDirectoryBlock(x, here, kPlace);
    if (xCount == 0) throw gds::RaiseDirectoryDamage(x.number(), kPlace);
    const uint64_t after = gds::DirectoryNext(x.buffer());
    HeldBlock y(databaseIndex, after);
    if (!gds::IsChainEnd(after)) FixDirectoryBlock(y, x.number(), kPlace);

    gds::RemoveEntryFromBlock(block, s.index);
    std::memcpy(block + directory_layout::kEntriesOffset, x.buffer() + directory_layout::kEntriesOffset,
                directory_layout::kEntrySize * xCount);
    gds::SetDirectoryCount(block, xCount);
    gds::SetDirectoryNext(block, after);
    b.MarkChanged();
    if (!gds::IsChainEnd(after)) {
      gds::SetDirectoryPrevious(y.buffer(), here);
      y.MarkChanged();
      y.Release();
    }
    x.Release();
    b.Release();
    FreeBlock(&x.handle());
    return;
  }
  if (here == kDirectoryHeadBlock) {
    // The head stays in place, empty.
    gds::RemoveEntryFromBlock(block, s.index);
    b.MarkChanged();
    return;
  }
  // The last block empties: its predecessor becomes the end of the chain.
  HeldBlock p(databaseIndex, gds::DirectoryPrevious(block));
  p.Fix();
  gds::CheckDirectoryBlock(p.buffer(), p.number(), kPlace);
  if (gds::DirectoryNext(p.buffer()) != here) throw gds::RaiseDirectoryDamage(p.number(), kPlace);
  gds::RemoveEntryFromBlock(block, s.index);
  b.MarkChanged();
  gds::SetDirectoryNext(p.buffer(), 0);
  p.MarkChanged();
  p.Release();
  b.Release();
  FreeBlock(&b.handle());
}

}  // namespace orx
