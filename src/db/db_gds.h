// db_gds.h - the global directory: the chain of directory blocks that lists
// each database's globals by name with the root block of each global's
// B-tree, the process-wide cache of recently found roots, and the walks of
// global names in collation order.
//
// DirectoryBlock (block type 3), little-endian:
//
//   offset  width        field
//   0       u32          CRC word
//   4       u16          block type 3
//   6       u64          previous directory block (0 for block 2)
//   14      u64          next directory block; 0 or -1 ends the chain
//   22      u16          entry count, 0 .. 140
//   24      16           reserved, 0
//   40      140 x 58     entries 0 .. count-1; the rest is 0 or stale
//   8160    32           reserved, 0
//
// DirectoryEntry (58 bytes):
//
//   offset  width  field
//   0       u16    name length, 1 .. 31
//   2       32     name bytes (the first `length` count)
//   34      u64    root block of the global's B-tree (0: passed over by
//                  FindGlobalRoot)
//   42      16     reserved, 0
//
// Invariants: names compare as unsigned byte strings, the shorter first on a
// common prefix; entries ascend within a block and from block to block along
// the chain. Block 2 heads the chain, starts empty and is never freed; other
// directory blocks come from the block maps and go back when they empty.
//
// A new global's root is a DataBlock (type 5): CRC word 0, type 5, used bytes
// (u16 at 6) 0, name length (u8 at 8), name bytes from offset 9.
//
// Nothing read from a directory block is trusted: the type, the entry count
// and every name length are checked before use, and damage raises DATABASE
// (19) with the block number as the error's detail.
//
// Callers: the global access layer, the B-tree kill and the ^$GLOBAL walk, on
// the job's thread, holding the database lock (spin lock mutex_cache). The
// root cache is process-wide and changed only under that lock. Names are
// string values; returned names are pushed on the StringStack (the empty
// string means none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "db/db_block.h"
#include "db/db_buf_mgr.h"
#include "db/db_struct.h"
#include "rt_error.h"
#include "rt_var.h"

namespace orx {

// ---------------------------------------------------------------------------
// Layout.

namespace directory_layout {

inline constexpr size_t kPreviousOffset = 6;
inline constexpr size_t kNextOffset = 14;
inline constexpr size_t kCountOffset = 22;
inline constexpr size_t kReservedOffset = 24;
inline constexpr size_t kReservedWidth = 16;
inline constexpr size_t kEntriesOffset = 40;
inline constexpr size_t kEntrySize = 58;
inline constexpr uint16_t kMaxEntries = 140;
inline constexpr size_t kEntriesEnd = kEntriesOffset + kEntrySize * kMaxEntries;
inline constexpr size_t kTailReservedWidth = 32;
// Where a full block splits: the lower half stays, the upper half moves.
inline constexpr uint16_t kSplitKeep = kMaxEntries / 2;

// Within an entry.
inline constexpr size_t kNameLengthOffset = 0;
inline constexpr size_t kNameOffset = 2;
inline constexpr size_t kNameWidth = 32;
inline constexpr size_t kRootOffset = 34;
inline constexpr size_t kEntryReservedOffset = 42;
inline constexpr size_t kEntryReservedWidth = 16;
inline constexpr uint16_t kMaxNameLength = 31;

// A new global's root data block.
inline constexpr size_t kRootUsedBytesOffset = 6;
inline constexpr size_t kRootNameLengthOffset = 8;
inline constexpr size_t kRootNameOffset = 9;

static_assert(kPreviousOffset == block_layout::kBodyOffset);
static_assert(kPreviousOffset + 8 == kNextOffset);
static_assert(kNextOffset + 8 == kCountOffset);
static_assert(kCountOffset + 2 == kReservedOffset);
static_assert(kReservedOffset + kReservedWidth == kEntriesOffset);
static_assert(kEntriesEnd == 8160);
static_assert(kEntriesEnd + kTailReservedWidth == kBlockSize);
static_assert(kNameOffset + kNameWidth == kRootOffset);
static_assert(kRootOffset + 8 == kEntryReservedOffset);
static_assert(kEntryReservedOffset + kEntryReservedWidth == kEntrySize);
static_assert(kMaxNameLength < kNameWidth);

constexpr size_t EntryOffset(uint32_t index) { return kEntriesOffset + kEntrySize * index; }
static_assert(EntryOffset(1) == 98 && EntryOffset(kMaxEntries) == kEntriesEnd);

}  // namespace directory_layout

// ---------------------------------------------------------------------------
// Block-level logic over one 8 KB directory block image. No buffer cache, no
// lock: these are the pieces the cache-backed operations are built from.

namespace gds {

// A global name as bytes.
struct NameRef {
  const uint8_t* bytes;
  uint16_t length;
};
inline NameRef NameOf(const ORXValue* name) { return {StringData(name), StringLength(name)}; }

// Byte order of names: <0, 0, >0.
int CompareGlobalNames(NameRef a, NameRef b);

uint64_t DirectoryPrevious(const uint8_t* block);
uint64_t DirectoryNext(const uint8_t* block);
uint16_t DirectoryCount(const uint8_t* block);
void SetDirectoryPrevious(uint8_t* block, uint64_t previous);
void SetDirectoryNext(uint8_t* block, uint64_t next);
void SetDirectoryCount(uint8_t* block, uint16_t count);
// A next link of 0 or -1 ends the chain.
inline bool IsChainEnd(uint64_t next) { return next == 0 || next == ~uint64_t{0}; }

// Entry fields; index < kMaxEntries, the block already checked.
NameRef EntryName(const uint8_t* block, uint32_t index);
uint64_t EntryRoot(const uint8_t* block, uint32_t index);
void SetEntryRoot(uint8_t* block, uint32_t index, uint64_t root);

// Raises DATABASE at `where` with the block number unless the block is a
// directory block whose count is at most 140 and whose entries 0..count-1
// have name lengths 1..31. Returns the count.
uint16_t CheckDirectoryBlock(const uint8_t* block, uint64_t blockNumber, ErrorPlace where);
// DATABASE at `where`, the block number as detail.
[[nodiscard]] mexception RaiseDirectoryDamage(uint64_t blockNumber, ErrorPlace where);

// Result of a search in one block.
struct EntrySearch {
  uint32_t index;  // the equal entry, or the first entry above the name, or count
  bool found;      // an equal entry is at index
};
// Search the block's entries in order; `skipZeroRoots` passes over entries
// whose root is 0 (as FindGlobalRoot does).
EntrySearch SearchDirectoryBlock(const uint8_t* block, NameRef name, bool skipZeroRoots);

// Moves entries index .. count-1 up one slot and writes the name at index
// with root `root`; count + 1. The block has room (count < 140), index <=
// count, name length 1..31.
void InsertEntryInBlock(uint8_t* block, uint32_t index, NameRef name, uint64_t root);
// Moves entries after index down one slot, zeroes the freed slot; count - 1.
void RemoveEntryFromBlock(uint8_t* block, uint32_t index);
// Moves the upper part of `block` (entries count/2 .. count-1) into the
// fresh directory image `upper` (zeroed here, type 3) from its first slot;
// zeroes the moved bytes in `block`; sets both counts. Links are the
// caller's.
void SplitEntries(uint8_t* block, uint8_t* upper);
// Formats a new global's root data block.
void InitRootDataBlock(uint8_t* block, NameRef name);

// A directory name held by value (at most 31 bytes; length 0: none).
struct ShortName {
  uint8_t bytes[directory_layout::kNameWidth] = {};
  uint16_t length = 0;
  NameRef ref() const { return {bytes, length}; }
};
ShortName MakeShortName(NameRef name);  // the first 31 bytes at most

// One database's step of a walk: the first name above (or last below) the
// given one in database `databaseIndex`, or the empty name.
using NameStep = std::function<ShortName(NameRef name, uint32_t databaseIndex)>;
// The ^$GLOBAL order over the namespace's database `databaseIndex` and the
// system database 0, built from the one-database steps.
ShortName MergedNextName(NameRef name, uint32_t databaseIndex, const NameStep& next);
ShortName MergedPreviousName(NameRef name, uint32_t databaseIndex, const NameStep& previous);
bool IsTempName(NameRef name);

}  // namespace gds

// ---------------------------------------------------------------------------
// A block fixed for a scope, as the directory operations and the global
// B-tree hold their blocks: released when the scope ends (changed once
// MarkChanged was called, else unfixed), also when an error unwinds it, so an
// error leaves nothing fixed. Used under the database lock.
class HeldBlock {
 public:
  HeldBlock() = default;
  HeldBlock(uint32_t databaseIndex, uint64_t block) { Select(databaseIndex, block); }
  ~HeldBlock() {
    try {
      Release();
    } catch (...) {
      // A release while an error unwinds must not end the process; the
      // error that unwinds is the one reported.
    }
  }
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;

  // Names the block the next Fix takes (only while nothing is held).
  void Select(uint32_t databaseIndex, uint64_t block) {
    h_ = BlockHandle{};
    h_.databaseIndex = databaseIndex;
    h_.blockNumber = block;
  }
  // Releases the block held and names another of the same database.
  void MoveTo(uint64_t block) {
    Release();
    Select(h_.databaseIndex, block);
  }
  void Fix() {
    FixBlockHandle(h_);
    fixed_ = true;
  }
  // Takes over a handle its caller has just fixed.
  void Adopt(const BlockHandle& fixed) {
    h_ = fixed;
    fixed_ = true;
    changed_ = false;
  }
  void MarkChanged() { changed_ = true; }
  // Releases the block now: changed when marked so, else unfixed.
  void Release() {
    if (!fixed_) return;
    fixed_ = false;
    if (changed_) {
      ReleaseBlocks(&h_, 1, ReleaseMode::Changed);
    } else {
      UnfixBlocks(&h_, 1);
    }
    changed_ = false;
  }

  bool fixed() const { return fixed_; }
  uint8_t* buffer() const { return h_.buffer; }
  uint64_t number() const { return h_.blockNumber; }
  uint32_t databaseIndex() const { return h_.databaseIndex; }
  BlockHandle& handle() { return h_; }

 private:
  BlockHandle h_;
  bool fixed_ = false;
  bool changed_ = false;
};

// ---------------------------------------------------------------------------
// The directory operations (database lock held by the caller).

// 1 when the global exists or was created (h.blockNumber is its root), 0
// when it does not exist and `create` is 0. h.databaseIndex names the
// database; the name is 1..31 bytes.
int32_t FindGlobalRoot(const ORXValue* name, BlockHandle& h, int32_t create);

// Inserts `name` at `index` of the fixed directory block `dir` (which has
// room), makes the global's empty root data block and answers its number.
// When the root cannot be allocated the block is left as it was.
uint64_t InsertDirectoryEntry(BlockHandle& dir, uint32_t index, const ORXValue* name);

// Moves the upper half of the full fixed directory block `dir` into a new
// directory block allocated into `upper` and linked after `dir`. `dir` stays
// fixed and changed: the caller releases it changed, which lists it on the
// dirty list; `upper` (and a successor whose back link moved) is released
// changed here, and the new block's number stays in `upper`. When the new
// block cannot be had or the successor cannot be read, nothing has changed.
void SplitDirectoryBlock(BlockHandle& dir, BlockHandle& upper);

// Removes the global's directory entry and its root-cache entry.
void RemoveDirectoryEntry(const ORXValue* name, uint32_t databaseIndex);

// The root cache: up to 2048 (database, name) -> root entries, most recently
// used first. Zeroed at VM creation, freed at VM release.
inline constexpr int32_t kRootCacheEntries = 2048;
void InitGlobalRootCache();
void ReleaseGlobalRootCache();
// Forgets every entry (the datafile's blocks were replaced underneath it).
void ClearGlobalRootCache();
int64_t LookupRootCache(uint32_t databaseIndex, const ORXValue* name);  // root or -1
void StoreRootCache(uint32_t databaseIndex, const ORXValue* name, uint64_t root);
// Entries held now (for checks).
int32_t RootCacheCount();

// Directory names of one database, pushed on the StringStack.
ORXValue* NextGlobalNameInDatabase(const ORXValue* name, uint32_t databaseIndex);
ORXValue* PreviousGlobalNameInDatabase(const ORXValue* name, uint32_t databaseIndex);
// The ^$GLOBAL order: the namespace's names merged with the %-globals and
// temporary globals of the system database (database 0).
ORXValue* NextGlobalName(const ORXValue* name, uint32_t databaseIndex);
ORXValue* PreviousGlobalName(const ORXValue* name, uint32_t databaseIndex);

// 1 for names of at least 5 bytes beginning with "mtemp", else 0.
int32_t IsTempGlobalName(const ORXValue* name);

}  // namespace orx
