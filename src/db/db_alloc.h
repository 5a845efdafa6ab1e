// db_alloc.h - the block and group maps: which blocks of a database are free,
// taking a free block for a new use and giving a block back.
//
// Every megabyte k of a database has its BlockMap in block 128 k (one entry
// of 60 bytes per block: its type, 0 = free, and its modified-since-backup
// flag); every 1 GB region r has its GroupMap in block 131,072 r + 1 (one
// byte per megabyte of the region: bit 0 set = that megabyte has no free
// block). Layouts and accessors: db/db_struct.h.
//
// Invariants kept here:
//   - a megabyte's GroupMap bit is set exactly when its BlockMap has no
//     free entry (set by the allocation that takes the last free entry,
//     cleared by the first FreeBlock into it afterwards);
//   - entry 0 of a BlockMap describes the map itself (type 1), entry 1 of a
//     region's first BlockMap the GroupMap (type 2), entry 2 of the
//     database's first BlockMap the head of the global directory (type 3);
//   - the search is lowest region, lowest megabyte not marked full, lowest
//     free entry; the database grows (one megabyte through the extension
//     worker) only when every existing megabyte is full.
//
// Damaged maps: a BlockMap whose type word is not 1, whose entry 0 is not
// type 1, or that holds an entry type above 6 is treated as full (its
// megabyte is marked full in the GroupMap) and logged; a GroupMap whose type
// word is not 2 makes its whole region count as full, also logged; a
// megabyte whose GroupMap bit is clear but whose BlockMap has no free entry
// is marked full and the search goes on. No allocation ever loops for ever
// over a damaged map.
//
// Callers: the job's thread (B-tree, global directory, administration),
// holding the database lock (spin lock 7, mutex_cache) around every call,
// with a datafile handle table set for the database. Map blocks are fixed
// through the buffer cache and released changed; every error releases the
// maps already fixed before it leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/db_block.h"
#include "db/db_struct.h"

namespace orx {

// The most map blocks one operation holds fixed at once (AllocateBlock:
// GroupMap, BlockMap and the region's first BlockMap); callers count them
// when they make room in the buffer cache before taking the database lock.
inline constexpr int64_t kMaxMapBlocksFixed = 3;

// 1 when at least n free entries exist in the megabytes not marked full of
// the current datafile, or when the database could be grown by a megabyte
// (it is grown: the extension is asked for and waited for); 0 otherwise.
int32_t HasFreeBlocks(int32_t databaseIndex, uint32_t n);

// Takes the first free block of the handle's database, records `type` in its
// map entry, stores its number in the handle and clears the handle's buffer.
// Answers 1. DBLIMIT when the database is at its maximum size, DBEXTEND or
// INTERRUPT out of the extension request. The new block's bytes are not
// touched: the caller fixes it and writes it.
int32_t AllocateBlock(BlockHandle* handle, BlockType type);

// AllocateBlock for each of n handles in order, after setting every handle's
// block number to 0. When one fails, every block already taken is given back
// with FreeBlock and the error goes on. Answers 1.
int32_t AllocateBlocks(BlockHandle* handles, uint32_t n, BlockType type);
// The same with a type of its own for each handle (types[i] for handles[i]):
// a B-tree split takes its data, index and root-copy blocks in one go.
int32_t AllocateBlocks(BlockHandle* handles, const BlockType* types, uint32_t n);

// Marks the handle's block free in its BlockMap and, when that map had been
// full, its megabyte not full in the GroupMap. The block's own bytes are left
// as they are. Answers 0.
int32_t FreeBlock(BlockHandle* handle);

// For an operation that an error stops after it took blocks: FreeBlock for
// each of the n handles that holds a block number (not 0). The error state
// of the error being handled is kept (the first error is the one that goes
// on), and a FreeBlock that fails does not stop the others.
void GiveBackBlocks(BlockHandle* handles, uint32_t n);

// ---------------------------------------------------------------------------
// The map logic over one 8 KB map image, used by the operations above and
// by the map check. None of these touches anything but the image given.

namespace map_image {

// What is wrong with a BlockMap image, or "" when it is sound for
// allocation: type word 1, entry 0 of type 1, every entry type 0 .. 6.
std::string BlockMapDamage(const uint8_t* map);
// What is wrong with a GroupMap image, or "": type word 2.
std::string GroupMapDamage(const uint8_t* map);

// Index of the first entry of type 0, or -1 when none is free.
int32_t FirstFreeEntry(const uint8_t* map);
// Number of entries of type 0.
uint32_t FreeEntryCount(const uint8_t* map);
// Index of the first megabyte (below `megabytes`, at most 1,024) whose full
// bit is clear, or -1.
int32_t FirstNotFullMegabyte(const uint8_t* groupMap, uint32_t megabytes);

// Records `type` in entry `entry` (below 128) and sets entry 0's modified
// flag (the map changed). Answers whether the map still has a free entry.
bool TakeEntry(uint8_t* map, uint32_t entry, BlockType type);
// Marks entry `entry` free and sets entry 0's modified flag. Answers whether
// the map had no free entry before (its megabyte must become not full).
bool GiveEntryBack(uint8_t* map, uint32_t entry);
// Sets the modified flag of entry `entry`.
void SetEntryModified(uint8_t* map, uint32_t entry);

// Where block `block` is recorded: its BlockMap, its region's GroupMap, its
// megabyte's byte in that GroupMap, and its entry in the BlockMap.
struct MapPlace {
  uint64_t blockMap;
  uint64_t groupMap;
  uint32_t megabyteInRegion;
  uint32_t entry;
};
MapPlace MapPlaceOf(uint64_t block);

bool MegabyteMarkedFull(const uint8_t* groupMap, uint32_t megabyte);
void SetMegabyteFull(uint8_t* groupMap, uint32_t megabyte, bool full);

}  // namespace map_image

// ---------------------------------------------------------------------------
// The map check: proves that every block of a database is either free or
// used by exactly one owner. Kept in every build (it is not an assertion).

// One use of a block known to its owner (a global's B-tree, the directory,
// a long string ...): the block, the type its owner expects, and a name for
// the owner that the findings quote.
struct BlockClaim {
  uint64_t block = 0;
  BlockType type = BlockType::Free;
  std::string owner;
};

// Reads block `block` (an 8 KB image) for the check; answers null when the
// block does not exist.
using MapBlockReader = std::function<const uint8_t*(uint64_t block)>;

// The check over `blockCount` blocks read through `read`. The maps claim
// themselves (every BlockMap its entry 0, every GroupMap entry 1 of its
// region's first BlockMap) and the database's first BlockMap claims the
// directory head (entry 2, type 3); `claims` are the uses known to the
// caller. Findings, one text each (empty when all is well):
//   - a map block whose type word or fixed entries are wrong, an entry type
//     above 6, a reserved byte not 0;
//   - a GroupMap bit that disagrees with its BlockMap (set while an entry is
//     free, clear while none is), or a bit other than bit 0 set;
//   - a block claimed twice (quoting both owners), a claim on a block that
//     does not exist, whose map entry is free, or whose entry type differs
//     from the claimed type;
//   - when `claimsComplete`, an allocated block that nobody claims.
std::vector<std::string> CheckMapImages(uint64_t blockCount, const MapBlockReader& read,
                                        const std::vector<BlockClaim>& claims, bool claimsComplete);

// The same check over database `databaseIndex` as the buffer cache sees it
// (changes not yet written count), caller holding the database lock. Map
// blocks are fixed and unfixed unchanged.
std::vector<std::string> CheckDatafileMaps(int32_t databaseIndex,
                                           const std::vector<BlockClaim>& claims,
                                           bool claimsComplete);

namespace db_alloc_testing {
// Called first by every AllocateBlock, for tests that make one allocation of
// a series meet a failure. It may raise (as a map block that cannot be fixed
// would); answering true makes the allocation ask the extension worker for a
// megabyte before its search, as it does when every map is full, so that the
// extension's own failures (DBEXTEND, INTERRUPT while waiting) arise where
// they really do. An empty hook (the default) does nothing.
using AllocationHook = std::function<bool()>;
void SetAllocationHook(AllocationHook hook);
}  // namespace db_alloc_testing

}  // namespace orx
