// db_struct.h - the datafile block and the making of datafiles.
//
// Owns the byte layout shared by every block of a datafile (the CRC word and
// the block type), the layouts of the blocks a newly formatted megabyte holds
// (BlockMap, GroupMap, empty DirectoryBlock, free block), and the operations
// that create a datafile, extend it by whole megabytes and report its size.
//
// A datafile is a run of 8,192-byte blocks; block n sits at byte n * 8192.
// Blocks are grouped in megabytes of 128 blocks (block 0 of each is its
// BlockMap) and megabytes in regions of 1 GB, 1,024 megabytes (block 1 of
// each region is its GroupMap). A datafile always holds a whole number of
// megabytes and grows only at its end.
//
// Common block header (little-endian):
//
//   offset  width  field
//   0       u32    check word: CRC-32 of bytes 4..8191 (8,188 bytes: the type
//                  word and the body) continued over the block's own number
//                  as a u64 LE; a result of 0 is stored as kCrcZeroStandIn,
//                  so 0 never appears on disk
//   4       u16    block type (BlockType)
//   6       8186   body, laid out by type
//
// Because the check covers the block's number, a whole, self-consistent
// image of another block written in a block's place fails it, and so does a
// block whose type word alone changed. A stored word of 0 is damage on disk.
// In the buffer cache, and only there, 0 keeps its meaning "changed in
// memory since the word was stamped": the cache zeroes it when a block is
// released as changed and the write daemon stamps it when it writes.
//
// The first BlockMap (block 0) carries the datafile's block-check mark in
// its last 8 bytes (u32 kBlockCheckMarkSignature, u32 kBlockCheckForm).
// Datafiles made before the check covered the block number lack it: their
// words cover bytes 6..8191 only and may be 0 on disk. A VM refuses such a
// file until it has been converted (db_upgrade.h).
//
// BlockMap body (type 1), one per megabyte:
//
//   offset            width  field
//   6 + 60 i          1      entry i: type of block i of the megabyte (0 free)
//   6 + 60 i + 1      1      entry i: modified-since-backup flag (255 / 0)
//   6 + 60 i + 2      58     entry i: reserved, 0
//   7686 .. 8191             0
//
// GroupMap body (type 2), one per region:
//
//   offset    width  field
//   6 + m     1      megabyte m of the region: bit 0 set = no free block left
//   1030 ..          0
//
// Empty DirectoryBlock (type 3): every body byte 0 (no links, no entries);
// the directory code owns the rest of its layout.
//
// Free block as formatted (type 0): every byte 0 but the check word, which
// depends on the block's number only: FreeBlockCrc(number).
//
// Every field is read and written through the accessors below (memcpy, so a
// block buffer needs no alignment). Accessors take the block by pointer to
// its 8,192 bytes; indexes into a map are checked by the caller against the
// counts here before use.
//
// Callers: the datafile administration ($VIEW database group) on the job's
// thread, the extension worker through AppendMegabyte on its own handle, and
// every part of the engine that reads or stamps blocks. Nothing here keeps
// shared state; each caller brings its own file handle. Errors are raised
// (DATABASE, WRITE) and thrown as mexception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace orx {

// ---------------------------------------------------------------------------
// Geometry of a datafile.

inline constexpr size_t kBlockSize = 8192;
inline constexpr uint32_t kBlocksPerMegabyte = 128;
inline constexpr int64_t kMegabyteBytes = 1048576;
inline constexpr uint32_t kMegabytesPerRegion = 1024;
inline constexpr uint32_t kBlocksPerRegion = kBlocksPerMegabyte * kMegabytesPerRegion;  // 131,072
inline constexpr int64_t kRegionBytes = kMegabyteBytes * kMegabytesPerRegion;            // 1 GB
// Block index, within a megabyte, of the BlockMap, and within a region, of
// the GroupMap.
inline constexpr uint32_t kBlockMapIndex = 0;
inline constexpr uint32_t kGroupMapIndex = 1;
// Block of the first megabyte that heads the global directory.
inline constexpr uint32_t kDirectoryHeadBlock = 2;
// The most megabytes the administration accepts for a new datafile (128 GB).
inline constexpr int32_t kMaxCreateMegabytes = 131072;

static_assert(kBlockSize * kBlocksPerMegabyte == static_cast<size_t>(kMegabyteBytes));
static_assert(kBlocksPerRegion == 131072);
static_assert(kRegionBytes == 1073741824);

// ---------------------------------------------------------------------------
// Block types: the u16 at offset 4.

enum class BlockType : uint16_t {
  Free = 0,
  BlockMap = 1,
  GroupMap = 2,
  DirectoryBlock = 3,
  IndexBlock = 4,
  DataBlock = 5,
  LongStringBlock = 6,
};
inline constexpr uint16_t kMaxBlockType = 6;

// ---------------------------------------------------------------------------
// Offsets.

namespace block_layout {

// Common header.
inline constexpr size_t kCrcOffset = 0;
inline constexpr size_t kCrcWidth = 4;
inline constexpr size_t kTypeOffset = 4;
inline constexpr size_t kTypeWidth = 2;
inline constexpr size_t kBodyOffset = 6;
// The check covers the type word and the body, bytes 4 .. 8191, and then
// the block's number (8 bytes, not stored in the block).
inline constexpr size_t kCrcCoveredOffset = kTypeOffset;
inline constexpr size_t kCrcCoveredLength = kBlockSize - kCrcCoveredOffset;
inline constexpr size_t kCrcNumberWidth = 8;
// The first BlockMap's block-check mark: its last 8 bytes, beyond every entry.
inline constexpr size_t kBlockCheckMarkOffset = kBlockSize - 8;

// BlockMap.
inline constexpr size_t kBlockMapEntriesOffset = kBodyOffset;
inline constexpr size_t kBlockMapEntrySize = 60;
inline constexpr size_t kBlockMapEntryCount = kBlocksPerMegabyte;
inline constexpr size_t kEntryTypeOffset = 0;      // within an entry, 1 byte
inline constexpr size_t kEntryModifiedOffset = 1;  // within an entry, 1 byte
inline constexpr size_t kEntryReservedOffset = 2;  // within an entry
inline constexpr size_t kEntryReservedWidth = 58;
inline constexpr size_t kBlockMapEnd =
    kBlockMapEntriesOffset + kBlockMapEntrySize * kBlockMapEntryCount;
inline constexpr uint8_t kModifiedSet = 255;

// GroupMap.
inline constexpr size_t kGroupMapBytesOffset = kBodyOffset;
inline constexpr size_t kGroupMapByteCount = kMegabytesPerRegion;
inline constexpr size_t kGroupMapEnd = kGroupMapBytesOffset + kGroupMapByteCount;
inline constexpr uint8_t kGroupMapFullBit = 1;

static_assert(kCrcOffset + kCrcWidth == kTypeOffset);
static_assert(kTypeOffset + kTypeWidth == kBodyOffset);
static_assert(kCrcCoveredLength == 8188);
static_assert(kEntryReservedOffset + kEntryReservedWidth == kBlockMapEntrySize);
static_assert(kBlockMapEnd == 7686 && kBlockMapEnd <= kBlockSize);
static_assert(kGroupMapEnd == 1030 && kGroupMapEnd <= kBlockSize);
static_assert(kBlockCheckMarkOffset >= kBlockMapEnd && kBlockCheckMarkOffset == 8184);

constexpr size_t BlockMapEntryOffset(uint32_t entry) {
  return kBlockMapEntriesOffset + kBlockMapEntrySize * entry;
}
static_assert(BlockMapEntryOffset(1) == 66 && BlockMapEntryOffset(2) == 126);
static_assert(BlockMapEntryOffset(127) + kBlockMapEntrySize == kBlockMapEnd);

}  // namespace block_layout

// What a check word of 0 is stored as (0 is never a stored check).
inline constexpr uint32_t kCrcZeroStandIn = 0xFFFFFFFFu;
// The block-check mark of the first BlockMap: "OXBN" and the form number.
inline constexpr uint32_t kBlockCheckMarkSignature = 0x4E42584Fu;
inline constexpr uint32_t kBlockCheckForm = 2;

// ---------------------------------------------------------------------------
// Field accessors (little-endian; the library runs on little-endian hosts
// only, so a memcpy of the host word is the stored image).

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "datafile words are little-endian");

// Little-endian words at any (unaligned) position of a block image.
inline uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t LoadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void StoreU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline uint32_t BlockCrcWord(const uint8_t* block) {
  uint32_t crc;
  std::memcpy(&crc, block + block_layout::kCrcOffset, sizeof crc);
  return crc;
}
inline void SetBlockCrcWord(uint8_t* block, uint32_t crc) {
  std::memcpy(block + block_layout::kCrcOffset, &crc, sizeof crc);
}
inline uint16_t BlockTypeWord(const uint8_t* block) {
  uint16_t type;
  std::memcpy(&type, block + block_layout::kTypeOffset, sizeof type);
  return type;
}
inline void SetBlockTypeWord(uint8_t* block, BlockType type) {
  const uint16_t word = static_cast<uint16_t>(type);
  std::memcpy(block + block_layout::kTypeOffset, &word, sizeof word);
}

// BlockMap entries; entry < kBlockMapEntryCount.
inline uint8_t BlockMapEntryType(const uint8_t* map, uint32_t entry) {
  return map[block_layout::BlockMapEntryOffset(entry) + block_layout::kEntryTypeOffset];
}
inline void SetBlockMapEntryType(uint8_t* map, uint32_t entry, BlockType type) {
  map[block_layout::BlockMapEntryOffset(entry) + block_layout::kEntryTypeOffset] =
      static_cast<uint8_t>(type);
}
inline uint8_t BlockMapEntryModified(const uint8_t* map, uint32_t entry) {
  return map[block_layout::BlockMapEntryOffset(entry) + block_layout::kEntryModifiedOffset];
}

// GroupMap bytes; megabyte < kGroupMapByteCount.
inline uint8_t GroupMapByte(const uint8_t* map, uint32_t megabyte) {
  return map[block_layout::kGroupMapBytesOffset + megabyte];
}

// ---------------------------------------------------------------------------
// Block images.

// The check word a block numbered `blockNumber` should carry (never 0).
uint32_t ComputeBlockCrc(const uint8_t* block, uint64_t blockNumber);
// Stores ComputeBlockCrc as the block's check word.
void SetBlockCrc(uint8_t* block, uint64_t blockNumber);
// Whether a block read from disk (a datafile, a before-image record, a
// backup) is the block `blockNumber` as it was stamped: a word of 0 fails.
bool BlockCrcHolds(const uint8_t* block, uint64_t blockNumber);
// The same for an image still in the buffer cache, where a word of 0 means
// "changed since stamped" and passes.
bool CachedBlockCrcHolds(const uint8_t* block, uint64_t blockNumber);
// The check word of a free block as formatted (every other byte 0).
uint32_t FreeBlockCrc(uint64_t blockNumber);

// The check word of datafiles made before the check covered the block
// number: the CRC-32 of bytes 6 .. 8191 alone, 0 allowed. Read only by the
// conversion of such files.
uint32_t ComputeEarlierBlockCrc(const uint8_t* block);
// The first BlockMap's block-check mark.
bool HasBlockCheckMark(const uint8_t* firstMap);
void SetBlockCheckMark(uint8_t* firstMap);

// Formats an empty DirectoryBlock numbered `blockNumber`: all bytes 0,
// type 3, check word stamped.
void InitDirectoryBlock(uint8_t* block, uint64_t blockNumber);

// ---------------------------------------------------------------------------
// Datafile operations. Errors are raised and thrown (mexception); the file
// handle and the working buffer are released on every way out.

// Writes the 128 blocks of a new datafile's first megabyte at the file's
// current position: BlockMap, GroupMap of region 0, the empty head of the
// global directory, 125 free blocks; block 0 carries the block-check mark.
// The file's size must be a whole number
// of megabytes (DATABASE otherwise); WRITE when a block cannot be written.
void WriteInitialMegabyte(platform::File& file);

// Appends one formatted megabyte at the end of the file (moving the handle's
// position there first), with a GroupMap in block 1 when the megabyte starts
// a 1 GB region. DATABASE when the size cannot be read or is not a whole
// number of megabytes; WRITE when a write fails, after the file has been cut
// back to its old size.
void AppendMegabyte(platform::File& file);

// Creates a new datafile of `megabytes` megabytes (fewer than 1 gives 1; the
// administration accepts 1 .. kMaxCreateMegabytes), making any missing
// directories of the path. DATABASE when the path names an existing file or
// the file cannot be made. The new file is synced to the device before this
// returns; a creation that fails after the file was made removes that file
// again, so the path stays free for another attempt.
void CreateDatabaseFile(const std::string& path, int32_t megabytes);

// Appends `megabytes` formatted megabytes to an existing datafile (nothing
// for fewer than 1) and syncs it. DATABASE when the path is no file or cannot
// be opened for writing.
void ExtendDatabaseFile(const std::string& path, int32_t megabytes);

// The size of an existing datafile in whole megabytes (rounded down).
int32_t DatabaseFileSizeMB(const std::string& path);

namespace db_struct_detail {
// The body of CreateDatabaseFile once `file` has been created at `path`:
// formats `megabytes` megabytes, syncs and closes the file. If any of that
// raises an error, closes the file, removes `path` and lets the error go
// on. Exposed so the clean-up can be driven with a handle whose writes fail.
void FormatCreatedDatafile(platform::File& file, const std::string& path, int32_t megabytes);
}  // namespace db_struct_detail

}  // namespace orx
