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
//   0       u32    CRC word: CRC-32 of bytes 6..8191 (8,186 bytes); 0 means
//                  "changed in memory since the CRC was stamped" and passes
//   4       u16    block type (BlockType)
//   6       8186   body, laid out by type
//
// The type word (bytes 4 and 5) is not covered by the CRC.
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
// Free block as formatted (type 0): every byte 0 but the CRC word, which is
// the CRC of 8,186 zero bytes, kFreeBlockCrc.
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
// The CRC covers the body only: bytes 6 .. 8191.
inline constexpr size_t kCrcCoveredOffset = kBodyOffset;
inline constexpr size_t kCrcCoveredLength = kBlockSize - kCrcCoveredOffset;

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
static_assert(kCrcCoveredLength == 8186);
static_assert(kEntryReservedOffset + kEntryReservedWidth == kBlockMapEntrySize);
static_assert(kBlockMapEnd == 7686 && kBlockMapEnd <= kBlockSize);
static_assert(kGroupMapEnd == 1030 && kGroupMapEnd <= kBlockSize);

constexpr size_t BlockMapEntryOffset(uint32_t entry) {
  return kBlockMapEntriesOffset + kBlockMapEntrySize * entry;
}
static_assert(BlockMapEntryOffset(1) == 66 && BlockMapEntryOffset(2) == 126);
static_assert(BlockMapEntryOffset(127) + kBlockMapEntrySize == kBlockMapEnd);

}  // namespace block_layout

// The CRC word of a formatted free block: the CRC-32 of 8,186 zero bytes.
inline constexpr uint32_t kFreeBlockCrc = 0xCCF680DFu;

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

// The CRC-32 of the block's bytes 6 .. 8191 (what its CRC word should hold).
uint32_t ComputeBlockCrc(const uint8_t* block);
// Stores ComputeBlockCrc as the block's CRC word.
void SetBlockCrc(uint8_t* block);
// Formats an empty DirectoryBlock: all bytes 0, type 3, CRC word stamped.
void InitDirectoryBlock(uint8_t* block);

// ---------------------------------------------------------------------------
// Datafile operations. Errors are raised and thrown (mexception); the file
// handle and the working buffer are released on every way out.

// Writes the 128 blocks of a new datafile's first megabyte at the file's
// current position: BlockMap, GroupMap of region 0, the empty head of the
// global directory, 125 free blocks. The file's size must be a whole number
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
