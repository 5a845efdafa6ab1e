// db_alloc.cpp - the block and group maps: HasFreeBlocks, AllocateBlock,
// AllocateBlocks, FreeBlock, the map logic over single map images, and the
// map check.
//
// The operations run on the job's thread under the database lock (spin lock
// 7), which the callers hold; the only wait inside is the extension request,
// made with the lock still held (the extension worker writes through its own
// handle). Map blocks are fixed through the buffer cache: an allocation
// fixes at most three blocks (GroupMap, BlockMap, the region's first
// BlockMap), a FreeBlock two; callers make room for them before they take
// the lock (EnsureCleanBuffers). Every way out releases what is fixed; an
// error on a write path releases as changed so that a bit already set still
// reaches the datafile.
//
// Damage never makes a search go round for ever: each megabyte of a region
// is visited at most once per region pass, one found damaged or without a
// free entry is marked full on the spot, a damaged GroupMap makes its region
// count as full, and the only way back to an earlier region is a new call.
//
// Tests can make any one allocation meet a failure through the allocation
// hook (db_alloc_testing): it raises as a map that cannot be fixed would, or
// sends the allocation through a real extension request first.
#include "db/db_alloc.h"
#include "core/orx_perf.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "core/rt_log.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx {

namespace {

namespace bl = block_layout;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

namespace map_image {

std::string BlockMapDamage(const uint8_t* map) {
  const uint16_t word = BlockTypeWord(map);
  if (word != static_cast<uint16_t>(BlockType::BlockMap))
    return Format("type word %u is not a BlockMap's", word);
  if (BlockMapEntryType(map, kBlockMapIndex) != static_cast<uint8_t>(BlockType::BlockMap))
    return Format("entry 0 has type %u, not the map's own", BlockMapEntryType(map, 0));
  for (uint32_t i = 0; i < bl::kBlockMapEntryCount; ++i) {
    if (BlockMapEntryType(map, i) > kMaxBlockType)
      return Format("entry %u has type %u, beyond every block type", i, BlockMapEntryType(map, i));
  }
  return "";
}

std::string GroupMapDamage(const uint8_t* map) {
  const uint16_t word = BlockTypeWord(map);
  if (word != static_cast<uint16_t>(BlockType::GroupMap))
    return Format("type word %u is not a GroupMap's", word);
  return "";
}

int32_t FirstFreeEntry(const uint8_t* map) {
  for (uint32_t i = 0; i < bl::kBlockMapEntryCount; ++i) {
    if (BlockMapEntryType(map, i) == static_cast<uint8_t>(BlockType::Free))
      return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t FreeEntryCount(const uint8_t* map) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < bl::kBlockMapEntryCount; ++i) {
    if (BlockMapEntryType(map, i) == static_cast<uint8_t>(BlockType::Free)) ++count;
  }
  return count;
}

int32_t FirstNotFullMegabyte(const uint8_t* groupMap, uint32_t megabytes) {
  if (megabytes > bl::kGroupMapByteCount) megabytes = bl::kGroupMapByteCount;
  for (uint32_t m = 0; m < megabytes; ++m) {
    if (!MegabyteMarkedFull(groupMap, m)) return static_cast<int32_t>(m);
  }
  return -1;
}

void SetEntryModified(uint8_t* map, uint32_t entry) {
  map[bl::BlockMapEntryOffset(entry) + bl::kEntryModifiedOffset] = bl::kModifiedSet;
}

bool TakeEntry(uint8_t* map, uint32_t entry, BlockType type) {
  SetBlockMapEntryType(map, entry, type);
  SetEntryModified(map, kBlockMapIndex);
  return FirstFreeEntry(map) >= 0;
}

bool GiveEntryBack(uint8_t* map, uint32_t entry) {
  const bool wasFull = FirstFreeEntry(map) < 0;
  SetBlockMapEntryType(map, entry, BlockType::Free);
  SetEntryModified(map, kBlockMapIndex);
  return wasFull;
}

MapPlace MapPlaceOf(uint64_t block) {
  MapPlace where;
  where.blockMap = block - block % kBlocksPerMegabyte;
  where.groupMap = block - block % kBlocksPerRegion + kGroupMapIndex;
  where.megabyteInRegion =
      static_cast<uint32_t>((block / kBlocksPerMegabyte) % kMegabytesPerRegion);
  where.entry = static_cast<uint32_t>(block % kBlocksPerMegabyte);
  return where;
}

bool MegabyteMarkedFull(const uint8_t* groupMap, uint32_t megabyte) {
  return (GroupMapByte(groupMap, megabyte) & bl::kGroupMapFullBit) != 0;
}

void SetMegabyteFull(uint8_t* groupMap, uint32_t megabyte, bool full) {
  uint8_t& byte = groupMap[bl::kGroupMapBytesOffset + megabyte];
  byte = full ? static_cast<uint8_t>(byte | bl::kGroupMapFullBit)
              : static_cast<uint8_t>(byte & ~bl::kGroupMapFullBit);
}

}  // namespace map_image

// ---------------------------------------------------------------------------
// The check.

std::vector<std::string> CheckMapImages(uint64_t blockCount, const MapBlockReader& read,
                                        const std::vector<BlockClaim>& claims,
                                        bool claimsComplete) {
  std::vector<std::string> findings;
  const uint64_t megabytes = blockCount / kBlocksPerMegabyte;
  if (blockCount % kBlocksPerMegabyte != 0)
    findings.push_back(
        Format("the datafile holds %llu blocks, not a whole number of megabytes", U(blockCount)));

  // Entry type of every block as its map records it; -1 where the map is
  // unreadable or damaged, so that nothing is concluded about those blocks.
  std::vector<int16_t> mapType(static_cast<size_t>(megabytes * kBlocksPerMegabyte), -1);
  std::vector<uint32_t> freeCount(static_cast<size_t>(megabytes), 0);
  std::vector<bool> mapKnown(static_cast<size_t>(megabytes), false);

  for (uint64_t k = 0; k < megabytes; ++k) {
    const uint64_t b = k * kBlocksPerMegabyte;
    const uint8_t* map = read(b);
    if (map == nullptr) {
      findings.push_back(Format("BlockMap %llu of megabyte %llu cannot be read", U(b), U(k)));
      continue;
    }
    const uint16_t word = BlockTypeWord(map);
    if (word != static_cast<uint16_t>(BlockType::BlockMap)) {
      findings.push_back(Format("BlockMap %llu has type word %u", U(b), word));
      continue;
    }
    bool sound = true;
    for (uint32_t i = 0; i < kBlocksPerMegabyte; ++i) {
      const uint8_t type = BlockMapEntryType(map, i);
      const uint8_t modified = BlockMapEntryModified(map, i);
      if (type > kMaxBlockType) {
        findings.push_back(
            Format("BlockMap %llu entry %u has type %u, beyond every block type", U(b), i, type));
        sound = false;
      }
      if (modified != 0 && modified != bl::kModifiedSet)
        findings.push_back(
            Format("BlockMap %llu entry %u has modified flag %u", U(b), i, modified));
      const uint8_t* reserved = map + bl::BlockMapEntryOffset(i) + bl::kEntryReservedOffset;
      for (size_t j = 0; j < bl::kEntryReservedWidth; ++j) {
        if (reserved[j] != 0) {
          findings.push_back(
              Format("BlockMap %llu entry %u has reserved byte %zu set", U(b), i, j));
          break;
        }
      }
      // Map types are fixed by position: nowhere else may they appear.
      const bool regionStart = (k % kMegabytesPerRegion) == 0;
      const bool shouldBeBlockMap = i == kBlockMapIndex;
      const bool shouldBeGroupMap = regionStart && i == kGroupMapIndex;
      if (shouldBeBlockMap != (type == static_cast<uint8_t>(BlockType::BlockMap)) ||
          shouldBeGroupMap != (type == static_cast<uint8_t>(BlockType::GroupMap))) {
        findings.push_back(Format("BlockMap %llu entry %u has type %u where %s", U(b), i, type,
                                  shouldBeBlockMap   ? "the map itself belongs"
                                  : shouldBeGroupMap ? "the GroupMap belongs"
                                                     : "no map may be"));
        if (shouldBeBlockMap) sound = false;
      }
    }
    if (!sound) continue;
    mapKnown[k] = true;
    freeCount[k] = map_image::FreeEntryCount(map);
    for (uint32_t i = 0; i < kBlocksPerMegabyte; ++i) mapType[b + i] = BlockMapEntryType(map, i);
  }

  // The GroupMaps against their BlockMaps.
  for (uint64_t r = 0; r * kBlocksPerRegion + kGroupMapIndex < blockCount; ++r) {
    const uint64_t g = r * kBlocksPerRegion + kGroupMapIndex;
    const uint8_t* group = read(g);
    if (group == nullptr) {
      findings.push_back(Format("GroupMap %llu of region %llu cannot be read", U(g), U(r)));
      continue;
    }
    if (!map_image::GroupMapDamage(group).empty()) {
      findings.push_back(Format("GroupMap %llu has type word %u", U(g), BlockTypeWord(group)));
      continue;
    }
    for (uint32_t m = 0; m < kMegabytesPerRegion; ++m) {
      const uint64_t k = r * kMegabytesPerRegion + m;
      const uint8_t byte = GroupMapByte(group, m);
      if ((byte & ~bl::kGroupMapFullBit) != 0)
        findings.push_back(
            Format("GroupMap %llu byte %u is %u: only bit 0 may be set", U(g), m, byte));
      const bool full = (byte & bl::kGroupMapFullBit) != 0;
      if (k >= megabytes) {
        if (full)
          findings.push_back(
              Format("GroupMap %llu marks megabyte %u full, which does not exist", U(g), m));
        continue;
      }
      if (!mapKnown[k]) continue;
      if (full && freeCount[k] != 0)
        findings.push_back(
            Format("GroupMap %llu marks megabyte %u full but its BlockMap has %u "
                   "free blocks",
                   U(g), m, freeCount[k]));
      if (!full && freeCount[k] == 0)
        findings.push_back(
            Format("GroupMap %llu marks megabyte %u not full but its BlockMap has no free block",
                   U(g), m));
    }
  }

  // Owners: the maps claim themselves and the directory head, then the
  // caller's claims. owner[b] is the index of the first claim of block b.
  std::vector<BlockClaim> all;
  for (uint64_t k = 0; k < megabytes; ++k) {
    all.push_back({k * kBlocksPerMegabyte, BlockType::BlockMap,
                   Format("the BlockMap of megabyte %llu", U(k))});
    if (k % kMegabytesPerRegion == 0)
      all.push_back({k * kBlocksPerMegabyte + kGroupMapIndex, BlockType::GroupMap,
                     Format("the GroupMap of region %llu", U(k / kMegabytesPerRegion))});
  }
  if (megabytes > 0)
    all.push_back({kDirectoryHeadBlock, BlockType::DirectoryBlock, "the directory head"});
  all.insert(all.end(), claims.begin(), claims.end());

  std::vector<int64_t> owner(mapType.size(), -1);
  for (size_t c = 0; c < all.size(); ++c) {
    const BlockClaim& claim = all[c];
    if (claim.block >= mapType.size()) {
      findings.push_back(
          Format("%s claims block %llu, beyond the datafile", claim.owner.c_str(), U(claim.block)));
      continue;
    }
    int64_t& first = owner[claim.block];
    if (first >= 0) {
      findings.push_back(Format("block %llu is claimed by %s and by %s", U(claim.block),
                                all[static_cast<size_t>(first)].owner.c_str(),
                                claim.owner.c_str()));
      continue;
    }
    first = static_cast<int64_t>(c);
    const int16_t type = mapType[claim.block];
    if (type < 0) continue;  // its map is damaged: already reported
    if (type == static_cast<int16_t>(BlockType::Free))
      findings.push_back(Format("%s claims block %llu, which its map shows free",
                                claim.owner.c_str(), U(claim.block)));
    else if (type != static_cast<int16_t>(claim.type))
      findings.push_back(Format("%s claims block %llu as type %u, its map shows type %d",
                                claim.owner.c_str(), U(claim.block),
                                static_cast<unsigned>(claim.type), type));
  }

  if (claimsComplete) {
    for (uint64_t b = 0; b < mapType.size(); ++b) {
      if (mapType[b] > 0 && owner[b] < 0)
        findings.push_back(
            Format("block %llu has type %d in its map but no owner claims it", U(b), mapType[b]));
    }
  }
  return findings;
}

// ---------------------------------------------------------------------------
// The operations over the buffer cache.

namespace {

constexpr uint64_t BlockOffset(uint64_t block) { return block * kBlockSize; }

// The database table entry of d, after checking that the calling thread has
// its datafile handles set for d (M26 NAMESPACE at the operation's place
// when not; GetDatabaseDescriptor itself raises for an index out of range).
DatabaseDescriptor& CheckedDatabase(int32_t d, ErrorPlace noHandle) {
  ThreadFileTable* files = GetThreadFileTable();
  if (GetDatabaseDescriptor(files, d) == nullptr)
    throw RaiseMError(26, ZErrorCode::Namespace, noHandle);
  DatabaseTable* table = GetDatabaseTable();
  if (table == nullptr || d >= table->count || table->databases == nullptr)
    throw RaiseMError(26, ZErrorCode::Namespace, noHandle);
  return table->databases[d];
}

db_alloc_testing::AllocationHook gAllocationHook;

bool BlockExists(const DatabaseDescriptor& db, uint64_t block) {
  return DatabaseCurrentSize(db) > BlockOffset(block);
}

bool AtMaximumSize(const DatabaseDescriptor& db) {
  const uint64_t max = DatabaseMaxSize(db);
  return max != 0 && DatabaseCurrentSize(db) >= max;
}

// Asks for one more megabyte; answers whether the database grew.
bool GrowDatabase(int32_t d, const DatabaseDescriptor& db) {
  const uint64_t before = DatabaseCurrentSize(db);
  RequestExtension(d);
  return DatabaseCurrentSize(db) > before;
}

// The same for an allocation, which must see the block it waits for: an
// extension answered done without growth would make it ask for ever, so it
// counts as a failed extension.
void GrowDatabaseForAllocation(int32_t d, const DatabaseDescriptor& db) {
  if (!GrowDatabase(d, db)) throw RaiseZError(ZErrorCode::DbExtend, place::DatabaseExtensionFailed);
}

void LogDamagedMap(const char* what, uint64_t block, int32_t d, const std::string& damage,
                   const char* consequence) {
  LogMessage("%s: Damaged %s %llu of database %d (%s): %s.\r\n", FormatLogTime(std::time(nullptr)),
             what, static_cast<unsigned long long>(block), d, damage.c_str(), consequence);
}

BlockHandle MapHandle(int32_t d, uint64_t block) {
  BlockHandle h;
  h.databaseIndex = static_cast<uint32_t>(d);
  h.blockNumber = block;
  h.buffer = nullptr;
  return h;
}

// Sets the modified flag of the GroupMap's entry (entry 1 of the region's
// first BlockMap, block g - 1) after the GroupMap changed. `fixedMap` is a
// BlockMap the caller already holds fixed, used when it is that block.
void MarkGroupMapModified(int32_t d, uint64_t g, BlockHandle& fixedMap) {
  if (fixedMap.buffer != nullptr && fixedMap.blockNumber == g - 1) {
    if (BlockTypeWord(fixedMap.buffer) == static_cast<uint16_t>(BlockType::BlockMap))
      map_image::SetEntryModified(fixedMap.buffer, kGroupMapIndex);
    return;
  }
  BlockHandle first = MapHandle(d, g - 1);
  FixBlockHandle(first);
  if (BlockTypeWord(first.buffer) != static_cast<uint16_t>(BlockType::BlockMap)) {
    UnfixBlocks(&first, 1);  // a damaged map is left alone; the allocation found it already
    return;
  }
  map_image::SetEntryModified(first.buffer, kGroupMapIndex);
  ReleaseBlocks(&first, 1, ReleaseMode::Changed);
}

// Marks megabyte m of the region full in its GroupMap after its BlockMap was
// found damaged or without a free entry although the GroupMap said not full.
void MarkMegabyteFull(int32_t d, BlockHandle& group, uint32_t m, BlockHandle& fixedMap) {
  if (map_image::MegabyteMarkedFull(group.buffer, m)) return;
  map_image::SetMegabyteFull(group.buffer, m, true);
  MarkGroupMapModified(d, group.blockNumber, fixedMap);
}

}  // namespace

int32_t HasFreeBlocks(int32_t d, uint32_t n) {
  DatabaseDescriptor& db = CheckedDatabase(d, place::HasFreeBlocksNoHandle);
  if (n == 0) return 1;
  uint64_t count = 0;
  for (uint64_t r = 0;; ++r) {
    const uint64_t g = r * kBlocksPerRegion + kGroupMapIndex;
    if (!BlockExists(db, g)) {
      if (AtMaximumSize(db)) return 0;
      return GrowDatabase(d, db) ? 1 : 0;
    }
    BlockHandle maps[2] = {MapHandle(d, g), BlockHandle{}};
    ScopedBlockGuard guard(ScopedBlockGuard::OnUnwind::Unchanged);
    FixBlockHandle(maps[0]);
    guard.Hold(maps, 1);
    const uint8_t* group = maps[0].buffer;
    if (std::string damage = map_image::GroupMapDamage(group); !damage.empty()) {
      LogDamagedMap("GroupMap", g, d, damage, "its region is taken as full");
      guard.Reset();
      UnfixBlocks(maps, 1);
      continue;
    }
    for (uint32_t m = 0; m < kMegabytesPerRegion; ++m) {
      if (map_image::MegabyteMarkedFull(group, m)) continue;
      const uint64_t b = g - kGroupMapIndex + uint64_t{kBlocksPerMegabyte} * m;
      if (!BlockExists(db, b)) {
        guard.Reset();
        UnfixBlocks(maps, 1);
        if (AtMaximumSize(db)) return 0;
        return GrowDatabase(d, db) ? 1 : 0;
      }
      maps[1] = MapHandle(d, b);
      FixBlockHandle(maps[1]);
      guard.Hold(maps, 2);
      const uint8_t* map = maps[1].buffer;
      if (std::string damage = map_image::BlockMapDamage(map); !damage.empty()) {
        LogDamagedMap("BlockMap", b, d, damage, "its megabyte is taken as full");
      } else {
        count += map_image::FreeEntryCount(map);
      }
      if (count >= n) {
        guard.Reset();
        UnfixBlocks(maps, 2);
        return 1;
      }
      guard.Hold(maps, 1);
      UnfixBlocks(&maps[1], 1);
    }
    guard.Reset();
    UnfixBlocks(maps, 1);
  }
}

int32_t AllocateBlock(BlockHandle* h, BlockType type) {
  const int32_t d = static_cast<int32_t>(h->databaseIndex);
  DatabaseDescriptor& db = CheckedDatabase(d, place::AllocateBlockNoHandle);
  if (gAllocationHook && gAllocationHook()) {
    if (AtMaximumSize(db)) throw RaiseZError(ZErrorCode::DbLimit, place::AllocateBlockGroupMapLimit);
    GrowDatabaseForAllocation(d, db);
  }
  for (uint64_t r = 0;; ++r) {
    const uint64_t g = r * kBlocksPerRegion + kGroupMapIndex;
    while (!BlockExists(db, g)) {
      if (AtMaximumSize(db))
        throw RaiseZError(ZErrorCode::DbLimit, place::AllocateBlockGroupMapLimit);
      GrowDatabaseForAllocation(d, db);
    }
    // maps[0] the GroupMap, maps[1] the BlockMap being searched. An error
    // releases what is fixed as changed: a GroupMap bit may already be set.
    BlockHandle maps[2] = {MapHandle(d, g), BlockHandle{}};
    ScopedBlockGuard guard(ScopedBlockGuard::OnUnwind::Changed);
    FixBlockHandle(maps[0]);
    guard.Hold(maps, 1);
    bool groupChanged = false;
    if (std::string damage = map_image::GroupMapDamage(maps[0].buffer); !damage.empty()) {
      LogDamagedMap("GroupMap", g, d, damage, "its region is taken as full");
      guard.Reset();
      UnfixBlocks(maps, 1);
      continue;
    }
    // Each megabyte of the region is looked at once at most: one found full
    // or damaged is marked full and the search goes on past it.
    for (uint32_t m = 0; m < kMegabytesPerRegion; ++m) {
      if (map_image::MegabyteMarkedFull(maps[0].buffer, m)) continue;
      const uint64_t b = g - kGroupMapIndex + uint64_t{kBlocksPerMegabyte} * m;
      while (!BlockExists(db, b)) {
        if (AtMaximumSize(db))
          throw RaiseZError(ZErrorCode::DbLimit, place::AllocateBlockBlockMapLimit);
        GrowDatabaseForAllocation(d, db);
      }
      maps[1] = MapHandle(d, b);
      FixBlockHandle(maps[1]);
      guard.Hold(maps, 2);
      uint8_t* map = maps[1].buffer;
      int32_t entry = -1;
      if (std::string damage = map_image::BlockMapDamage(map); !damage.empty()) {
        LogDamagedMap("BlockMap", b, d, damage, "its megabyte is taken as full");
      } else {
        entry = map_image::FirstFreeEntry(map);
      }
      if (entry < 0) {
        // Damaged, or full while the GroupMap said not full: mark it full
        // so that no later search stops here again.
        MarkMegabyteFull(d, maps[0], m, maps[1]);
        groupChanged = true;
        guard.Hold(maps, 1);
        UnfixBlocks(&maps[1], 1);
        continue;
      }
      const bool stillFree = map_image::TakeEntry(map, static_cast<uint32_t>(entry), type);
      if (!stillFree) MarkMegabyteFull(d, maps[0], m, maps[1]);
      h->blockNumber = b + static_cast<uint32_t>(entry);
      h->buffer = nullptr;
      guard.Reset();
      ReleaseBlocks(maps, 2, ReleaseMode::Changed);
      RaisePerfCounter(kPerfBlocksAllocated);
      return 1;
    }
    guard.Reset();
    if (groupChanged)
      ReleaseBlocks(maps, 1, ReleaseMode::Changed);
    else
      UnfixBlocks(maps, 1);
  }
}

namespace {

// AllocateBlocks over a type chosen per handle.
template <typename TypeOf>
int32_t AllocateEach(BlockHandle* handles, uint32_t n, TypeOf typeOf) {
  for (uint32_t i = 0; i < n; ++i) handles[i].blockNumber = 0;
  for (uint32_t i = 0; i < n; ++i) {
    try {
      AllocateBlock(&handles[i], typeOf(i));
    } catch (const mexception&) {
      GiveBackBlocks(handles, i + 1);
      throw;
    }
  }
  return 1;
}

}  // namespace

int32_t AllocateBlocks(BlockHandle* handles, uint32_t n, BlockType type) {
  return AllocateEach(handles, n, [type](uint32_t) { return type; });
}

int32_t AllocateBlocks(BlockHandle* handles, const BlockType* types, uint32_t n) {
  return AllocateEach(handles, n, [types](uint32_t i) { return types[i]; });
}

void GiveBackBlocks(BlockHandle* handles, uint32_t n) {
  const ErrorSnapshot first = SaveErrorSnapshot();
  for (uint32_t i = 0; i < n; ++i) {
    if (handles[i].blockNumber == 0) continue;
    try {
      FreeBlock(&handles[i]);
    } catch (const mexception&) {
    }
  }
  RestoreErrorSnapshot(first);
}

int32_t FreeBlock(BlockHandle* h) {
  const int32_t d = static_cast<int32_t>(h->databaseIndex);
  CheckedDatabase(d, place::FreeBlockNoHandle);
  const map_image::MapPlace where = map_image::MapPlaceOf(h->blockNumber);
  const uint64_t b = where.blockMap;
  const uint64_t g = where.groupMap;
  const uint32_t m = where.megabyteInRegion;
  const uint32_t entry = where.entry;

  BlockHandle maps[2] = {MapHandle(d, b), MapHandle(d, g)};
  ScopedBlockGuard guard(ScopedBlockGuard::OnUnwind::Unchanged);
  FixBlockHandle(maps[0]);
  guard.Hold(maps, 1);
  FixBlockHandle(maps[1]);
  guard.Hold(maps, 2);

  if (std::string damage = map_image::BlockMapDamage(maps[0].buffer); !damage.empty()) {
    // Writing into a map that cannot be read right would only spread the
    // damage: the block stays as the map says.
    LogDamagedMap("BlockMap", b, d, damage, "the block is not given back");
    guard.Reset();
    UnfixBlocks(maps, 2);
    return 0;
  }
  const bool wasFull = map_image::FirstFreeEntry(maps[0].buffer) < 0;
  const std::string groupDamage = map_image::GroupMapDamage(maps[1].buffer);
  if (wasFull && !groupDamage.empty())
    LogDamagedMap("GroupMap", g, d, groupDamage, "its megabyte stays marked as it is");
  guard.Reset();
  map_image::GiveEntryBack(maps[0].buffer, entry);
  if (wasFull && groupDamage.empty()) map_image::SetMegabyteFull(maps[1].buffer, m, false);
  ReleaseBlocks(maps, 2, ReleaseMode::Changed);
  RaisePerfCounter(kPerfBlocksFreed);
  return 0;
}

std::vector<std::string> CheckDatafileMaps(int32_t d, const std::vector<BlockClaim>& claims,
                                           bool claimsComplete) {
  DatabaseDescriptor& db = CheckedDatabase(d, place::HasFreeBlocksNoHandle);
  const uint64_t blockCount = DatabaseCurrentSize(db) / kBlockSize;
  // Copies of the map images as the cache holds them; each block is fixed
  // only for the copy, so the check never holds more than one buffer.
  std::map<uint64_t, std::vector<uint8_t>> images;
  MapBlockReader read = [&](uint64_t block) -> const uint8_t* {
    if (block >= blockCount) return nullptr;
    auto found = images.find(block);
    if (found != images.end()) return found->second.data();
    BlockHandle h = MapHandle(d, block);
    FixBlockHandle(h);
    std::vector<uint8_t> copy(h.buffer, h.buffer + kBlockSize);
    UnfixBlocks(&h, 1);
    return images.emplace(block, std::move(copy)).first->second.data();
  };
  return CheckMapImages(blockCount, read, claims, claimsComplete);
}

namespace db_alloc_testing {
void SetAllocationHook(AllocationHook hook) { gAllocationHook = std::move(hook); }
}  // namespace db_alloc_testing

}  // namespace orx
